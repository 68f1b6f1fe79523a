// SPDX-License-Identifier: GPL-3.0-or-later
#include "conio.h"

#include "machine/machine.h"

// Passes the mode change and the key read straight to the machine.
void textmode(int mode) { machine::get().textmode(mode); }

int getch() { return machine::get().getch(); }
