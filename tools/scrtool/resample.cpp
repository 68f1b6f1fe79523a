// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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

// Filter taps of one axis: output i reads source[first[i] + k] * weight[i * taps + k].
struct Taps {
    int taps = 0;
    std::vector<int> first;
    std::vector<float> weight;
};

Taps make_taps(int source_size, double s0, double s1, int out_size) {
    Taps t;
    const double step = (s1 - s0) / out_size;
    const double widen = std::max(step, 1.0);
    const double reach = 2.0 * widen;
    t.taps = static_cast<int>(std::ceil(2.0 * reach)) + 2;
    t.first.resize(out_size);
    t.weight.assign(static_cast<std::size_t>(out_size) * t.taps, 0.0f);
    std::vector<double> w(t.taps);
    for (int i = 0; i < out_size; ++i) {
        const double centre = s0 + (i + 0.5) * step;   // in source pixel edges
        int lo = static_cast<int>(std::floor(centre - 0.5 - reach)) + 1;
        int hi = static_cast<int>(std::ceil(centre - 0.5 + reach)) - 1;
        // Clamping replicates the edge pixels; fold the taps outside onto them.
        const int first = std::clamp(lo, 0, source_size - 1);
        const int last = std::clamp(hi, 0, source_size - 1);
        const int span = std::min(last - first + 1, t.taps);
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (int j = lo; j <= hi; ++j) {
            const double k = catmull_rom((j + 0.5 - centre) / widen);
            const int slot = std::clamp(j, first, first + span - 1) - first;
            w[slot] += k;
            sum += k;
        }
        t.first[i] = first;
        for (int k = 0; k < span; ++k)
            t.weight[static_cast<std::size_t>(i) * t.taps + k] = static_cast<float>(w[k] / sum);
    }
    return t;
}

template <typename F>
void parallel_rows(int begin, int end, unsigned threads, F&& body) {
    const int rows = end - begin;
    if (rows <= 0) return;
    unsigned n = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    n = std::min<unsigned>(n, static_cast<unsigned>((rows + 7) / 8));
    if (n <= 1) {
        body(begin, end);
        return;
    }
    std::vector<std::jthread> workers;
    workers.reserve(n);
    for (unsigned k = 0; k < n; ++k) {
        const int a = begin + static_cast<int>(static_cast<long long>(rows) * k / n);
        const int b = begin + static_cast<int>(static_cast<long long>(rows) * (k + 1) / n);
        workers.emplace_back([&body, a, b] { body(a, b); });
    }
}

bool is_one_to_one(const SourceImage& image, const Placement& p) {
    return p.src_x0 == 0 && p.src_y0 == 0 && p.src_x1 == image.width && p.src_y1 == image.height &&
           p.dst_x1 - p.dst_x0 == image.width && p.dst_y1 - p.dst_y0 == image.height;
}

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
    auto out_pixel = [&out](int x, int y) {
        return out.rgb.data() + (static_cast<std::size_t>(y) * kWidth + x) * 3;
    };

    if (is_one_to_one(image, p)) {
        for (int y = 0; y < out_h; ++y)
            for (int x = 0; x < out_w; ++x) {
                const std::uint8_t* s = src + (static_cast<std::size_t>(y) * image.width + x) * channels;
                std::uint8_t* d = out_pixel(p.dst_x0 + x, p.dst_y0 + y);
                if (channels == 4 && s[3] != 255) {
                    const float a = s[3] / 255.0f;
                    for (int c = 0; c < 3; ++c) d[c] = linear_to_srgb(light[s[c]] * a);
                } else {
                    d[0] = s[0], d[1] = s[1], d[2] = s[2];
                }
            }
        return out;
    }

    const Taps tx = make_taps(image.width, p.src_x0, p.src_x1, out_w);
    const Taps ty = make_taps(image.height, p.src_y0, p.src_y1, out_h);
    const int col_lo = tx.first.front();
    const int col_hi = std::min(image.width - 1, tx.first.back() + tx.taps - 1);
    const std::size_t span = static_cast<std::size_t>(col_hi - col_lo + 1) * 3;

    // Vertical pass first: each source row, turned into light once, is added into
    // the screen rows whose taps cover it; then each screen row is filtered
    // horizontally. Bands of screen rows go to separate threads.
    parallel_rows(0, out_h, threads, [&](int a, int b) {
        std::vector<float> acc(static_cast<std::size_t>(b - a) * span, 0.0f);
        std::vector<float> line(span + 3 * static_cast<std::size_t>(tx.taps), 0.0f);
        const int y_lo = ty.first[a];
        const int y_hi = std::min(image.height - 1, ty.first[b - 1] + ty.taps - 1);
        int j_first = a;   // the first screen row whose taps may still reach y
        for (int y = y_lo; y <= y_hi; ++y) {
            while (j_first < b && ty.first[j_first] + ty.taps - 1 < y) ++j_first;
            const std::uint8_t* s =
                src + (static_cast<std::size_t>(y) * image.width + col_lo) * channels;
            if (channels == 4) {
                for (std::size_t x = 0; x < span / 3; ++x) {
                    const std::uint8_t* q = s + 4 * x;
                    const float alpha = q[3] * (1.0f / 255.0f);
                    line[3 * x] = light[q[0]] * alpha;
                    line[3 * x + 1] = light[q[1]] * alpha;
                    line[3 * x + 2] = light[q[2]] * alpha;
                }
            } else {
                for (std::size_t c = 0; c < span; ++c) line[c] = light[s[c]];
            }
            for (int j = j_first; j < b && ty.first[j] <= y; ++j) {
                const float w = ty.weight[static_cast<std::size_t>(j) * ty.taps + (y - ty.first[j])];
                if (w == 0.0f) continue;
                float* __restrict d = acc.data() + static_cast<std::size_t>(j - a) * span;
                const float* __restrict l = line.data();
                for (std::size_t c = 0; c < span; ++c) d[c] += w * l[c];
            }
        }
        for (int j = a; j < b; ++j) {
            // The row's padding past the source reads as zero under zero weights.
            std::copy_n(acc.data() + static_cast<std::size_t>(j - a) * span, span, line.data());
            std::uint8_t* d = out_pixel(p.dst_x0, p.dst_y0 + j);
            for (int i = 0; i < out_w; ++i) {
                const float* w = tx.weight.data() + static_cast<std::size_t>(i) * tx.taps;
                const float* r = line.data() + static_cast<std::size_t>(tx.first[i] - col_lo) * 3;
                float acc0 = 0, acc1 = 0, acc2 = 0;
                for (int k = 0; k < tx.taps; ++k) {
                    acc0 += w[k] * r[3 * k];
                    acc1 += w[k] * r[3 * k + 1];
                    acc2 += w[k] * r[3 * k + 2];
                }
                d[3 * i] = linear_to_srgb(acc0);
                d[3 * i + 1] = linear_to_srgb(acc1);
                d[3 * i + 2] = linear_to_srgb(acc2);
            }
        }
    });
    return out;
}

}  // namespace scrtool
