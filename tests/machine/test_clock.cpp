// SPDX-License-Identifier: GPL-3.0-or-later
// Retrace timing and the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "VGA/VGA.h"
#include "display/display.h"
#include "machine/clock.h"
#include <conio.h>
#include <dos.h>
#include "machine/machine.h"
#include "support/files.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/recording.h"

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

namespace {

// A stand-in for the host's clock: every look at it takes a microsecond (the
// program polls), and a sleep ends `late` ticks after the time it asked for.
// The sleeps asked for are logged.
struct HostTime {
    Ticks now = 0;
    Ticks late = 0;
    std::vector<Ticks> sleeps;
};

class HostClock final : public machine::Clock {
public:
    explicit HostClock(std::shared_ptr<HostTime> time) : time_(std::move(time)) {}
    bool is_virtual() const override { return false; }
    Ticks now() const override { return time_->now += kLook; }
    void wait_until(Ticks t) override {
        time_->sleeps.push_back(t);
        time_->now = std::max(time_->now, t) + time_->late;
    }
    static constexpr Ticks kLook = 25;

private:
    std::shared_ptr<HostTime> time_;
};

constexpr Ticks kRetraceEnd = machine::kRetraceTicks;
constexpr Ticks kPollLeast = 10 * machine::kTicksPerMs / 1000;   // the poll before a start: 10 us at least

// A display that shows frames: when each came, by the host's clock, and what it held.
struct ShownFrame {
    Ticks at;
    std::int64_t refresh;
    Ticks display_start;
    int red1;   // colour 1's red
};

class LoggingDisplay final : public display::Display {
public:
    LoggingDisplay(std::shared_ptr<HostTime> time, std::shared_ptr<std::vector<ShownFrame>> log)
        : time_(std::move(time)), log_(std::move(log)) {}
    const char* name() const override { return "log"; }
    void present(const display::Frame& f) override {
        log_->push_back({time_->now, f.refresh, f.display_start, f.colours[1][0]});
    }

private:
    std::shared_ptr<HostTime> time_;
    std::shared_ptr<std::vector<ShownFrame>> log_;
};

// On the host's clock the machine sleeps as little as the program lets it:
// once a refresh, up to the poll before the retrace start, for a program that
// waits for the start as soon as it sees the end; to the end itself as well
// for one that does something in between; at every display start too when a
// recorder takes the frames, but not for a display, which is handed the frame
// before the sleep. The poll begins as early as the host's wake-ups lately
// came late. However late one comes, the program sees every retrace start
// once, one a refresh.
TEST(HostClockRetrace, SleepsOnlyWhereTheProgramOrTheRecorderNeedsToWake) {
    constexpr Ticks kDisplayStart = machine::display_start(0);
    struct Case {
        const char* name;
        bool dac_write_after_end;   // the program does something between the end and the start
        bool record;
        bool shown;                 // on a display that shows frames
        Ticks late;                 // of the wake-ups
        bool once;                  // only in frame 5 (into the retrace or past it), else in every frame
        std::vector<Ticks> sleeps;  // a refresh's sleeps before the poll, from its retrace start
    } cases[] = {
        {"straight back", false, false, false, 0, false, {}},
        {"straight back, always late", false, false, false, 4'000, false, {}},
        {"straight back, once waking in the retrace", false, false, false, 1'000, true, {}},
        {"straight back, once waking after the retrace", false, false, false, 4'000, true, {}},
        {"DAC write after the end", true, false, false, 0, false, {kRetraceEnd}},
        {"DAC write after the end, always late", true, false, false, 4'000, false, {kRetraceEnd}},
        {"straight back, recorded", false, true, false, 0, false, {kDisplayStart}},
        {"DAC write after the end, recorded", true, true, false, 0, false, {kRetraceEnd, kDisplayStart}},
        {"straight back, shown", false, false, true, 0, false, {}},
        {"straight back, shown, always late", false, false, true, 4'000, false, {}},
        {"DAC write after the end, shown", true, false, true, 0, false, {kRetraceEnd}},
        {"straight back, shown and recorded", false, true, true, 0, false, {kDisplayStart}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir record;
        support::boot({{"VGA_RECORD", c.record ? record.path().c_str() : nullptr}});
        auto time = std::make_shared<HostTime>();
        machine::boot_with_clock(std::make_unique<HostClock>(time));
        auto log = std::make_shared<std::vector<ShownFrame>>();
        if (c.shown) machine::boot_with_display(std::make_unique<LoggingDisplay>(time, log));
        Set_VGA();
        const Ticks usual_late = c.once ? 0 : c.late;
        std::int64_t refresh = -1;
        for (int frame = 0; frame < 10; ++frame) {
            time->late = !c.once || frame == 5 ? c.late : 0;
            time->sleeps.clear();
            while (inportb(0x3DA) & 8) {
            }
            if (c.dac_write_after_end) outportb(0x3C8, 0);
            while (!(inportb(0x3DA) & 8)) {
            }
            const Ticks t = now();
            if (refresh >= 0) {
                ASSERT_EQ(t / kTicksPerRefresh, refresh + 1) << "frame " << frame;
            }
            refresh = t / kTicksPerRefresh;
            if (frame < 2) continue;   // the machine learns the program's way and the host's delay
            const Ticks start = refresh * kTicksPerRefresh, before = start - kTicksPerRefresh;
            ASSERT_FALSE(time->sleeps.empty()) << "frame " << frame;
            std::vector<Ticks> sleeps;
            for (std::size_t i = 0; i + 1 < time->sleeps.size(); ++i) sleeps.push_back(time->sleeps[i] - before);
            EXPECT_EQ(sleeps, c.sleeps) << "frame " << frame;
            // A wake-up comes a few looks at the clock after its time.
            const Ticks poll = start - time->sleeps.back();
            EXPECT_GE(poll, std::max(kPollLeast, usual_late)) << "frame " << frame;
            EXPECT_LE(poll, std::max(kPollLeast, usual_late + 10 * HostClock::kLook)) << "frame " << frame;
        }
        textmode(3);
        machine::reset();
        if (c.shown) {
            ASSERT_GE(log->size(), 9u);
            for (std::size_t i = 1; i < log->size(); ++i) EXPECT_EQ((*log)[i].refresh, (*log)[i - 1].refresh + 1);
        }
    }
}

// A program that puts in its frame in the blank after each retrace start (a
// fade: one DAC write a refresh) has it shown on the refresh of that start,
// handed to the display before the machine sleeps, after the write and at
// most the blank ahead of the display start. A long wait still shows each
// later display start when it comes, the first only ahead: the program waits
// in its blank.
TEST(HostClockRetrace, AFrameIsShownAheadOnlyForTheBlankTheProgramWaitsIn) {
    support::boot();
    auto time = std::make_shared<HostTime>();
    machine::boot_with_clock(std::make_unique<HostClock>(time));
    auto log = std::make_shared<std::vector<ShownFrame>>();
    machine::boot_with_display(std::make_unique<LoggingDisplay>(time, log));
    Set_VGA();
    struct Written {
        std::int64_t refresh;
        Ticks at;
    };
    std::vector<Written> written;   // frame n's DAC write: in which refresh, when
    for (int frame = 1; frame <= 6; ++frame) {
        Cekej_retrace();
        outportb(0x3C8, 1);
        outportb(0x3C9, static_cast<unsigned char>(frame));
        outportb(0x3C9, 0);
        outportb(0x3C9, 0);
        written.push_back({now() / kTicksPerRefresh, now()});
    }
    delay(100);
    const Ticks end = now();
    machine::reset();

    ASSERT_FALSE(log->empty());
    for (std::size_t i = 1; i < log->size(); ++i) EXPECT_EQ((*log)[i].refresh, (*log)[i - 1].refresh + 1);
    std::size_t checked = 0;
    for (const ShownFrame& f : *log) {
        SCOPED_TRACE(f.refresh);
        EXPECT_EQ(f.display_start, machine::display_start(f.refresh));
        EXPECT_LE(f.display_start - f.at, machine::kDisplayStartOffset);
        EXPECT_LE(f.display_start, end);
        for (std::size_t n = 0; n < written.size(); ++n) {
            if (written[n].refresh != f.refresh) continue;
            ++checked;
            EXPECT_EQ(f.red1, static_cast<int>(n + 1));
            EXPECT_GE(f.at, written[n].at);
            EXPECT_LT(f.at, f.display_start) << "shown at its display start, not ahead";
        }
        // In the wait, after the blank it began in.
        if (f.refresh > written.back().refresh + 1) {
            EXPECT_GE(f.at, f.display_start) << "shown ahead in a long wait";
        }
    }
    EXPECT_EQ(checked, written.size());
    EXPECT_GT(log->back().refresh, written.back().refresh + 3) << "the long wait shows its refreshes";
}

// A program that draws its frame after each retrace start gets it into the
// refresh of that start however late the host wakes it before the start,
// once: into the retrace, past it, past the display start. The recording
// shows frame n on the refresh where the program saw its start.
TEST(HostClockRetrace, AFrameDrawnAfterALateStartGoesIntoThatRefresh) {
    for (const Ticks late : {Ticks{1'000}, Ticks{4'000}, Ticks{40'000}}) {
        SCOPED_TRACE(late);
        support::TempDir record;
        support::boot({{"VGA_RECORD", record.path().c_str()}});
        auto time = std::make_shared<HostTime>();
        machine::boot_with_clock(std::make_unique<HostClock>(time));
        Set_VGA();
        auto* screen = static_cast<unsigned char*>(MK_FP(0xA000, 0));
        std::vector<long long> seen;   // the refresh whose start the program saw before frame n
        for (int frame = 1; frame <= 8; ++frame) {
            time->late = frame == 5 ? late : 0;
            Cekej_retrace();
            seen.push_back(now() / kTicksPerRefresh);
            std::fill(screen, screen + 64000, static_cast<unsigned char>(frame));
        }
        Cekej_retrace();
        Cekej_retrace();
        machine::shutdown();
        std::vector<long long> shown(seen.size(), -1);
        for (const support::IndexLine& l : support::read_index(record.path())) {
            const auto png = support::read_png(record.path() + "/" + l.file);
            ASSERT_FALSE(png.pixels.empty());
            const int frame = png.pixels[0];
            if (frame >= 1 && frame <= static_cast<int>(seen.size())) shown[static_cast<std::size_t>(frame - 1)] = l.refresh;
        }
        EXPECT_EQ(shown, seen);
        machine::reset();
    }
}

}  // namespace
