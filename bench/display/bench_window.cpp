// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of presenting one frame in the window, under a private Xvfb at the
// window's default size: every frame differs (the picture scrolls, the
// palette turns), so each present converts, uploads, scales and shows.
// Wall time of each present (the X server's copy of the frame included) and
// the mean CPU time this process spends in it.
// Goal: under 3.5 ms a frame. Both scalings.
//   bench_window [frames]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "display/display.h"
#include "display/geometry.h"
#include "display/window/window.h"
#include "machine/settings.h"
#include "support/scr.h"
#include "support/x11.h"

namespace {

// The means over `frames` frames, each different, of present()'s wall time and
// this thread's CPU time in it, in ms; false when there is no window.
bool measure(int frames, double& wall, double& cpu) {
    const display::Options options = machine::settings_from_environment().display;
    std::string why;
    auto display = display::make_window_display(options.window, options.session, &why);
    if (!display) {
        std::fprintf(stderr, "bench_window: no window: %s\n", why.c_str());
        return false;
    }
    display->open();

    const std::vector<std::uint8_t> picture = support::moving_picture();
    wall = cpu = 0;
    display::Frame frame;
    for (int i = -50; i < frames; ++i) {   // 50 frames to warm up
        const int k = i + 50;
        frame.refresh = k;
        frame.pixels = picture.data() + static_cast<std::size_t>(k % display::kScreenHeight) * display::kScreenWidth;
        for (int c = 0; c < 256; ++c)
            frame.colours[c] = {static_cast<std::uint8_t>((c + k) & 63), static_cast<std::uint8_t>((c * 3 + k) & 63),
                                static_cast<std::uint8_t>((c * 7 - k) & 63)};
        const double c0 = bench::seconds(CLOCK_THREAD_CPUTIME_ID);
        const double t0 = bench::seconds();
        display->present(frame);
        const double t1 = bench::seconds();
        if (i >= 0) {
            cpu += (bench::seconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1e3 / frames;
            wall += (t1 - t0) * 1e3 / frames;
        }
        display::Input input;
        display->pump(input);
    }
    display->close();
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
    unsetenv("VGA_RENDER");   // the CPU path, as Xvfb's llvmpipe draws on the CPU
    std::printf("window present(), %d frames, each different, at the default size (Xvfb 1280x1024: 1280x960):\n",
                frames);
    bool met = true;
    for (const char* scale : {"sharp", "nearest"}) {
        setenv("VGA_SCALE", scale, 1);
        double wall = 0, cpu = 0;
        if (!measure(frames, wall, cpu)) return 1;
        std::printf("  VGA_SCALE=%-8s mean %6.3f ms, CPU %6.3f ms\n", scale, wall, cpu);
        if (scale[0] == 's') met = wall < 3.5;
    }
    std::printf("  goal: sharp under 3.5 ms a frame: %s\n", met ? "met" : "NOT met");
    return 0;
}
