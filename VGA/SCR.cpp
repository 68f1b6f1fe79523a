// SPDX-License-Identifier: GPL-3.0-or-later
// SCR pictures: 16-byte header, 256 x 3 palette bytes (red, green, blue),
// 64000 pixel bytes, top row first.
#include "SCR.h"

#include <cstdio>
#include <cstdlib>

#include "MOUSE.h"
#include "PALETA.h"
#include "SOUBORY.h"

static const int HLAVICKA = 16;
static const int BAREV = 256;
static const std::size_t OBRAZEK = 64000;

// One palette byte; false at the end of the file or on a read error.
static bool Nacti_slozku(std::FILE* file, std::int16_t* slozka) {
    const int c = std::fgetc(file);
    if (c == EOF) return false;
    *slozka = static_cast<std::int16_t>(c);
    return true;
}

void Nacti_scr(const char* soubor, BYTE* p_cil, Color* RGB) {
    std::FILE* file = Otevri_soubor(soubor, "rb");
    if (file == nullptr) std::exit(1);

    BYTE hlavicka[HLAVICKA];
    const std::size_t precteno = std::fread(hlavicka, HLAVICKA, 1, file);
    (void)precteno;   // the header means nothing; a short one shows in the pixels

    for (int i = 0; i < BAREV; i++) {
        if (!Nacti_slozku(file, &RGB[i].R) || !Nacti_slozku(file, &RGB[i].G) || !Nacti_slozku(file, &RGB[i].B))
            break;
    }

    if (std::fread(p_cil, OBRAZEK, 1, file) != 1) std::exit(2);
    Obnov_paletu(RGB);
    if (Zavri_soubor(file, soubor) == 0) std::exit(1);
}

void Ulozit_do_scr(const BYTE* p_odkud, const Color* RGB, const char* soubor) {
    std::FILE* file = Otevri_soubor(soubor, "wb");
    if (file == nullptr) std::exit(1);

    const BYTE hlavicka[HLAVICKA] = {};
    const std::size_t zapsano = std::fwrite(hlavicka, HLAVICKA, 1, file);
    (void)zapsano;   // a failed write shows in the pixel block or at the close

    Obnov_paletu(RGB);
    for (int i = 0; i < BAREV; i++) {
        std::fputc(RGB[i].R & 0xFF, file);
        std::fputc(RGB[i].G & 0xFF, file);
        std::fputc(RGB[i].B & 0xFF, file);
    }

    Mouse_off();
    if (std::fwrite(p_odkud, OBRAZEK, 1, file) != 1) std::exit(2);
    Mouse_on();

    if (Zavri_soubor(file, soubor) == 0) std::exit(1);
}
