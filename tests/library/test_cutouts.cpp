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
#include "dos/dos.h"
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
    Kopiruj_vyrez(10, 20, 3, 2, 100, 50, a.data(), b.data());
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = x >= 100 && x < 103 && y >= 50 && y < 52;
            const BYTE want = inside ? b[(y - 30) * 320 + (x - 90)] : 0;
            ASSERT_EQ(a[y * 320 + x], want) << x << "," << y;
        }
}

TEST_F(CutoutTest, WideRectanglesRunOnIntoTheNextRow) {
    const auto b = picture();
    std::vector<BYTE> a(64000, 0);
    Kopiruj_vyrez(0, 0, 30, 1, 300, 0, a.data(), b.data());
    for (int k = 0; k < 30; ++k) EXPECT_EQ(a[300 + k], b[k]) << k;   // offsets 300 ... 329: row 1 begins at 320
}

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
            if (t >= 64000) break;
            const bool copied = static_cast<int>(r) < c.rows_copied;
            EXPECT_EQ(a[t + 9], copied ? b[s + 9] : 0) << "row " << r;
        }
    }
    std::vector<BYTE> a(64000, 5);
    Kopiruj_vyrez(0, 0, 0, 200, 0, 0, a.data(), b.data());   // zero width copies nothing
    EXPECT_EQ(a, std::vector<BYTE>(64000, 5));
}

TEST_F(CutoutTest, KeyColourIsTransparent) {
    std::vector<BYTE> src(64000, 0), dst(64000, 99);
    const BYTE row[4] = {10, 235, 235, 7};
    std::memcpy(src.data() + 320 + 4, row, 4);
    Kopiruj_vyrez_s_reakci(4, 1, 4, 1, 0, 0, dst.data(), src.data(), 10);
    EXPECT_EQ(std::vector<BYTE>(dst.begin(), dst.begin() + 5), (std::vector<BYTE>{99, 235, 235, 7, 99}));
    std::fill(dst.begin(), dst.end(), 99);
    Kopiruj_vyrez_s_reakci(4, 1, 4, 1, 0, 0, dst.data(), src.data(), 235);
    EXPECT_EQ(std::vector<BYTE>(dst.begin(), dst.begin() + 5), (std::vector<BYTE>{10, 99, 99, 7, 99}));
}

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
    Kopiruj_vyrez_s_reakci(300, 199, 20, 3, 0, 0, dst2.data(), src.data(), 0);
    EXPECT_EQ(dst2[0], src[63980] == 0 ? 0 : src[63980]);
    EXPECT_EQ(dst2[320], 0);
}

// --- the scroll transition ---------------------------------------------------

class TransitionTest : public support::MachineTest {
protected:
    std::vector<Color> palette = std::vector<Color>(256, Color{1, 2, 3});
    long frames_of(int speed) {
        auto a = picture(0), b = picture(50);
        Set_VGA();
        const machine::Ticks start = machine::get().clock().now();
        support::capture_stdout([&] { Roluj_mezi_sebou_dva_obrazky(a.data(), b.data(), speed, palette.data()); });
        // One frame per retrace, and the first wait from boot takes one refresh.
        return static_cast<long>((machine::get().clock().now() - start) / machine::kTicksPerRefresh);
    }
};

TEST_F(TransitionTest, FrameCounts) {
    struct Case {
        int speed;
        long frames;
    } cases[] = {{0, 320}, {2, 107}, {318, 2}, {319, 1}, {1000, 1}, {INT_MAX, 1}, {-1, 320}, {INT_MIN, 320}};
    for (const Case& c : cases) {
        support::boot();
        EXPECT_EQ(frames_of(c.speed), c.frames) << "Rychlost " << c.speed;
    }
}

TEST_F(TransitionTest, LastFrameStaysOnTheScreen) {
    auto a = picture(0), b = picture(50);
    Set_VGA();
    support::capture_stdout([&] { Roluj_mezi_sebou_dva_obrazky(a.data(), b.data(), 2, palette.data()); });
    const BYTE* screen = static_cast<const BYTE*>(MK_FP(0xA000, 0));
    for (int y : {0, 99, 199}) {
        for (int x = 0; x < 318; ++x) ASSERT_EQ(screen[y * 320 + x], b[y * 320 + x + 1]) << x;   // its columns 1 ... 318
        EXPECT_EQ(screen[y * 320 + 318], a[y * 320 + 0]);
        EXPECT_EQ(screen[y * 320 + 319], a[y * 320 + 1]);
    }
}

TEST_F(TransitionTest, OnePictureScrolledOverItself) {
    auto a = picture(3);
    Set_VGA();
    support::capture_stdout([&] { Roluj_mezi_sebou_dva_obrazky(a.data(), a.data(), 2, palette.data()); });
    // The last frame, i = 318: the picture shifted right by 318 with its columns 1 ... 318 in front.
    const BYTE* screen = static_cast<const BYTE*>(MK_FP(0xA000, 0));
    for (int x = 0; x < 318; ++x) ASSERT_EQ(screen[x], a[x + 1]) << x;
    EXPECT_EQ(screen[318], a[0]);
    EXPECT_EQ(screen[319], a[1]);
}

TEST_F(TransitionTest, PaletteAndReportComeBeforeTheFirstFrame) {
    support::TempDir rec;
    support::boot({{"VGA_RECORD", rec.path().c_str()}});
    auto a = picture(0), b = picture(50);
    Set_VGA();
    std::memcpy(MK_FP(0xA000, 0), a.data(), 64000);
    const std::string out = support::capture_stdout(
        [&] { Roluj_mezi_sebou_dva_obrazky(a.data(), b.data(), 319, palette.data()); });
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
