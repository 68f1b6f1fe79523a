// SPDX-License-Identifier: GPL-3.0-or-later
// Mode switch, block copy, retrace wait, fill, cut-out copies, scroll transition.
#pragma once

#include "TYPY.h"

// Draws 320 x 200 pictures of one byte a pixel; the transition composes each frame in a work
// buffer and flips it to video memory at the retrace.
void Set_VGA();
void Set_SVGA();
void Flip(BYTE* cil, const BYTE* zdroj, int velikost);
void Cekej_retrace();
void Vypln(BYTE* p_cil, unsigned int kolik, BYTE cim);

void Kopiruj_vyrez(unsigned int x, unsigned int y, unsigned int zx, unsigned int zy,
                   unsigned int nx, unsigned int ny, BYTE* p_cil, const BYTE* p_zdroj);
void Kopiruj_vyrez_s_reakci(unsigned int x, unsigned int y, unsigned int zx, unsigned int zy,
                            unsigned int nx, unsigned int ny, BYTE* p_cil, const BYTE* p_zdroj,
                            BYTE na_co);
// Rychlost 2 moves 3 columns a frame: 107 frames at offsets 0 to 318, then the whole incoming
// picture.
void Roluj_mezi_sebou_dva_obrazky(BYTE* p_o1, BYTE* p_o2, int Rychlost, const Color* RGB);
