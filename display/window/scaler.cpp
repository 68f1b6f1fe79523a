// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/window/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace display {

int default_window_scale(int usable_width, int usable_height) {
    return std::clamp(std::min(usable_width / kScreenWidth, usable_height / 240), 1, 4);
}

std::vector<FrameScaler::Tap> FrameScaler::taps(int out_size, int in_size, bool sharp) {
    std::vector<Tap> taps(static_cast<std::size_t>(std::max(out_size, 0)));
    if (out_size <= 0) return taps;
    if (!sharp) {
        for (int i = 0; i < out_size; ++i) {
            const auto a = static_cast<std::uint16_t>(std::min<long>(in_size - 1, (2L * i + 1) * in_size / (2L * out_size)));
            taps[static_cast<std::size_t>(i)] = {a, a, 0};
        }
        return taps;
    }
    // Texel t of the whole multiple (m texels a source pixel) sampled linearly at its centres.
    const int m = std::max(1, (out_size + in_size - 1) / in_size);
    const long texels = static_cast<long>(in_size) * m;
    for (int i = 0; i < out_size; ++i) {
        const double u = (i + 0.5) * static_cast<double>(texels) / out_size - 0.5;
        long t0 = static_cast<long>(std::floor(u));
        double f = u - static_cast<double>(t0);
        if (t0 < 0) t0 = 0, f = 0;
        if (t0 >= texels - 1) t0 = texels - 1, f = 0;
        const auto a = static_cast<std::uint16_t>(t0 / m);
        const auto b = static_cast<std::uint16_t>(std::min(t0 + 1, texels - 1) / m);
        auto w = static_cast<std::uint16_t>(std::lround(f * 256));
        Tap tap{a, b, w};
        if (a == b || w == 0) tap = {a, a, 0};
        else if (w == 256) tap = {b, b, 0};
        taps[static_cast<std::size_t>(i)] = tap;
    }
    return taps;
}

void FrameScaler::resize(int width, int height, bool sharp) {
    if (width == width_ && height == height_ && sharp == sharp_) return;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    sharp_ = sharp;
    cols_ = taps(width_, kScreenWidth, sharp);
    rows_ = taps(height_, kScreenHeight, sharp);
    lines_.assign(static_cast<std::size_t>(width_) * kScreenHeight, 0);
    spans_.clear();
    for (const Tap& c : cols_) {
        if (!spans_.empty() && spans_.back().tap == c) ++spans_.back().count;
        else spans_.push_back({c, 1});
    }
    std::vector<bool> needed(kScreenHeight, false);
    for (const Tap& r : rows_) needed[r.a] = needed[r.b] = true;
    needed_rows_.clear();
    for (int y = 0; y < kScreenHeight; ++y)
        if (needed[static_cast<std::size_t>(y)]) needed_rows_.push_back(static_cast<std::uint16_t>(y));
}

namespace {

// b weighing w / 256 over a, each 8-bit channel alone.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t lo = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const std::uint32_t hi = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    return lo | hi << 8;
}

// blend() over whole rows, sixteen channels at a time: a channel's
// a * (256 - w) + b * w stays below 65536.
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* dst, std::size_t n) {
    typedef std::uint8_t Bytes __attribute__((vector_size(16)));
    typedef std::uint16_t Wide __attribute__((vector_size(32)));
    const auto wa = static_cast<std::uint16_t>(256 - w), wb = static_cast<std::uint16_t>(w);
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        Bytes pa, pb;
        std::memcpy(&pa, a + x, sizeof pa);
        std::memcpy(&pb, b + x, sizeof pb);
        const Wide mix = (__builtin_convertvector(pa, Wide) * wa + __builtin_convertvector(pb, Wide) * wb) >> 8;
        const Bytes out = __builtin_convertvector(mix, Bytes);
        std::memcpy(dst + x, &out, sizeof out);
    }
    for (; x < n; ++x) dst[x] = blend(a[x], b[x], w);
}

}  // namespace

void FrameScaler::scale(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out, int pitch) {
    if (width_ == 0 || height_ == 0) return;
    const auto w = static_cast<std::size_t>(width_);
    // Each source row needed is expanded across once, into lines_.
    std::uint32_t row[kScreenWidth];
    for (const std::uint16_t y : needed_rows_) {
        const std::uint8_t* src = pixels + y * kScreenWidth;
        for (int x = 0; x < kScreenWidth; ++x) row[x] = table[src[x]];
        std::uint32_t* line = lines_.data() + static_cast<std::size_t>(y) * w;
        for (const Span& c : spans_) {
            const std::uint32_t v = c.tap.w == 0 ? row[c.tap.a] : blend(row[c.tap.a], row[c.tap.b], c.tap.w);
            line = std::fill_n(line, c.count, v);
        }
    }
    for (int y = 0; y < height_; ++y) {
        const Tap& r = rows_[static_cast<std::size_t>(y)];
        std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(y) * pitch;
        const std::uint32_t* a = lines_.data() + static_cast<std::size_t>(r.a) * w;
        if (r.w == 0) std::memcpy(dst, a, w * sizeof *dst);
        else blend_row(a, lines_.data() + static_cast<std::size_t>(r.b) * w, r.w, dst, w);
    }
}

Prescale sharp_prescale(int picture_width, int picture_height, int max_texture_width, int max_texture_height) {
    auto axis = [](int size, int unit, int max) {
        const int limit = max > 0 ? std::max(1, max / unit) : 64;
        return std::clamp((size + unit - 1) / unit, 1, limit);
    };
    return {axis(picture_width, kScreenWidth, max_texture_width),
            axis(picture_height, kScreenHeight, max_texture_height)};
}

}  // namespace display
