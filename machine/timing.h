// SPDX-License-Identifier: GPL-3.0-or-later
// The machine keeps time by the display's dot clock (display/timing.h).
#pragma once

#include "display/timing.h"

namespace machine {
using namespace display::timing;
}  // namespace machine
