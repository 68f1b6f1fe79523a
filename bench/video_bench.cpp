// SPDX-License-Identifier: GPL-3.0-or-later
// The whole slide show on the demo pictures, recorded as a video.
//  1. Virtual clock, .mkv and .mp4: host time per show (wall and CPU, the
//     encoder's threads included).
//  2. Real clock, .mp4: host CPU against wall time, the show's length, and
//     whether every transition frame was stored at the refresh after the one
//     before (none late), from the file's time stamps.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The display starts of a video's frames, in dot-clock ticks, in order.
std::vector<long long> frame_starts(const std::string& path) {
    std::vector<long long> starts;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return starts;
    if (avformat_find_stream_info(f, nullptr) >= 0) {
        const AVRational tb = f->streams[0]->time_base;
        AVPacket* p = av_packet_alloc();
        while (p && av_read_frame(f, p) >= 0) {
            starts.push_back(av_rescale_q(p->pts, tb, AVRational{1, static_cast<int>(machine::kDotClockHz)}));
            av_packet_unref(p);
        }
        av_packet_free(&p);
    }
    avformat_close_input(&f);
    std::sort(starts.begin(), starts.end());
    return starts;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string dir = (std::filesystem::temp_directory_path() / "video_bench").string();
    std::filesystem::create_directories(dir);
    setenv("VGA_DISPLAY", "none", 1);
    for (const DemoPicture& p : demo_pictures())
        Ulozit_do_scr(p.pixels.data(), p.palette.data(), (dir + "/" + p.file).c_str());
    machine::shutdown();
    av_log_set_level(AV_LOG_ERROR);

    // 1. Virtual clock.
    for (const char* name : {"show.mkv", "show.mp4"}) {
        std::vector<double> wall, cpu;
        for (int i = 0; i < runs; ++i) {
            const Result r = run_show(dir, {"VGA_CLOCK=virtual", std::string("VGA_RECORD=") + name});
            if (r.status != 0) {
                std::fprintf(stderr, "show failed with status %d\n", r.status);
                return 1;
            }
            wall.push_back(r.wall);
            cpu.push_back(r.cpu);
        }
        std::printf("virtual clock, %s: %.2f s wall, %.2f s CPU per show (medians of %d); %.1f MB\n", name,
                    median(wall), median(cpu), runs,
                    static_cast<double>(std::filesystem::file_size(dir + "/" + name)) / 1e6);
    }

    // 2. Real clock, .mp4.
    const Result r = run_show(dir, {"VGA_CLOCK=real", "VGA_RECORD=real.mp4"});
    const std::vector<long long> starts = frame_starts(dir + "/real.mp4");
    // The transition frames are the 642 that follow the first; the fade follows.
    if (r.status != 0 || starts.size() < 643) {
        std::fprintf(stderr, "status %d, %zu frames stored\n", r.status, starts.size());
        return 1;
    }
    int on_next = 0, late = 0;
    long long worst = 0;
    for (std::size_t i = 1; i + 1 < 643; ++i) {
        const long long gap = (starts[i + 1] - starts[i]) / machine::kTicksPerRefresh;
        if (gap == 1)
            ++on_next;
        else
            ++late;
        worst = std::max(worst, gap);
    }
    const double ideal = (642 * machine::kTicksPerRefresh) / static_cast<double>(machine::kDotClockHz) + 0.630;
    std::printf("real clock, .mp4: transition frames on the next refresh %d, later %d (largest gap %lld refreshes)\n",
                on_next, late, worst);
    std::printf("real clock, .mp4: show %.3f s against ideal %.3f s; host CPU %.2f s = %.0f %% of a core "
                "against wall time\n",
                r.wall, ideal, r.cpu, 100.0 * r.cpu / r.wall);
    return 0;
}
