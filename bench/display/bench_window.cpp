// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of presenting one frame in the window, under a private Xvfb at the
// window's default size: every frame differs (the picture scrolls, the
// palette turns), so each present converts, uploads, scales and shows.
// Wall time of each present (the X server's copy of the frame included) and
// the mean CPU time this process spends in it.
// Goal: under 3.5 ms a frame.
//   bench_window [frames]
// The other ways (nearest scaling, the renderer) are timed too, for comparison.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "display/display.h"
#include "display/geometry.h"
#include "display/window/window.h"
#include "machine/settings.h"
#include "support/process.h"
#include "support/scr.h"
#include "support/x11.h"

namespace {

struct Figures {
    double mean = 0, median = 0, p95 = 0, max = 0;
    double cpu = 0;   // the mean of this thread's CPU time in present(), ms
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// Presents `frames` frames, each different, and times every present(), on the clock and in CPU.
bool measure(int frames, Figures& f) {
    const display::Options options = machine::settings_from_environment().display;
    std::string why;
    auto display = display::make_window_display(options.window, options.session, &why);
    if (!display) {
        std::fprintf(stderr, "bench_window: no window: %s\n", why.c_str());
        return false;
    }
    display->open();

    const std::vector<std::uint8_t> picture = support::moving_picture();

    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(frames));
    display::Frame frame;
    for (int i = -50; i < frames; ++i) {   // 50 frames to warm up
        const int k = i + 50;
        frame.refresh = k;
        frame.pixels = picture.data() + static_cast<std::size_t>(k % display::kScreenHeight) * display::kScreenWidth;
        for (int c = 0; c < 256; ++c)
            frame.colours[c] = {static_cast<std::uint8_t>((c + k) & 63), static_cast<std::uint8_t>((c * 3 + k) & 63),
                                static_cast<std::uint8_t>((c * 7 - k) & 63)};
        const double c0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        display->present(frame);
        const auto t1 = std::chrono::steady_clock::now();
        if (i >= 0) f.cpu += thread_cpu_ms() - c0;
        {
            display::Input input;
            display->pump(input);
        }
        if (i >= 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    display->close();

    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) { return sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))]; };
    f.cpu /= static_cast<double>(ms.size());
    f.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    f.median = pct(0.5);
    f.p95 = pct(0.95);
    f.max = sorted.back();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
    support::Xvfb x;
    if (!x.ok()) {
        std::fprintf(stderr, "bench_window: %s\n", x.error().c_str());
        return 1;
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("VGA_FULLSCREEN");
    unsetenv("VGA_VSYNC");
    std::printf("window present(), %d frames, each different, at the default size (Xvfb 1280x1024: 1280x960):\n",
                frames);
    bool met = true;
    const struct {
        const char *render, *scale, *label;
    } runs[] = {
        {"", "sharp", "default (sharp; the CPU path, as llvmpipe renders)"},
        {"", "nearest", "VGA_SCALE=nearest"},
        {"gpu", "sharp", "VGA_RENDER=gpu (llvmpipe)"},
        {"gpu", "nearest", "VGA_RENDER=gpu VGA_SCALE=nearest"},
    };
    for (const auto& r : runs) {
        setenv("VGA_RENDER", r.render, 1);
        setenv("VGA_SCALE", r.scale, 1);
        Figures f;
        if (!measure(frames, f)) return 1;
        std::printf("  %-52s mean %6.3f ms  median %6.3f  p95 %6.3f  max %6.3f  CPU %6.3f\n", r.label, f.mean,
                    f.median, f.p95, f.max, f.cpu);
        if (r.render[0] == 0 && std::string(r.scale) == "sharp") met = f.mean < 3.5;
    }
    std::printf("  goal: the default under 3.5 ms a frame: %s\n", met ? "met" : "NOT met");
    return 0;
}
