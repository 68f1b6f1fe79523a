// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal back-end's frame rate at 160 x 60 cells into a pseudo-terminal
// read as fast as it comes: a child presents a changing frame at the VGA's
// 70 Hz for some seconds; every frame the back-end draws ends with one
// synchronised-update end, which the parent counts. Goal: 30 frames a second
// or more (in every colour mode).
//   bench_terminal [seconds]
// (It runs itself as the child: bench_terminal --present SECONDS.)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/geometry.h"
#include "display/terminal/key_decoder.h"
#include "display/terminal/terminal.h"
#include "display/window/scaler.h"
#include "display/window/window.h"
#include "display/window/window_keys.h"
#include "machine/settings.h"
#include "machine/timing.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/scr.h"

namespace {

using namespace std::chrono_literals;

int present_for(double seconds) {
    const display::Options options = machine::settings_from_environment().display;
    std::string why;
    auto display = display::make_terminal_display(options.terminal, options.session, &why);
    if (!display) {
        std::fprintf(stderr, "bench_terminal: %s\n", why.c_str());
        return 1;
    }
    display->open();
    const std::vector<std::uint8_t> picture = support::moving_picture();
    const auto period = std::chrono::nanoseconds(1'000'000'000LL * machine::kTicksPerRefresh / machine::kDotClockHz);
    const auto start = std::chrono::steady_clock::now();
    display::Frame frame;
    for (int k = 0; std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds); ++k) {
        frame.refresh = k;
        frame.pixels = picture.data() + static_cast<std::size_t>(k % display::kScreenHeight) * display::kScreenWidth;
        for (int c = 0; c < 256; ++c)
            frame.colours[c] = {static_cast<std::uint8_t>((c + k) & 63), static_cast<std::uint8_t>((c * 3 + k) & 63),
                                static_cast<std::uint8_t>((c * 7 - k) & 63)};
        display->present(frame);
        display::Input input;
        display->pump(input);
        std::this_thread::sleep_until(start + period * (k + 1));
    }
    display->close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--present") return present_for(std::atof(argv[2]));
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
    std::printf("terminal back-end, 160 x 60 cells, %.0f s of frames presented at 70.086 Hz:\n", seconds);
    bool met = true;
    for (const char* colours : {"truecolor", "256", "16"}) {
        support::Pty pty(160, 60, false, "\x1b[?2026l");
        support::Options o;
        o.in = o.out = o.controlling_tty = pty.slave();
        o.env = {"TERM=xterm-256color", "COLORTERM=truecolor", std::string("VGA_TERM_COLORS=") + colours};
        support::Process child = support::Process::exec({"/proc/self/exe", "--present", std::to_string(seconds)}, o);
        const auto status = child.wait(std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 30000));
        std::this_thread::sleep_for(100ms);   // the last bytes through the pty
        if (support::exit_code(status) != 0) {
            std::fprintf(stderr, "bench_terminal: child %s\n", support::describe_status(status).c_str());
            return 1;
        }
        const double fps = static_cast<double>(pty.markers()) / seconds;
        const double markers = static_cast<double>(pty.markers());
        const double kib = markers > 0 ? static_cast<double>(pty.bytes()) / 1024.0 / markers : 0;
        std::printf("  %-9s  %6.1f frames/s drawn of 70.1 presented, %6.1f KiB a frame\n", colours, fps, kib);
        met = met && fps >= 30;
    }
    std::printf("  goal >= 30 frames/s: %s\n", met ? "met" : "NOT met");
    return 0;
}
