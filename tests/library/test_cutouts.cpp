// SPDX-License-Identifier: GPL-3.0-or-later
// Cut-out copies and the scroll transition.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <numeric>
#include <vector>

#include "VGA/PALETA.h"
#include "VGA/VGA.h"
#include "machine/clock.h"
#include <dos.h>
#include "machine/heap.h"
#include "machine/machine.h"
#include "machine/settings.h"
#include "support/files.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/recording.h"

namespace {

using CutoutTest = support::MachineTest;

// A picture whose byte at offset o is (o * 7 + o / 320) & 0xFF.
std::vector<BYTE> picture(int salt = 0) {
    std::vector<BYTE> p(64000);
    // The division adds one per row. By o * 7 alone a row differs from the one above by 2240 &
    // 0xFF = 192, so every fourth row would be the same; with it the step is 193, which is odd, so
    // no two of the 200 rows are equal and a copy that is off by whole rows shows. The salt is
    // added before the cut to a byte and makes a second, distinct picture.
    for (std::size_t o = 0; o < p.size(); ++o) p[o] = static_cast<BYTE>(o * 7 + o / 320 + static_cast<unsigned>(salt));
    return p;
}

TEST_F(CutoutTest, WholePictureCopy) {
    const auto b = picture();
    std::vector<BYTE> a(64000, 0);
    Kopiruj_vyrez(0, 0, 320, 200, 0, 0, a.data(), b.data());
    EXPECT_EQ(a, b);
}

TEST_F(CutoutTest, RectangleLandsAtItsPlace) {
    const auto b = picture();
    std::vector<BYTE> a(64000, 0);
    // The arguments are source column and row, width and height, target column and row, then
    // target buffer before source buffer. Here columns 10 to 12 of rows 20 and 21 go to columns
    // 100 to 102 of rows 50 and 51.
    Kopiruj_vyrez(10, 20, 3, 2, 100, 50, a.data(), b.data());
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = x >= 100 && x < 103 && y >= 50 && y < 52;
            // The offsets undo the move: 50 - 20 = 30 rows and 100 - 10 = 90 columns, so target
            // (100, 50) must hold source (10, 20). The source is indexed only inside the
            // rectangle, which keeps the index from going negative.
            const BYTE want = inside ? b[(y - 30) * 320 + (x - 90)] : 0;
            ASSERT_EQ(a[y * 320 + x], want) << x << "," << y;
        }
}

// The copy does not clip at the right edge: byte k = 20 lands at offset 320, column 0 of the next
// row.
TEST_F(CutoutTest, WideRectanglesRunOnIntoTheNextRow) {
    const auto b = picture();
    std::vector<BYTE> a(64000, 0);
    Kopiruj_vyrez(0, 0, 30, 1, 300, 0, a.data(), b.data());
    for (int k = 0; k < 30; ++k) EXPECT_EQ(a[300 + k], b[k]) << k;   // offsets 300 ... 329: row 1 begins at 320
}

// The guard works on whole rows. From target row 197 only rows 197, 198 and 199 fit, so 3 of 5 are
// copied; from source row 198 only 198 and 199 exist, so 2 of 5 are, and target rows 2 to 4 keep
// their zeros.
TEST_F(CutoutTest, RowsEndingPastEitherBufferAreNotCopied) {
    const auto b = picture();
    struct Case {
        const char* what;
        unsigned y, ny, zy;
        int rows_copied;
    } cases[] = {
        {"target runs out", 0, 197, 5, 3},
        {"source runs out", 198, 0, 5, 2},
        {"zero height", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> a(64000, 0);
        Kopiruj_vyrez(0, c.y, 10, c.zy, 0, c.ny, a.data(), b.data());
        for (unsigned r = 0; r < c.zy; ++r) {
            const unsigned t = (c.ny + r) * 320, s = (c.y + r) * 320;
            // Rows below the target picture have no byte to look at; in the first case r = 3 gives
            // t = 200 * 320 = 64000.
            if (t >= 64000) break;
            const bool copied = static_cast<int>(r) < c.rows_copied;
            // Column 9 is the last of the ten, so a row cut short would fail here as well as a
            // missing one.
            EXPECT_EQ(a[t + 9], copied ? b[s + 9] : 0) << "row " << r;
        }
    }
    std::vector<BYTE> a(64000, 5);
    Kopiruj_vyrez(0, 0, 0, 200, 0, 0, a.data(), b.data());   // zero width copies nothing
    EXPECT_EQ(a, std::vector<BYTE>(64000, 5));
}

// The last argument is the colour that is skipped. The four source bytes lie at offset 324, column
// 4 of row 1; the fifth target byte is compared too, to show that the copy stops after its width.
TEST_F(CutoutTest, KeyColourIsTransparent) {
    std::vector<BYTE> src(64000, 0), dst(64000, 99);
    const BYTE row[4] = {10, 235, 235, 7};
    std::memcpy(src.data() + 320 + 4, row, 4);
    Kopiruj_vyrez_s_reakci(4, 1, 4, 1, 0, 0, dst.data(), src.data(), 10);
    EXPECT_EQ(std::vector<BYTE>(dst.begin(), dst.begin() + 5), (std::vector<BYTE>{99, 235, 235, 7, 99}));
    // The first copy has overwritten cells 1 to 3, so the target is filled again before 235
    // becomes the key; otherwise the old 235s would hide whether those cells were skipped.
    std::fill(dst.begin(), dst.end(), 99);
    Kopiruj_vyrez_s_reakci(4, 1, 4, 1, 0, 0, dst.data(), src.data(), 235);
    EXPECT_EQ(std::vector<BYTE>(dst.begin(), dst.begin() + 5), (std::vector<BYTE>{10, 99, 99, 7, 99}));
}

// Target row 199 from column 300 covers offsets 63980 to 63999. Its end equals the buffer size, so
// a bound that refused an end of exactly 64000 would lose a row that fits.
TEST_F(CutoutTest, KeyedCopyKeepsEveryRowThatFits) {
    const auto src = picture(1);
    std::vector<BYTE> dst(64000, 0);
    // Row 0 ends exactly at the end of the target; the rows below it lie outside.
    Kopiruj_vyrez_s_reakci(0, 0, 20, 3, 300, 199, dst.data(), src.data(), 0);
    for (int c = 0; c < 20; ++c) {
        const BYTE v = src[c];
        EXPECT_EQ(dst[63980 + c], v == 0 ? 0 : v) << c;
    }
    // The source side is guarded too.
    std::vector<BYTE> dst2(64000, 0);
    // The same limit on the source side: source row 0 is the last 20 bytes of the picture and is
    // copied, while row 1 would begin at 64300, so target offset 320 keeps its zero.
    Kopiruj_vyrez_s_reakci(300, 199, 20, 3, 0, 0, dst2.data(), src.data(), 0);
    EXPECT_EQ(dst2[0], src[63980] == 0 ? 0 : src[63980]);
    EXPECT_EQ(dst2[320], 0);
}

// --- the scroll transition ---------------------------------------------------

class TransitionTest : public support::MachineTest {
protected:
    std::vector<Color> palette = std::vector<Color>(256, Color{1, 2, 3});
    // Counts frames by simulated time: the clock is read after the mode switch and again after the
    // transition, and the difference is divided by the ticks of one refresh. The call prints an
    // allocation report, which is captured to keep it out of the test output.
    long frames_of(int speed) {
        auto a = picture(0), b = picture(50);
        Set_VGA();
        const machine::Ticks start = machine::get().clock().now();
        support::capture_stdout([&] { Roluj_mezi_sebou_dva_obrazky(a.data(), b.data(), speed, palette.data()); });
        // One frame per retrace, and the first wait from boot takes one refresh.
        return static_cast<long>((machine::get().clock().now() - start) / machine::kTicksPerRefresh);
    }
};

// The offset i runs from 0 in steps of speed + 1 while it is below 320, and one frame follows the
// loop. Speed 2 gives 107 + 1 = 108 frames, and 318 gives i = 0 and 319, so 3. Negative speeds
// must act like 0, since a step of 0 would never end, and INT_MAX must not overflow when one is
// added.
TEST_F(TransitionTest, FrameCounts) {
    // The frames of the loop, then the incoming picture alone.
    struct Case {
        int speed;
        long frames;
    } cases[] = {{0, 321}, {2, 108}, {318, 3}, {319, 2}, {1000, 2}, {INT_MAX, 2}, {-1, 321}, {INT_MIN, 321}};
    for (const Case& c : cases) {
        // Each case needs a new boot, because the count relies on the first wait starting from
        // there.
        support::boot();
        EXPECT_EQ(frames_of(c.speed), c.frames) << "Rychlost " << c.speed;
    }
}

// Frame i of a transition from `out` to `in`.
std::vector<BYTE> scrolled(const std::vector<BYTE>& out, const std::vector<BYTE>& in, int i) {
    std::vector<BYTE> f(64000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) f[y * 320 + x] = x < i ? in[y * 320 + 319 - i + x] : out[y * 320 + x - i];
    return f;
}

// Every frame a transition shows, recorded; the screen holds `out` before it.
std::vector<support::IndexedPng> recorded_frames(const std::vector<BYTE>& out, const std::vector<BYTE>& in, int speed,
                                          const std::vector<Color>& palette) {
    support::TempDir rec;
    support::boot({{"VGA_RECORD", rec.path().c_str()}});
    Set_VGA();
    // Puts the outgoing picture on the screen before the call, so that refresh 0 already records
    // it and the frame i = 0 changes nothing.
    std::memcpy(MK_FP(0xA000, 0), out.data(), 64000);
    support::capture_stdout([&] {
        Roluj_mezi_sebou_dva_obrazky(const_cast<BYTE*>(out.data()), const_cast<BYTE*>(in.data()), speed,
                                     palette.data());
    });
    delay(20);   // the last frame reaches its display start
    machine::shutdown();
    std::vector<support::IndexedPng> frames;
    const auto index = support::read_index(rec.path());
    for (std::size_t f = 0; f < index.size(); ++f) {
        // One refresh each: refresh 0 showed `out` already, as the frame i = 0 does on refresh 1.
        EXPECT_EQ(index[f].refresh, f == 0 ? 0 : static_cast<long long>(f) + 1) << "frame " << f;
        frames.push_back(support::read_png(rec / index[f].file));
    }
    return frames;
}

TEST_F(TransitionTest, EveryFrameThenTheIncomingPictureWhole) {
    const auto a = picture(0), b = picture(50);
    for (int speed : {0, 2, 319}) {
        SCOPED_TRACE("Rychlost " + std::to_string(speed));
        std::vector<std::vector<BYTE>> want;
        // Same steps as the transition's loop; speed 319 leaves only i = 0, and the whole incoming
        // picture is then added as the last frame.
        for (int i = 0; i < 320; i += speed + 1) want.push_back(scrolled(a, b, i));
        want.push_back(b);
        const auto frames = recorded_frames(a, b, speed, palette);
        ASSERT_EQ(frames.size(), want.size());
        for (std::size_t f = 0; f < want.size(); ++f) ASSERT_EQ(frames[f].pixels, want[f]) << "frame " << f;
    }
    // What stays on the screen when the call returns.
    const BYTE* screen = static_cast<const BYTE*>(MK_FP(0xA000, 0));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), screen));
}

TEST_F(TransitionTest, OnePictureScrolledOverItself) {
    const auto a = picture(3);
    const auto frames = recorded_frames(a, a, 2, palette);
    // Speed 2 moves three columns a frame, so frame f has i = 3 * f and the last scrolled one, f =
    // 106, has i = 318.
    ASSERT_EQ(frames.size(), 108u);
    // Frame i: the picture shifted right by i with its columns 319 - i ... 318 in front.
    for (std::size_t f = 0; f < 107; ++f) ASSERT_EQ(frames[f].pixels, scrolled(a, a, static_cast<int>(3 * f))) << f;
    const std::vector<BYTE>& last = frames.back().pixels;
    EXPECT_TRUE(std::equal(a.begin(), a.end(), last.begin()));
}

// Speed 319 shows one scrolled frame and then the incoming picture. There is no delay before the
// shutdown, unlike in recorded_frames, so the incoming picture does not reach its display start
// and the index holds a single entry.
TEST_F(TransitionTest, PaletteAndReportComeBeforeTheFirstFrame) {
    support::TempDir rec;
    support::boot({{"VGA_RECORD", rec.path().c_str()}});
    auto a = picture(0), b = picture(50);
    Set_VGA();
    std::memcpy(MK_FP(0xA000, 0), a.data(), 64000);
    const std::string out = support::capture_stdout(
        [&] { Roluj_mezi_sebou_dva_obrazky(a.data(), b.data(), 319, palette.data()); });
    // The report comes after the allocation: free memory has dropped by 64016, the 64000 bytes
    // asked for and 16 of overhead.
    EXPECT_EQ(out, "\nAlokuji:64000_bajtu\nVolna_pamet:" + std::to_string(machine::kDefaultHeapBytes - 64016) +
                       " bajtu\n");
    machine::shutdown();
    const auto index = support::read_index(rec.path());
    ASSERT_EQ(index.size(), 1u);   // the outgoing picture, already in the new colours
    const auto png = support::read_png(rec / index[0].file);
    EXPECT_EQ(png.palette[200], (std::array<std::uint8_t, 3>{4, 8, 12}));
    EXPECT_TRUE(std::equal(a.begin(), a.end(), png.pixels.begin()));
    EXPECT_EQ(machine::get().heap().blocks(), 0u);   // the work buffer went back
}

}  // namespace
