// SPDX-License-Identifier: GPL-3.0-or-later
// Generator of the five demo pictures. Every value that decides a pixel or a
// palette entry comes from integer or fixed-point arithmetic, so the output is
// the same bytes with any compiler and on any machine.
#include "demo_pictures.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

constexpr int kW = 320;
constexpr int kH = 200;

using Palette = std::array<Color, 256>;

// ---------------------------------------------------------------------------
// Fixed-point helpers

// Sine over a full turn of 1024 steps, amplitude 16384 (Q14). The table is
// evaluated at compile time from an integer Taylor series in Q30.
constexpr std::array<int, 1024> make_sine_table() {
    std::array<int, 1024> t{};
    constexpr std::int64_t kHalfPiQ30 = 1686629713;  // pi/2 * 2^30
    for (int i = 0; i <= 256; ++i) {
        const std::int64_t a = kHalfPiQ30 * i / 256;
        const std::int64_t a2 = (a * a) >> 30;
        std::int64_t term = a;
        std::int64_t sum = a;
        for (int k = 1; k <= 12; ++k) {
            term = -((term * a2) >> 30) / ((2 * k) * (2 * k + 1));
            sum += term;
        }
        const int v = static_cast<int>((sum + (1 << 15)) >> 16);
        t[i] = v;
        t[512 - i] = v;
        t[(512 + i) & 1023] = -v;
        t[(1024 - i) & 1023] = -v;
    }
    return t;
}

constexpr std::array<int, 1024> kSine = make_sine_table();
static_assert(kSine[0] == 0 && kSine[256] == 16384 && kSine[768] == -16384);

constexpr int isin(int angle) { return kSine[static_cast<unsigned>(angle) & 1023u]; }

constexpr std::uint64_t isqrt(std::uint64_t v) {
    std::uint64_t r = 0;
    std::uint64_t bit = std::uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

constexpr int dist(int dx, int dy) {
    const std::int64_t x = dx, y = dy;
    return static_cast<int>(isqrt(static_cast<std::uint64_t>(x * x + y * y)));
}

// log2(v) in Q16 for v > 0: integer part from the top bit, fraction by
// repeated squaring of the mantissa held in Q30.
constexpr std::int64_t log2_q16(std::uint64_t v) {
    const int msb = 63 - std::countl_zero(v);
    std::uint64_t m = msb >= 30 ? v >> (msb - 30) : v << (30 - msb);
    std::int64_t result = static_cast<std::int64_t>(msb) << 16;
    for (int i = 15; i >= 0; --i) {
        m = (m * m) >> 30;
        if (m >= (std::uint64_t{2} << 30)) {
            m >>= 1;
            result |= std::int64_t{1} << i;
        }
    }
    return result;
}

static_assert(log2_q16(1) == 0 && log2_q16(1024) == (10 << 16));

// Ordered 4 x 4 dither: a value in sixteenths of a palette step becomes a
// whole step, so that gradients over few entries show no bands.
constexpr int dither(int v16, int x, int y) {
    constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (v16 + kBayer[y & 3][x & 3]) >> 4;
}

// PCG32 (O'Neill), the generator for all noise and scattering.
class Pcg32 {
public:
    explicit Pcg32(std::uint64_t seed) {
        next();
        state_ += seed;
        next();
    }

    std::uint32_t next() {
        const std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + kInc;
        const auto x = static_cast<std::uint32_t>(((old >> 18u) ^ old) >> 27u);
        const auto rot = static_cast<std::uint32_t>(old >> 59u);
        return (x >> rot) | (x << ((32u - rot) & 31u));
    }

    // Uniform in lo ... hi inclusive (the modulo bias is irrelevant here).
    int range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }

private:
    static constexpr std::uint64_t kInc = 1442695040888963407ULL;
    std::uint64_t state_ = 0;
};

// ---------------------------------------------------------------------------
// Canvas and palettes

struct Rgb {
    int r, g, b;
};

Rgb mix(Rgb a, Rgb b, int t, int n) {
    const auto m = [&](int x, int y) { return (x * (n - t) + y * t + n / 2) / n; };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

Color dac(Rgb c) {
    return {static_cast<std::int16_t>(std::clamp(c.r, 0, 63)), static_cast<std::int16_t>(std::clamp(c.g, 0, 63)),
            static_cast<std::int16_t>(std::clamp(c.b, 0, 63))};
}

// Fills count entries from first with a piecewise linear run through the
// stops, evenly spaced. A cyclic run returns to the first stop after the last
// entry, so that the range wraps around without a seam.
void gradient(Palette& pal, int first, int count, std::initializer_list<Rgb> stops, bool cyclic = false) {
    std::vector<Rgb> s(stops);
    if (cyclic) s.push_back(s.front());
    const int segments = static_cast<int>(s.size()) - 1;
    const int den = cyclic ? count : std::max(count - 1, 1);
    for (int i = 0; i < count; ++i) {
        const int num = i * segments;
        const int seg = std::min(num / den, segments - 1);
        const int t = num - seg * den;
        pal[first + i] = dac(mix(s[seg], s[seg + 1], t, den));
    }
}

class Canvas {
public:
    void set(int x, int y, int c) {
        if (x >= 0 && x < kW && y >= 0 && y < kH) px_[y * kW + x] = static_cast<BYTE>(c);
    }
    int at(int x, int y) const { return px_[std::clamp(y, 0, kH - 1) * kW + std::clamp(x, 0, kW - 1)]; }
    std::vector<BYTE> take() { return std::move(px_); }

private:
    std::vector<BYTE> px_ = std::vector<BYTE>(kW * kH, 0);
};

// One-dimensional midpoint displacement: 2^log2n + 1 heights in 1/256 pixel.
std::vector<int> ridge(Pcg32& rng, int log2n, int base, int amplitude, int rough_num, int rough_den) {
    const int n = 1 << log2n;
    std::vector<int> h(n + 1);
    h[0] = (base + rng.range(-amplitude / 2, amplitude / 2)) * 256;
    h[n] = (base + rng.range(-amplitude / 2, amplitude / 2)) * 256;
    int amp = amplitude * 256;
    for (int step = n; step > 1; step /= 2) {
        const int half = step / 2;
        for (int i = half; i < n; i += step) h[i] = (h[i - half] + h[i + half]) / 2 + rng.range(-amp, amp);
        amp = amp * rough_num / rough_den;
    }
    return h;
}

// ---------------------------------------------------------------------------
// Bitmap font: 5 x 7 cells, drawn for this program; the characters the title card writes.

struct Glyph {
    char ch;
    std::array<std::string_view, 7> rows;
};

constexpr Glyph kFont[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

const Glyph& glyph(char ch) {
    for (const Glyph& g : kFont)
        if (g.ch == ch) return g;
    return kFont[std::size(kFont) - 1];
}

// A one-bit image of a text, used as a mask for drawing.
struct Mask {
    Mask(int width, int height) : w(width), h(height), bits(static_cast<std::size_t>(width) * height, 0) {}
    int w, h;
    std::vector<std::uint8_t> bits;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && bits[y * w + x] != 0; }
};

Mask text_mask(std::string_view text) {
    Mask m(static_cast<int>(text.size()) * 6 - 1, 7);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const Glyph& g = glyph(text[i]);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                if (g.rows[y][x] == '#') m.bits[y * m.w + static_cast<int>(i) * 6 + x] = 1;
    }
    return m;
}

// Scale2x edge-directed doubling: diagonals come out as smooth lines instead
// of staircases of square blocks.
Mask scale2x(const Mask& s) {
    Mask d(s.w * 2, s.h * 2);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            const bool p = s.at(x, y), a = s.at(x, y - 1), b = s.at(x + 1, y), c = s.at(x - 1, y),
                       e = s.at(x, y + 1);
            d.bits[(2 * y) * d.w + 2 * x] = (c == a && c != e && a != b) ? a : p;
            d.bits[(2 * y) * d.w + 2 * x + 1] = (a == b && a != c && b != e) ? b : p;
            d.bits[(2 * y + 1) * d.w + 2 * x] = (e == c && e != b && c != a) ? c : p;
            d.bits[(2 * y + 1) * d.w + 2 * x + 1] = (b == e && b != a && e != c) ? e : p;
        }
    }
    return d;
}

// Nearest-neighbour resampling to num/den of the size; shrinking a mask
// that Scale2x has made smooth keeps its edges smooth.
Mask resample(const Mask& s, int num, int den) {
    Mask d(s.w * num / den, s.h * num / den);
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x)
            d.bits[y * d.w + x] = s.bits[((2 * y + 1) * den / (2 * num)) * s.w + (2 * x + 1) * den / (2 * num)];
    return d;
}

// ---------------------------------------------------------------------------
// 1. Sunset over a neon grid

void sunset(Palette& pal, Canvas& cv) {
    Pcg32 rng(0x5e7ull);

    constexpr int kHorizon = 132;
    constexpr int kSunX = 160, kSunY = 92, kSunR = 60;

    gradient(pal, 0, 64,
             {{1, 0, 8}, {6, 1, 22}, {18, 3, 36}, {36, 6, 42}, {54, 12, 36}, {62, 28, 24}, {63, 46, 22}, {63, 58, 36}});
    gradient(pal, 64, 48, {{63, 63, 36}, {63, 54, 10}, {63, 34, 14}, {60, 14, 34}, {50, 4, 44}});
    gradient(pal, 112, 16, {{30, 4, 30}, {52, 12, 40}, {63, 32, 48}, {63, 54, 60}});
    gradient(pal, 128, 64, {{1, 0, 6}, {6, 1, 16}, {16, 3, 28}, {34, 8, 40}, {50, 12, 54}, {63, 22, 63}, {63, 50, 63}});
    gradient(pal, 192, 16, {{3, 1, 10}, {8, 2, 18}});
    gradient(pal, 208, 16, {{63, 60, 30}, {63, 40, 10}, {30, 58, 63}, {63, 30, 50}});
    gradient(pal, 240, 16, {{20, 18, 36}, {63, 63, 63}});

    // Sky: colour bands by height, lifted towards the horizon colours in the
    // sun's halo, crossed by thin cloud streaks.
    for (int y = 0; y < kHorizon; ++y) {
        for (int x = 0; x < kW; ++x) {
            int c16 = y * 64 * 16 / kHorizon;
            const int d = dist(x - kSunX, (y - kSunY) * 6 / 5);
            if (d < 150) c16 += (150 - d) * (150 - d) * 22 * 16 / (150 * 150);
            cv.set(x, y, std::min(dither(c16, x, y), 63));
        }
    }
    for (int band = 0; band < 5; ++band) {
        const int cy = 34 + band * 17;
        const int phase = rng.range(0, 1023);
        for (int x = 0; x < kW; ++x) {
            const int wave = isin(x * 3 + phase) + isin(x * 7 + phase * 3) / 2 + isin(x * 13 + band * 91) / 4;
            const int thick = (wave + 16384) * 4 / 28672 - 1;  // -1 ... 4 rows
            for (int k = 0; k < thick; ++k) {
                const int level = 4 + band * 2 + thick - k;
                cv.set(x, cy + k - thick / 2 + isin(x * 2 + band * 200) * 3 / 16384, 112 + std::min(level, 15));
            }
        }
    }
    // Stars in the dark top of the sky.
    for (int i = 0; i < 90; ++i) {
        const int x = rng.range(0, kW - 1), y = rng.range(0, 46);
        if (dist(x - kSunX, y - kSunY) < kSunR + 24) continue;
        const int b = rng.range(0, 15);
        cv.set(x, y, 240 + b);
        if (b > 12)
            for (const auto& [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) cv.set(x + dx, y + dy, 240 + b - 8);
    }
    // The sun, cut by widening horizontal gaps in its lower half.
    for (int y = kSunY - kSunR; y < kHorizon; ++y) {
        for (int x = kSunX - kSunR; x <= kSunX + kSunR; ++x) {
            const int dx = x - kSunX, dy = y - kSunY;
            if (dx * dx + dy * dy > kSunR * kSunR) continue;
            bool gap = false;
            for (int k = 0; k < 8; ++k) {
                const int gy = kSunY - 8 + k * 9 + k * k / 2;
                if (y >= gy && y < gy + 1 + k) gap = true;
            }
            if (!gap) cv.set(x, y, 64 + (y - (kSunY - kSunR)) * 48 / (kHorizon - kSunY + kSunR));
        }
    }
    // City skyline against the horizon, with lit windows.
    for (int x = -4; x < kW;) {
        const int w = rng.range(9, 24);
        const int centre = std::abs(x + w / 2 - kSunX);
        const int h = rng.range(6, 18) + (centre > 70 ? rng.range(4, 22) : 0);
        const int top = kHorizon - h;
        for (int yy = top; yy < kHorizon; ++yy)
            for (int xx = x; xx < x + w - 1; ++xx) cv.set(xx, yy, 192 + (kHorizon - yy) * 15 / 40);
        for (int xx = x; xx < x + w - 1; ++xx) cv.set(xx, top, 120);
        for (int yy = top + 3; yy < kHorizon - 2; yy += 3)
            for (int xx = x + 2; xx < x + w - 3; xx += 3)
                if (rng.range(0, 99) < 28) cv.set(xx, yy, 208 + rng.range(0, 15));
        x += w + rng.range(-1, 2);
    }
    // Floor: a glowing plane, the sun's reflection in it, and a neon grid in
    // perspective towards the vanishing point on the horizon.
    constexpr int kDepth = kH - kHorizon;
    for (int y = kHorizon; y < kH; ++y) {
        const int dy = y - kHorizon + 1;
        for (int x = 0; x < kW; ++x) {
            const int near = kDepth - dy;
            int base16 = near * near * 31 * 16 / (kDepth * kDepth);
            const int off = std::abs(x - kSunX);
            if (off < 50) base16 += (50 - off) * (50 - off) * near * 8 * 16 / (50 * 50 * kDepth);
            const int base = std::min(dither(base16, x, y), 31);
            // Vertical lines: x = centre + m * 48 * dy / depth; distance in 1/16 px
            // measured across the line.
            const int pos16 = (x - kSunX) * 16 * kDepth;  // scaled by depth
            const int spacing16 = 48 * 16 * dy;
            const int m = (pos16 >= 0 ? pos16 + spacing16 / 2 : pos16 - spacing16 / 2) / spacing16;
            const int along = std::abs(pos16 - m * spacing16) / kDepth;  // 1/16 px horizontally
            const int slope = dist(kDepth * 16, m * 48 * 16);
            const int across = along * kDepth * 16 / slope;
            int glow = 24 - across;
            // Horizontal lines at equal steps of depth.
            for (int n = 0; n < 24; ++n) {
                const int ly16 = kHorizon * 16 + 16 * 420 / (n + 3);
                const int d16 = std::abs(y * 16 + 8 - ly16);
                glow = std::max(glow, 24 - d16);
            }
            // The lines add light to the plane; they melt into the haze far away.
            const int fade = std::clamp((dy - 4) * 2, 0, 40);
            const int level = std::max(glow, 0) * 58 / 24 * fade / 40;
            cv.set(x, y, 128 + std::min(base + level, 63));
        }
    }
}

// ---------------------------------------------------------------------------
// 2. Mandelbrot set: a spiral in the seahorse valley, smooth escape count

void mandelbrot(Palette& pal, Canvas& cv) {
    pal[0] = {0, 0, 6};
    gradient(pal, 1, 255,
             {{0, 2, 20}, {8, 20, 48}, {36, 50, 63}, {63, 63, 60}, {63, 44, 6}, {44, 14, 2}, {12, 2, 10}, {2, 0, 12}},
             true);

    constexpr int kQ = 24;
    constexpr std::int64_t kOne = std::int64_t{1} << kQ;
    constexpr std::int64_t kCx = static_cast<std::int64_t>(-0.7468 * kOne);
    constexpr std::int64_t kCy = static_cast<std::int64_t>(0.1058 * kOne);
    constexpr std::int64_t kStep = static_cast<std::int64_t>(0.0060 / kW * kOne);
    constexpr int kMaxIter = 768;
    constexpr std::int64_t kBail = 16 * kOne;

    for (int py = 0; py < kH; ++py) {
        const std::int64_t ci = kCy + (py - kH / 2) * kStep * 6 / 5;
        for (int px = 0; px < kW; ++px) {
            const std::int64_t cr = kCx + (px - kW / 2) * kStep;
            std::int64_t zr = 0, zi = 0;
            int n = 0;
            std::int64_t r2 = 0;
            for (; n < kMaxIter; ++n) {
                const std::int64_t zr2 = (zr * zr) >> kQ;
                const std::int64_t zi2 = (zi * zi) >> kQ;
                r2 = zr2 + zi2;
                if (r2 > kBail) break;
                zi = ((zr * zi) >> (kQ - 1)) + ci;
                zr = zr2 - zi2 + cr;
            }
            if (n == kMaxIter) continue;   // inside the set: entry 0, as the canvas starts
            // mu = n + 1 - log2(log2 |z|), all in Q16.
            const std::int64_t log_r2 = log2_q16(static_cast<std::uint64_t>(r2)) - (std::int64_t{kQ} << 16);
            const std::int64_t nu = log2_q16(static_cast<std::uint64_t>(log_r2 / 2)) - (std::int64_t{16} << 16);
            const std::int64_t mu = (std::int64_t{n + 1} << 16) - nu;
            const std::int64_t t = isqrt(static_cast<std::uint64_t>(std::max<std::int64_t>(mu, 0)) << 16);
            cv.set(px, py, 1 + static_cast<int>((t * 40 >> 16) % 255));
        }
    }
}

// ---------------------------------------------------------------------------
// 3. Plasma

void plasma(Palette& pal, Canvas& cv) {
    gradient(pal, 0, 256,
             {{0, 0, 16}, {0, 22, 46}, {8, 54, 63}, {60, 63, 63}, {63, 52, 10}, {63, 18, 0}, {38, 0, 30}}, true);

    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            int v = isin(x * 5);
            v += isin(y * 7 + isin(x * 3) / 256);
            v += isin((x + y) * 4);
            v += isin(dist((x - 230) * 16, (y - 60) * 16) * 9 / 16);
            v += isin(dist((x - 70) * 16, (y - 150) * 16) * 6 / 16);
            cv.set(x, y, ((v + 5 * 16384) * 3 >> 9) & 255);
        }
    }
}

// ---------------------------------------------------------------------------
// 4. Title card

void title_card(Palette& pal, Canvas& cv) {
    pal[0] = {0, 0, 0};
    gradient(pal, 1, 32, {{0, 0, 10}, {8, 2, 22}, {2, 0, 12}});    // background by row
    gradient(pal, 33, 32, {{6, 8, 30}, {22, 12, 44}, {8, 6, 30}});  // grid lines by row
    gradient(pal, 65, 16, {{10, 0, 0}, {63, 20, 10}, {63, 56, 40}});  // copper bars, edge to centre
    gradient(pal, 81, 16, {{10, 6, 0}, {63, 44, 0}, {63, 63, 40}});
    gradient(pal, 97, 16, {{0, 10, 0}, {10, 63, 20}, {50, 63, 50}});
    gradient(pal, 113, 16, {{0, 2, 12}, {10, 30, 63}, {50, 60, 63}});
    gradient(pal, 129, 64, {{12, 22, 52}, {34, 48, 63}, {63, 63, 63}, {16, 10, 8}, {40, 26, 10}, {63, 54, 28}});
    gradient(pal, 193, 32, {{63, 63, 44}, {63, 48, 8}, {63, 20, 4}, {48, 4, 12}});
    gradient(pal, 225, 16, {{8, 8, 14}, {40, 40, 50}, {63, 63, 63}});
    pal[252] = {2, 0, 6};
    pal[253] = {1, 0, 4};
    pal[254] = {8, 10, 30};
    pal[255] = {63, 63, 63};

    // Background with a grid, then copper bars that wave across the width.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int c = 1 + y * 32 / kH;
            cv.set(x, y, ((x % 16) == 0 || (y % 16) == 0) ? c + 32 : c);
        }
    const int bar_y[4] = {16, 100, 130, 172};
    for (int b = 0; b < 4; ++b) {
        for (int x = 0; x < kW; ++x) {
            const int cy = bar_y[b] + isin(x * 4 + b * 300) * 5 / 16384;
            for (int k = -7; k <= 7; ++k) cv.set(x, cy + k, 65 + b * 16 + 15 - std::abs(k) * 2);
        }
    }

    // Centred text lines: big chrome letters with a bevelled outline and a
    // drop shadow, smaller lines with an outline.
    const auto draw = [&](const Mask& m, int top, int first, int count, bool chrome) {
        const int left = (kW - m.w) / 2;
        const int shadow = chrome ? 4 : 2;
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x)
                if (m.at(x, y)) cv.set(left + x + shadow, top + y + shadow, 253);
        for (int y = -1; y <= m.h; ++y)
            for (int x = -1; x <= m.w; ++x) {
                if (m.at(x, y)) continue;
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) edge = edge || m.at(x + dx, y + dy);
                if (edge) cv.set(left + x, top + y, 252);
            }
        for (int y = 0; y < m.h; ++y)
            for (int x = 0; x < m.w; ++x) {
                if (!m.at(x, y)) continue;
                int c = first + y * count / m.h;
                if (chrome) {
                    if (!m.at(x - 1, y - 1) || !m.at(x - 2, y - 2)) c = 255;
                    else if (!m.at(x + 1, y + 1) || !m.at(x + 2, y + 2)) c = 254;
                }
                cv.set(left + x, top + y, c);
            }
    };
    draw(resample(scale2x(scale2x(scale2x(scale2x(text_mask("VGA"))))), 3, 4), 14, 129, 64, true);
    draw(scale2x(text_mask("320 x 200 x 256")), 116, 193, 32, false);
    draw(scale2x(scale2x(text_mask("SLIDE SHOW"))), 142, 193, 32, false);

    // Bevelled frame.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int e = std::min({x, y, kW - 1 - x, kH - 1 - y});
            if (e >= 6) continue;
            const bool lit = (x < 6 && x <= y && x <= kH - 1 - y) || (y < 6 && y <= x && y <= kW - 1 - x);
            const int ramp = e < 3 ? e : 5 - e;
            cv.set(x, y, 225 + (lit ? 9 + ramp * 2 : 2 + ramp * 2));
        }
}

// ---------------------------------------------------------------------------
// 5. Landscape: sky, sun, three mountain ranges in haze, a lake mirroring it

void landscape(Palette& pal, Canvas& cv) {
    Pcg32 rng(0x1a4dull);

    constexpr int kShore = 142;  // first row of water
    constexpr int kSunX = 226, kSunY = 84, kSunR = 11;

    // 0..47 sky, 48..55 sun, 56..127 three ranges of 24 (3 lights x 8 hazes),
    // 128..255 the same 128 colours as seen in the water.
    gradient(pal, 0, 48, {{4, 8, 26}, {12, 22, 44}, {30, 38, 52}, {52, 48, 46}, {63, 46, 30}, {63, 38, 22}});
    gradient(pal, 48, 8, {{63, 50, 28}, {63, 63, 50}});
    const Rgb haze = {60, 44, 42};
    const Rgb range_colour[3][3] = {{{34, 30, 48}, {28, 26, 44}, {22, 22, 40}},
                                    {{24, 18, 36}, {13, 11, 28}, {7, 6, 20}},
                                    {{8, 14, 10}, {4, 9, 8}, {2, 5, 6}}};
    const int haze_max[3] = {52, 42, 40};
    for (int r = 0; r < 3; ++r)
        for (int light = 0; light < 3; ++light)
            for (int h = 0; h < 8; ++h)
                pal[56 + r * 24 + light * 8 + h] = dac(mix(range_colour[r][light], haze, h * haze_max[r] / 7, 64));
    for (int i = 0; i < 128; ++i) pal[128 + i] = dac(mix({pal[i].R, pal[i].G, pal[i].B}, {2, 8, 18}, 28, 64));
    gradient(pal, 128 + 48, 8, {{54, 34, 20}, {63, 58, 40}});  // glitter of the sun on the water

    // Sky with the sun's halo lifting the colours towards the horizon ones.
    for (int y = 0; y < kShore; ++y)
        for (int x = 0; x < kW; ++x) {
            const int d = dist(x - kSunX, y - kSunY);
            int c16 = y * 48 * 16 / kShore;
            if (d < 120) c16 += (120 - d) * (120 - d) * 20 * 16 / (120 * 120);
            int c = std::min(dither(c16, x, y), 47);
            if (d <= kSunR) c = 48 + (kSunR - d) * 8 / (kSunR + 1);
            cv.set(x, y, c);
        }

    // Mountain ranges from far to near. Each ridge dips into a valley under
    // the sun; slopes facing the sun are lit near the crest, and every range
    // fades into haze towards the lake. The nearest range carries fir trees.
    const int base[3] = {84, 106, 128};
    const int amp[3] = {46, 30, 8};
    const int light_depth[3] = {1, 36, 14};
    for (int r = 0; r < 3; ++r) {
        std::vector<int> h = ridge(rng, 9, base[r], amp[r], 5 + r, 9);
        // Stretch the visible part so that its crests span base - amp ... base.
        const auto [lo, hi] = std::minmax_element(h.begin() + 36, h.begin() + 40 + kW + 4);
        const int hmin = *lo, hspan = std::max(*hi - *lo, 1);
        for (int& v : h) v = (base[r] - amp[r]) * 256 + static_cast<int>(std::int64_t{v - hmin} * amp[r] * 256 / hspan);
        for (int x = 0; x < static_cast<int>(h.size()); ++x) {
            const int off = std::abs(x - 40 - kSunX);
            if (off < 100) h[x] += (100 - off) * (100 - off) * (36 - r * 14) * 256 / (100 * 100);
        }
        std::vector<int> top(kW);
        for (int x = 0; x < kW; ++x) top[x] = h[x + 40] / 256;
        if (r == 2) {
            const std::vector<int> ground = top;
            for (int x = 0; x < kW;) {
                const int th = rng.range(4, 11), tw = th / 3;
                for (int k = -tw; k <= tw; ++k)
                    if (x + k >= 0 && x + k < kW)
                        top[x + k] = std::min(top[x + k], ground[x] - th + std::abs(k) * 3);
                x += rng.range(2, 5);
            }
        }
        const int haze_top = base[r] - amp[r];
        for (int x = 0; x < kW; ++x) {
            const int slope = (h[x + 44] - h[x + 36]) / 256;  // > 0: the ground falls towards the sun
            const int lit16 = std::clamp(16 + slope * 6, 0, 32);
            for (int y = std::max(top[x], 0); y < kShore; ++y) {
                const int depth = y - top[x];
                const int fade = std::max(0, light_depth[r] - depth);
                const int light = dither(16 + (lit16 - 16) * fade / light_depth[r], x, y);
                const int shore16 = y > kShore - 10 ? (y - kShore + 10) * 4 : 0;   // thicker just above the water
                const int haze16 = (y - haze_top) * 8 * 16 / (kShore - haze_top) + shore16;
                const int haze_level = std::clamp(dither(haze16, x, y), 0, 7);
                cv.set(x, y, 56 + r * 24 + std::clamp(2 - light, 0, 2) * 8 + haze_level);
            }
        }
    }

    // Water: the scene mirrored with ripples that grow towards the viewer,
    // and glitter on the sun's path.
    for (int y = kShore; y < kH; ++y) {
        const int dy = y - kShore + 1;
        for (int x = 0; x < kW; ++x) {
            const int ripple = isin(dy * dy * 3 + isin(x * 9 + dy * 31) / 512) * (1 + dy / 8) / 16384;
            const int sy = kShore - dy - ripple / 2;
            const int sx = x + ripple;
            int c = 128 + cv.at(sx, sy);
            if (std::abs(x - kSunX) < 8 + dy / 2 && (isin(x * 23 + dy * 57) + isin(dy * dy * 11)) > 20000)
                c = 128 + 48 + (isin(x * 41 + dy * 13) + 16384) * 7 / 32768;
            cv.set(x, y, c);
        }
    }
}

}  // namespace

std::vector<DemoPicture> demo_pictures() {
    const std::pair<const char*, void (*)(Palette&, Canvas&)> paints[] = {
        {"sorvel1.scr", sunset}, {"sorvel2.scr", mandelbrot}, {"sorvel3.scr", plasma},
        {"sorvel.scr", title_card}, {"sorvel4.scr", landscape}};
    std::vector<DemoPicture> pictures;
    for (const auto& [file, paint] : paints) {
        DemoPicture& picture = pictures.emplace_back(DemoPicture{file, {}, {}});
        Canvas canvas;
        paint(picture.palette, canvas);
        picture.pixels = canvas.take();
    }
    return pictures;
}
