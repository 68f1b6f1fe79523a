// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/show_set.h"

#include <algorithm>
#include <vector>

namespace scrtool {
namespace {

// The title card's colours that it chooses for itself, at least (all when it has fewer).
constexpr int kOwnTitleColours = 8;

// The four pictures at half size, side by side on one screen.
ShowImage mosaic(const std::array<ShowImage, 5>& images) {
    ShowImage m;
    int quarter = 0;
    for (std::size_t k = 0; k < images.size(); ++k) {
        if (k == kTitleSlot) continue;
        const int ox = (quarter % 2) * (kWidth / 2), oy = (quarter / 2) * (kHeight / 2);
        ++quarter;
        const std::vector<std::uint8_t>& rgb = images[k].screen.rgb;
        for (int y = 0; y < kHeight / 2; ++y)
            for (int x = 0; x < kWidth / 2; ++x)
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int dx, int dy) {
                        return rgb[(static_cast<std::size_t>(2 * y + dy) * kWidth + 2 * x + dx) * 3 + c];
                    };
                    m.screen.rgb[(static_cast<std::size_t>(oy + y) * kWidth + ox + x) * 3 + c] =
                        static_cast<std::uint8_t>((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
                }
    }
    return m;   // its placement: the whole screen
}

// Moves a picture quantised with the shared colours fixed onto the show's
// layout: its shared colours to their entries, its own after them.
bool lay_out(const Indexed& q, const std::vector<Dac>& shared, Indexed* out, std::string* error) {
    const int n = static_cast<int>(shared.size());
    std::array<std::uint8_t, 256> to{};
    Indexed r;
    std::copy(shared.begin(), shared.end(), r.palette.begin());
    int next = n;
    for (int j = 0; j < q.colours; ++j) {
        const auto at = std::find(shared.begin(), shared.end(), q.palette[j]);
        if (at != shared.end()) {
            to[j] = static_cast<std::uint8_t>(at - shared.begin());
            continue;
        }
        if (next > 255) {
            if (error) *error = "a picture needs more than the " + std::to_string(256 - n) + " entries left to it";
            return false;
        }
        r.palette[next] = q.palette[j];
        to[j] = static_cast<std::uint8_t>(next++);
    }
    r.colours = next;
    for (std::size_t i = 0; i < r.pixels.size(); ++i) r.pixels[i] = to[q.pixels[i]];
    *out = std::move(r);
    return true;
}

}  // namespace

bool make_show_set(const std::array<ShowImage, 5>& images, int title_colours, float dither,
                   std::array<Indexed, 5>* out, std::string* error) {
    const ShowImage& card = images[kTitleSlot];
    std::vector<Dac> for_pictures;   // the shared colours chosen for the four pictures; the card may use them all
    if (const int for_them = std::min(title_colours * 3 / 4, title_colours - kOwnTitleColours); for_them >= 2) {
        const ShowImage all = mosaic(images);
        Indexed m;
        if (!quantize(all.screen, all.placement, dither, &m, error, for_them)) return false;
        for_pictures.assign(m.palette.begin(), m.palette.begin() + m.colours);
    }
    Indexed title;
    if (!quantize(card.screen, card.placement, dither, &title, error, title_colours, for_pictures)) return false;
    const std::vector<Dac> shared(title.palette.begin(), title.palette.begin() + title.colours);

    std::array<Indexed, 5> set;
    for (std::size_t k = 0; k < images.size(); ++k) {
        if (k == kTitleSlot) continue;
        Indexed q;
        if (!quantize(images[k].screen, images[k].placement, dither, &q, error, 256, shared)) return false;
        if (!lay_out(q, shared, &set[k], error)) return false;
    }
    // The card's pixels are on the shared entries already.
    set[kTitleSlot].pixels = title.pixels;
    set[kTitleSlot].palette = set[0].palette;
    set[kTitleSlot].colours = title.colours;
    *out = std::move(set);
    return true;
}

}  // namespace scrtool
