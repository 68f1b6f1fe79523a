// SPDX-License-Identifier: GPL-3.0-or-later
// Palette tables to and from the DAC, the current colour, fades.
#pragma once

#include "TYPY.h"

extern BYTE R, G, B;

void Uloz_paletu(Color* Pole);
void Obnov_paletu(const Color* Pole);
void VezmiBarvu(BYTE Barva);
void UlozBarvu(BYTE Barva);
void Stmav_paletu(unsigned int Rychlost);
void Rozni_paletu(unsigned int Rychlost);
