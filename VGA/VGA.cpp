// SPDX-License-Identifier: GPL-3.0-or-later
// Mode switch, block copy, retrace wait, fill, cut-out copies, scroll transition.
#include "VGA.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PALETA.h"
#include "PAMET.h"
#include <alloc.h>
#include <conio.h>
#include <dos.h>

static const unsigned long SIRKA = 320;        // bytes per row
static const unsigned long VYSKA = 200;        // rows
static const unsigned long VELIKOST = 64000;   // bytes of a picture

static void Nastav_rezim(unsigned char rezim) {
    union REGS r{};
    r.h.ah = 0x00;
    r.h.al = rezim;
    int86(0x10, &r, &r);
}

void Set_VGA() { Nastav_rezim(0x13); }

void Set_SVGA() { Nastav_rezim(0x5B); }

void Flip(BYTE* cil, const BYTE* zdroj, int velikost) {
    if (cil == nullptr || zdroj == nullptr) {
        textmode(3);
        std::printf("\nSpatne kopirovani z %p do %p.\n", static_cast<const void*>(zdroj), static_cast<void*>(cil));
        std::exit(1);
    }
    const std::uint16_t kolik = static_cast<std::uint16_t>(velikost);
    // One forward copy, byte after byte, also where the blocks overlap.
    if (cil > zdroj && cil < zdroj + kolik) {
        for (std::uint16_t i = 0; i < kolik; i++) cil[i] = zdroj[i];
    } else if (kolik != 0) {
        std::memmove(cil, zdroj, kolik);
    }
}

void Cekej_retrace() {
    while (inportb(0x3DA) & 0x08) {
    }
    while (!(inportb(0x3DA) & 0x08)) {
    }
}

void Vypln(BYTE* p_cil, unsigned int kolik, BYTE cim) {
    if (kolik != 0) std::memset(p_cil, cim, static_cast<std::uint16_t>(kolik));
}

// Offsets are linear: a rectangle wider than what is left of a row goes on in
// the next row. A row is copied only when it lies wholly inside both buffers.
void Kopiruj_vyrez(unsigned int x, unsigned int y, unsigned int zx, unsigned int zy, unsigned int nx,
                   unsigned int ny, BYTE* p_cil, const BYTE* p_zdroj) {
    unsigned long s = y * SIRKA + x;
    unsigned long t = ny * SIRKA + nx;
    for (unsigned int radek = 0; radek < zy; radek++) {
        if (t + zx > VELIKOST || s + zx > VELIKOST) break;
        Flip(p_cil + t, p_zdroj + s, static_cast<int>(zx));
        s += SIRKA;
        t += SIRKA;
    }
}

// Pixels of the key colour na_co are transparent: the target keeps its own.
void Kopiruj_vyrez_s_reakci(unsigned int x, unsigned int y, unsigned int zx, unsigned int zy, unsigned int nx,
                            unsigned int ny, BYTE* p_cil, const BYTE* p_zdroj, BYTE na_co) {
    for (unsigned long k = 0; k < zy; k++) {
        const unsigned long t = (ny + k) * SIRKA + nx;
        const unsigned long s = (y + k) * SIRKA + x;
        if (t + zx > VELIKOST || s + zx > VELIKOST) break;
        for (unsigned long c = 0; c < zx; c++) {
            const BYTE v = p_zdroj[s + c];
            if (v != na_co) p_cil[t + c] = v;
        }
    }
}

// The outgoing picture slides out to the right, the incoming one in from the
// left, Rychlost + 1 columns a frame, one frame per retrace; the last frame
// is the incoming picture alone.
void Roluj_mezi_sebou_dva_obrazky(BYTE* p_o1, BYTE* p_o2, int Rychlost, const Color* RGB) {
    BYTE* p_VGA = static_cast<BYTE*>(MK_FP(0xA000, 0));
    BYTE* p_pracovni = Alokuj_VGA(VELIKOST);
    Obnov_paletu(RGB);
    const long krok = Rychlost < 0 ? 1L : static_cast<long>(Rychlost) + 1;
    for (long i = 0; i < static_cast<long>(SIRKA); i += krok) {
        const unsigned int sloupec = static_cast<unsigned int>(i);
        Kopiruj_vyrez(0, 0, SIRKA - sloupec, VYSKA, sloupec, 0, p_pracovni, p_o1);
        Kopiruj_vyrez(SIRKA - 1 - sloupec, 0, sloupec, VYSKA, 0, 0, p_pracovni, p_o2);
        Cekej_retrace();
        Flip(p_VGA, p_pracovni, static_cast<int>(VELIKOST));
    }
    // The loop stops short of the incoming picture: one more frame shows it whole.
    Kopiruj_vyrez(0, 0, SIRKA, VYSKA, 0, 0, p_pracovni, p_o2);
    Cekej_retrace();
    Flip(p_VGA, p_pracovni, static_cast<int>(VELIKOST));
    farfree(p_pracovni);
}
