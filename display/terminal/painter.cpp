// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/terminal/painter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace display {
namespace cells {
namespace {

constexpr std::uint32_t kXterm16[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                        0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
constexpr std::array<int, 6> kCube = {0, 95, 135, 175, 215, 255};
// The grey ramp: the cube's six greys and the 24, by brightness.
const std::vector<int> kGreys = [] {
    std::vector<int> g = {16, 59, 102, 145, 188, 231};
    for (int i = 232; i < 256; ++i) g.push_back(i);
    std::sort(g.begin(), g.end(), [](int a, int b) { return (xterm_rgb(a) & 0xFF) < (xterm_rgb(b) & 0xFF); });
    return g;
}();

// For every value in 1/16 steps, where it lies among the levels: the noise a
// dither between the two around it makes, the fraction of the way to the
// upper one (0 ... 64) and the lower one's place, in 20, 7 and 5 bits.
// The noise is the variance of the two-level mix, f (64 - f) span^2 / 64^2.
std::array<std::uint32_t, 4081> places(const std::vector<long>& levels) {
    std::array<std::uint32_t, 4081> p{};
    std::size_t i = 0;
    for (long v = 0; v <= 4080; ++v) {
        while (i + 2 < levels.size() && levels[i + 1] * 16 <= v) ++i;
        const long low = levels[i] * 16;
        const long span = levels[i + 1] * 16 - low;
        const long f = ((v - low) * 128 + span) / (2 * span);   // rounded to the nearest 64th
        const long noise = span * span * f * (64 - f) / 4096;
        p[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(noise << 12 | f << 5 | i);
    }
    return p;
}
const auto kOnCube = places({kCube.begin(), kCube.end()});
const auto kOnGreys = places([] {
    std::vector<long> v;
    for (int i : kGreys) v.push_back(static_cast<int>(xterm_rgb(i) & 0xFF));
    return v;
}());

// The 16 colours' ordered dither: each colour of a 32 x 32 x 32 grid (0, 255
// and the 16 themselves on it) has a plan of sixteen of them whose mean comes
// nearest it, each chosen in turn to bring the mean of those before closer,
// ordered by brightness; a half takes the one of its threshold.
using Plans = std::vector<std::uint64_t>;   // sixteen colours a grid colour, four bits each
// A colour's place on the grid, from its 1/16 steps.
std::size_t on_grid(const Mean& m) {
    const auto at = [](int v) { return static_cast<std::size_t>((v * 31 + 2040) / 4080); };
    return at(m[0]) << 10 | at(m[1]) << 5 | at(m[2]);
}
const Plans& plans() {
    static const Plans p = [] {
        using Rgb = float __attribute__((vector_size(16)));
        Rgb pal[16];
        float luma[16];
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t c = kXterm16[i];
            pal[i] = Rgb{float(c >> 16), float(c >> 8 & 0xFF), float(c & 0xFF), 0};
            luma[i] = 0.2126f * pal[i][0] + 0.7152f * pal[i][1] + 0.0722f * pal[i][2];
        }
        Plans p(32 * 32 * 32);
        for (std::size_t q = 0; q < p.size(); ++q) {
            Rgb want = Rgb{float((q >> 10) * 255), float((q >> 5 & 31) * 255), float((q & 31) * 255), 0} / 31.0f;
            for (const Rgb& c : pal)   // a colour of the 16 is its grid colour
                if (on_grid({int(c[0]) * 16, int(c[1]) * 16, int(c[2]) * 16}) == q) want = c;
            Rgb sum{};
            int plan[16];
            for (int n = 1; n <= 16; ++n) {
                float best = -1;
                for (int i = 0; i < 16; ++i) {
                    const Rgb d = sum + pal[i] - float(n) * want;
                    const float e = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                    if (best < 0 || e < best) {
                        best = e;
                        plan[n - 1] = i;
                    }
                }
                sum += pal[plan[n - 1]];
            }
            std::stable_sort(plan, plan + 16, [&](int a, int b) { return luma[a] < luma[b]; });
            for (int n = 0; n < 16; ++n) p[q] |= static_cast<std::uint64_t>(plan[n]) << (4 * n);
        }
        return p;
    }();
    return p;
}

// The cube channel by channel, unless the greys come nearer: what a half
// loses of its colour on the greys against the dither's noise (counted an
// eighth) on the cube.
[[gnu::always_inline]] inline int on_256(const Mean& m, int t) {
    const std::uint32_t r = kOnCube[static_cast<std::size_t>(m[0])];
    const std::uint32_t g = kOnCube[static_cast<std::size_t>(m[1])];
    const std::uint32_t b = kOnCube[static_cast<std::size_t>(m[2])];
    // The lower level, or the upper one where the fraction is past the threshold.
    const auto level = [t](std::uint32_t v) { return static_cast<int>((v & 31) + ((v >> 5 & 127) > unsigned(t))); };
    const int y = (m[0] + m[1] + m[2] + 1) / 3;
    const int loss = (m[0] - y) * (m[0] - y) + (m[1] - y) * (m[1] - y) + (m[2] - y) * (m[2] - y);
    const std::uint32_t grey = kOnGreys[static_cast<std::size_t>(y)];
    if (8 * static_cast<std::uint32_t>(loss) + (grey >> 12) < (r >> 12) + (g >> 12) + (b >> 12))
        return kGreys[static_cast<std::size_t>(level(grey))];
    return 16 + 36 * level(r) + 6 * level(g) + level(b);
}

[[gnu::always_inline]] inline int on_16(const Plans& plans, const Mean& m, int t) {
    return static_cast<int>(plans[on_grid(m)] >> (4 * (t >> 2)) & 15);
}

// The 8 x 8 Bayer matrix, row by row: the bits of x ^ y and y interleaved in reverse order.
constexpr auto kBayer = [] {
    std::array<std::uint8_t, 64> b{};
    for (std::size_t i = 0; i < 64; ++i) {
        const unsigned x = i % 8, y = i / 8;
        for (unsigned k = 0; k < 3; ++k)
            b[i] = static_cast<std::uint8_t>(b[i] | (((x ^ y) >> k & 1) << 1 | (y >> k & 1)) << (4 - 2 * k));
    }
    return b;
}();

}  // namespace

std::uint32_t xterm_rgb(int index) {
    if (index < 16) return kXterm16[index];
    if (index < 232) {
        const int i = index - 16;
        const auto at = [](int k) { return kCube[static_cast<std::size_t>(k)]; };
        return static_cast<std::uint32_t>(at(i / 36) << 16 | at(i / 6 % 6) << 8 | at(i % 6));
    }
    const auto g = static_cast<std::uint32_t>(8 + 10 * (index - 232));
    return g << 16 | g << 8 | g;
}

int dither256(const Mean& m, int t) { return on_256(m, t); }
int dither16(const Mean& m, int t) { return on_16(plans(), m, t); }

}  // namespace cells

// Each of `parts` parts of `frame` pixels: the pixels it covers and how
// much of each, in 1/parts of a pixel (they add up to `frame`).
Painter::Taps Painter::taps(int frame, int parts) {
    Taps t;
    for (int p = 0; p < parts; ++p) t.per = std::max(t.per, ((p + 1) * frame - 1) / parts - p * frame / parts + 1);
    t.at.assign(static_cast<std::size_t>(parts * t.per), {0, 0});
    for (int p = 0; p < parts; ++p)
        for (int i = p * frame / parts, k = p * t.per; i * parts < (p + 1) * frame; ++i, ++k) {
            const int covered = std::min((p + 1) * frame, (i + 1) * parts) - std::max(p * frame, i * parts);
            t.at[static_cast<std::size_t>(k)] = {i, static_cast<float>(covered)};
        }
    return t;
}

bool Painter::resize(int cols, int rows) {
    if (cols == cols_ && rows == rows_) return false;
    cols_ = cols;
    rows_ = rows;
    rect_ = fit_terminal(cols, rows);
    col_taps_ = taps(kScreenWidth, rect_.w);
    row_taps_ = taps(kScreenHeight, 2 * rect_.h);
    row_sums_.assign(static_cast<std::size_t>(rect_.w), Sum{});
    half_sums_ = row_sums_;
    halves_.assign(static_cast<std::size_t>(2 * rect_.w), 0);
    shown_.assign(static_cast<std::size_t>(rect_.w * rect_.h), TermCell{});
    row_out_.resize(static_cast<std::size_t>(rect_.w) * 64);   // every cell a cursor move, two colours, a character
    if (colours_ == TermColours::Indexed16) cells::dither16({}, 0);   // its plans made now, not mid-show
    invalidate();
    return true;
}

void Painter::paint(const std::uint8_t* pixels, const Dac6& colours, std::string& out) {
    if (rect_.w <= 0) return;
    // Dithered, in 1/16 of a step straight away; else whole sums, exact.
    const float unit = colours_ == TermColours::Truecolor ? 1 : 1 / 4000.0f;
    for (std::size_t i = 0; i < 256; ++i) {
        const auto c = [&](std::size_t k) { return float(host::dac_to_8bit(colours[i][k])); };
        palette_[i] = Sum{c(0), c(1), c(2), 0} * unit;
    }
    summed_row_ = -1;
    const std::size_t start = out.size();
    out += escapes::kBeginUpdate;
    const std::size_t empty = out.size();
    if (std::exchange(clear_, false)) out += escapes::kClear;
    pen_fg_ = pen_bg_ = -1;
    for (int y = 0; y < rect_.h; ++y) {
        for (int half = 0; half < 2; ++half) work_out(pixels, 2 * y + half);
        paint_row(y, out);
    }
    if (out.size() == empty) out.resize(start);
    else out += escapes::kEndUpdate;
    shown_valid_ = true;
}

// A half row's colours into halves_: sums of shares in 64,000ths, 320
// columns' worth by 200 rows'. A frame row's sums are worked out once, also
// when the next half row is under it too.
void Painter::work_out(const std::uint8_t* pixels, int ty) {
    const int w = rect_.w, per = col_taps_.per;
    Sum *const row = row_sums_.data(), *const sum = half_sums_.data();
    bool first = true;
    for (int k = ty * row_taps_.per; k < (ty + 1) * row_taps_.per; ++k) {
        const Tap r = row_taps_.at[static_cast<std::size_t>(k)];
        if (r.share == 0) continue;
        if (r.at != summed_row_) {
            summed_row_ = r.at;
            const std::uint8_t* line = pixels + r.at * kScreenWidth;
            // The taps a column fixed for the common widths (kPer), so the inner loop unrolls; else per.
            const auto sum_row = [&]<int kPer>() {
                const Tap* c = col_taps_.at.data();
                for (int x = 0; x < w; ++x, c += per) {
                    Sum s = c[0].share * palette_[line[c[0].at]];
                    for (int i = 1; i < (kPer ? kPer : per); ++i) s += c[i].share * palette_[line[c[i].at]];
                    row[x] = s;
                }
            };
            if (per == 2) sum_row.template operator()<2>();
            else if (per == 3) sum_row.template operator()<3>();
            else sum_row.template operator()<0>();
        }
        for (int x = 0; x < w; ++x) sum[x] = first ? r.share * row[x] : sum[x] + r.share * row[x];
        first = false;
    }
    // Rounded to the nearest: whole sums under 2^24 divided in floating point floor exactly.
    using Ints = std::int32_t __attribute__((vector_size(16)));
    std::int32_t* h = &halves_[static_cast<std::size_t>(ty % 2 * w)];
    if (colours_ == TermColours::Truecolor) {
        for (int x = 0; x < w; ++x) {
            const Ints m = __builtin_convertvector((sum[x] + 32000) / 64000, Ints);
            h[x] = m[0] << 16 | m[1] << 8 | m[2];
        }
    } else {
        const cells::Plans* plans = colours_ == TermColours::Indexed16 ? &cells::plans() : nullptr;
        const std::uint8_t* bayer = &cells::kBayer[static_cast<std::size_t>(ty % 8 * 8)];
        for (int x = 0; x < w; ++x) {
            const Ints v = __builtin_convertvector(sum[x] + 0.5f, Ints);
            const cells::Mean m = {v[0], v[1], v[2]};
            const int t = bayer[x % 8];
            h[x] = colours_ == TermColours::Indexed256 ? cells::on_256(m, t) : cells::on_16(*plans, m, t);
        }
    }
}

namespace {

// The decimal digits of 0 ... 255 and a ';', their count last.
const auto kDecimals = [] {
    std::array<std::array<char, 8>, 256> t{};
    for (std::size_t v = 0; v < 256; ++v) {
        char* end = std::to_chars(t[v].data(), t[v].data() + 3, v).ptr;
        *end = ';';
        t[v][7] = static_cast<char>(end - t[v].data());
    }
    return t;
}();
// A space, the upper, lower half and full block in UTF-8, their length last.
constexpr char kGlyphs[4][4] = {
    {' ', 0, 0, 1}, {'\xE2', '\x96', '\x80', 3}, {'\xE2', '\x96', '\x84', 3}, {'\xE2', '\x96', '\x88', 3}};

}  // namespace

// A row's runs of changed cells, built in place: a frame is thousands of
// cells, and each is a few bytes. Up to 6 cells unchanged between two runs
// cost less redrawn than moved past.
void Painter::paint_row(int y, std::string& out) {
    const int w = rect_.w;
    const std::int32_t *top = halves_.data(), *bottom = top + w;
    TermCell* shown = &shown_[static_cast<std::size_t>(y * w)];
    const auto changed = [&](int x) { return !shown_valid_ || top[x] != shown[x].fg || bottom[x] != shown[x].bg; };
    char* const begin = row_out_.data();
    char* p = begin;
    for (int x = 0; x < w;) {
        if (!changed(x)) {
            ++x;
            continue;
        }
        int last = x;
        for (int e = x + 1; e < w && e - last <= 6; ++e)
            if (changed(e)) last = e;
        p = std::to_chars(std::copy_n("\x1b[", 2, p), p + 14, rect_.y + y + 1).ptr;
        *p++ = ';';
        p = std::to_chars(p, p + 12, rect_.x + x + 1).ptr;
        *p++ = 'H';
        for (; x <= last; ++x) {
            std::int32_t fg = top[x], bg = bottom[x];
            shown[x] = {fg == bg ? U' ' : kUpperHalf, fg, bg};
            // The same halves with the pens as they are, where that saves changing one:
            // a lower half block in bg over fg, a full block in fg.
            int glyph = fg != bg;
            const bool flip = fg == bg ? bg != pen_bg_ && bg == pen_fg_
                                       : (fg != pen_fg_) + (bg != pen_bg_) > (bg != pen_fg_) + (fg != pen_bg_);
            if (flip) {
                glyph = fg == bg ? 3 : 2;
                std::swap(fg, bg);
            }
            const bool set_fg = glyph != 0 && fg != pen_fg_, set_bg = glyph != 3 && bg != pen_bg_;
            if (set_fg || set_bg) {
                p = std::copy_n("\x1b[", 2, p);
                if (set_fg) p = put_colour(p, true, pen_fg_ = fg);
                if (set_fg && set_bg) *p++ = ';';
                if (set_bg) p = put_colour(p, false, pen_bg_ = bg);
                *p++ = 'm';
            }
            std::memcpy(p, kGlyphs[glyph], 4);
            p += kGlyphs[glyph][3];
        }
    }
    out.append(begin, p);
}

// Writes up to three bytes past what it returns: room for them is always there.
char* Painter::put_colour(char* p, bool fg, std::int32_t c) const {
    const auto put = [&](std::int32_t v, int more) {
        const auto& d = kDecimals[static_cast<std::size_t>(v & 0xFF)];
        std::memcpy(p, d.data(), 4);
        return p += d[7] + more;
    };
    if (colours_ == TermColours::Indexed16) return put((c < 8 ? (fg ? 30 : 40) : (fg ? 90 : 100)) + (c & 7), 0);
    p = std::copy_n(fg ? "38;5;" : "48;5;", 5, p);
    if (colours_ == TermColours::Indexed256) return put(c, 0);
    p[-2] = '2';
    put(c >> 16, 1);
    put(c >> 8, 1);
    return put(c, 0);
}

}  // namespace display
