// SPDX-License-Identifier: GPL-3.0-or-later
// The show recorded as a video on the demo pictures, decoded again with
// libavformat: the Matroska file against the folder recording of the same
// virtual-clock run, the MP4 within its PSNR, both after SIGTERM mid-show,
// and files that cannot be made or written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "VGA/VGA.h"
#include "display/video/video_recorder.h"
#include <dos.h>
#include "support/process.h"
#include "support/x11.h"
#include "machine/machine.h"
#include "machine/timing.h"
#include "support/scr.h"
#include "support/files.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/recording.h"
#include "support/video_reader.h"

namespace {

using namespace support;
using display::video::kBlock;
using display::video::kTicksPerUnit;
using Rgb = std::vector<std::uint8_t>;

// A recorded frame as RGB, 320 x 200.
struct Shown {
    long long refresh;
    long long us;   // display start
    std::vector<std::uint8_t> rgb;
};

long long parse_us(const std::string& ms) {
    const auto dot = ms.find('.');
    return std::stoll(ms.substr(0, dot)) * 1000 + std::stoll(ms.substr(dot + 1));
}

class Video : public testing::Test {
protected:
    support::TempDir dir;

    void SetUp() override {
        Process demo = Process::exec({SCRTOOL, "demo", dir.path()}, {});
        ASSERT_EQ(exit_code(demo.wait(60s)), 0) << "scrtool demo failed";
    }

    support::Run show(const std::string& record, const std::string& clock = "virtual") {
        return support::run(SLIDESHOW, {}, dir.path(),
                            {"VGA_CLOCK=" + clock, "VGA_DISPLAY=none", "VGA_RECORD=" + record, "DOS_HEAP"});
    }

    // The folder recording of a virtual-clock run.
    std::vector<Shown> folder_recording() {
        const std::string rec = dir / "frames";
        const support::Run run = show(rec);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Shown> shown;
        for (const support::IndexLine& line : support::read_index(rec)) {
            const support::IndexedPng png = support::read_png(rec + "/" + line.file);
            Shown s{line.refresh, parse_us(line.ms), std::vector<std::uint8_t>(64000 * 3)};
            for (int i = 0; i < 64000; ++i)
                for (int c = 0; c < 3; ++c) s.rgb[i * 3 + c] = png.palette[png.pixels[i]][c];
            shown.push_back(std::move(s));
        }
        return shown;
    }
};

// The show's script on the virtual clock: the fade of 63 steps of 10 ms
// starts at the display start where the last transition's frame went in;
// text mode comes back after its last step.
constexpr machine::Ticks kShowEnd = 648 * machine::kTicksPerRefresh + 63 * 10 * machine::kTicksPerMs;

TEST_F(Video, MatroskaHoldsTheFolderRecordingsFramesAndDisplayStarts) {
    const std::vector<Shown> want = folder_recording();
    ASSERT_FALSE(want.empty());
    const support::Run run = show(dir / "show.mkv");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    std::size_t differing = 0, first_differing = 0;
    const support::Video v = support::read_video(dir / "show.mkv", [&](std::size_t f, const Rgb& rgb) {
        if (f < want.size() && rgb == want[f].rgb) return;
        if (differing++ == 0) first_differing = f;
    });
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.container, "matroska,webm");
    EXPECT_EQ(v.codec, "ffv1");
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 200);
    EXPECT_EQ(v.sar_num * 6, v.sar_den * 5);   // 5:6, a 4:3 picture
    EXPECT_EQ(v.matrix, "gbr");                // RGB, stored as it is
    ASSERT_EQ(v.pts.size(), want.size());
    EXPECT_EQ(differing, 0u) << "first at frame " << first_differing;
    // Matroska keeps milliseconds.
    ASSERT_EQ(v.tb_num, 1);
    ASSERT_EQ(v.tb_den, 1000);
    for (std::size_t f = 0; f < want.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ", refresh " + std::to_string(want[f].refresh));
        const machine::Ticks start = machine::display_start(want[f].refresh);
        ASSERT_EQ(v.pts[f], (start * 1000 + machine::kDotClockHz / 2) / machine::kDotClockHz);
    }
    // The last frame (the faded screen) lasts until text mode came back.
    const long long end_ms = (kShowEnd * 1000 + machine::kDotClockHz / 2) / machine::kDotClockHz;
    EXPECT_NEAR(v.duration_s, static_cast<double>(end_ms) / 1000, 0.0005);
}

// The top-level boxes of an MP4 file, in order.
std::vector<std::string> mp4_boxes(const std::string& path) {
    const std::vector<std::uint8_t> d = support::read_file(path);
    std::vector<std::string> boxes;
    for (std::size_t at = 0; at + 8 <= d.size();) {
        std::uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | d[at + i];
        boxes.emplace_back(reinterpret_cast<const char*>(&d[at + 4]), 4);
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

// PSNR of a 1920 x 1200 RGB frame against a 320 x 200 one scaled by 6.
double psnr(const std::vector<std::uint8_t>& shown320, const std::vector<std::uint8_t>& video) {
    constexpr int w = 320 * kBlock, h = 200 * kBlock;
    std::int64_t sum = 0;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* ref = shown320.data() + static_cast<std::size_t>(y / kBlock) * 320 * 3;
        const std::uint8_t* got = video.data() + static_cast<std::size_t>(y) * w * 3;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int d = ref[(x / kBlock) * 3 + c] - got[x * 3 + c];
                sum += d * d;
            }
    }
    const double mse = static_cast<double>(sum) / (static_cast<double>(w) * h * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(Video, Mp4IsTheShowScaledBySixAtTheSameDisplayStarts) {
    const std::vector<Shown> want = folder_recording();
    ASSERT_FALSE(want.empty());
    const support::Run run = show(dir / "show.mp4");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");

    double total = 0, worst = 1e9;
    const support::Video v = support::read_video(dir / "show.mp4", [&](std::size_t f, const Rgb& rgb) {
        if (f >= want.size()) return;
        const double p = psnr(want[f].rgb, rgb);
        total += p;
        worst = std::min(worst, p);
    });
    ASSERT_EQ(v.error, "");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.width, 1920);
    EXPECT_EQ(v.height, 1200);
    EXPECT_EQ(v.sar_num * 6, v.sar_den * 5);
    EXPECT_EQ(v.pixel_format, "yuv420p");
    EXPECT_EQ(v.matrix, "bt709");
    EXPECT_EQ(v.range, "tv");
    // A divisor of the dot clock: display starts are exact.
    ASSERT_EQ(v.tb_num, 1);
    ASSERT_EQ(v.tb_den, machine::kDotClockHz / kTicksPerUnit);
    ASSERT_EQ(v.pts.size(), want.size());
    for (std::size_t f = 0; f < want.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ", refresh " + std::to_string(want[f].refresh));
        ASSERT_EQ(v.pts[f] * kTicksPerUnit, machine::display_start(want[f].refresh));
    }
    const double average = total / static_cast<double>(want.size());
    std::printf("PSNR over %zu frames: average %.2f dB, worst %.2f dB\n", want.size(), average, worst);
    EXPECT_GE(average, 40.0);
    EXPECT_GE(worst, 37.0);
    // The last frame (the faded screen) lasts until text mode came back.
    EXPECT_NEAR(v.duration_s, static_cast<double>(kShowEnd) / machine::kDotClockHz, 0.0005);
    // The index before the pictures, so that it streams.
    const std::vector<std::string> boxes = mp4_boxes(dir / "show.mp4");
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
}

TEST_F(Video, BothPlayAfterSigtermMidShow) {
    const support::Scr first = support::read_scr(dir / "sorvel1.scr");
    for (const char* name : {"show.mkv", "show.mp4"}) {
        SCOPED_TRACE(name);
        Capture out;
        Options o;
        o.cwd = dir.path();
        o.out = out.fd();
        o.env = {"VGA_CLOCK=real", "VGA_DISPLAY=none", "VGA_RECORD=" + dir / name, "DOS_HEAP"};
        Process p = Process::exec({SLIDESHOW}, o);
        // The first transition takes 1.5 s, the show 9.8 s.
        std::this_thread::sleep_for(3s);
        p.signal(SIGTERM);
        EXPECT_EQ(describe_status(p.wait(30s)), "exit 143");

        // Picture 1 in its own colours is among the first frames (on a busy
        // host a display start may fall between its copy and its palette).
        std::vector<std::uint8_t> shown(64000 * 3);
        for (int i = 0; i < 64000; ++i) {
            const support::Rgb c = first.colour(i % 320, i / 320);
            for (int k = 0; k < 3; ++k) shown[i * 3 + k] = c[k];
        }
        double first_psnr = 0;
        const support::Video v = support::read_video(dir / name, [&](std::size_t f, const Rgb& rgb) {
            if (f < 3)
                first_psnr = std::max(first_psnr,
                                      rgb.size() == shown.size() ? (rgb == shown ? 99.0 : 0.0) : psnr(shown, rgb));
        });
        ASSERT_EQ(v.error, "");
        ASSERT_GE(v.pts.size(), 100u);   // the first transition is in
        EXPECT_GT(v.duration_s, 1.5);    // 107 refreshes of 14.3 ms
        for (std::size_t f = 1; f < v.pts.size(); ++f) ASSERT_GT(v.pts[f], v.pts[f - 1]);
        EXPECT_GE(first_psnr, v.width == 320 ? 99.0 : 37.0);   // the lossless file exactly
    }
}

TEST_F(Video, FileThatCannotBeMadeOrWritten) {
    // A file on a full disk: the Matroska header fits the output buffer, so
    // the writes fail once the show has begun; the MP4's header is written at once.
    ASSERT_EQ(symlink("/dev/full", (dir / "full.mkv").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (dir / "full.mp4").c_str()), 0);
    struct Case {
        std::string record;
        int status;
        std::string says;
        bool started;   // the show began (its allocation reports are out)
    } cases[] = {
        {dir / "missing/show.mkv", 73, "slideshow: cannot record into ", false},
        {dir / "missing/show.mp4", 73, "slideshow: cannot record into ", false},
        {dir / "full.mp4", 73, "slideshow: cannot record into ", false},
        {dir / "full.mkv", 74, "slideshow: recording stopped, ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const support::Run run = show(c.record);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.find("\nAlokuji:") == 0, c.started) << run.out;
        EXPECT_NE(run.err.find(c.says + c.record + ": "), std::string::npos) << run.err;
    }
}

[[noreturn]] void run_out_of_memory() { throw std::bad_alloc(); }

// The program's own ways to end, in this process: the video is complete after each.
TEST(VideoExitPaths, FileIsCompleteOnEveryExitPath) {
    struct End {
        const char* name;
        void (*end)();
        int status;
        const char* says;   // on standard error
    } ends[] = {
        {"exit(1)", [] { std::exit(1); }, 1, ""},
        {"exit(2)", [] { std::exit(2); }, 2, ""},
        {"SIGTERM", [] { std::raise(SIGTERM); Cekej_retrace(); }, 143, ""},
        {"SIGINT", [] { std::raise(SIGINT); delay(1); }, 130, ""},
        // An exception that reaches the top (memory, a thread that cannot start).
        {"out of memory", [] { []() noexcept { run_out_of_memory(); }(); }, 1, ": out of memory\n$"},
    };
    const support::TempDir dir;
    for (const char* name : {"v.mkv", "v.mp4"}) {
        for (const End& e : ends) {
            SCOPED_TRACE(std::string(name) + ", " + e.name);
            const std::string file = dir / name;
            support::boot({{"VGA_RECORD", file.c_str()}});
            EXPECT_EXIT(
                {
                    Set_VGA();
                    auto* screen = static_cast<unsigned char*>(MK_FP(0xA000, 0));
                    for (int frame = 0; frame < 3; ++frame) {
                        std::memset(screen, frame + 1, 64000);
                        Cekej_retrace();
                    }
                    Cekej_retrace();
                    e.end();
                },
                testing::ExitedWithCode(e.status), e.says);
            std::vector<std::uint8_t> last;
            const support::Video v =
                support::read_video(file, [&](std::size_t, const Rgb& rgb) { last = rgb; });
            ASSERT_EQ(v.error, "");
            ASSERT_EQ(v.pts.size(), 3u);   // refreshes 0, 1, 2; the fourth showed nothing new
            ASSERT_FALSE(last.empty());
            // Colour 3 of the default palette: (0, 42, 42) of 63.
            EXPECT_NEAR(last[0], 0, 3);
            EXPECT_NEAR(last[1], 170, 3);
            EXPECT_NEAR(last[2], 170, 3);
            // The last frame lasts until the program ended, past its own display start.
            EXPECT_GT(v.duration_s, static_cast<double>(machine::display_start(2)) / machine::kDotClockHz + 0.005);
        }
    }
    machine::reset();
}

}  // namespace
