// SPDX-License-Identifier: GPL-3.0-or-later
// What the window makes of a frame, pinned: its CPU scaling against a plain
// per-pixel reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "display/window/scaler.h"
#include "host/colour.h"
#include "tools/demo/demo_pictures.h"

namespace {

using display::kScreenBytes;
using display::kScreenHeight;
using display::kScreenWidth;

// The CPU scaling as one output pixel at a time: the row's taps, the
// column's taps, the horizontal blends first, then the vertical one.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= ((ca * (256 - w) + cb * w) >> 8) << shift;
    }
    return out;
}

std::vector<std::uint32_t> reference_scale(const std::uint8_t* pixels, const std::uint32_t* table, int w, int h,
                                           bool sharp) {
    const auto cols = display::FrameScaler::taps(w, kScreenWidth, sharp);
    const auto rows = display::FrameScaler::taps(h, kScreenHeight, sharp);
    auto across = [&](int y, int x) {
        const auto& c = cols[static_cast<std::size_t>(x)];
        const std::uint8_t* src = pixels + y * kScreenWidth;
        return c.w == 0 ? table[src[c.a]] : blend(table[src[c.a]], table[src[c.b]], c.w);
    };
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto& r = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(y) * w + x] =
                r.w == 0 ? across(r.a, x) : blend(across(r.a, x), across(r.b, x), r.w);
    }
    return out;
}

// Pixels of `out` (rows `pitch` apart) unlike `want` (w x h), and past each
// row's end unlike the 0xDEADBEEF put there; the first one in `first`.
long mismatches(const std::vector<std::uint32_t>& out, int pitch, const std::vector<std::uint32_t>& want, int w, int h,
                std::string& first) {
    long wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < pitch; ++x) {
            const std::uint32_t got = out[static_cast<std::size_t>(y) * pitch + x];
            const std::uint32_t expect = x < w ? want[static_cast<std::size_t>(y) * w + x] : 0xDEADBEEF;
            if (got != expect && wrong++ == 0) {
                std::ostringstream where;
                where << "(" << x << ", " << y << ")";
                first = where.str();
            }
        }
    return wrong;
}

std::vector<std::uint32_t> test_table() {
    std::vector<std::uint32_t> table(256);
    for (int i = 0; i < 256; ++i)   // every channel and the top byte used
        table[i] = static_cast<std::uint32_t>(i * 0x01000193u) ^ 0x80FF7F01u;
    return table;
}

// The window's whole multiples (picture at 4:3), sizes between them, one
// smaller than the frame, and a pitch wider than the picture.
const std::pair<int, int> kScaledSizes[] = {{320, 240}, {640, 480}, {960, 720}, {1280, 960}, {1280, 800},
                                            {1000, 750}, {333, 251}, {160, 120}, {1, 1},      {1920, 1440}};

TEST(PicturesKept, WindowScalingMatchesThePerPixelReference) {
    const std::vector<DemoPicture> pics = demo_pictures();
    const std::vector<std::uint32_t> table = test_table();
    const std::vector<std::uint8_t>& pixels = pics[2].pixels;
    display::FrameScaler scaler;
    for (bool sharp : {true, false})
        for (auto [w, h] : kScaledSizes) {
            scaler.resize(w, h, sharp);
            const int pitch = w + 7;
            std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * h, 0xDEADBEEF);
            const auto runs = scaler.scale(pixels.data(), table.data(), out.data(), pitch, display::FrameScaler::every_row);
            EXPECT_EQ(runs, (std::vector<display::FrameScaler::RowRun>{{0, h}}));
            const std::vector<std::uint32_t> want = reference_scale(pixels.data(), table.data(), w, h, sharp);
            std::string first;
            EXPECT_EQ(mismatches(out, pitch, want, w, h, first), 0)
                << (sharp ? "sharp " : "nearest ") << w << "x" << h << ", first at " << first;
        }
}

// A frame drawn over the one before, only where its rows changed: the same
// pixels as the whole frame scaled anew, and every row that changed inside
// the runs reported. Rows at the edges, alone, neighbours and a band.
// The rows of h that scale()'s runs cover; the runs must come in
// order, apart, and inside the picture.
std::vector<bool> rows_in_runs(const std::vector<display::FrameScaler::RowRun>& runs, int h) {
    std::vector<bool> in_run(static_cast<std::size_t>(h), false);
    int end = -1;
    for (auto [a, b] : runs) {
        EXPECT_TRUE(a > end && a < b && b <= h) << "run " << a << " ... " << b << " after " << end;
        for (int y = std::max(a, 0); y < std::min(b, h); ++y) in_run[static_cast<std::size_t>(y)] = true;
        end = b;
    }
    return in_run;
}

TEST(PicturesKept, WindowRowsDrawnAnewWhereTheFrameChanged) {
    const std::vector<DemoPicture> pics = demo_pictures();
    const std::vector<std::uint32_t> table = test_table();
    const std::vector<std::uint8_t>& before = pics[2].pixels;
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> bands;   // source rows taken from another picture
    } cases[] = {
        {"none", {}},
        {"top row", {{0, 1}}},
        {"bottom row", {{199, 200}}},
        {"rows 7, 8 and 120", {{7, 9}, {120, 121}}},
        {"rows 50 ... 89", {{50, 90}}},
        {"all", {{0, 200}}},
    };
    display::FrameScaler scaler;
    for (bool sharp : {true, false})
        for (auto [w, h] : kScaledSizes) {
            scaler.resize(w, h, sharp);
            const int pitch = w + 7;
            std::vector<std::uint32_t> drawn(static_cast<std::size_t>(pitch) * h, 0xDEADBEEF);
            scaler.scale(before.data(), table.data(), drawn.data(), pitch, display::FrameScaler::every_row);
            for (const auto& c : cases) {
                std::ostringstream trace;
                trace << (sharp ? "sharp " : "nearest ") << w << "x" << h << ", " << c.name;
                SCOPED_TRACE(trace.str());
                std::vector<std::uint8_t> after = before;
                display::FrameScaler::SourceRows changed;
                for (auto [from, to] : c.bands)
                    for (int y = from; y < to; ++y) {
                        std::copy_n(pics[3].pixels.begin() + y * kScreenWidth, kScreenWidth,
                                    after.begin() + y * kScreenWidth);
                        changed.set(static_cast<std::size_t>(y));
                    }
                std::vector<std::uint32_t> out = drawn;
                const auto runs = scaler.scale(after.data(), table.data(), out.data(), pitch, changed);
                const std::vector<std::uint32_t> want = reference_scale(after.data(), table.data(), w, h, sharp);
                std::string first;
                EXPECT_EQ(mismatches(out, pitch, want, w, h, first), 0) << "first at " << first;
                // The runs: in order, apart, inside the picture, and over every row that differs.
                const std::vector<bool> in_run = rows_in_runs(runs, h);
                for (int y = 0; y < h; ++y) {
                    const auto row = static_cast<std::ptrdiff_t>(y) * pitch;
                    if (!std::equal(out.begin() + row, out.begin() + row + pitch, drawn.begin() + row)) {
                        EXPECT_TRUE(in_run[static_cast<std::size_t>(y)]) << "row " << y << " changed outside the runs";
                    }
                }
                if (c.bands.empty()) {
                    EXPECT_TRUE(runs.empty());
                }
            }
        }
}

// Alike rows written once: each output row from the distinct row it shows is
// the reference's row, for the whole frame and for rows drawn anew over it;
// the runs are the rows that take a changed row.
TEST(PicturesKept, WindowDistinctRowsMatchThePerPixelReference) {
    const std::vector<DemoPicture> pics = demo_pictures();
    const std::vector<std::uint32_t> table = test_table();
    const std::vector<std::uint8_t>& before = pics[2].pixels;
    std::vector<std::uint8_t> after = before;
    display::FrameScaler::SourceRows changed;
    for (int y : {0, 7, 8, 120, 199}) {
        std::copy_n(pics[3].pixels.begin() + y * kScreenWidth, kScreenWidth, after.begin() + y * kScreenWidth);
        changed.set(static_cast<std::size_t>(y));
    }
    display::FrameScaler scaler;
    for (bool sharp : {true, false})
        for (auto [w, h] : kScaledSizes) {
            std::ostringstream trace;
            trace << (sharp ? "sharp " : "nearest ") << w << "x" << h;
            SCOPED_TRACE(trace.str());
            scaler.resize(w, h, sharp);
            ASSERT_GE(scaler.distinct_rows(), 1);
            ASSERT_LE(scaler.distinct_rows(), h);
            const int pitch = w + 7;
            std::vector<std::uint32_t> distinct(static_cast<std::size_t>(pitch) * scaler.distinct_rows(), 0xDEADBEEF);
            auto shown = [&] {   // the picture the output rows show
                std::vector<std::uint32_t> out(static_cast<std::size_t>(pitch) * h);
                for (int y = 0; y < h; ++y) {
                    const int d = scaler.distinct_row(y);
                    EXPECT_TRUE(d >= 0 && d < scaler.distinct_rows()) << "row " << y << " shows " << d;
                    std::copy_n(distinct.begin() + static_cast<std::ptrdiff_t>(std::clamp(d, 0, scaler.distinct_rows() - 1)) * pitch,
                                pitch, out.begin() + static_cast<std::ptrdiff_t>(y) * pitch);
                }
                return out;
            };
            std::string at;
            scaler.scale(before.data(), table.data(), distinct.data(), pitch, display::FrameScaler::every_row, true);
            EXPECT_EQ(mismatches(shown(), pitch, reference_scale(before.data(), table.data(), w, h, sharp), w, h, at), 0)
                << "whole frame, first at " << at;
            const auto runs = scaler.scale(after.data(), table.data(), distinct.data(), pitch, changed, true);
            EXPECT_EQ(mismatches(shown(), pitch, reference_scale(after.data(), table.data(), w, h, sharp), w, h, at), 0)
                << "rows anew, first at " << at;
            const auto rows = display::FrameScaler::taps(h, kScreenHeight, sharp);
            const std::vector<bool> in_run = rows_in_runs(runs, h);
            std::vector<bool> takes(static_cast<std::size_t>(h), false);
            for (int y = 0; y < h; ++y) {
                const auto& r = rows[static_cast<std::size_t>(y)];
                takes[static_cast<std::size_t>(y)] = changed[r.a] || changed[r.b];
            }
            EXPECT_EQ(in_run, takes) << "the runs against the rows that take a changed row";
        }
}

// At every size and with the picture at each offset from a cache line, every
// row and the distinct rows: the reference's pixels, for the whole frame and
// for rows drawn anew over it, and nothing written outside the picture.
TEST(PicturesKept, WindowScalingAtEveryOffsetMatchesThePerPixelReference) {
    const std::vector<DemoPicture> pics = demo_pictures();
    const std::vector<std::uint32_t> table = test_table();
    const std::vector<std::uint8_t>& before = pics[2].pixels;
    std::vector<std::uint8_t> after = before;
    display::FrameScaler::SourceRows changed;
    for (int y : {0, 1, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 199}) {
        std::copy_n(pics[3].pixels.begin() + y * kScreenWidth, kScreenWidth, after.begin() + y * kScreenWidth);
        changed.set(static_cast<std::size_t>(y));
    }
    display::FrameScaler scaler;
    for (bool sharp : {true, false})
        for (auto [w, h] : kScaledSizes) {
            scaler.resize(w, h, sharp);
            const std::vector<std::uint32_t> want_before = reference_scale(before.data(), table.data(), w, h, sharp);
            const std::vector<std::uint32_t> want_after = reference_scale(after.data(), table.data(), w, h, sharp);
            for (bool distinct : {false, true})
                for (int offset : {0, 1, 3, 8, 15}) {   // pixels past a 64-byte boundary
                    std::ostringstream trace;
                    trace << (sharp ? "sharp " : "nearest ") << w << "x" << h << (distinct ? " distinct" : "")
                          << " at +" << offset;
                    SCOPED_TRACE(trace.str());
                    const int pitch = w + 7;   // and each row at another offset
                    const int rows = distinct ? scaler.distinct_rows() : h;
                    const std::size_t size = static_cast<std::size_t>(pitch) * rows;
                    std::vector<std::uint32_t> memory(size + 32, 0xDEADBEEF);
                    const auto misalign = reinterpret_cast<std::uintptr_t>(memory.data()) / 4 % 16;
                    const std::size_t first = (16 - misalign) % 16 + static_cast<std::size_t>(offset);
                    std::uint32_t* out = memory.data() + first;
                    auto picture = [&] {   // the output rows as shown
                        std::vector<std::uint32_t> shown(static_cast<std::size_t>(pitch) * h);
                        for (int y = 0; y < h; ++y)
                            std::copy_n(out + static_cast<std::ptrdiff_t>(distinct ? scaler.distinct_row(y) : y) * pitch,
                                        pitch, shown.begin() + static_cast<std::ptrdiff_t>(y) * pitch);
                        return shown;
                    };
                    std::string at;
                    scaler.scale(before.data(), table.data(), out, pitch, display::FrameScaler::every_row, distinct);
                    EXPECT_EQ(mismatches(picture(), pitch, want_before, w, h, at), 0) << "whole frame, first at " << at;
                    scaler.scale(after.data(), table.data(), out, pitch, changed, distinct);
                    EXPECT_EQ(mismatches(picture(), pitch, want_after, w, h, at), 0) << "rows anew, first at " << at;
                    EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(first),
                                            [](std::uint32_t v) { return v == 0xDEADBEEF; }) &&
                                std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(first + size), memory.end(),
                                            [](std::uint32_t v) { return v == 0xDEADBEEF; }))
                        << "written outside the picture";
                }
        }
}

}  // namespace
