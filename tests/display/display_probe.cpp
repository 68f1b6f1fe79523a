// SPDX-License-Identifier: GPL-3.0-or-later
// A small DOS program for the display tests, written against the machine's
// DOS API as the slide show is. It runs the steps given as arguments:
//   mode13          INT 10h AH=0 AL=13h
//   picture:N       four quadrants in DAC entries 1 ... 4, colour set N (0, 1)
//   stripes         rows of alternating entries 5 and 6 (black, white), 8 rows each
//   stripes:A-B     the same in rows A ... B - 1 only, the others left as they are
//   wait:N          N vertical retraces, waited for on port 3DAh bit 3
//   delay:MS        delay()
//   print:TEXT      TEXT and a newline on standard output
//   err:TEXT        TEXT and a newline on standard error
//   keys:N          "waiting" on standard error, then N getch() calls, each
//                   reported as "key C" on standard error
//   cursor:1|0      INT 33h: reset, then show (1) or leave hidden (0)
//   text            textmode(3)
//   spin:MS         busy for MS milliseconds without a call into the machine
//   exit:N          exit(N)
//   backend         make_display() as the machine would for VGA_DISPLAY, and
//                   exit with 10 (window), 11 (terminal) or 12 (none)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <conio.h>
#include "display/choice.h"
#include "machine/settings.h"
#include <dos.h>

namespace {

void set_dac(int index, int r, int g, int b) {
    outportb(0x3C8, static_cast<unsigned char>(index));
    outportb(0x3C9, static_cast<unsigned char>(r));
    outportb(0x3C9, static_cast<unsigned char>(g));
    outportb(0x3C9, static_cast<unsigned char>(b));
}

void wait_retrace() {
    while (inportb(0x3DA) & 8) {
    }
    while (!(inportb(0x3DA) & 8)) {
    }
}

void picture(int set) {
    static constexpr int colours[2][4][3] = {
        {{63, 0, 0}, {0, 63, 0}, {0, 0, 63}, {63, 63, 63}},
        {{63, 63, 0}, {0, 63, 63}, {63, 0, 63}, {32, 32, 32}},
    };
    for (int i = 0; i < 4; ++i) set_dac(1 + i, colours[set & 1][i][0], colours[set & 1][i][1], colours[set & 1][i][2]);
    auto* screen = static_cast<unsigned char*>(MK_FP(0xA000, 0));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) screen[y * 320 + x] = static_cast<unsigned char>(1 + (x >= 160) + 2 * (y >= 100));
}

void stripes(int from, int to) {
    set_dac(5, 0, 0, 0);
    set_dac(6, 63, 63, 63);
    auto* screen = static_cast<unsigned char*>(MK_FP(0xA000, 0));
    for (int y = from; y < to; ++y) std::memset(screen + y * 320, (y / 8) % 2 ? 6 : 5, 320);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const auto colon = step.find(':');
        const std::string name = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        const int n = std::atoi(arg.c_str());
        if (name == "mode13") {
            REGS r{};
            r.h.ah = 0;
            r.h.al = 0x13;
            int86(0x10, &r, &r);
        } else if (name == "picture") {
            picture(n);
        } else if (name == "stripes") {
            const auto dash = arg.find('-');
            if (dash == std::string::npos) stripes(0, 200);
            else stripes(std::atoi(arg.c_str()), std::atoi(arg.c_str() + dash + 1));
        } else if (name == "wait") {
            for (int k = 0; k < n; ++k) wait_retrace();
        } else if (name == "delay") {
            delay(static_cast<unsigned>(n));
        } else if (name == "print") {
            std::printf("%s\n", arg.c_str());
        } else if (name == "err") {
            std::fprintf(stderr, "%s\n", arg.c_str());
        } else if (name == "keys") {
            std::fprintf(stderr, "waiting\n");
            for (int k = 0; k < n; ++k) std::fprintf(stderr, "key %d\n", getch());
        } else if (name == "cursor") {
            REGS r{};
            r.x.ax = 0;
            int86(0x33, &r, &r);
            if (n) {
                r.x.ax = 1;
                int86(0x33, &r, &r);
            }
        } else if (name == "text") {
            textmode(3);
        } else if (name == "spin") {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(n);
            while (std::chrono::steady_clock::now() < end) {
            }
        } else if (name == "exit") {
            std::exit(n);
        } else if (name == "backend") {
            std::string why;
            const auto display = display::make_display(machine::settings_from_environment().display, &why);
            if (!display) {
                std::fprintf(stderr, "display_probe: %s\n", why.c_str());
                return 13;
            }
            const std::string got = display->name();
            return got == "window" ? 10 : got == "terminal" ? 11 : got == "none" ? 12 : 1;
        } else {
            std::fprintf(stderr, "display_probe: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
