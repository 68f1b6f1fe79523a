// SPDX-License-Identifier: GPL-3.0-or-later
// Retrace timing and the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include "VGA/VGA.h"
#include "machine/clock.h"
#include "dos/dos.h"
#include "machine/machine.h"
#include "support/machine.h"

namespace {

using machine::kTicksPerRefresh;
using machine::Ticks;

using ClockTest = support::MachineTest;

Ticks now() { return machine::get().clock().now(); }

TEST(Timing, RefreshGridFollowsTheDotClock) {
    EXPECT_EQ(kTicksPerRefresh, 359'200);
    EXPECT_NEAR(25'175'000.0 / kTicksPerRefresh, 70.086, 0.001);
    // Shown from line 0, 37 lines (1.176 ms) after the retrace start.
    EXPECT_EQ(machine::display_start(0), 29'600);
    EXPECT_EQ(machine::display_start(3), 3 * 359'200 + 29'600);
    struct Case {
        Ticks t;
        bool retrace;
        Ticks edge;
        std::int64_t first_after;
        Ticks line;
    } cases[] = {
        {0, true, 1'600, 0, 412},          {1'599, true, 1'600, 0, 413},       {1'600, false, 359'200, 0, 414},
        {29'599, false, 359'200, 0, 448},  {29'600, false, 359'200, 1, 0},     {349'599, false, 359'200, 1, 399},
        {349'600, false, 359'200, 1, 400}, {359'199, false, 359'200, 1, 411},  {359'200, true, 360'800, 1, 412},
        {360'800, false, 718'400, 1, 414}, {388'800, false, 718'400, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(machine::in_vertical_retrace(c.t), c.retrace) << c.t;
        EXPECT_EQ(machine::next_retrace_edge(c.t), c.edge) << c.t;
        EXPECT_EQ(machine::first_refresh_after(c.t), c.first_after) << c.t;
        EXPECT_EQ(machine::scan_line(c.t), c.line) << c.t;
    }
}

TEST_F(ClockTest, RepeatedStatusReadsMoveToTheNextChangeOfBit3) {
    EXPECT_EQ(inportb(0x3DA) & 8, 8);   // boot: inside the retrace of refresh 0
    EXPECT_EQ(now(), 0);
    EXPECT_EQ(inportb(0x3DA) & 8, 0);
    EXPECT_EQ(now(), 1'600);
    EXPECT_EQ(inportb(0x3DA) & 8, 8);
    EXPECT_EQ(now(), 359'200);
    outportb(0x3C8, 0);                 // nothing else moves the clock
    EXPECT_EQ(now(), 359'200);
}

TEST_F(ClockTest, RetraceWaitReturnsAtTheStartOfTheNextRetrace) {
    // Called inside the retrace of refresh 0: waits through it and the display period.
    Cekej_retrace();
    EXPECT_EQ(now(), kTicksPerRefresh);
    Cekej_retrace();
    EXPECT_EQ(now(), 2 * kTicksPerRefresh);
}

TEST_F(ClockTest, DelayAdvancesByWholeMilliseconds) {
    delay(0);
    EXPECT_EQ(now(), 0);
    delay(10);
    EXPECT_EQ(now(), 251'750);
    delay(1);
    EXPECT_EQ(now(), 251'750 + 25'175);
}

TEST_F(ClockTest, DisplayEnableBitFollowsTheBeam) {
    // Bit 0 is set while the beam draws no picture: in the retrace, in the
    // vertical blanking (lines 400-448) and at the end of every line.
    struct Case {
        unsigned ms;   // from boot
        std::uint8_t status;
    } cases[] = {
        {0, 0x09},   // tick 0: line 412, the retrace
        {1, 0x01},   // tick 25,175: line 443, vertical blanking
        {2, 0x01},   // tick 50,350: line 25, tick 750 of 800, horizontal blanking
        {3, 0x00},   // tick 75,525: line 57, tick 325, picture
    };
    for (const Case& c : cases) {
        support::boot();
        delay(c.ms);
        EXPECT_EQ(inportb(0x3DA), c.status) << c.ms << " ms";
    }
}

}  // namespace

namespace {

// On the real clock the program can be kept away from the port by the host;
// the change of bit 3 it was waiting for must still reach it.
TEST(RealClock, AChangeMissedBetweenTwoReadsIsStillReported) {
    support::boot({{"VGA_CLOCK", "real"}});
    for (int i = 0; i < 5; ++i) {
        const unsigned char before = inportb(0x3DA) & 8;
        usleep(30'000);   // two whole refreshes without a look at the port
        EXPECT_NE(inportb(0x3DA) & 8, before);
    }
    machine::reset();
}

}  // namespace
