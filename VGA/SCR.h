// SPDX-License-Identifier: GPL-3.0-or-later
// SCR pictures: 16-byte header, 256 x 3 palette bytes, 64000 pixel bytes.
#pragma once

#include "TYPY.h"

void Nacti_scr(const char* soubor, BYTE* p_cil, Color* RGB);
void Ulozit_do_scr(const BYTE* p_odkud, const Color* RGB, const char* soubor);
