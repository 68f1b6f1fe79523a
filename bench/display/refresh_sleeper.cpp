// SPDX-License-Identifier: GPL-3.0-or-later
// The floor under a show's CPU share on the real clock: a process that does
// nothing but sleep to each retrace start, as the machine sleeps while a
// program waits for the retrace (absolute sleeps, a timer slack of 1 ns).
// What the host charges it is the cost of the wake-ups alone. It sleeps until killed.
#include <sys/prctl.h>
#include <time.h>

#include <cstdint>

#include "display/timing.h"

int main() {
    using namespace display::timing;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    timespec origin{};
    clock_gettime(CLOCK_MONOTONIC, &origin);
    const std::int64_t origin_ns = static_cast<std::int64_t>(origin.tv_sec) * 1'000'000'000 + origin.tv_nsec;
    for (std::int64_t k = 1;; ++k) {
        const std::int64_t ns = origin_ns + k * kTicksPerRefresh * 1'000'000 / kTicksPerMs;
        const timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
}
