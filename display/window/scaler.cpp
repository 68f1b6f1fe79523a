// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/window/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// GCC's clones answer to the function's own name; clang's would need the
// attribute on the declaration too, so its builds (the fuzz targets) take one.
#if defined(__x86_64__) && !defined(__clang__)
#define VGA_WIDEST [[gnu::target_clones("default", "arch=x86-64-v3", "arch=x86-64-v4")]]
#else
#define VGA_WIDEST
#endif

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
    rows_ = taps(height_, kScreenHeight, sharp);
    cols_ = taps(width_, kScreenWidth, sharp);
    // A whole multiple across copies each source pixel that many times, sharp or nearest.
    repeat_ = width_ % kScreenWidth == 0 ? width_ / kScreenWidth : 0;
    for (Slot& slot : slots_) slot.line.assign(static_cast<std::size_t>(width_), 0);
    distinct_.clear();
    distinct_of_.clear();
    for (const Tap& r : rows_) {   // alike rows are neighbours: the taps go down in order
        if (distinct_.empty() || !(distinct_.back() == r)) distinct_.push_back(r);
        distinct_of_.push_back(static_cast<int>(distinct_.size()) - 1);
    }
}

namespace {

// n pixels of b weighing w / 256 over a, each 8-bit channel alone: a
// channel's a * (256 - w) + b * w stays below 65536.
[[gnu::always_inline]] inline void blend(const std::uint32_t* a, const std::uint32_t* b, unsigned w, std::uint32_t* dst, std::size_t n) {
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* out = reinterpret_cast<std::uint8_t*>(dst);
    const auto wa = static_cast<std::uint16_t>(256 - w), wb = static_cast<std::uint16_t>(w);
    for (std::size_t i = 0; i < 4 * n; ++i)
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(pa[i] * wa + pb[i] * wb) >> 8);
}

// Each of a row's pixel values K times across.
template <int K>
[[gnu::always_inline]] inline void repeat(const std::uint32_t* __restrict values, std::uint32_t* __restrict out) {
    for (int x = 0; x < kScreenWidth; ++x)
        for (int j = 0; j < K; ++j) out[x * K + j] = values[x];
}

[[gnu::always_inline]] inline void repeat(const std::uint32_t* values, int k, std::uint32_t* out) {
    switch (k) {
    case 1: std::memcpy(out, values, kScreenWidth * sizeof *out); return;
    case 2: return repeat<2>(values, out);
    case 3: return repeat<3>(values, out);
    case 4: return repeat<4>(values, out);
    case 6: return repeat<6>(values, out);   // 1440 rows full screen
    default:
        for (int x = 0; x < kScreenWidth; ++x) out = std::fill_n(out, k, values[x]);
    }
}

}  // namespace

// The output rows go down the frame in order, and the two source rows each
// takes are the same or neighbours: a source row's pixel values, and the row
// scaled across, are made when the first output row needs them, in the slot
// of its parity, and stay there while the rows below need them.
const std::uint32_t* FrameScaler::values(const std::uint8_t* pixels, const std::uint32_t* table, int y) {
    Slot& s = slots_[y & 1];
    if (s.values_of != y)
        for (int x = 0; x < kScreenWidth; ++x) s.values[x] = table[pixels[y * kScreenWidth + x]];
    s.values_of = y;
    return s.values;
}

const std::uint32_t* FrameScaler::line(const std::uint8_t* pixels, const std::uint32_t* table, int y) {
    Slot& s = slots_[y & 1];
    const std::uint32_t* v = values(pixels, table, y);
    if (s.line_of != y)
        for (std::size_t x = 0; x < cols_.size(); ++x) {
            const Tap& c = cols_[x];
            s.line[x] = v[c.a];
            if (c.w != 0) blend(&v[c.a], &v[c.b], c.w, &s.line[x], 1);
        }
    s.line_of = y;
    return s.line.data();
}

// In the widest vectors the CPU has (x86-64: AVX2, AVX-512), the 4x window costs a tenth less.
VGA_WIDEST const std::vector<FrameScaler::RowRun>& FrameScaler::scale(const std::uint8_t* pixels,
                                                                      const std::uint32_t* table, std::uint32_t* out,
                                                                      int pitch, const SourceRows& changed,
                                                                      bool distinct) {
    runs_.clear();
    for (Slot& s : slots_) s.values_of = s.line_of = -1;   // a new frame, or new colours
    const std::vector<Tap>& rows = distinct ? distinct_ : rows_;
    const auto width = static_cast<std::size_t>(width_);
    for (std::size_t i = 0; i < rows.size() && width > 0; ++i) {
        const Tap& r = rows[i];
        if (!changed[r.a] && !changed[r.b]) continue;
        std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(i) * pitch;
        if (repeat_ > 0) {
            // Whole copies across: a blend of two rows is their values' blend, repeated.
            const std::uint32_t* v = values(pixels, table, r.a);
            if (r.w != 0) {
                blend(v, values(pixels, table, r.b), r.w, mixed_, kScreenWidth);
                v = mixed_;
            }
            repeat(v, repeat_, dst);
        } else {
            blend(line(pixels, table, r.a), line(pixels, table, r.b), r.w, dst, width);   // w 0: row a itself
        }
    }
    for (int y = 0; y < height_ && width > 0; ++y) {
        const Tap& r = rows_[static_cast<std::size_t>(y)];
        if (!changed[r.a] && !changed[r.b]) continue;
        if (!runs_.empty() && runs_.back().second == y) ++runs_.back().second;
        else runs_.push_back({y, y + 1});
    }
    return runs_;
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
