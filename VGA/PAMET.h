// SPDX-License-Identifier: GPL-3.0-or-later
// Picture buffers from the far heap.
#pragma once

#include "TYPY.h"

BYTE* Alokuj_pamet_pro_VGA(unsigned long velikost);
BYTE* Alokuj_VGA(unsigned long velikost);
