// SPDX-License-Identifier: GPL-3.0-or-later
// Checked stream open and close, file listing by mask.
#include "SOUBORY.h"

#include <conio.h>
#include <dir.h>
#include <io.h>

// Reports a failed open or close on a text-mode screen and leaves the reaction to the caller, who
// gets nullptr or 0.
std::FILE* Otevri_soubor(const char* soubor, const char* parametry) {
    std::FILE* file = dos_fopen(soubor, parametry);
    if (file == nullptr) {
        textmode(3);
        std::printf("\nNemohu otevrit %s.\n", soubor);
        return nullptr;
    }
    return file;
}

int Zavri_soubor(std::FILE* file, const char* soubor) {
    // A full disk may show only here, as fclose writes out buffered data.
    if (std::fclose(file) == EOF) {
        textmode(3);
        std::printf("\nNemohu zavrit soubor %s.\n", soubor);
        return 0;
    }
    return 1;
}

void Dialog_soubor(const char* atributy) {
    struct ffblk ffblk;
    std::printf("\nSoubory s priponou %s:\n", atributy);
    // findfirst gives 0 for a match, so with none only the heading is printed.
    int hotovo = findfirst(atributy, &ffblk, 0);
    while (!hotovo) {
        std::printf("%s\n", ffblk.ff_name);
        hotovo = findnext(&ffblk);
    }
}
