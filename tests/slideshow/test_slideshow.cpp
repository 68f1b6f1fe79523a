// SPDX-License-Identifier: GPL-3.0-or-later
// The whole slide show, run as a program under the virtual clock and recorded.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "display/frame.h"
#include "machine/timing.h"
#include "support/files.h"
#include "support/image.h"
#include "support/process.h"
#include "support/recording.h"
#include "support/scr.h"
#include "version.h"

namespace {

using machine::display_start;
using machine::kTicksPerMs;
using machine::kTicksPerRefresh;

using Pixels = std::vector<std::uint8_t>;
using Palette = std::vector<std::array<std::uint8_t, 3>>;   // 6-bit

// Fixture pictures: rows 0 and 1 make every column of a picture different,
// the rest tells the pictures apart.
struct Picture {
    Pixels pixels = Pixels(64000);
    Palette palette = Palette(256);
};

Picture fixture(int n) {
    Picture p;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            p.pixels[y * 320 + x] = static_cast<std::uint8_t>(
                y == 0 ? x & 0xFF : y == 1 ? (x >> 8) + 16 * n : (x * 7 + y * 3 + n * 50) & 0xFF);
    for (int i = 0; i < 256; ++i)
        p.palette[i] = {static_cast<std::uint8_t>((i + n * 11) % 64), static_cast<std::uint8_t>((i * 3 + n * 5) % 64),
                        static_cast<std::uint8_t>((n * 13 + i / 4) % 64)};
    return p;
}

void write_scr(const std::string& path, const Picture& p) {
    support::write_file(path, support::scr_bytes(p.palette, p.pixels));
}

const char* const kNames[5] = {"sorvel1.scr", "sorvel2.scr", "sorvel3.scr", "sorvel.scr", "sorvel4.scr"};

class SlideShowTest : public testing::Test {
protected:
    support::TempDir pictures, record;
    std::vector<Picture> pics;

    void SetUp() override {
        for (int n = 0; n < 5; ++n) {
            pics.push_back(fixture(n));
            write_scr(pictures / kNames[n], pics.back());
        }
    }

    // Each run records into an empty folder: a folder holding a recording is refused.
    support::Run show(std::vector<std::string> env = {}) {
        std::filesystem::remove_all(record.path());
        std::filesystem::create_directory(record.path());
        env.insert(env.begin(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + record.path(), "DOS_HEAP"});
        return support::run({SLIDESHOW}, support::in(pictures.path(), env));
    }
};

Pixels frame_of(const Pixels& out, const Pixels& in, int i) {
    Pixels f(64000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) f[y * 320 + x] = x < i ? in[y * 320 + 319 - i + x] : out[y * 320 + x - i];
    return f;
}

Palette faded(Palette p, int steps) {
    for (auto& e : p)
        for (auto& c : e)
            if (c > 1) c = static_cast<std::uint8_t>(std::max(1, c - steps));
    return p;
}

struct Shown {
    long long refresh;
    Pixels pixels;
    Palette palette;
};

// What each refresh must show, from the show's script and the display timing;
// the key comes `hold` ticks after the key wait begins.
std::vector<Shown> expected_refreshes(const std::vector<Picture>& p, long long hold) {
    const Picture &s1 = p[0], &s2 = p[1], &s3 = p[2], &title = p[3], &s4 = p[4];
    struct Transition {
        const Picture *out, *in, *colours;
    } t[6] = {{&s1, &title, &s1}, {&title, &s2, &s2}, {&s2, &title, &s2},
              {&title, &s3, &s3}, {&s3, &title, &s3}, {&title, &s4, &s4}};
    std::vector<Shown> r;
    r.push_back({0, s1.pixels, s1.palette});   // picture 1 copied in before the first wait
    for (int n = 0; n < 6; ++n) {
        for (int j = 0; j < 108; ++j) {
            // Offsets 0, 3, ... 318, then the incoming picture whole. The last
            // frame is first shown after the next palette went in.
            const Palette& colours = (j == 107 && n < 5) ? t[n + 1].colours->palette : t[n].colours->palette;
            const Pixels& pixels = j == 107 ? t[n].in->pixels : frame_of(t[n].out->pixels, t[n].in->pixels, 3 * j);
            r.push_back({108LL * n + j + 1, pixels, colours});
        }
    }
    // The key wait begins at the retrace where the last frame went in; the fade
    // starts when the key comes.
    const long long t0 = 648LL * kTicksPerRefresh + hold, step = 10 * kTicksPerMs, end = t0 + 63 * step;
    const auto colours_at = [&](long long k) {
        return display_start(k) < t0 ? s4.palette : faded(s4.palette, static_cast<int>((display_start(k) - t0) / step + 1));
    };
    r.back().palette = colours_at(648);
    for (long long k = 649; display_start(k) < end; ++k) r.push_back({k, r.back().pixels, colours_at(k)});
    return r;
}

std::string ms_of(long long refresh) {
    const long long us = display::ticks_to_us(display_start(refresh));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", us / 1000, us % 1000);
    return buf;
}

std::string reports() {
    std::string s;
    const unsigned long heap = 557'056, block = 64'016;
    for (int i = 1; i <= 4; ++i)
        s += "\nAlokuji:64000_bajtu\nVolna_pamet:" + std::to_string(heap - i * block) + " bajtu\n";
    for (int i = 0; i < 6; ++i) s += "\nAlokuji:64000_bajtu\nVolna_pamet:" + std::to_string(heap - 5 * block) + " bajtu\n";
    return s;
}

// The recording in `dir` holds exactly the frames of the show of `pics`, its
// key `hold` ticks after the key wait began.
void expect_the_show(const std::string& dir, const std::vector<Picture>& pics, long long hold = 0) {
    std::vector<Shown> want;
    for (Shown& s : expected_refreshes(pics, hold))
        if (want.empty() || s.pixels != want.back().pixels || s.palette != want.back().palette)
            want.push_back(std::move(s));
    const auto index = support::read_index(dir);
    ASSERT_EQ(index.size(), want.size());
    // Fully dark after 62 steps (no component exceeds 63); the last step changes nothing.
    if (hold == 0) {
        EXPECT_EQ(index.back().refresh, 691);
    }
    for (std::size_t f = 0; f < want.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f) + ", refresh " + std::to_string(want[f].refresh));
        ASSERT_EQ(index[f].refresh, want[f].refresh);
        ASSERT_EQ(index[f].ms, ms_of(want[f].refresh));
        const support::IndexedPng png = support::read_png(dir + "/" + index[f].file);
        ASSERT_EQ(png.pixels, want[f].pixels);
        ASSERT_EQ(png.palette.size(), 256u);
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t v = want[f].palette[i][c];
                ASSERT_EQ(png.palette[i][c], (v << 2) | (v >> 4)) << "entry " << i;
            }
    }
}

TEST_F(SlideShowTest, PlaysEveryFrameAtItsRefresh) {
    const support::Run run = show();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reports());
    EXPECT_EQ(run.err, "");
    expect_the_show(record.path(), pics);
}

// VGA_KEY_AFTER: with no key to come, the last picture stays up that long
// before the fade, to the dot-clock tick; a key already there is taken at once.
TEST_F(SlideShowTest, KeyAfterHoldsTheLastPictureThatLong) {
    const struct Case {
        const char* seconds;
        long long hold;
    } cases[] = {{"3", 3 * 25'175'000LL}, {"0.5", 12'587'500}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const support::Run run = show({std::string("VGA_KEY_AFTER=") + c.seconds});
        ASSERT_EQ(run.status, 0) << run.err;
        expect_the_show(record.path(), pics, c.hold);
    }
    std::filesystem::remove_all(record.path());
    std::filesystem::create_directory(record.path());
    support::RunOptions o = support::in(pictures.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "DOS_HEAP",
                                                          "VGA_KEY_AFTER=3", "VGA_RECORD=" + record.path()});
    o.input = "k";
    const support::Run keyed = support::run({SLIDESHOW}, o);
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    expect_the_show(record.path(), pics, 0);
}

// DIR is where DOS names start; the host paths of the settings keep their meaning.
TEST_F(SlideShowTest, PlaysTheFolderGivenFromAnotherFolder) {
    support::TempDir elsewhere;
    std::filesystem::create_directory(elsewhere / "Show");
    for (const char* name : kNames) {   // upper case there: found in any case
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::filesystem::rename(pictures / name, elsewhere / ("Show/" + upper));
    }
    write_scr(elsewhere / "sorvel1.scr", fixture(9));   // not the folder played
    const std::vector<std::string> env = {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=rec", "DOS_HEAP"};
    const support::Run run = support::run(SLIDESHOW, {"Show"}, elsewhere.path(), env);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reports());
    EXPECT_EQ(run.err, "");
    expect_the_show(elsewhere / "rec", pics);
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "Show/rec"));
}

TEST(SlideShowCommandLine, HelpVersionAndUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<const char*> out, err;   // what each must hold; empty: nothing at all
    } cases[] = {
        {{"--help"}, 0, {"usage: slideshow [DIR]", "Alt+Enter", "Ctrl+F5", "VGA_RECORD=FOLDER|FILE.mkv|FILE.mp4", "DOS_HEAP", "143"}, {}},
        {{"somewhere", "-h"}, 0, {"usage: slideshow [DIR]"}, {}},
        {{"--version"}, 0, {"slideshow " VGA_VERSION "\n"}, {}},
        {{"--fast"}, 64, {}, {"slideshow: unknown option --fast"}},
        {{"one", "two"}, 64, {}, {"slideshow: ", "two"}},
        {{"picture.scr"}, 64, {}, {"slideshow: picture.scr is not a folder"}},
    };
    support::TempDir dir;
    support::write_file(dir / "picture.scr", std::vector<std::uint8_t>(64784));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A bad setting does not stand in the way of the command line.
        const support::Run run =
            support::run(SLIDESHOW, c.args, dir.path(), {"VGA_CLOCK=sometimes", "VGA_DISPLAY=none"});
        EXPECT_EQ(run.status, c.status);
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        }
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        }
        for (const char* s : c.out) EXPECT_NE(run.out.find(s), std::string::npos) << s << " in " << run.out;
        for (const char* s : c.err) EXPECT_NE(run.err.find(s), std::string::npos) << s << " in " << run.err;
        if (c.status == 64) {
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
    EXPECT_EQ(support::run(SLIDESHOW, {"--version"}, dir.path(), {}).out, "slideshow " VGA_VERSION "\n");
}

TEST_F(SlideShowTest, AMissingPictureIsExplainedOnStandardError) {
    std::remove((pictures / "sorvel.scr").c_str());
    support::TempDir elsewhere;
    const support::Run run = support::run(SLIDESHOW, {pictures.path()}, elsewhere.path(),
                                          {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD", "DOS_HEAP"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\nNemohu otevrit sorvel.scr.\n"), std::string::npos) << run.out;
    ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    for (const std::string& s : {std::string("slideshow: "), std::string("sorvel.scr in ") + pictures.path() + ";",
                                std::string("sorvel1.scr, sorvel2.scr, sorvel3.scr, sorvel.scr and sorvel4.scr"),
                                std::string("scrtool demo DIR"), std::string("scrtool set DIR")})
        EXPECT_NE(run.err.find(s), std::string::npos) << s << " in " << run.err;

    // A short picture is not a missing one: status 2, and one line names it and
    // says what a picture holds.
    support::write_file(pictures / "sorvel.scr", std::vector<std::uint8_t>(784));
    const support::Run short_run = support::run(SLIDESHOW, {pictures.path()}, elsewhere.path(),
                                                {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD", "DOS_HEAP"});
    EXPECT_EQ(short_run.status, 2);
    EXPECT_EQ(short_run.err, "slideshow: could not read all of sorvel.scr in " + pictures.path() +
                                 " (784 bytes); a picture is 64784 bytes: a 16-byte header, 768 bytes of palette "
                                 "and 64000 of pixels\n");
}

struct Recorded {
    long long refresh;
    support::IndexedPng png;
};

std::vector<Recorded> recording(const std::string& dir) {
    std::vector<Recorded> r;
    for (const support::IndexLine& l : support::read_index(dir))
        r.push_back({l.refresh, support::read_png(dir + "/" + l.file)});
    return r;
}

// Where the real-clock recording departs from the virtual clock's, or "".
std::string first_difference(const std::vector<Recorded>& virt, const std::vector<Recorded>& rt) {
    // The transitions end on the final picture; from then on only the fade changes the frame.
    std::size_t last = 1;
    while (last < virt.size() && virt[last].png.pixels != virt.back().png.pixels) ++last;
    if (virt.size() < 2 || last == virt.size()) return "the virtual recording has no transitions";
    // Real time passes while the pictures load: the first refreshes may show the
    // cleared screen, or picture 1 before its palette. The show proper starts
    // with picture 1 in its own colours, as the virtual clock's frame 0.
    std::size_t o = 0;
    while (o < rt.size() && (rt[o].png.pixels != virt[0].png.pixels || rt[o].png.palette != virt[0].png.palette)) ++o;
    if (o == rt.size()) return "picture 1 is never shown in its own colours";
    if (rt.size() <= o + last) return "only " + std::to_string(rt.size()) + " frames recorded in real time";
    for (std::size_t f = 1; f <= last; ++f) {
        std::string at = "frame " + std::to_string(f);
        at += " (virtual refresh " + std::to_string(virt[f].refresh) + "): ";
        const long long want = virt[f].refresh - virt[1].refresh, got = rt[o + f].refresh - rt[o + 1].refresh;
        if (got != want)
            return at + "on refresh " + std::to_string(got) + " after the first, not " + std::to_string(want);
        if (rt[o + f].png.pixels != virt[f].png.pixels) return at + "other pixels";
        if (f < last && rt[o + f].png.palette != virt[f].png.palette) return at + "other colours";
    }
    return "";
}

// In real time the show is the virtual clock's: every transition frame on the
// refresh the virtual clock gives it, counted from the first transition frame,
// in its own colours. The fade samples its 10 ms steps by the host's clock.
// A host that keeps the process off the CPU for a whole refresh makes a frame
// late whatever the program does: the best of three runs counts.
TEST_F(SlideShowTest, RealClockShowsTheVirtualClocksFrames) {
    ASSERT_EQ(show().status, 0);
    const auto virt = recording(record.path());
    std::string failures;
    for (int attempt = 0; attempt < 3; ++attempt) {
        support::TempDir real_record;
        const support::Run real = support::run(SLIDESHOW, 
            {}, pictures.path(),
            {"VGA_CLOCK=real", "VGA_DISPLAY=none", "VGA_RECORD=" + real_record.path(), "DOS_HEAP"});
        ASSERT_EQ(real.status, 0) << real.err;
        const std::string difference = first_difference(virt, recording(real_record.path()));
        if (difference.empty()) return;
        failures += "\n  run " + std::to_string(attempt + 1) + ": " + difference;
    }
    ADD_FAILURE() << "the real clock's frames differ in every run:" << failures;
}

TEST_F(SlideShowTest, MissingSecondPictureEndsBeforeAnythingIsShown) {
    std::remove((pictures / "sorvel2.scr").c_str());
    const support::Run run = show();
    EXPECT_EQ(run.status, 1);
    const std::string tail = "\nNemohu otevrit sorvel2.scr.\n";
    ASSERT_GE(run.out.size(), tail.size());
    EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    EXPECT_TRUE(support::read_index(record.path()).empty());   // picture 1 was never presented
}

TEST_F(SlideShowTest, ShortPictureEndsWithStatus2AndNoMessageOfItsOwn) {
    auto bytes = support::read_file(pictures / "sorvel3.scr");
    ASSERT_FALSE(bytes.empty());
    bytes.pop_back();
    support::write_file(pictures / "sorvel3.scr", bytes);
    const support::Run run = show();
    EXPECT_EQ(run.status, 2);
    std::string four;
    for (int i = 1; i <= 4; ++i)
        four += "\nAlokuji:64000_bajtu\nVolna_pamet:" + std::to_string(557'056 - i * 64'016) + " bajtu\n";
    EXPECT_EQ(run.out, four);
    EXPECT_NE(run.err.find("sorvel3.scr in "), std::string::npos) << run.err;
}

TEST_F(SlideShowTest, TooSmallAHeap) {
    struct Case {
        const char* heap;
        int reports;
    } cases[] = {{"DOS_HEAP=200000", 3}, {"DOS_HEAP=300000", 4}};   // a picture slot / the work buffer fails
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heap);
        const support::Run run = show({c.heap});
        EXPECT_EQ(run.status, 1);
        std::size_t count = 0;
        for (std::size_t at = 0; (at = run.out.find("\nAlokuji:", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, static_cast<std::size_t>(c.reports));
        const std::string tail = "\nNemohu_alokovat_pamet.\n";
        ASSERT_GE(run.out.size(), tail.size());
        EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
    }
}

// A place that cannot take a recording, or holds one already, stops the
// program before anything is shown, and leaves what is there as it was.
TEST_F(SlideShowTest, RecordingThatCannotBeMadeIsRefusedBeforeTheShow) {
    support::TempDir places;
    support::write_file(places / "file", {'x'});
    std::filesystem::create_directory(places / "old");
    support::write_file(places / "old/frames.tsv", {'o', 'l', 'd'});
    std::filesystem::create_directory(places / "frames");
    support::write_file(places / "frames/frame00003.png", {'p'});
    const struct {
        const char* place;
        const char* reason;
    } cases[] = {
        {"missing/rec", "No such file or directory"},
        {"file", "not a directory"},
        {"old", "it already holds a recording (frames.tsv); choose an empty folder or remove it"},
        {"frames", "it already holds a recording (frame00003.png); choose an empty folder or remove it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        const std::string place = places / c.place;
        const support::Run run = support::run(
            {SLIDESHOW},
            support::in(pictures.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + place}));
        EXPECT_EQ(run.status, 73);
        EXPECT_EQ(run.out, "");   // not even the first allocation report
        EXPECT_EQ(run.err, "slideshow: cannot record into " + place + ": " + c.reason + "\n");
    }
    EXPECT_EQ(support::list_dir(places.path()), (std::vector<std::string>{"file", "frames", "old"}));
    EXPECT_EQ(support::read_file(places / "old/frames.tsv"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(support::list_dir(places / "frames"), std::vector<std::string>{"frame00003.png"});

    // A folder this user may not write: checked as `nobody` when running as root.
    ::chmod(places.path().c_str(), 0755);
    std::filesystem::create_directory(places / "locked");
    ::chmod((places / "locked").c_str(), 0555);
    const support::ReachableCopy slideshow(SLIDESHOW);
    for (const char* place : {"locked", "locked/rec"}) {
        SCOPED_TRACE(place);
        const std::string path = places / place;
        const int status = support::as_unprivileged([&] {
            const support::Run run = support::run(
                {slideshow.path()}, support::in("/", {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + path}));
            return run.err == "slideshow: cannot record into " + path + ": Permission denied\n" ? run.status : 1;
        });
        EXPECT_EQ(status, 73);
    }
    EXPECT_TRUE(support::list_dir(places / "locked").empty());
}

// A disk that fills up on the way, or a file-size limit (where the kernel
// would send SIGXFSZ): the recording stops with one line, the index lists
// exactly the frames complete on disk, the show plays to its end, no work
// file is left, and the status says the recording failed.
TEST_F(SlideShowTest, RecordingThatFailsMidwayEndsWithStatus74) {
    support::SmallFilesystem disk(512 << 10);   // a few frames of 65 KB
    const support::TempDir roomy;
    struct Case {
        std::string rec;
        std::vector<std::string> prefix;   // before the program
        const char* reason;
        bool some_frames;   // written before the failure
    };
    // A frame takes about 65 KB: none fits the limit.
    std::vector<Case> cases = {{roomy / "rec", {"prlimit", "--fsize=30000"}, "File too large", false}};
    if (disk.mounted()) cases.push_back({disk / "rec", {}, "No space left on device", true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rec);
        std::vector<std::string> argv = c.prefix;
        argv.push_back(SLIDESHOW);
        const support::Run run = support::run(
            argv, support::in(pictures.path(), {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD=" + c.rec, "DOS_HEAP"}));
        EXPECT_EQ(run.status, 74);
        EXPECT_EQ(run.out, reports());   // the show went on to its end
        EXPECT_TRUE(run.err.starts_with("slideshow: recording stopped, " + c.rec + "/")) << run.err;
        EXPECT_TRUE(run.err.ends_with(std::string(": ") + c.reason + "\n")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

        const auto index = support::read_index(c.rec);
        EXPECT_EQ(!index.empty(), c.some_frames);
        std::vector<std::string> listed{"frames.tsv"};
        for (std::size_t f = 0; f < index.size(); ++f) {
            SCOPED_TRACE(index[f].file);
            EXPECT_EQ(index[f].frame, static_cast<long>(f));
            const support::IndexedPng png = support::read_png(c.rec + "/" + index[f].file);
            EXPECT_EQ(png.pixels.size(), 64000u);
            listed.push_back(index[f].file);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(support::list_dir(c.rec), listed);   // no partial frame, no work file
        const auto bytes = support::read_file(c.rec + "/frames.tsv");
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.back(), '\n');   // whole lines only
    }
}

}  // namespace
