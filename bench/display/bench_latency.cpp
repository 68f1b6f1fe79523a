// SPDX-License-Identifier: GPL-3.0-or-later
// Key to fade, and what the key wait costs, as a user meets them.
//  Latency: the program shows a picture and waits in getch; a key arrives the
//  way a user's does (an XTest key press to a private Xvfb for the window, a
//  byte on the master side of a pseudo-terminal for the terminal) at a random
//  point of the refresh; the time until the first darker frame is on the
//  screen (the window's pixel read back from the X server every 0.2 ms; the
//  terminal's first bytes after the key). Goal in the window: median <= 9 ms,
//  worst <= 17 ms; the terminal of the same order. Most of it is the wait for
//  the next display start, uniform over 0 ... 14.3 ms: its median over a few
//  dozen presses moves by a millisecond or two from run to run.
//  Where it goes: until getch returns (the key wait notices the key), until
//  the display start that shows the fade's first step (from the recording),
//  and presenting (from that display start to the screen).
//  Idle: the program's CPU time over some seconds of the key wait, in the
//  window, the terminal and with no display. Goal: < 0.5 % of a core.
//   bench_latency [presses] [idle seconds]
#include "support/files.h"   // before Xlib's macros
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/recording.h"
#include "support/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"

namespace {

using namespace support;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Percent of a core the waiting process takes over `seconds`.
double idle_percent(pid_t pid, double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // settled into the wait
    const double c0 = bench::process_cpu(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double c1 = bench::process_cpu(pid);
    return 100.0 * (c1 - c0) / (ms_since(t0) / 1000.0);
}

struct Stats {
    double median = 0, worst = 0;
};
Stats stats(const std::vector<double>& v) { return {bench::median(v), *std::max_element(v.begin(), v.end())}; }

// A random point of the refresh for the key.
void random_phase(std::mt19937& rng) {
    std::uniform_int_distribution<int> us(0, 14'268);
    std::this_thread::sleep_for(std::chrono::microseconds(us(rng)));
}

// The parts of one press, in ms from the key.
struct Press {
    double total = -1, noticed = -1, display_start = -1;
};

double ns_to_ms(long long ns) { return static_cast<double>(ns) * 1e-6; }
double since_epoch_ms(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// From key_fade's report and its recording: when getch returned and when the
// first frame after it was shown, against the key sent at `key`.
void split(Press& p, const Capture& err, const std::string& rec, Clock::time_point key) {
    std::istringstream in(err.text());
    std::string word;
    long long start = -1, got = -1;
    while (in >> word) {
        if (word == "start") in >> start;
        if (word == "key") in >> got;
    }
    if (start < 0 || got < 0) return;
    p.noticed = ns_to_ms(got) - since_epoch_ms(key);
    std::string error;
    for (const IndexLine& frame : read_index(rec, &error)) {
        const double shown = ns_to_ms(start) + std::stod(frame.ms);
        if (shown > ns_to_ms(got)) {
            p.display_start = shown - since_epoch_ms(key);
            return;
        }
    }
}

Options program_options(Capture& err, std::vector<std::string> env) {
    Options o;
    o.err = err.fd();
    o.env = {"VGA_CLOCK=real", "VGA_RECORD", "WAYLAND_DISPLAY", "VGA_SCALE", "VGA_RENDER", "VGA_FULLSCREEN",
             "VGA_VSYNC", "VGA_TERM_COLORS"};
    for (std::string& e : env) o.env.push_back(std::move(e));
    return o;
}

unsigned long pixel_at(::Display* d, Window w, int x, int y) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return ~0UL;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return p;
}

// One press in the window: from the key to a changed pixel.
Press window_press(const Xvfb& x, std::mt19937& rng, double* idle) {
    Press r;
    Capture err;
    TempDir rec;
    Process p = Process::exec({KEY_FADE}, program_options(err, {"DISPLAY=" + x.display(), "VGA_DISPLAY=window",
                                                                "VGA_RECORD=" + rec.path()}));
    if (!err.wait_for("waiting", 1, 20s)) return r;
    const auto w = find_window(x.display(), p.pid(), 20s);
    if (!w) return r;
    const std::unique_ptr<::Display, int (*)(::Display*)> d(XOpenDisplay(x.display().c_str()), XCloseDisplay);
    if (!d) return r;
    const auto g = window_geometry(x.display(), *w);
    if (!g) return r;
    XSetInputFocus(d.get(), *w, RevertToParent, CurrentTime);
    XSync(d.get(), False);
    const Window root = DefaultRootWindow(d.get());
    const int cx = g->x + g->width / 2, cy = g->y + g->height / 2;
    // The picture is up (white) before the key.
    const unsigned long white = WhitePixel(d.get(), DefaultScreen(d.get()));
    if (!eventually([&] { return pixel_at(d.get(), root, cx, cy) == white; }, 10s)) return r;
    if (idle) *idle = idle_percent(p.pid(), *idle);
    random_phase(rng);
    const KeyCode key = XKeysymToKeycode(d.get(), XK_a);
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(d.get(), key, True, 0);
    XFlush(d.get());
    while (ms_since(t0) < 1000) {
        if (pixel_at(d.get(), root, cx, cy) != white) {
            r.total = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    XTestFakeKeyEvent(d.get(), key, False, 0);
    XFlush(d.get());
    p.wait(10s);
    split(r, err, rec.path(), t0);
    return r;
}

// One press in the terminal: from the byte to the first bytes drawn after it.
Press terminal_press(std::mt19937& rng, double* idle) {
    Press r;
    Capture err;
    TempDir rec;
    Pty pty(160, 60, false);
    Options o = program_options(err, {"VGA_DISPLAY=terminal", "TERM=xterm-256color", "COLORTERM=truecolor",
                                      "VGA_RECORD=" + rec.path()});
    o.in = o.out = o.controlling_tty = pty.slave();
    Process p = Process::exec({KEY_FADE}, o);
    if (!err.wait_for("waiting", 1, 20s)) return r;
    // Drawn: nothing more for 300 ms.
    std::size_t seen = 0;
    auto still = Clock::now();
    const auto drawn = [&] {
        if (pty.bytes() != seen) seen = pty.bytes(), still = Clock::now();
        return seen > 0 && ms_since(still) > 300;
    };
    if (!eventually(drawn, 10s)) return r;
    if (idle) *idle = idle_percent(p.pid(), *idle);
    random_phase(rng);
    const std::size_t before = pty.bytes();
    const auto t0 = Clock::now();
    pty.send("a");
    while (ms_since(t0) < 1000) {
        if (pty.bytes() != before) {
            r.total = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    p.wait(10s);
    split(r, err, rec.path(), t0);
    return r;
}

double headless_idle(double seconds) {
    Capture err;
    Pty pty(80, 24, false);   // a keyboard that stays open, never typed on
    Options o = program_options(err, {"VGA_DISPLAY=none"});
    o.in = o.controlling_tty = pty.slave();
    Process p = Process::exec({KEY_FADE}, o);
    if (!err.wait_for("waiting", 1, 20s)) return -1;
    const double idle = idle_percent(p.pid(), seconds);
    pty.send("a");
    p.wait(10s);
    return idle;
}

void report(const char* what, const std::vector<Press>& presses, double goal_median, double goal_worst) {
    std::vector<double> ms, noticed, to_start, presenting;
    for (const Press& p : presses) {
        if (p.total < 0) continue;
        ms.push_back(p.total);
        if (p.noticed < 0 || p.display_start < 0) continue;
        noticed.push_back(p.noticed);
        to_start.push_back(p.display_start - p.noticed);
        presenting.push_back(p.total - p.display_start);
    }
    if (ms.empty()) {
        std::printf("%s: no press measured\n", what);
        return;
    }
    const Stats s = stats(ms);
    std::printf("%s: key to the first darker frame over %zu presses: median %.1f ms, worst %.1f ms", what, ms.size(),
                s.median, s.worst);
    if (goal_median > 0)
        std::printf(" (goal median <= %.0f, worst <= %.0f: %s)", goal_median, goal_worst,
                    s.median <= goal_median && s.worst <= goal_worst ? "met" : "NOT met");
    std::printf("\n");
    if (noticed.empty()) return;
    const Stats n = stats(noticed), d = stats(to_start), p = stats(presenting);
    std::printf("  key to getch's return median %.2f ms (worst %.2f); then to the display start median %.2f (worst "
                "%.2f); display start to the screen median %.2f (worst %.2f)\n",
                n.median, n.worst, d.median, d.worst, p.median, p.worst);
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    const double idle_s = argc > 2 ? std::atof(argv[2]) : 5.0;
    std::mt19937 rng(10);
    Xvfb x;
    if (!x.ok()) {
        std::fprintf(stderr, "bench_latency: %s\n", x.error().c_str());
        return 1;
    }
    std::vector<Press> window, terminal;
    double window_idle = idle_s, terminal_idle = idle_s;
    for (int i = 0; i < presses; ++i) {
        window.push_back(window_press(x, rng, i == 0 ? &window_idle : nullptr));
        terminal.push_back(terminal_press(rng, i == 0 ? &terminal_idle : nullptr));
    }
    report("window (Xvfb, default size)", window, 9, 17);
    report("terminal (160 x 60 cells, truecolor)", terminal, 0, 0);
    const double none_idle = headless_idle(idle_s);
    std::printf("key wait, CPU over %.0f s: window %.2f %%, terminal %.2f %%, no display %.2f %% of a core "
                "(goal < 0.5 %%)\n",
                idle_s, window_idle, terminal_idle, none_idle);
    return 0;
}
