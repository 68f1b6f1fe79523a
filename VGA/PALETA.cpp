// SPDX-License-Identifier: GPL-3.0-or-later
// Palette tables to and from the DAC, the current colour, fades.
#include "PALETA.h"

#include <dos.h>

static const unsigned DAC_CTENI = 0x3C7;    // read index
static const unsigned DAC_ZAPIS = 0x3C8;    // write index
static const unsigned DAC_DATA = 0x3C9;     // red, green, blue, then the next entry
static const int KROKU = 63;                // steps of a fade

BYTE R, G, B;

void Uloz_paletu(Color* Pole) {
    outportb(DAC_CTENI, 0);
    for (int i = 0; i < 256; i++) {
        Pole[i].R = inportb(DAC_DATA);
        Pole[i].G = inportb(DAC_DATA);
        Pole[i].B = inportb(DAC_DATA);
    }
}

void Obnov_paletu(const Color* Pole) {
    outportb(DAC_ZAPIS, 0);
    for (int i = 0; i < 256; i++) {
        outportb(DAC_DATA, static_cast<BYTE>(Pole[i].R));
        outportb(DAC_DATA, static_cast<BYTE>(Pole[i].G));
        outportb(DAC_DATA, static_cast<BYTE>(Pole[i].B));
    }
}

void VezmiBarvu(BYTE Barva) {
    outportb(DAC_CTENI, Barva);
    R = inportb(DAC_DATA);
    G = inportb(DAC_DATA);
    B = inportb(DAC_DATA);
}

void UlozBarvu(BYTE Barva) {
    outportb(DAC_ZAPIS, Barva);
    outportb(DAC_DATA, R);
    outportb(DAC_DATA, G);
    outportb(DAC_DATA, B);
}

// Darkens everything the DAC holds by one step a pass, down to 1.
void Stmav_paletu(unsigned int Rychlost) {
    for (int Citac = 1; Citac <= KROKU; Citac++) {
        for (int Barva = 0; Barva < 256; Barva++) {
            VezmiBarvu(static_cast<BYTE>(Barva));
            if (R > 1) R--;
            if (G > 1) G--;
            if (B > 1) B--;
            UlozBarvu(static_cast<BYTE>(Barva));
        }
        delay(Rychlost);
    }
}

// Brightens everything the DAC holds by one step a pass, up to 63: the DAC
// keeps six bits, so one step past 63 would wrap to black.
void Rozni_paletu(unsigned int Rychlost) {
    for (int Citac = 1; Citac <= KROKU; Citac++) {
        for (int Barva = 0; Barva < 256; Barva++) {
            VezmiBarvu(static_cast<BYTE>(Barva));
            if (R < 63) R++;
            if (G < 63) G++;
            if (B < 63) B++;
            UlozBarvu(static_cast<BYTE>(Barva));
        }
        delay(Rychlost);
    }
}
