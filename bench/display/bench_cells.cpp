// SPDX-License-Identifier: GPL-3.0-or-later
// How close the terminal's cells come to the picture: the show plays in tmux
// (160 x 60, a server on a socket of its own) on the virtual clock, recorded;
// at the key wait the pane is read back with its colours (capture-pane -e),
// each half of a cell against the box mean of the last recorded frame under
// it, as PSNR; for 256 and 16 colours also after a 3 x 3 blur of both, where
// a dither's dots merge. The demo show, and a show of five photograph-like
// pictures (make_photo, cropped by scrtool set --fill). Goals: truecolor
// 45 dB, 256 colours 29 dB and 16 colours 20 dB blurred.
//   bench_cells [slideshow]   (the one built by default)
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "display/geometry.h"
#include "support/files.h"
#include "support/process.h"
#include "support/scr.h"
#include "support/screen_model.h"

namespace {

using namespace std::chrono_literals;
constexpr int kCols = 160, kRows = 60;
using Halves = std::vector<std::array<double, 3>>;   // kCols x 2 kRows

std::size_t half_at(int x, int y) { return static_cast<std::size_t>(y * kCols + x); }

double psnr(const Halves& a, const Halves& b) {
    double se = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c) se += std::pow(a[i][c] - b[i][c], 2);
    return 10 * std::log10(255.0 * 255.0 / (se / static_cast<double>(a.size() * 3)));
}

Halves blurred(const Halves& h) {
    Halves out(h.size());
    for (int y = 0; y < 2 * kRows; ++y)
        for (int x = 0; x < kCols; ++x) {
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy < 0 || yy >= 2 * kRows || xx < 0 || xx >= kCols) continue;
                    for (int c = 0; c < 3; ++c) out[half_at(x, y)][c] += h[half_at(xx, yy)][c];
                    ++n;
                }
            for (double& v : out[half_at(x, y)]) v /= n;
        }
    return out;
}

// The box means of a 320 x 200 frame under the halves of the 160 x 60 cells.
Halves box_means(const support::Image& frame) {
    Halves h(static_cast<std::size_t>(kCols * 2 * kRows));
    for (int y = 0; y < 2 * kRows; ++y)
        for (int x = 0; x < kCols; ++x) {
            const double y0 = 200.0 * y / (2 * kRows), y1 = 200.0 * (y + 1) / (2 * kRows);
            auto& m = h[half_at(x, y)];
            for (int r = static_cast<int>(y0); r < std::ceil(y1); ++r)
                for (int c = 2 * x; c < 2 * x + 2; ++c) {
                    const double a = std::min<double>(r + 1, y1) - std::max<double>(r, y0);
                    for (int k = 0; k < 3; ++k) m[k] += a * frame.at(c, r)[k] / (2 * (y1 - y0));
                }
        }
    return h;
}

std::string tmux(const std::string& socket, const std::string& args) {
    return support::command("tmux -S " + support::shell_quote(socket) + " " + args).out;
}

// The show in `dir` at a colour depth: the halves read back and the last frame's box means.
bool read_back(const std::string& slideshow, const std::string& dir, const char* colours, Halves& shown, Halves& want) {
    support::TempDir work;
    const std::string sock = work / "tmux", rec = work / "rec";
    const std::string show = "cd " + support::shell_quote(dir) +
                             " && env VGA_DISPLAY=terminal VGA_CLOCK=virtual VGA_TERM_COLORS=" + colours +
                             " VGA_RECORD=" + support::shell_quote(rec) + " " + support::shell_quote(slideshow);
    std::ofstream(work / "tmux.conf") << "set -g status off\n";   // all 60 rows the pane's
    tmux(sock, "-f " + support::shell_quote(work / "tmux.conf") + " new-session -d -x " + std::to_string(kCols) +
                   " -y " + std::to_string(kRows) + " " + support::shell_quote(show));
    const int server = std::atoi(tmux(sock, "display-message -p '#{pid}'").c_str());
    // At the key wait the recording stands still; then the terminal has drawn the last frame.
    std::size_t frames = 0, still = 0;
    for (int i = 0; i < 300 && still < 10; ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream in(rec + "/frames.tsv");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        still = n == frames && n > 1 ? still + 1 : 0;
        frames = n;
    }
    const std::string pane = tmux(sock, "capture-pane -e -p -N");
    std::string last;
    std::ifstream index(rec + "/frames.tsv");
    for (std::string line; std::getline(index, line);) last = line.substr(line.rfind('\t') + 1);
    if (server > 0) kill(server, SIGTERM);   // the show ends with the terminal (SIGHUP)
    for (int i = 0; i < 100 && server > 0 && kill(server, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    if (still < 10 || last.empty()) return false;
    support::ScreenModel m(kCols, kRows);
    std::size_t at = 0;
    for (int y = 0; y < kRows && at <= pane.size(); ++y) {
        const std::size_t end = std::min(pane.find('\n', at), pane.size());
        m.feed("\x1b[" + std::to_string(y + 1) + ";1H" + pane.substr(at, end - at));
        at = end + 1;
    }
    shown.assign(static_cast<std::size_t>(kCols * 2 * kRows), {});
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kCols; ++x)
            for (int half = 0; half < 2; ++half) {
                const std::uint32_t c = (half ? m.bottom(x, y) : m.top(x, y)).to_rgb(false);
                shown[half_at(x, 2 * y + half)] = {double(c >> 16), double(c >> 8 & 0xFF), double(c & 0xFF)};
            }
    want = box_means(support::load_rgb(rec + "/" + last));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string slideshow = argc > 1 ? argv[1] : SLIDESHOW;
    support::TempDir dir;
    const std::string demo = dir / "demo", photos = dir / "photos";
    std::vector<std::string> set = {SCRTOOL, "set", photos};
    support::command("mkdir -p " + support::shell_quote(photos));
    const int sizes[5][2] = {{1600, 1200}, {1200, 1600}, {2000, 1000}, {1000, 1000}, {2400, 1200}};
    for (int i = 0; i < 5; ++i) {
        const std::string jpg = dir / ("photo" + std::to_string(i) + ".jpg");
        support::run({MAKE_PHOTO, jpg, std::to_string(sizes[i][0]), std::to_string(sizes[i][1])});
        set.push_back(jpg);
    }
    set.push_back("--fill");
    if (support::run({SCRTOOL, "demo", demo}).status != 0 || support::run(set).status != 0) {
        std::fprintf(stderr, "bench_cells: the pictures could not be made\n");
        return 1;
    }
    std::printf("terminal cells read back from tmux at %d x %d against the box means of the last frame, PSNR:\n\n",
                kCols, kRows);
    std::printf("| show | depth | dB | dB, 3 x 3 blur | goal |\n|---|---|---|---|---|\n");
    for (const auto& [name, path] : {std::pair{"demo", demo}, std::pair{"photographs", photos}})
        for (const auto& [depth, goal] :
             {std::pair{"truecolor", "45"}, std::pair{"256", "29 blurred"}, std::pair{"16", "20 blurred"}}) {
            Halves shown, want;
            if (!read_back(slideshow, path, depth, shown, want)) {
                std::fprintf(stderr, "bench_cells: the %s show in %s colours did not come to its key wait\n", name,
                             depth);
                return 1;
            }
            std::printf("| %s | %s | %.1f | %.1f | %s |\n", name, depth, psnr(shown, want),
                        psnr(blurred(shown), blurred(want)), goal);
            std::fflush(stdout);
        }
    return 0;
}
