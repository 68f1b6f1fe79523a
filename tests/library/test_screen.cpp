// SPDX-License-Identifier: GPL-3.0-or-later
// Picture buffers, the block copy, the fill, the mode switch and the cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "VGA/MOUSE.h"
#include "VGA/PAMET.h"
#include "VGA/VGA.h"
#include "machine/adapter.h"
#include <alloc.h>
#include <dos.h>
#include "machine/machine.h"
#include "machine/settings.h"
#include "machine/mouse.h"
#include "support/machine.h"

namespace {

using ScreenTest = support::MachineTest;

TEST_F(ScreenTest, AllocationReportsSizeAndWhatIsLeft) {
    const unsigned long before = farcoreleft();
    BYTE* p = nullptr;
    const std::string out = support::capture_stdout([&] { p = Alokuj_VGA(64000); });
    ASSERT_NE(p, nullptr);
    // The free memory falls by 64016 for a request of 64000, so each block costs 16 bytes more
    // than its size.
    EXPECT_EQ(out, "\nAlokuji:64000_bajtu\nVolna_pamet:" + std::to_string(before - 64016) + " bajtu\n");
    p[0] = p[63999] = 1;   // the whole block is usable
    farfree(p);
    // The first block is freed, so the heap again has exactly this many bytes left and only the 16
    // extra make the request fail. This call returns null, whereas Alokuj_VGA ends the program.
    EXPECT_EQ(Alokuj_pamet_pro_VGA(before), nullptr);   // with its overhead it does not fit; no message
}

TEST_F(ScreenTest, ExhaustedHeapEndsInTextModeWithTheMessage) {
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            Set_VGA();
            std::atexit([] {
                // Any text from this handler breaks the anchored pattern below, so the test also
                // fails when the process exits in graphics mode.
                if (machine::get().adapter().graphics()) std::fputs("still in graphics\n", stderr);
            });
            Alokuj_VGA(machine::kDefaultHeapBytes);
        },
        testing::ExitedWithCode(1), "^\nNemohu_alokovat_pamet\\.\n$");
}

TEST_F(ScreenTest, FlipCopiesAWholeFrame) {
    std::vector<BYTE> a(64000), b(64000, 0);
    std::iota(a.begin(), a.end(), BYTE{0});
    // Target first, then source, then the count in bytes.
    Flip(b.data(), a.data(), 64000);
    EXPECT_EQ(a, b);
    std::vector<BYTE> c(10, 7);
    Flip(c.data(), a.data(), 0);
    EXPECT_EQ(c, std::vector<BYTE>(10, 7));
}

TEST_F(ScreenTest, FlipCopiesForwardWhereBlocksOverlap) {
    BYTE row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Bytes 1 and 2 are written to places 2 and 3 before those are read as source, so the pair
    // repeats. A memmove would give 1, 2, 3, 4 there instead, so it cannot replace this copy.
    Flip(row + 2, row, 4);   // as a forward byte copy does: the head repeats
    EXPECT_EQ(std::vector<BYTE>(row, row + 8), (std::vector<BYTE>{1, 2, 1, 2, 1, 2, 7, 8}));
    BYTE back[6] = {1, 2, 3, 4, 5, 6};
    // With the target below the source, a forward copy reads each byte before overwriting it, and
    // the result is a plain shift.
    Flip(back, back + 2, 4);
    EXPECT_EQ(std::vector<BYTE>(back, back + 6), (std::vector<BYTE>{3, 4, 5, 6, 5, 6}));
}

// The message names the source before the target, the reverse of the argument order, so each
// pointer is made null in turn to tell them apart.
TEST_F(ScreenTest, FlipWithANullPointerReportsSourceThenTarget) {
    BYTE buf[4] = {};
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            Flip(nullptr, buf, 4);
        },
        testing::ExitedWithCode(1), "^\nSpatne kopirovani z 0x[0-9a-f]+ do \\(nil\\)\\.\n$");
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            Flip(buf, nullptr, 4);
        },
        testing::ExitedWithCode(1), "^\nSpatne kopirovani z \\(nil\\) do 0x[0-9a-f]+\\.\n$");
}

TEST_F(ScreenTest, FailureReturnsToTextModeFirst) {
    // The failing copy happens in mode 0x13; the message must come in text mode.
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            Set_VGA();
            std::atexit([] {
                if (machine::get().adapter().graphics()) std::fputs("still in graphics\n", stderr);
            });
            Flip(nullptr, nullptr, 1);
        },
        testing::ExitedWithCode(1), "^\nSpatne kopirovani z \\(nil\\) do \\(nil\\)\\.\n$");
}

TEST_F(ScreenTest, FillWritesExactlyItsCount) {
    std::vector<BYTE> b(8, 0);
    // Starts one byte in, so the untouched bytes on both sides show a fill that begins early or
    // runs long.
    Vypln(b.data() + 1, 5, 9);
    EXPECT_EQ(b, (std::vector<BYTE>{0, 9, 9, 9, 9, 9, 0, 0}));
    Vypln(b.data(), 0, 4);
    EXPECT_EQ(b[0], 0);
}

TEST_F(ScreenTest, ModeSwitches) {
    Set_VGA();
    EXPECT_EQ(machine::get().adapter().mode(), 0x13);
    Set_SVGA();   // mode 0x5B: not on a plain VGA, nothing changes
    EXPECT_EQ(machine::get().adapter().mode(), 0x13);
}

TEST_F(ScreenTest, CursorCalls) {
    const machine::Mouse& mouse = machine::get().mouse();
    Mouse_on();
    EXPECT_TRUE(mouse.visible());
    Mouse_off();
    EXPECT_FALSE(mouse.visible());
    // Hiding is counted, not just switched: after two calls to hide, one call to show is not
    // enough to bring the cursor back.
    Mouse_off();
    Mouse_on();
    EXPECT_FALSE(mouse.visible());
}

}  // namespace
