// SPDX-License-Identifier: GPL-3.0-or-later
// What the display shows, as the recording keeps it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "VGA/VGA.h"
#include <conio.h>
#include <dos.h>
#include "machine/machine.h"
#include "support/files.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/recording.h"

namespace {

unsigned char* screen() { return static_cast<unsigned char*>(MK_FP(0xA000, 0)); }

void set_entry(unsigned char i, unsigned char r, unsigned char g, unsigned char b) {
    outportb(0x3C8, i);
    outportb(0x3C9, r);
    outportb(0x3C9, g);
    outportb(0x3C9, b);
}

class RecordingTest : public testing::Test {
protected:
    support::TempDir dir;
    void SetUp() override { support::boot({{"VGA_RECORD", dir.path().c_str()}}); }
    void TearDown() override { machine::reset(); }
};

TEST_F(RecordingTest, EachDisplayStartShowsTheScreenAsItIsThen) {
    Set_VGA();
    std::memset(screen(), 1, 64000);
    Cekej_retrace();                 // refresh 0 shown on the way: screen of 1s
    std::memset(screen(), 2, 64000);
    Cekej_retrace();                 // refresh 1: 2s
    set_entry(2, 63, 0, 0);
    Cekej_retrace();                 // refresh 2: same pixels, new colour
    Cekej_retrace();                 // refresh 3: unchanged, not recorded
    std::memset(screen(), 3, 64000);
    delay(100);                      // passes refreshes 4 ... 10: shown once, as 4
    textmode(3);
    std::memset(screen(), 4, 64000);
    Cekej_retrace();                 // text mode: nothing shown
    machine::shutdown();

    const auto index = support::read_index(dir.path());
    ASSERT_EQ(index.size(), 4u);
    const struct {
        long long refresh;
        const char* ms;
        std::uint8_t pixel;
        std::array<std::uint8_t, 3> colour;
    } expected[] = {
        {0, "1.176", 1, {0, 0, 170}},   // display start: 37 lines after the retrace start
        {1, "15.444", 2, {0, 170, 0}},
        {2, "29.712", 2, {255, 0, 0}},
        {4, "58.248", 3, {0, 170, 170}},
    };
    for (std::size_t i = 0; i < index.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(index[i].frame, static_cast<long>(i));
        EXPECT_EQ(index[i].refresh, expected[i].refresh);
        EXPECT_EQ(index[i].ms, expected[i].ms);
        const support::IndexedPng png = support::read_png(dir / index[i].file);
        ASSERT_EQ(png.width, 320);
        ASSERT_EQ(png.height, 200);
        ASSERT_EQ(png.palette.size(), 256u);
        EXPECT_EQ(png.pixels[0], expected[i].pixel);
        EXPECT_EQ(png.pixels[63999], expected[i].pixel);
        EXPECT_EQ(png.palette[expected[i].pixel], expected[i].colour);
        EXPECT_EQ(png.palette[15], (std::array<std::uint8_t, 3>{255, 255, 255}));
        EXPECT_TRUE(png.has_phys && png.phys_x == 6 && png.phys_y == 5);   // pixels 5:6, as a 4:3 screen shows them
    }
}

// A refresh shows the DAC as it is at its display start, 37 lines after the
// retrace start: an upload in the blanking after the retrace wait is seen at
// once, one after the display start a refresh later.
TEST_F(RecordingTest, PaletteUploadIsShownFromTheNextDisplayStart) {
    struct Case {
        unsigned after_retrace_ms;   // 1 ms: line 443, blanking; 2 ms: line 14, picture
        long long first_refresh;     // that shows the new colour
    } cases[] = {{0, 1}, {1, 1}, {2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_retrace_ms);
        support::TempDir rec;
        support::boot({{"VGA_RECORD", rec.path().c_str()}});
        Set_VGA();
        std::memset(screen(), 1, 64000);
        Cekej_retrace();                 // refresh 0 shown; refresh 1 begins
        delay(c.after_retrace_ms);
        set_entry(1, 63, 0, 0);
        Cekej_retrace();
        Cekej_retrace();
        machine::shutdown();
        const auto index = support::read_index(rec.path());
        ASSERT_EQ(index.size(), 2u);
        EXPECT_EQ(index[0].refresh, 0);
        EXPECT_EQ(index[1].refresh, c.first_refresh);
        EXPECT_EQ(support::read_png(rec / index[0].file).palette[1], (std::array<std::uint8_t, 3>{0, 0, 170}));
        EXPECT_EQ(support::read_png(rec / index[1].file).palette[1], (std::array<std::uint8_t, 3>{255, 0, 0}));
    }
}

TEST_F(RecordingTest, IndexIsCompleteOnEveryExitPath) {
    struct Case {
        const char* name;
        void (*end)();
        int status;
    } cases[] = {
        {"exit(1)", [] { std::exit(1); }, 1},
        {"exit(2)", [] { std::exit(2); }, 2},
        {"SIGTERM", [] { std::raise(SIGTERM); Cekej_retrace(); }, 143},
        {"SIGINT", [] { std::raise(SIGINT); delay(1); }, 130},
        {"SIGQUIT", [] { std::raise(SIGQUIT); delay(1); }, 131},
        {"SIGHUP", [] { std::raise(SIGHUP); Cekej_retrace(); }, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());   // a new recording wants an empty folder
        std::filesystem::create_directory(dir.path());
        EXPECT_EXIT(
            {
                Set_VGA();
                for (int frame = 0; frame < 3; ++frame) {
                    std::memset(screen(), frame + 1, 64000);
                    Cekej_retrace();
                }
                Cekej_retrace();
                c.end();
            },
            testing::ExitedWithCode(c.status), "");
        const auto index = support::read_index(dir.path());
        ASSERT_EQ(index.size(), 3u);   // refreshes 0, 1, 2; the fourth showed nothing new
        EXPECT_EQ(support::read_png(dir / index[2].file).pixels[0], 3);
    }
}

// A recording that a full disk stopped turns a normal end into status 74; an
// end that already reports a failure keeps its own status.
TEST(RecordingFailure, ChangesOnlyASuccessfulExit) {
    support::SmallFilesystem disk(160 << 10);   // two frames of 65 KB
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here";
    const struct {
        int status;
        int expected;
    } cases[] = {{0, 74}, {1, 1}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string rec = disk / ("rec" + std::to_string(c.status));
        EXPECT_EXIT(
            {
                support::boot({{"VGA_RECORD", rec.c_str()}});
                Set_VGA();
                for (int frame = 0; frame < 6; ++frame) {
                    std::memset(screen(), frame + 1, 64000);
                    Cekej_retrace();
                }
                std::fputs("played on\n", stderr);
                std::exit(c.status);
            },
            testing::ExitedWithCode(c.expected), "recording stopped, .*: No space left on device\nplayed on\n");
        std::filesystem::remove_all(rec);
    }
    machine::reset();
}

}  // namespace
