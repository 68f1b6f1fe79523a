// SPDX-License-Identifier: GPL-3.0-or-later
// The whole slide show on the demo pictures.
//  1. Virtual clock, no display, no recording: host time per show, as a
//     whole process and less the time the process takes to start and end,
//     against the same amount of frame copying done as plain memcpy.
//  2. Real clock, recording, no display: are transition frames on the
//     refreshes the virtual clock gives them, how long is the show, what CPU
//     does it take.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench.h"
#include "machine/timing.h"
#include "support/process.h"
#include "support/recording.h"
#include "support/scr.h"

// Six transitions of 108 frames at speed 2.
constexpr int kFrames = 6 * 108;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string dir = (std::filesystem::temp_directory_path() / "show_bench").string();
    if (support::scrtool({"demo", dir}).status != 0) return 1;

    // 1. Virtual clock. The start-up: the same program in a folder without
    // pictures, which ends at its first load.
    const std::string empty = dir + "/empty";
    std::filesystem::create_directories(empty);
    const std::vector<std::string> headless = {"VGA_CLOCK=virtual", "VGA_DISPLAY=none"};
    std::vector<double> show, startup;
    for (int i = 0; i < runs; ++i) {
        const support::Run r = support::run({SLIDESHOW}, support::in(dir, headless));
        if (r.status != 0) {
            std::fprintf(stderr, "show failed with status %d\n%s", r.status, r.err.c_str());
            return 1;
        }
        show.push_back(r.wall_seconds);
        startup.push_back(support::run({SLIDESHOW}, support::in(empty, headless)).wall_seconds);
    }
    // The floor: every transition frame, each composed row by row into the work buffer
    // from two pictures, as the transition does it, and copied to the screen.
    std::vector<unsigned char> a(64000, 1), b(64000, 2), work(64000), screen(64000);
    std::vector<double> floor;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::seconds();
        for (int f = 0; f < kFrames; ++f) {
            const std::size_t i = static_cast<std::size_t>(f % 108) * 3 % 320;
            for (std::size_t row = 0; row < 64000; row += 320) {
                std::memcpy(work.data() + row + i, a.data() + row, 320 - i);
                std::memcpy(work.data() + row, b.data() + row + 319 - i, i);
            }
            std::memcpy(screen.data(), work.data(), 64000);
            a[static_cast<std::size_t>(f)] = screen[static_cast<std::size_t>(f) + 1];   // keeps the copies
        }
        floor.push_back(bench::seconds() - t0);
    }
    const double ms = bench::median(show) * 1e3, start_ms = bench::median(startup) * 1e3;
    const double floor_ms = bench::median(floor) * 1e3;
    const double in_ms = ms - start_ms;
    std::printf("virtual clock: %.2f ms per show as a whole process, %.2f ms less start-up (medians of %d); "
                "copy floor %.2f ms; ratio %.2f (goal <= 2)\n",
                ms, in_ms, runs, floor_ms, in_ms / floor_ms);

    // 2. Real clock with recording, against the virtual clock's recording.
    const auto recorded = [&](const std::string& clock) {
        const std::string rec = dir + "/record-" + clock;
        std::filesystem::remove_all(rec);
        const support::Run run = support::run({SLIDESHOW}, support::in(dir, {"VGA_CLOCK=" + clock, "VGA_DISPLAY=none",
                                                                              "VGA_RECORD=" + rec}));
        std::string error;
        std::vector<long long> refresh;
        for (const support::IndexLine& l : support::read_index(rec, &error)) refresh.push_back(l.refresh);
        if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
        return std::pair{run, refresh};
    };
    const std::vector<long long> want = recorded("virtual").second;
    const auto [r, refresh] = recorded("real");
    // Frame 0 is picture 1; each transition adds 107 frames (its first is the
    // picture already shown). The fade follows.
    constexpr std::size_t kRecorded = 6 * 107 + 1;
    if (refresh.size() < kRecorded || want.size() < kRecorded) {
        std::fprintf(stderr, "only %zu frames recorded (virtual clock %zu)\n", refresh.size(), want.size());
        return 1;
    }
    std::size_t on_time = 0;
    for (std::size_t i = 1; i < kRecorded; ++i) on_time += refresh[i] - refresh[1] == want[i] - want[1];
    const double ideal = (kFrames * machine::kTicksPerRefresh) / static_cast<double>(machine::kDotClockHz) + 0.630;
    std::printf("real clock: transition frames on the virtual clock's refresh %zu, elsewhere %zu\n", on_time,
                kRecorded - 1 - on_time);
    std::printf("real clock: transitions span %lld refreshes (virtual %lld); show %.3f s "
                "against ideal %.3f s (%d refreshes + 630 ms fade)\n",
                refresh[kRecorded - 1] - refresh[1], want[kRecorded - 1] - want[1], r.wall_seconds, ideal, kFrames);
    std::printf("real clock: host CPU %.3f s of %.3f s wall = %.2f %% (goal < 3 %%), status %d\n", r.cpu_seconds,
                r.wall_seconds, 100.0 * r.cpu_seconds / r.wall_seconds, r.status);
    return 0;
}
