// SPDX-License-Identifier: GPL-3.0-or-later
// The web page: a canvas for the picture, the page's keys, clicks and taps,
// and its animation frames. Built for the page only.
#pragma once

#include <cstdint>
#include <memory>

#include "display/display.h"

namespace display {

// The canvas of the page (the element the page gave the module as `canvas`).
std::unique_ptr<Display> make_web_display();

// The page's clock (performance.now()), in milliseconds.
double page_now_ms();

// Gives the page its next animation frame and returns that frame's time (the
// same clock). `due` is the refresh the machine's time has reached: the page
// keeps it, with the refresh on the canvas and the time the program ran, in
// its timing record (the page object's `timing`).
double page_next_frame(std::int64_t due);

}  // namespace display
