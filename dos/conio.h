// SPDX-License-Identifier: GPL-3.0-or-later
// Console: text mode and the keyboard.
#pragma once

// Mode 3 (and the other text modes) returns the display to 80 x 25 text.
void textmode(int mode);

// Waits for one key from the type-ahead buffer, no echo. Returns 0 at once when
// standard input has ended and no display keyboard exists, unless VGA_KEY_AFTER
// is to press a key (Enter, 13) for the user.
int getch();
