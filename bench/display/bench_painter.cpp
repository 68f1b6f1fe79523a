// SPDX-License-Identifier: GPL-3.0-or-later
// What one frame costs the terminal painter, without a terminal: the cells of
// a 160 x 60 picture worked out and written as escape sequences, for the
// show's two kinds of busy frame: a fade (every colour changes) and a scroll
// (every pixel moves, 3 a frame as in the show), in each colour depth. A frame must cost well under the
// 14.3 ms of a refresh for the terminal to keep up at a tenth of a core.
//   bench_painter [rounds [depth]]   depth: truecolor, 256 or 16 (all by default)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/terminal/painter.h"
#include "support/demo_frames.h"
#include "tools/demo/demo_pictures.h"

namespace {

using Clock = std::chrono::steady_clock;

using Frame = support::PaletteFrame;
using support::faded;

std::vector<Frame> fade(const DemoPicture& p) {
    std::vector<Frame> frames;
    for (int level = 63; level >= 0; --level) frames.push_back({"fade", p.pixels, faded(p, level)});
    return frames;
}

std::vector<Frame> scroll(const DemoPicture& from, const DemoPicture& to) {
    std::vector<Frame> frames;
    for (int shift = 3; shift < display::kScreenWidth; shift += 3)
        frames.push_back({"scroll", support::scrolled(from, to, shift), faded(to)});
    return frames;
}

// Median microseconds a frame over the rounds, and the mean bytes written a frame.
std::pair<double, double> measure(display::TermColours depth, const std::vector<Frame>& frames, int rounds) {
    std::vector<double> per_frame;
    double bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        display::Painter painter(depth);
        painter.resize(160, 60);
        std::string out;
        const auto start = Clock::now();
        for (const Frame& f : frames) {
            out.clear();
            painter.paint(f.pixels.data(), f.colours, out);
            bytes += static_cast<double>(out.size());
        }
        per_frame.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                            static_cast<double>(frames.size()));
    }
    std::sort(per_frame.begin(), per_frame.end());
    return {per_frame[per_frame.size() / 2], bytes / rounds / static_cast<double>(frames.size())};
}

const char* name(display::TermColours c) {
    switch (c) {
    case display::TermColours::Truecolor: return "truecolor";
    case display::TermColours::Indexed256: return "256";
    case display::TermColours::Indexed16: return "16";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::vector<DemoPicture> pics = demo_pictures();
    const std::vector<Frame> fades = fade(pics[4]), scrolls = scroll(pics[0], pics[1]);
    std::printf("terminal painter, 160 x 60 cells, median of %d rounds:\n\n", rounds);
    std::printf("| depth | fade, us a frame | scroll, us a frame | fade, KiB a frame | scroll, KiB a frame |\n");
    std::printf("|---|---|---|---|---|\n");
    const std::string only = argc > 2 ? argv[2] : "";
    using display::TermColours;
    for (auto depth : {TermColours::Truecolor, TermColours::Indexed256, TermColours::Indexed16}) {
        if (!only.empty() && only != name(depth)) continue;
        const auto [fade_us, fade_bytes] = measure(depth, fades, rounds);
        const auto [scroll_us, scroll_bytes] = measure(depth, scrolls, rounds);
        std::printf("| %s | %.0f | %.0f | %.1f | %.1f |\n", name(depth), fade_us, scroll_us, fade_bytes / 1024,
                    scroll_bytes / 1024);
    }
    return 0;
}
