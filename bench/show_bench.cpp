// SPDX-License-Identifier: GPL-3.0-or-later
// The whole slide show on the demo pictures.
//  1. Virtual clock, no display, no recording: host time per show, as a
//     whole process and less the time the process takes to start and end,
//     against the same amount of frame copying done as plain memcpy.
//  2. Real clock, recording, no display: are transition frames on the
//     refreshes the virtual clock gives them, how long is the show, what CPU
//     does it take.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VGA/SCR.h"
#include "machine/machine.h"
#include "machine/timing.h"
#include "support/process.h"
#include "support/recording.h"
#include "tools/demo/demo_pictures.h"

namespace {

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The show run to its end in `dir`: wall and CPU time, status.
support::Run run_show(const std::string& dir, const std::vector<std::string>& env) {
    return support::run({SLIDESHOW}, support::in(dir, env));
}

// Six transitions of 108 frames at speed 2.
constexpr int kFrames = 6 * 108;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string dir = (std::filesystem::temp_directory_path() / "show_bench").string();
    std::filesystem::create_directories(dir);
    setenv("VGA_DISPLAY", "none", 1);
    for (const DemoPicture& p : demo_pictures())
        Ulozit_do_scr(p.pixels.data(), p.palette.data(), (dir + "/" + p.file).c_str());
    machine::shutdown();

    // 1. Virtual clock. The start-up: the same program in a folder without
    // pictures, which ends at its first load.
    const std::string empty = dir + "/empty";
    std::filesystem::create_directories(empty);
    std::vector<double> show, startup;
    for (int i = 0; i < runs; ++i) {
        const support::Run r = run_show(dir, {"VGA_CLOCK=virtual", "VGA_DISPLAY=none"});
        if (r.status != 0) {
            std::fprintf(stderr, "show failed with status %d\n%s", r.status, r.err.c_str());
            return 1;
        }
        show.push_back(r.wall_seconds);
        startup.push_back(run_show(empty, {"VGA_CLOCK=virtual", "VGA_DISPLAY=none"}).wall_seconds);
    }
    // The floor: every transition frame, each composed row by row into the work buffer
    // from two pictures, as the transition does it, and copied to the screen.
    std::vector<unsigned char> a(64000, 1), b(64000, 2), work(64000), screen(64000);
    std::vector<double> floor;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now_s();
        for (int f = 0; f < kFrames; ++f) {
            const std::size_t i = static_cast<std::size_t>(f % 108) * 3 % 320;
            for (std::size_t row = 0; row < 64000; row += 320) {
                std::memcpy(work.data() + row + i, a.data() + row, 320 - i);
                std::memcpy(work.data() + row, b.data() + row + 319 - i, i);
            }
            std::memcpy(screen.data(), work.data(), 64000);
            a[static_cast<std::size_t>(f)] = screen[static_cast<std::size_t>(f) + 1];   // keeps the copies
        }
        floor.push_back(now_s() - t0);
    }
    const double ms = median(show) * 1e3, start_ms = median(startup) * 1e3, floor_ms = median(floor) * 1e3;
    const double in_ms = ms - start_ms;
    std::printf("virtual clock: %.2f ms per show as a whole process, %.2f ms less start-up (medians of %d); "
                "copy floor %.2f ms; ratio %.2f (goal <= 2)\n",
                ms, in_ms, runs, floor_ms, in_ms / floor_ms);

    // 2. Real clock with recording, against the virtual clock's recording.
    auto refreshes = [&](const std::string& clock, support::Run* run) {
        const std::string rec = dir + "/record-" + clock;
        std::filesystem::remove_all(rec);
        *run = run_show(dir, {"VGA_CLOCK=" + clock, "VGA_DISPLAY=none", "VGA_RECORD=" + rec});
        std::string error;
        std::vector<long long> refresh;
        for (const support::IndexLine& l : support::read_index(rec, &error)) refresh.push_back(l.refresh);
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        return refresh;
    };
    support::Run r, virtual_run;
    const std::vector<long long> want = refreshes("virtual", &virtual_run);
    const std::vector<long long> refresh = refreshes("real", &r);
    // Frame 0 is picture 1; each transition adds 107 frames (its first is the
    // picture already shown). The fade follows.
    constexpr std::size_t kRecorded = 6 * 107 + 1;
    if (refresh.size() < kRecorded || want.size() < kRecorded) {
        std::fprintf(stderr, "only %zu frames recorded (virtual clock %zu)\n", refresh.size(), want.size());
        return 1;
    }
    int on_time = 0, off = 0;
    for (std::size_t i = 1; i < kRecorded; ++i) {
        if (refresh[i] - refresh[1] == want[i] - want[1]) {
            ++on_time;
        } else {
            ++off;
            std::fprintf(stderr, "frame %zu on refresh %lld after the first, virtual clock %lld\n", i,
                         refresh[i] - refresh[1], want[i] - want[1]);
        }
    }
    const double ideal = (kFrames * machine::kTicksPerRefresh) / static_cast<double>(machine::kDotClockHz) + 0.630;
    std::printf("real clock: transition frames on the virtual clock's refresh %d, elsewhere %d\n", on_time, off);
    std::printf("real clock: transitions span %lld refreshes (virtual %lld); show %.3f s "
                "against ideal %.3f s (%d refreshes + 630 ms fade)\n",
                refresh[kRecorded - 1] - refresh[1], want[kRecorded - 1] - want[1], r.wall_seconds, ideal, kFrames);
    std::printf("real clock: host CPU %.3f s of %.3f s wall = %.2f %% (goal < 3 %%), status %d\n", r.cpu_seconds,
                r.wall_seconds, 100.0 * r.cpu_seconds / r.wall_seconds, r.status);
    return 0;
}
