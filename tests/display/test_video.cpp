// SPDX-License-Identifier: GPL-3.0-or-later
// The show recorded as a video on the demo pictures, decoded again with
// libavformat: the Matroska file against the folder recording of the same
// virtual-clock run, the MP4 within its PSNR, both after signals mid-show;
// places that cannot be recorded into, writes that fail, and the old file
// kept until the new video is complete.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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

// Every place that is not a regular file or a new name in a folder that
// exists is refused before the show, at once: a FIFO is never opened (it would
// wait for a reader), nor is a device behind a link. A name with a colon is a
// name, never an address.
TEST_F(Video, TargetThatIsNotAFileIsRefusedBeforeTheShow) {
    ASSERT_EQ(mkfifo((dir / "fifo.mkv").c_str(), 0666), 0);
    ASSERT_EQ(mkdir((dir / "folder.mp4").c_str(), 0777), 0);
    ASSERT_EQ(symlink("/dev/full", (dir / "full.mkv").c_str()), 0);
    const struct {
        std::string record, reason;
    } cases[] = {
        {dir / "missing/show.mkv", "No such file or directory"},
        {dir / "missing/show.mp4", "No such file or directory"},
        {dir / "fifo.mkv", "not a regular file"},
        {dir / "folder.mp4", "Is a directory"},
        {dir / "full.mkv", "not a regular file"},
        {"tcp://127.0.0.1:9/show.mkv", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        support::RunOptions o = support::in(dir.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + c.record, "DOS_HEAP"});
        o.timeout = 60s;
        const support::Run run = support::run({SLIDESHOW}, o);
        EXPECT_EQ(run.status, 73);
        EXPECT_EQ(run.out, "");   // not even the first allocation report
        EXPECT_EQ(run.err, "slideshow: cannot record into " + c.record + ": " + c.reason + "\n");
    }
    EXPECT_EQ(support::list_dir(dir / "folder.mp4"), std::vector<std::string>{});
}

// The names of the files in `folder` that are work files of a replacement.
std::vector<std::string> work_files(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : support::list_dir(folder))
        if (name.ends_with(".tmp")) found.push_back(name);
    return found;
}

const std::vector<std::uint8_t> kOldVideo = {'o', 'l', 'd', ' ', 'v', 'i', 'd', 'e', 'o'};

// A video replaces the file it names only once complete: a run that ends
// before its first frame leaves the old file, and every hard link to it, as
// they were; a good run renames the new video over the name.
TEST_F(Video, OldFileStaysUntilTheVideoIsComplete) {
    const support::TempDir empty;   // no pictures: the show cannot start
    for (const char* name : {"show.mkv", "show.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = dir / name, link = dir / (std::string("link-") + name);
        support::write_file(file, kOldVideo);
        ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
        const struct {
            const char* what;
            std::string cwd, heap;
        } failures[] = {
            {"a heap too small", dir.path(), "DOS_HEAP=200000"},
            {"no pictures", empty.path(), "DOS_HEAP"},
        };
        for (const auto& f : failures) {
            SCOPED_TRACE(f.what);
            const support::Run run = support::run(SLIDESHOW, {}, f.cwd,
                                                  {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + file, f.heap});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(support::read_file(file), kOldVideo);
            EXPECT_EQ(support::read_file(link), kOldVideo);
            EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
        }
        const support::Run run = show(file);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(support::read_video(file).error, "");
        EXPECT_EQ(support::read_file(link), kOldVideo);   // the name has a new file
        EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
    }
}

// A write that fails while the show plays (past a file-size limit, where the
// kernel would send SIGXFSZ; a full disk) stops the recording with one line:
// the show plays to its end, the status is 74, the old file stays and no work
// file is left.
TEST_F(Video, WriteThatFailsMidwayLeavesTheOldFile) {
    const std::string everything = show("").out;   // no recording
    support::SmallFilesystem disk(1 << 20);
    struct Case {
        std::string file;
        bool limit;   // a file-size limit; else the small disk
        const char* reason;
    };
    std::vector<Case> cases = {{dir / "show.mkv", true, "File too large"}, {dir / "show.mp4", true, "File too large"}};
    if (disk.mounted()) {
        cases.push_back({disk / "show.mkv", false, "No space left on device"});
        cases.push_back({disk / "show.mp4", false, "No space left on device"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        support::write_file(c.file, kOldVideo);
        std::vector<std::string> argv = {SLIDESHOW};
        if (c.limit) argv.insert(argv.begin(), {"prlimit", "--fsize=1000000"});
        const support::Run run = support::run(
            argv, support::in(dir.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + c.file, "DOS_HEAP"}));
        EXPECT_EQ(run.status, 74);
        EXPECT_EQ(run.out, everything);   // the show went on to its end
        EXPECT_EQ(run.err, "slideshow: recording stopped, " + c.file + ": " + c.reason + " (" + c.file +
                               " left as it was)\n");
        EXPECT_EQ(support::read_file(c.file), kOldVideo);
        const std::string folder = c.file.substr(0, c.file.rfind('/'));
        EXPECT_EQ(work_files(folder), std::vector<std::string>{});
    }
}

// A name with a colon is a file in the current folder: never a protocol,
// standard output or a connection.
TEST_F(Video, NamesWithAColonAreFileNames) {
    const std::string everything = show("").out;
    for (const char* name : {"show-2024-01-01T10:00.mkv", "pipe:1.mkv", "file:show.mp4"}) {
        SCOPED_TRACE(name);
        const support::Run run = show(name);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, everything);   // no video among the console text
        const support::Video v = support::read_video(dir / name);
        EXPECT_EQ(v.error, "");
        EXPECT_GT(v.pts.size(), 600u);
    }
}

// An encoder that cannot have its thread (a limit on processes) refuses the
// recording before the show with one line, as any other that cannot start.
TEST_F(Video, EncoderWithoutAThreadIsRefusedBeforeTheShow) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer needs a thread of its own at exit";
#endif
    ::chmod(dir.path().c_str(), 0777);
    const support::ReachableCopy slideshow(SLIDESHOW);
    for (const char* name : {"show.mkv", "show.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = dir / name;
        const int status = support::as_unprivileged([&] {
            const support::Run run = support::run(
                {"prlimit", "--nproc=1", slideshow.path()},
                support::in(dir.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + file, "DOS_HEAP"}));
            const bool one_line = run.err.starts_with("slideshow: cannot record into " + file + ": ") &&
                                  std::count(run.err.begin(), run.err.end(), '\n') == 1;
            return one_line && run.out.empty() ? run.status : 100 + (run.status & 0x1F);
        });
        EXPECT_EQ(status, 73);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
    }
}

// On the virtual clock the show waits for the encoder. The first signal ends
// the video with the frames it has, complete; a second one while it completes
// gives the video up: the name keeps its old file, or none, and the line says so.
TEST_F(Video, FirstSignalCompletesTheVideoASecondAbandonsIt) {
    const struct {
        const char* name;
        bool old_file;
        std::vector<int> signals;   // two of a kind may arrive as one
    } cases[] = {
        {"one.mp4", false, {SIGTERM}},
        {"one.mkv", true, {SIGINT}},
        {"two.mp4", true, {SIGTERM, SIGINT}},
        {"two.mkv", false, {SIGINT, SIGHUP}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir / c.name;
        if (c.old_file) support::write_file(file, kOldVideo);
        Capture out, err;
        Options o;
        o.cwd = dir.path();
        o.out = out.fd();
        o.err = err.fd();
        o.env = {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + file, "DOS_HEAP"};
        Process p = Process::exec({SLIDESHOW}, o);
        // The show has begun: its work file holds a few dozen frames.
        ASSERT_TRUE(support::eventually(
            [&] {
                std::error_code ec;
                for (const std::string& name : work_files(dir.path()))
                    if (std::filesystem::file_size(dir / name, ec) > 300'000 && !ec) return true;
                return false;
            },
            30s));
        for (int sig : c.signals) p.signal(sig);
        // The status is the signal taken last; two pending at once may be taken in either order.
        const int status = exit_code(p.wait(30s));
        EXPECT_TRUE(std::any_of(c.signals.begin(), c.signals.end(), [&](int sig) { return status == 128 + sig; }))
            << status;
        EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
        if (c.signals.size() == 2) {
            EXPECT_EQ(err.text(), "slideshow: recording abandoned, " + file + " left as it was\n");
            if (c.old_file)
                EXPECT_EQ(support::read_file(file), kOldVideo);
            else
                EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_EQ(err.text(), "");
        const support::Video v = support::read_video(file);
        EXPECT_EQ(v.error, "");
        EXPECT_GT(v.pts.size(), 0u);
        EXPECT_LT(v.pts.size(), 686u);   // not the whole show: it ended where the signal came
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
