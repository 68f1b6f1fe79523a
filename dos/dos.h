// SPDX-License-Identifier: GPL-3.0-or-later
// Memory, ports, interrupts and the millisecond delay, under their DOS names.
#pragma once

// A far pointer. Segments 0xA000 ... 0xAFFF reach the adapter's 64 KiB video
// memory window; nothing else is mapped (null).
void* MK_FP(unsigned segment, unsigned offset);

void outportb(unsigned port, unsigned char value);
unsigned char inportb(unsigned port);

struct WORDREGS {
    unsigned short ax, bx, cx, dx, si, di, cflag, flags;
};
struct BYTEREGS {
    unsigned char al, ah, bl, bh, cl, ch, dl, dh;
};
union REGS {
    WORDREGS x;
    BYTEREGS h;
};

// Software interrupt: 0x10 the video BIOS, 0x33 the mouse driver. Returns AX.
int int86(int intno, union REGS* inregs, union REGS* outregs);

void delay(unsigned milliseconds);
