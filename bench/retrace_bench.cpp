// SPDX-License-Identifier: GPL-3.0-or-later
// What waiting for the retrace costs on the real clock: host CPU time per
// second of waiting, and how late the wait returns after the retrace starts.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "VGA/VGA.h"
#include "bench.h"
#include "machine/clock.h"
#include <conio.h>
#include "machine/machine.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 350;   // 5 s
    setenv("VGA_CLOCK", "real", 1);
    setenv("VGA_DISPLAY", "none", 1);
    unsetenv("VGA_RECORD");
    Set_VGA();
    Cekej_retrace();

    std::vector<double> late_us;
    const double wall0 = bench::seconds(), cpu0 = bench::seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < frames; ++i) {
        Cekej_retrace();
        const machine::Ticks t = machine::get().clock().now();
        late_us.push_back(static_cast<double>(t % machine::kTicksPerRefresh) * 1e6 / machine::kDotClockHz);
    }
    const double wall = bench::seconds() - wall0, cpu = bench::seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    textmode(3);

    std::printf("retrace waits: %d over %.3f s (%.3f Hz)\n", frames, wall, frames / wall);
    std::printf("host CPU: %.4f s = %.2f %% of a core (goal <= 0.3 %%)\n", cpu, 100.0 * cpu / wall);
    std::printf("late after retrace start: median %.1f us, p99 %.1f us, max %.1f us (goal p99 < 100 us)\n",
                bench::percentile(late_us, 0.5), bench::percentile(late_us, 0.99), bench::percentile(late_us, 1));
    return 0;
}
