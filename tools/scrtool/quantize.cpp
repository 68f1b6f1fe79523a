// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/quantize.h"

#include <algorithm>
#include <memory>

#include <libimagequant.h>

namespace scrtool {

namespace {

constexpr int kSpeed = 4;   // libimagequant's 1 (slow, best) ... 10

// One deleter serves the three library handles; the overload picks the matching destroy call.
struct LiqDelete {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
    void operator()(liq_image* i) const { liq_image_destroy(i); }
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};
template <typename T>
using Liq = std::unique_ptr<T, LiqDelete>;

// Returns false in every case, so callers can return its result directly. The reasons follow the
// order of the library's codes from LIQ_QUALITY_TOO_LOW up; a code outside them reads "error".
bool fail(std::string* error, const char* what, liq_error e) {
    static const char* const reasons[] = {"quality too low", "value out of range", "out of memory", "aborted",
                                          "bitmap not available", "buffer too small", "invalid pointer", "unsupported"};
    const int k = e - LIQ_QUALITY_TOO_LOW;
    if (error) *error = std::string("libimagequant: ") + what + ": " + (k >= 0 && k < 8 ? reasons[k] : "error");
    return false;
}

}  // namespace

bool quantize(const ScreenImage& screen, const Placement& p, float dither, Indexed* out, std::string* error,
              int colours, const std::vector<Dac>& fixed) {
    const int w = p.dst_x1 - p.dst_x0;
    const int h = p.dst_y1 - p.dst_y0;
    // Every byte starts at 255 and the copy below writes three of each four, which leaves alpha at
    // 255.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 255);   // opaque
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy_n(screen.rgb.data() + (static_cast<std::size_t>(p.dst_y0 + y) * kWidth + p.dst_x0 + x) * 3, 3,
                        rgba.data() + (static_cast<std::size_t>(y) * w + x) * 4);

    const auto ok = [error](liq_error e, const char* what) { return e == LIQ_OK || fail(error, what, e); };
    Liq<liq_attr> attr(liq_attr_create());
    if (!attr) return fail(error, "setup", LIQ_OUT_OF_MEMORY);
    if (!ok(liq_set_max_colors(attr.get(), colours), "colours") || !ok(liq_set_speed(attr.get(), kSpeed), "speed") ||
        !ok(liq_set_min_posterization(attr.get(), 2), "posterization"))
        return false;
    // The library keeps a pointer to these pixels instead of copying them, so `rgba` must outlive
    // `image`; being declared earlier, it is destroyed later.
    Liq<liq_image> image(liq_image_create_rgba(attr.get(), rgba.data(), w, h, 0));
    if (!image) return fail(error, "image", LIQ_OUT_OF_MEMORY);
    const bool border = p.has_border();
    std::vector<Dac> kept = fixed;
    // Black is added only when the caller's colours lack it, so that it does not take up two
    // palette entries.
    if (border && std::find(fixed.begin(), fixed.end(), Dac{0, 0, 0}) == fixed.end()) kept.push_back(Dac{0, 0, 0});
    for (const Dac& c : kept) {
        // From the DAC's 6 bits to 8: 63 becomes 252, and the shift right by 2 on reading the
        // palette gives 63 again.
        const auto widen = [](std::uint8_t v) { return static_cast<unsigned char>(v << 2); };
        const liq_color colour{widen(c[0]), widen(c[1]), widen(c[2]), 255};
        if (!ok(liq_image_add_fixed_color(image.get(), colour), "fixed colour")) return false;
    }
    liq_result* raw_result = nullptr;
    if (!ok(liq_image_quantize(image.get(), attr.get(), &raw_result), "quantize")) return false;
    Liq<liq_result> result(raw_result);
    std::vector<std::uint8_t> remapped(static_cast<std::size_t>(w) * h);
    // The dithering level has to be set before remapping, which is the step that applies it.
    if (!ok(liq_set_dithering_level(result.get(), dither), "dithering") ||
        !ok(liq_write_remapped_image(result.get(), image.get(), remapped.data(), remapped.size()), "remap"))
        return false;

    // The palette is final only after remapping.
    const liq_palette* pal = liq_get_palette(result.get());
    // Clearing the whole array keeps the entries past the count black, which the border's fallback
    // below relies on.
    out->palette = {};
    out->colours = static_cast<int>(pal->count);
    for (unsigned i = 0; i < pal->count; ++i)
        out->palette[i] = Dac{static_cast<std::uint8_t>(pal->entries[i].r >> 2),
                              static_cast<std::uint8_t>(pal->entries[i].g >> 2),
                              static_cast<std::uint8_t>(pal->entries[i].b >> 2)};

    // The border's black is a fixed colour, in the palette; should it not be, a
    // free entry past the used ones is black already.
    long black = 0;
    if (border) {
        const auto used = out->palette.begin() + out->colours;
        black = std::find(out->palette.begin(), used, Dac{0, 0, 0}) - out->palette.begin();
        // An index equal to the count means black was not found. With 200 entries used of 256, the
        // border takes entry 200 and the count becomes 201; with all `colours` used there is no
        // room, and the call fails.
        if (black == out->colours && out->colours++ >= colours) {
            if (error) *error = "libimagequant: no black entry for the border";
            return false;
        }
    }
    // The whole screen is filled first, then the picture's rows are laid over it; `remapped` has
    // rows of `w` pixels, the screen rows of kWidth.
    std::fill(out->pixels.begin(), out->pixels.end(), static_cast<std::uint8_t>(black));
    for (int y = 0; y < h; ++y)
        std::copy_n(remapped.data() + static_cast<std::size_t>(y) * w, w,
                    out->pixels.data() + static_cast<std::size_t>(p.dst_y0 + y) * kWidth + p.dst_x0);
    return true;
}

}  // namespace scrtool
