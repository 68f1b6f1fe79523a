// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/clock.h"

#if !VGA_WEB
#include <sys/prctl.h>
#endif
#include <time.h>

#include "machine/settings.h"

namespace machine {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

class RealClock final : public Clock {
public:
    RealClock() : origin_ns_(monotonic_ns()) {
#if !VGA_WEB
        // Sleeps end when asked, not up to 50 us later.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    }
    bool is_virtual() const override { return false; }
    Ticks now() const override { return (monotonic_ns() - origin_ns_) * kTicksPerMs / 1'000'000; }
    void wait_until(Ticks t) override {
        // Round up so that the clock reads at least t afterwards.
        const std::int64_t ns = origin_ns_ + (t * 1'000'000 + kTicksPerMs - 1) / kTicksPerMs;
        timespec ts{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }

private:
    std::int64_t origin_ns_;
};

class VirtualClock final : public Clock {
public:
    bool is_virtual() const override { return true; }
    Ticks now() const override { return now_; }
    void wait_until(Ticks t) override {
        if (t > now_) now_ = t;
    }

private:
    Ticks now_ = 0;
};

}  // namespace

std::unique_ptr<Clock> make_clock(ClockKind kind) {
#if VGA_WEB
    if (kind == ClockKind::Page) return make_page_clock();   // the settings take it only in the page
#endif
    if (kind == ClockKind::Virtual) return std::make_unique<VirtualClock>();
    return std::make_unique<RealClock>();
}

}  // namespace machine
