// SPDX-License-Identifier: GPL-3.0-or-later
// The whole slide show on the demo pictures.
//  1. Virtual clock, no display, no recording: host time per show, as a
//     whole process and less the time the process takes to start and end,
//     against the same amount of frame copying done as plain memcpy.
//  2. Real clock, recording, no display: are transition frames on the
//     refreshes the virtual clock gives them, how long is the show, what CPU
//     does it take.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VGA/SCR.h"
#include "machine/machine.h"
#include "machine/timing.h"
#include "tools/demo/demo_pictures.h"

namespace {

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Result {
    double wall = 0, cpu = 0;
    int status = -1;
};

Result run_show(const std::string& dir, const std::vector<std::string>& env) {
    std::fflush(nullptr);
    const double t0 = now_s();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execl(SLIDESHOW, SLIDESHOW, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Result r;
    r.wall = now_s() - t0;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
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
        const Result r = run_show(dir, {"VGA_CLOCK=virtual", "VGA_DISPLAY=none"});
        if (r.status != 0) {
            std::fprintf(stderr, "show failed with status %d\n", r.status);
            return 1;
        }
        show.push_back(r.wall);
        startup.push_back(run_show(empty, {"VGA_CLOCK=virtual", "VGA_DISPLAY=none"}).wall);
    }
    // The floor: every transition frame, each three 64000-byte copies (two into the work
    // buffer, one to the screen).
    std::vector<unsigned char> a(64000, 1), b(64000, 2), work(64000), screen(64000);
    std::vector<double> floor;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now_s();
        for (int f = 0; f < kFrames; ++f) {
            std::memcpy(work.data(), a.data(), 64000);
            std::memcpy(work.data(), b.data(), 64000);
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
    auto refreshes = [&](const std::string& clock) {
        const std::string rec = dir + "/record-" + clock;
        std::filesystem::remove_all(rec);
        const Result res = run_show(dir, {"VGA_CLOCK=" + clock, "VGA_DISPLAY=none", "VGA_RECORD=" + rec});
        std::ifstream in(rec + "/frames.tsv");
        std::string line;
        std::getline(in, line);
        std::vector<long long> refresh;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            long n = 0;
            long long k = 0;
            f >> n >> k;
            refresh.push_back(k);
        }
        return std::pair{res, refresh};
    };
    const std::vector<long long> want = refreshes("virtual").second;
    const auto [r, refresh] = refreshes("real");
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
                refresh[kRecorded - 1] - refresh[1], want[kRecorded - 1] - want[1], r.wall, ideal, kFrames);
    std::printf("real clock: host CPU %.3f s of %.3f s wall = %.2f %% (goal < 3 %%), status %d\n", r.cpu, r.wall,
                100.0 * r.cpu / r.wall, r.status);
    return 0;
}
