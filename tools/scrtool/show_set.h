// SPDX-License-Identifier: GPL-3.0-or-later
// The five pictures of a slide show, made to play right together.
//
// The show draws its title card (sorvel.scr) only in its neighbours' palettes:
// a transition into it keeps the outgoing picture's, one out of it takes the
// incoming picture's. So the card's colours are entries that all five
// palettes hold alike: entries 0 ... N-1. Each picture has the other 256 - N
// entries for itself and uses the shared ones where they serve it.
#pragma once

#include <array>
#include <string>

#include "tools/scrtool/quantize.h"
#include "tools/scrtool/resample.h"

namespace scrtool {

inline constexpr int kDefaultTitleColours = 32;
inline constexpr int kLeastTitleColours = 2;   // black for a border and one colour more
inline constexpr int kMostTitleColours = 128;
inline constexpr int kTitleSlot = 3;   // in the show's file order

// The show's files, in the order of the five images: three pictures, the title card, the fourth picture.
inline constexpr std::array<const char*, 5> kShowFiles = {"sorvel1.scr", "sorvel2.scr", "sorvel3.scr", "sorvel.scr",
                                                          "sorvel4.scr"};

struct ShowImage {
    ScreenImage screen;
    Placement placement;
};

// Quantises the five images as `quantize` does it, in that layout: the card to
// `title_colours` (kLeastTitleColours ... kMostTitleColours, which the caller
// checks; the border's black among them where it has one). Up to three quarters
// of the shared colours are chosen for the four pictures together, the rest (at
// least 8) by the card. The card's other entries are the first picture's, which
// the show puts on the screen while the card's palette is in the DAC. False and
// the reason on failure.
bool make_show_set(const std::array<ShowImage, 5>& images, int title_colours, float dither,
                   std::array<Indexed, 5>* out, std::string* error);

}  // namespace scrtool
