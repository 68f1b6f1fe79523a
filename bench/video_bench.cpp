// SPDX-License-Identifier: GPL-3.0-or-later
// The whole slide show on the demo pictures, recorded as a video.
//  1. Virtual clock, .mkv and .mp4: host time per show (wall and CPU, the
//     encoder's threads included), the largest resident memory, the file's
//     size; for the .mp4 its PSNR against the folder recording scaled 6 x 6.
//  2. Real clock, .mkv and .mp4: host CPU against wall time, the length, and
//     whether every transition frame was stored at the refresh the virtual
//     clock gives it (none late), from the files' time stamps.
//  3. SIGTERM mid-show: the time until the video is complete and the program ends.
// video_bench [RUNS [SLIDESHOW]]: another build's slideshow, to compare.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench.h"
#include "machine/timing.h"
#include "support/image.h"
#include "support/recording.h"
#include "support/scr.h"
#include "support/video_reader.h"

namespace {

struct Result {
    double wall = 0, cpu = 0, rss_mb = 0;
    double after_signal = 0;   // from SIGTERM to the end
    int status = -1;
};

// The show, sent SIGTERM `signal_after` seconds after its start when that is given.
Result run_show(const char* slideshow, const std::string& dir, const std::vector<std::string>& env,
                double signal_after = 0) {
    std::fflush(nullptr);
    const double t0 = bench::seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        if (chdir(dir.c_str()) != 0) _exit(126);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        execl(slideshow, slideshow, static_cast<char*>(nullptr));
        _exit(127);
    }
    double signalled = 0;
    if (signal_after > 0) {
        usleep(static_cast<useconds_t>(signal_after * 1e6));
        kill(pid, SIGTERM);
        signalled = bench::seconds();
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Result r;
    r.wall = bench::seconds() - t0;
    r.after_signal = signalled > 0 ? bench::seconds() - signalled : 0;
    r.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.rss_mb = static_cast<double>(ru.ru_maxrss) / 1024;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// PSNR of each 1920 x 1200 frame against the folder's 320 x 200 frame scaled by 6.
void report_psnr(const std::string& video, const std::string& folder) {
    std::vector<std::vector<std::uint8_t>> want;
    for (const support::IndexLine& line : support::read_index(folder))
        want.push_back(support::read_png(folder + "/" + line.file).rgb().data);
    double total = 0, worst = 1e9;
    std::vector<std::uint8_t> scaled(1920 * 1200 * 3);
    const support::Video v = support::read_video(video, [&](std::size_t f, const std::vector<std::uint8_t>& got) {
        if (f >= want.size() || got.size() != scaled.size()) return;
        for (std::size_t i = 0; i < scaled.size(); ++i)   // row i / 5760, column i % 5760 / 3
            scaled[i] = want[f][(i / 5760 / 6 * 320 + i % 5760 / 18) * 3 + i % 3];
        const double p = std::min(support::psnr(scaled, got), 99.0);   // 99 dB for a frame as shown
        total += p;
        worst = std::min(worst, p);
    });
    std::printf("virtual clock, .mp4: PSNR against the shown frames scaled 6 x 6: average %.2f dB, worst %.2f dB "
                "over %zu frames (%zu shown)%s\n",
                total / static_cast<double>(std::max<std::size_t>(v.pts.size(), 1)), worst, v.pts.size(), want.size(),
                v.error.empty() ? "" : ", unreadable");
}

// The refresh of each frame of a video, from its time stamps, in order.
std::vector<long long> refreshes(const std::string& path) {
    const support::Video v = support::read_video(path);
    std::vector<long long> r;
    for (const std::int64_t pts : v.pts)
        r.push_back(pts * v.tb_num * machine::kDotClockHz / std::max(v.tb_den, 1) / machine::kTicksPerRefresh);
    std::sort(r.begin(), r.end());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* slideshow = argc > 2 ? argv[2] : SLIDESHOW;
    const std::string dir = (std::filesystem::temp_directory_path() / "video_bench").string();
    std::filesystem::remove_all(dir);
    setenv("VGA_DISPLAY", "none", 1);
    if (support::scrtool({"demo", dir}).status != 0) return 1;

    // 1. Virtual clock.
    if (run_show(slideshow, dir, {"VGA_CLOCK=virtual", "VGA_RECORD=frames"}).status != 0) return 1;
    for (const char* name : {"show.mkv", "show.mp4"}) {
        std::vector<double> wall, cpu, rss;
        for (int i = 0; i < runs; ++i) {
            const Result r = run_show(slideshow, dir, {"VGA_CLOCK=virtual", std::string("VGA_RECORD=") + name});
            if (r.status != 0) {
                std::fprintf(stderr, "show failed with status %d\n", r.status);
                return 1;
            }
            wall.push_back(r.wall);
            cpu.push_back(r.cpu);
            rss.push_back(r.rss_mb);
        }
        std::printf("virtual clock, %s: %.2f s wall, %.2f s CPU per show, %.0f MB resident at most (medians of %d); "
                    "%.2f MB\n",
                    name, bench::median(wall), bench::median(cpu), bench::median(rss), runs,
                    static_cast<double>(std::filesystem::file_size(dir + "/" + name)) / 1e6);
    }
    report_psnr(dir + "/show.mp4", dir + "/frames");

    // 2. Real clock: each frame's refresh against the virtual clock's. The
    // lossless file, cheap to encode, shows what the host alone makes late.
    const std::vector<long long> want = refreshes(dir + "/show.mp4");
    for (const char* name : {"real.mkv", "real.mp4"}) {
        const Result r = run_show(slideshow, dir, {"VGA_CLOCK=real", std::string("VGA_RECORD=") + name});
        const std::vector<long long> got = refreshes(dir + "/" + name);
        if (r.status != 0 || got.size() < want.size()) {
            std::fprintf(stderr, "status %d, %zu frames stored of %zu\n", r.status, got.size(), want.size());
            return 1;
        }
        // The transition frames are the 642 that follow the first, each as many refreshes after the
        // one before as on the virtual clock; the fade samples the host's clock.
        int on_time = 0, late = 0;
        for (std::size_t i = 2; i < 643 && i < want.size(); ++i)
            (got[i] - got[i - 1] <= want[i] - want[i - 1] ? on_time : late)++;
        const double ideal = (642 * machine::kTicksPerRefresh) / static_cast<double>(machine::kDotClockHz) + 0.630;
        std::printf("real clock, %s: transition frames on the virtual clock's refresh %d, later %d; show %.3f s "
                    "against ideal %.3f s; host CPU %.2f s = %.0f %% of a core against wall time; %.0f MB resident "
                    "at most\n",
                    name, on_time, late, r.wall, ideal, r.cpu, 100.0 * r.cpu / r.wall, r.rss_mb);
    }

    // 3. SIGTERM mid-show (virtual clock: 1 s in, real: 5 s): how long the video takes to complete.
    for (const char* clock : {"virtual", "real"}) {
        const bool real = clock[0] == 'r';
        const Result s = run_show(slideshow, dir, {std::string("VGA_CLOCK=") + clock, "VGA_RECORD=cut.mp4"},
                                  real ? 5.0 : 1.0);
        std::printf("SIGTERM %s into the %s-clock .mp4: ended %.3f s later with status %d, %zu frames stored\n",
                    real ? "5 s" : "1 s", clock, s.after_signal, s.status,
                    support::read_video(dir + "/cut.mp4").pts.size());
    }
    return 0;
}
