// SPDX-License-Identifier: GPL-3.0-or-later
// The end of the slide show for the latency benchmark: a picture in mode
// 0x13, "waiting" on standard error, one key, the fade, text mode. It
// prints the host's monotonic time (ns) when it starts (the machine boots at
// its first call) and when getch returns.
#include <time.h>

#include <cstdio>

#include "VGA/PALETA.h"
#include "VGA/VGA.h"
#include <conio.h>
#include <dos.h>

static long long monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int main() {
    std::fprintf(stderr, "start %lld\n", monotonic_ns());
    static Color paleta[256];
    for (int i = 0; i < 256; i++) paleta[i].R = paleta[i].G = paleta[i].B = 63;
    Set_VGA();
    BYTE* p_VGA = static_cast<BYTE*>(MK_FP(0xA000, 0));
    for (unsigned o = 0; o < 64000; o++) p_VGA[o] = static_cast<BYTE>(o % 251);
    Cekej_retrace();
    Obnov_paletu(paleta);
    Cekej_retrace();
    Cekej_retrace();
    std::fprintf(stderr, "waiting\n");
    getch();
    std::fprintf(stderr, "key %lld\n", monotonic_ns());
    Stmav_paletu(10);
    textmode(3);
    return 0;
}
