// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <system_error>
#include <thread>

namespace scrtool {

namespace {

constexpr double kScreenUnitsX = kWidth;   // 320 units across
constexpr double kScreenUnitsY = 240.0;    // 200 rows of 1.2 units
constexpr double kRowUnits = kScreenUnitsY / kHeight;

double srgb_decode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

struct SrgbTables {
    std::array<float, 256> light{};
    // threshold[v] is the light where code v begins (the midpoint, in code
    // space, between v - 1 and v); codes round to nearest.
    std::array<float, 256> threshold{};
    SrgbTables() {
        for (int v = 0; v < 256; ++v) {
            light[v] = static_cast<float>(srgb_decode(v / 255.0));
            threshold[v] = v == 0 ? -1.0f : static_cast<float>(srgb_decode((v - 0.5) / 255.0));
        }
    }
};

const SrgbTables& tables() {
    static const SrgbTables t;
    return t;
}

// Keys cubic with a = -0.5 (Catmull-Rom): interpolating, reproduces straight lines.
double catmull_rom(double x) {
    x = std::fabs(x);
    if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

// One axis of the filter. Output i covers source [s0 + i step, s0 + (i + 1) step)
// and sums the source pixels within `reach` of its centre, the taps past an edge
// counted for the edge pixel. Its weights are kept in a table while that is small.
struct Axis {
    int size;
    double s0, step, widen, reach;
    std::vector<int> first, last;   // each output's source pixels, within the source
    std::vector<double> scale;      // 1 / the sum of each output's taps
    std::vector<float> table;       // weight(i, first[i] + k) at i * stride + k
    int stride = 0;

    Axis(int source_size, double from, double to, int out)
        : size(source_size), s0(from), step((to - from) / out), widen(std::max(step, 1.0)), reach(2.0 * widen),
          first(out), last(out), scale(out) {
        for (int i = 0; i < out; ++i) {
            double sum = 0;
            for (int t = lo(i); t <= hi(i); ++t) sum += kernel(i, t);
            scale[i] = 1.0 / sum;
            first[i] = std::clamp(lo(i), 0, size - 1);
            last[i] = std::clamp(hi(i), 0, size - 1);
            stride = std::max(stride, last[i] - first[i] + 1);
        }
        if (static_cast<std::size_t>(out) * stride > kTableFloats) return;
        std::vector<float> t(static_cast<std::size_t>(out) * stride, 0.0f);
        for (int i = 0; i < out; ++i)
            for (int x = first[i]; x <= last[i]; ++x)
                t[static_cast<std::size_t>(i) * stride + x - first[i]] = weight(i, x);
        table = std::move(t);
    }
    static constexpr std::size_t kTableFloats = std::size_t{1} << 20;

    double centre(int i) const { return s0 + (i + 0.5) * step; }
    int lo(int i) const { return static_cast<int>(std::floor(centre(i) - 0.5 - reach)) + 1; }
    int hi(int i) const { return static_cast<int>(std::ceil(centre(i) - 0.5 + reach)) - 1; }
    double kernel(int i, int t) const { return catmull_rom((t + 0.5 - centre(i)) / widen); }

    // The weight of source pixel x (first[i] ... last[i]) in output i.
    float weight(int i, int x) const {
        if (!table.empty()) return table[static_cast<std::size_t>(i) * stride + x - first[i]];
        const int from = x == 0 ? std::min(lo(i), 0) : x, to = x == size - 1 ? std::max(hi(i), x) : x;
        double w = 0;
        for (int t = from; t <= to; ++t) w += kernel(i, t);
        return static_cast<float>(w * scale[i]);
    }
};

}  // namespace

Placement place(int width, int height, FitMode mode) {
    Placement p;
    p.src_x1 = width;
    p.src_y1 = height;
    const double w = width, h = height;
    switch (mode) {
    case FitMode::stretch:
        break;
    case FitMode::fit: {
        const double s = std::min(kScreenUnitsX / w, kScreenUnitsY / h);
        const int cols = std::clamp(static_cast<int>(std::lround(w * s)), 1, kWidth);
        const int rows = std::clamp(static_cast<int>(std::lround(h * s / kRowUnits)), 1, kHeight);
        p.dst_x0 = (kWidth - cols) / 2;
        p.dst_x1 = p.dst_x0 + cols;
        p.dst_y0 = (kHeight - rows) / 2;
        p.dst_y1 = p.dst_y0 + rows;
        break;
    }
    case FitMode::fill: {
        const double s = std::max(kScreenUnitsX / w, kScreenUnitsY / h);
        const double vw = std::min(w, kScreenUnitsX / s);
        const double vh = std::min(h, kScreenUnitsY / s);
        p.src_x0 = (w - vw) / 2;
        p.src_x1 = p.src_x0 + vw;
        p.src_y0 = (h - vh) / 2;
        p.src_y1 = p.src_y0 + vh;
        break;
    }
    }
    return p;
}

float srgb_to_linear(std::uint8_t code) { return tables().light[code]; }

std::uint8_t linear_to_srgb(float light) {
    const auto& th = tables().threshold;
    // The number of codes whose threshold lies at or below the light, minus one.
    const auto it = std::upper_bound(th.begin() + 1, th.end(), light);
    return static_cast<std::uint8_t>(it - th.begin() - 1);
}

ScreenImage resample(const SourceImage& image, const Placement& p, unsigned threads) {
    ScreenImage out;
    const int out_w = p.dst_x1 - p.dst_x0;
    const int out_h = p.dst_y1 - p.dst_y0;
    const int channels = image.channels;
    const std::uint8_t* src = image.data.get();
    const auto& light = tables().light;

    const Axis ax(image.width, p.src_x0, p.src_x1, out_w), ay(image.height, p.src_y0, p.src_y1, out_h);
    const int col_lo = ax.first.front(), col_hi = ax.last.back();
    // Source rows come in one at a time and are added into the screen rows whose
    // taps cover them. A source wider than the screen rectangle is filtered across
    // first, so a line is never wider than the screen; a narrower one across last.
    const bool across_first = col_hi - col_lo + 1 > out_w;
    const std::size_t line = 3 * static_cast<std::size_t>(across_first ? out_w : col_hi - col_lo + 1);
    const auto pixel_light = [&](const std::uint8_t* row, int x, float* l) {
        const std::uint8_t* q = row + static_cast<std::size_t>(x) * channels;
        const float alpha = channels == 4 ? q[3] * (1.0f / 255.0f) : 1.0f;
        for (int c = 0; c < 3; ++c) l[c] = light[q[c]] * alpha;
    };
    // Screen column i of a line whose pixel x is get(x, light).
    const auto across = [&](int i, float* to, auto&& get) {
        float sum[3] = {0, 0, 0}, px[3];
        for (int x = ax.first[i]; x <= ax.last[i]; ++x) {
            const float w = ax.weight(i, x);
            get(x, px);
            for (int c = 0; c < 3; ++c) sum[c] += w * px[c];
        }
        std::copy_n(sum, 3, to);
    };

    // Bands of screen rows go to separate threads; each band reads the source
    // rows its taps cover, so bands that would share most of theirs are merged.
    unsigned n = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    const int rows_read = ay.last.back() - ay.first.front() + 1;
    n = std::min({n, static_cast<unsigned>((out_h + 7) / 8), static_cast<unsigned>((rows_read + 3) / 4)});
    n = std::max(1u, n);
    struct Band {
        int a, b;
        std::vector<float> acc, line;
    };
    std::vector<Band> bands;   // all memory is taken here, before any thread starts
    for (unsigned k = 0; k < n; ++k) {
        const int a = static_cast<int>(static_cast<long long>(out_h) * k / n);
        const int b = static_cast<int>(static_cast<long long>(out_h) * (k + 1) / n);
        bands.push_back(Band{a, b,
                             std::vector<float>(static_cast<std::size_t>(b - a) * line), std::vector<float>(line)});
    }
    const auto band = [&](std::size_t k) {
        const int a = bands[k].a, b = bands[k].b;
        float* const acc = bands[k].acc.data();
        float* const l = bands[k].line.data();
        int j_first = a;   // the first screen row whose taps may still reach y
        for (int y = ay.first[a]; y <= ay.last[b - 1]; ++y) {
            while (j_first < b && ay.last[j_first] < y) ++j_first;
            const std::uint8_t* row = src + static_cast<std::size_t>(y) * image.width * channels;
            if (across_first) {
                const auto source_pixel = [&](int x, float* px) { pixel_light(row, x, px); };
                for (int i = 0; i < out_w; ++i) across(i, l + 3 * i, source_pixel);
            } else {
                for (int x = col_lo; x <= col_hi; ++x) pixel_light(row, x, l + 3 * (x - col_lo));
            }
            for (int j = j_first; j < b && ay.first[j] <= y; ++j) {
                const float w = ay.weight(j, y);
                if (w == 0.0f) continue;
                float* __restrict d = acc + static_cast<std::size_t>(j - a) * line;
                const float* __restrict s = l;
                for (std::size_t c = 0; c < line; ++c) d[c] += w * s[c];
            }
        }
        for (int j = a; j < b; ++j) {
            const float* r = acc + static_cast<std::size_t>(j - a) * line;
            std::uint8_t* d = out.rgb.data() + (static_cast<std::size_t>(p.dst_y0 + j) * kWidth + p.dst_x0) * 3;
            for (int i = 0; i < out_w; ++i) {
                float sum[3];
                if (across_first) std::copy_n(r + 3 * i, 3, sum);
                else across(i, sum, [&](int x, float* px) { std::copy_n(r + 3 * (x - col_lo), 3, px); });
                for (int c = 0; c < 3; ++c) d[3 * i + c] = linear_to_srgb(sum[c]);
            }
        }
    };
    // Each band on a thread of its own where one can be had.
    std::vector<std::jthread> workers;
    workers.reserve(bands.size());
    for (std::size_t k = 1; k < bands.size(); ++k) {
        try {
            workers.emplace_back(band, k);
        } catch (const std::system_error&) {
            band(k);
        }
    }
    band(0);
    workers.clear();   // joined before the screen is handed back
    return out;
}

}  // namespace scrtool
