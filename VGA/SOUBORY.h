// SPDX-License-Identifier: GPL-3.0-or-later
// Checked stream open and close, file listing by mask.
#pragma once

#include <cstdio>

std::FILE* Otevri_soubor(const char* soubor, const char* parametry);
int Zavri_soubor(std::FILE* file, const char* soubor);
void Dialog_soubor(const char* atributy);
