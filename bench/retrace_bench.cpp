// SPDX-License-Identifier: GPL-3.0-or-later
// What waiting for the retrace costs on the real clock: host CPU time per
// second of waiting, and how late the wait returns after the retrace starts.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "VGA/VGA.h"
#include "machine/clock.h"
#include <conio.h>
#include "machine/machine.h"

static double seconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 350;   // 5 s
    setenv("VGA_CLOCK", "real", 1);
    setenv("VGA_DISPLAY", "none", 1);
    unsetenv("VGA_RECORD");
    Set_VGA();
    Cekej_retrace();

    std::vector<double> late_us;
    const double wall0 = seconds(CLOCK_MONOTONIC), cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < frames; ++i) {
        Cekej_retrace();
        const machine::Ticks t = machine::get().clock().now();
        late_us.push_back(static_cast<double>(t % machine::kTicksPerRefresh) * 1e6 / machine::kDotClockHz);
    }
    const double wall = seconds(CLOCK_MONOTONIC) - wall0, cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    textmode(3);

    std::sort(late_us.begin(), late_us.end());
    auto pct = [&](double p) { return late_us[static_cast<std::size_t>(p * static_cast<double>(late_us.size() - 1))]; };
    std::printf("retrace waits: %d over %.3f s (%.3f Hz)\n", frames, wall, frames / wall);
    std::printf("host CPU: %.4f s = %.2f %% of a core (goal < 2 %%)\n", cpu, 100.0 * cpu / wall);
    std::printf("late after retrace start: median %.1f us, p99 %.1f us, max %.1f us (goal p99 < 100 us)\n", pct(0.5),
                pct(0.99), late_us.back());
    return 0;
}
