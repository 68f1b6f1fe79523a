// SPDX-License-Identifier: GPL-3.0-or-later
// Picture buffers from the far heap, with a report on the console.
#include "PAMET.h"

#include <cstdio>
#include <cstdlib>

#include <alloc.h>
#include <conio.h>

BYTE* Alokuj_pamet_pro_VGA(unsigned long velikost) { return static_cast<BYTE*>(farmalloc(velikost)); }

BYTE* Alokuj_VGA(unsigned long velikost) {
    BYTE* p = Alokuj_pamet_pro_VGA(velikost);
    if (p == nullptr) {
        textmode(3);
        std::printf("\nNemohu_alokovat_pamet.\n");
        std::exit(1);
    }
    std::printf("\nAlokuji:%lu_bajtu", velikost);
    std::printf("\nVolna_pamet:%lu bajtu\n", farcoreleft());
    return p;
}
