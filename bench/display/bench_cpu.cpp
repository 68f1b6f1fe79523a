// SPDX-License-Identifier: GPL-3.0-or-later
// What each display costs the host while the slide show plays on the real
// clock: the CPU time of all the show's threads against wall time, over the
// transitions of the demo show (from 0.5 s after the start to 8.5 s, before
// the key wait at its end). The window under a private Xvfb whose size makes
// the default window 1x, 2x and 4x; the terminal in a pseudo-terminal of
// 160 x 60 cells read as fast as it comes, in each colour depth; no display;
// and, as the floor under them all, a process that only sleeps to each
// refresh (refresh_sleeper): what the host charges for the wake-ups alone.
//   bench_cpu [rounds [only [slideshow...]]]
//       medians over the rounds (one by default); only the displays whose
//       label contains `only`; each slideshow program given (the one built by
//       default; relative paths are from here), one after the other in
//       every round, to compare builds
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "support/files.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/scr.h"
#include "support/x11.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFrom = 500ms, kTo = 8500ms;

struct Run {
    const char* label;
    int xvfb_w = 0, xvfb_h = 0;   // a window: Xvfb's size
    const char* term_colours = nullptr;   // the terminal: its depth
    bool floor = false;                   // refresh_sleeper, not a show
};

// One show; the share of a core, or a negative value when it did not play.
double measure(const Run& run, const std::string& dir, const std::string& slideshow) {
    std::unique_ptr<support::Xvfb> x;
    std::unique_ptr<support::Pty> pty;
    support::Options o;
    o.cwd = dir;
    o.env = {"VGA_CLOCK=real", "VGA_RECORD", "VGA_SCALE", "VGA_RENDER", "VGA_FULLSCREEN", "VGA_VSYNC",
             "WAYLAND_DISPLAY", "VGA_TERM_COLORS"};
    if (run.xvfb_w > 0) {
        x = std::make_unique<support::Xvfb>(run.xvfb_w, run.xvfb_h);
        if (!x->ok()) {
            std::fprintf(stderr, "bench_cpu: %s\n", x->error().c_str());
            return -1;
        }
        o.env.insert(o.env.end(), {"VGA_DISPLAY=window", "DISPLAY=" + x->display()});
    } else if (run.term_colours) {
        pty = std::make_unique<support::Pty>(160, 60, false);
        o.in = o.out = o.controlling_tty = pty->slave();
        o.env.insert(o.env.end(), {"VGA_DISPLAY=terminal", "DISPLAY", "TERM=xterm-256color", "COLORTERM=truecolor",
                                   std::string("VGA_TERM_COLORS=") + run.term_colours});
    } else {
        o.env.insert(o.env.end(), {"VGA_DISPLAY=none", "DISPLAY"});
    }
    support::Process show = support::Process::exec({run.floor ? std::string(REFRESH_SLEEPER) : slideshow}, o);
    const auto start = Clock::now();
    std::this_thread::sleep_until(start + kFrom);
    const double cpu0 = bench::process_cpu(show.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_until(start + kTo);
    const double cpu1 = bench::process_cpu(show.pid());
    const auto t1 = Clock::now();
    const bool running = !show.wait(0ms);
    show.signal(SIGTERM);
    show.wait(5s);
    if (!running || cpu0 < 0 || cpu1 < 0) {
        std::fprintf(stderr, "bench_cpu: %s: the show ended early\n", run.label);
        return -1;
    }
    return 100.0 * (cpu1 - cpu0) / std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const std::string only = argc > 2 ? argv[2] : "";
    support::TempDir dir;
    if (support::scrtool({"demo", dir.path()}).status != 0) {
        std::fprintf(stderr, "bench_cpu: scrtool demo failed\n");
        return 1;
    }
    const Run runs[] = {
        {"host floor: a process that only sleeps to each refresh", 0, 0, nullptr, true},
        {"none (headless)", 0, 0, nullptr},
        {"window 1x (320x240), CPU path", 400, 300, nullptr},
        {"window 2x (640x480), CPU path", 800, 600, nullptr},
        {"window 4x (1280x960), CPU path", 1280, 1024, nullptr},
        {"terminal 160x60, truecolor", 0, 0, "truecolor"},
        {"terminal 160x60, 256 colours", 0, 0, "256"},
        {"terminal 160x60, 16 colours", 0, 0, "16"},
    };
    std::printf("the demo show on the real clock, CPU of all threads against wall time, %.1f ... %.1f s, "
                "median of %d:\n\n| display | CPU, %% of a core |\n|---|---|\n",
                std::chrono::duration<double>(kFrom).count(), std::chrono::duration<double>(kTo).count(), rounds);
    std::vector<std::string> programs;
    // Made absolute: the shows run in the demo pictures' folder.
    for (int i = 3; i < argc; ++i) {
        std::error_code ec;
        const std::filesystem::path full = std::filesystem::absolute(argv[i], ec);
        programs.emplace_back(ec ? std::string(argv[i]) : full.string());
    }
    if (programs.empty()) programs.emplace_back(SLIDESHOW);
    for (const Run& run : runs) {
        if (std::string(run.label).find(only) == std::string::npos) continue;
        const std::size_t shows = run.floor ? 1 : programs.size();   // the floor is no show's
        std::vector<std::vector<double>> shares(shows);
        for (int i = 0; i < rounds; ++i)
            for (std::size_t p = 0; p < shows; ++p) {
                const double s = measure(run, dir.path(), programs[p]);
                if (s < 0) return 1;
                shares[p].push_back(s);
            }
        for (std::size_t p = 0; p < shows; ++p) {
            const std::string label = shows > 1 ? std::string(run.label) + ", " + programs[p] : run.label;
            std::printf("| %s | %.2f |\n", label.c_str(), bench::median(shares[p]));
        }
        std::fflush(stdout);
    }
    return 0;
}
