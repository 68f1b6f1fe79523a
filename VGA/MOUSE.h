// SPDX-License-Identifier: GPL-3.0-or-later
// The mouse driver's cursor.
#pragma once

void Mouse_on();
void Mouse_off();
