// SPDX-License-Identifier: GPL-3.0-or-later
// The slide show: five pictures, six scroll transitions, one key, a fade.
#include "VGA/PALETA.h"
#include "VGA/PAMET.h"
#include "VGA/SCR.h"
#include "VGA/VGA.h"
#include <alloc.h>
#include <conio.h>
#include <dos.h>

// Loads pictures into far-heap buffers and scrolls from one to the next, with p_4 between every
// two others; each transition gets the palette of its other picture.
Color Paleta1[256], Paleta2[256], Paleta3[256], Paleta4[256];

int main() {
    BYTE *p_1, *p_2, *p_3, *p_4, *p_VGA;

    p_1 = Alokuj_VGA(64000);
    p_2 = Alokuj_VGA(64000);
    p_3 = Alokuj_VGA(64000);
    p_4 = Alokuj_VGA(64000);   // the interlude picture
    p_VGA = static_cast<BYTE*>(MK_FP(0xA000, 0));

    Set_VGA();
    Nacti_scr("sorvel1.scr", p_1, Paleta1);
    Nacti_scr("sorvel2.scr", p_2, Paleta2);
    Nacti_scr("sorvel3.scr", p_3, Paleta3);
    Nacti_scr("sorvel.scr", p_4, Paleta4);

    Flip(p_VGA, p_1, 64000);
    // Every Nacti_scr also loads its palette into the DAC, which after the last call holds
    // Paleta4.
    Obnov_paletu(Paleta1);

    Roluj_mezi_sebou_dva_obrazky(p_1, p_4, 2, Paleta1);
    Roluj_mezi_sebou_dva_obrazky(p_4, p_2, 2, Paleta2);
    Roluj_mezi_sebou_dva_obrazky(p_2, p_4, 2, Paleta2);
    Roluj_mezi_sebou_dva_obrazky(p_4, p_3, 2, Paleta3);
    // p_1 is free for reuse once the first transition has finished.
    Nacti_scr("sorvel4.scr", p_1, Paleta1);   // slot 1 takes the fourth picture
    Roluj_mezi_sebou_dva_obrazky(p_3, p_4, 2, Paleta3);
    Roluj_mezi_sebou_dva_obrazky(p_4, p_1, 2, Paleta1);

    getch();
    // 63 passes of 10 ms each, so the fade takes at least 0.63 s.
    Stmav_paletu(10);
    textmode(3);

    farfree(p_1);
    farfree(p_2);
    farfree(p_3);
    farfree(p_4);
    return 0;
}
