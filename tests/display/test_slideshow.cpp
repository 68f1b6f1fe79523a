// SPDX-License-Identifier: GPL-3.0-or-later
// The slide show itself on the demo pictures, recorded on the virtual clock:
// in a window chosen automatically (screenshots against the recorded frames,
// the key that ends it after the fade, Alt+Enter and Ctrl+F5 into the pictures
// folder), and in the terminal it falls back to when no window opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "display/geometry.h"
#include "display/terminal/key_decoder.h"
#include "display/terminal/terminal.h"
#include "support/scr.h"
#include "support/files.h"
#include "support/image.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/recording.h"
#include "support/screen_model.h"
#include "support/x11.h"

namespace {

using namespace support;

// The frames recorded so far (the index may be in the middle of a line).
std::vector<std::string> recorded_files(const std::string& dir) {
    std::string unfinished;
    std::vector<std::string> files;
    for (const IndexLine& l : read_index(dir, &unfinished)) files.push_back(l.file);
    return files;
}

// The folder, the captures and the process belong to one test. A test runs in a fixed order: SetUp
// has the demo pictures written, start() launches the show in that folder, wait_for_getch() lets
// it come to rest, and a key then lets it finish. Calling wait_for_getch() before start() would
// dereference a null process_.
class Slideshow : public testing::Test {
protected:
    void SetUp() override {
        Process demo = Process::exec({SCRTOOL, "demo", dir_.path()}, {});
        ASSERT_EQ(exit_code(demo.wait(60s)), 0) << "scrtool demo failed";
    }

    // With both descriptors left at -1 the show's output goes to out_. The terminal test passes
    // the same pty slave as output, input and controlling terminal. Errors go to err_ either way,
    // so messages can be read apart from the drawn picture.
    void start(std::vector<std::string> env, int out = -1, int ctty = -1) {
        Options o;
        o.cwd = dir_.path();
        o.out = out >= 0 ? out : out_.fd();
        o.in = ctty;
        o.controlling_tty = ctty;
        o.err = err_.fd();
        o.env = {"VGA_DISPLAY", "VGA_CLOCK=virtual", "VGA_RECORD=" + rec(), "WAYLAND_DISPLAY", "VGA_SCALE",
                 "VGA_RENDER", "VGA_FULLSCREEN", "VGA_VSYNC", "VGA_TERM_COLORS"};
        // The caller's entries come after the list above, so VGA_RENDER is there first as a bare
        // name and then with the test's value. env is taken by value, which is why its strings can
        // be moved out.
        for (std::string& e : env) o.env.push_back(std::move(e));
        process_ = std::make_unique<Process>(Process::exec({SLIDESHOW}, o));
    }

    // Inside the show's own folder, so it counts as one entry when a test counts what that folder
    // holds.
    std::string rec() const { return dir_ / "rec"; }

    // On the virtual clock the show stops only in getch, with the last
    // transition's final frame on screen: the recording stands still.
    std::vector<std::string> wait_for_getch() {
        std::vector<std::string> files;
        std::size_t count = 0;
        // The time of the last change seen, not of the start. If the 40th file is seen at 3.0 s
        // and there are still 40 at 4.6 s, 1.6 s have passed, more than the 1.5 s asked for, and
        // the wait ends.
        auto still_since = std::chrono::steady_clock::now();
        eventually(
            [&] {
                files = recorded_files(rec());
                // An empty list restarts the clock too; otherwise a show slow to record its first
                // frame would pass for one waiting for a key.
                if (files.size() != count || files.empty()) {
                    count = files.size();
                    still_since = std::chrono::steady_clock::now();
                    return false;
                }
                return std::chrono::steady_clock::now() - still_since > 1500ms;
            },
            120s);
        // A show that has exited also stops recording, so stillness alone does not prove the key
        // wait. A wait of 0 ms only asks whether the process has ended.
        EXPECT_FALSE(process_->wait(0ms).has_value()) << "the show ended early\n" << err_.text();
        return files;
    }

    // An SCR picture of the show's folder as the DAC shows it.
    Image picture(const std::string& name) const { return support::shown_image(support::read_scr(dir_ / name)); }

    // An unreadable frame is recorded as a failure and given back as nullopt. ASSERT macros return
    // without a value and cannot be used in a function that returns one, so callers assert on the
    // result before they use it.
    std::optional<Image> frame(const std::string& file) {
        std::string error;
        const IndexedPng png = read_png(rec() + "/" + file, &error);
        EXPECT_TRUE(png.ok()) << error;
        if (!png.ok()) return std::nullopt;
        return png.rgb();
    }

    // Members are destroyed in reverse order: process_ goes first, then the captures it writes to,
    // then the folder it runs in.
    TempDir dir_;
    Capture out_, err_;
    std::unique_ptr<Process> process_;
};

// ---------------------------------------------------------------------------

class SlideshowWindow : public Slideshow, public testing::WithParamInterface<const char*> {
protected:
    // One X server serves the whole suite, both tests in both ways of rendering; each test starts
    // a show of its own on it.
    static void SetUpTestSuite() { x_ = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { x_.reset(); }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test's body, so no test runs without a
        // server or without the pictures.
        ASSERT_TRUE(x_->ok()) << x_->error();
        Slideshow::SetUp();
    }
    void start_show() {
        // HOME is an empty folder of the test's own, so a user-dirs.dirs is found there only if
        // the test wrote one.
        start({"DISPLAY=" + x_->display(), std::string("VGA_RENDER=") + GetParam(), "HOME=" + home_.path(),
               "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"});
    }
    // Starts the show and waits for its key wait: the last recorded frame and
    // the show's window. Check with ASSERT_NO_FATAL_FAILURE.
    void show_until_key_wait() {
        start_show();
        const auto files = wait_for_getch();
        // Must come before back(), which is undefined on an empty vector.
        ASSERT_FALSE(files.empty());
        recorded_ = files.size();
        last_ = frame(files.back());
        ASSERT_TRUE(last_);
        const auto w = find_window(x_->display(), process_->pid(), 20s);
        ASSERT_TRUE(w) << err_.text();
        window_ = *w;
    }
    std::size_t recorded_ = 0;   // frames recorded up to the key wait
    std::optional<Image> last_;
    unsigned long window_ = 0;
    TempDir home_;
    static std::unique_ptr<Xvfb> x_;
};
std::unique_ptr<Xvfb> SlideshowWindow::x_;

TEST_P(SlideshowWindow, ShowsTheFinalFrameAt4To3AndAKeyEndsItAfterTheFade) {
    ASSERT_NO_FATAL_FAILURE(show_until_key_wait());
    const auto& last = last_;
    // The last transition ends on picture 4 whole, in its own colours.
    EXPECT_TRUE(last->data == picture("sorvel4.scr").data) << "the final frame is not picture 4";
    const std::optional<unsigned long> w = window_;
    const auto g = window_geometry(x_->display(), *w);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1280);
    EXPECT_EQ(g->height, 960);
    // Centred on the 1280 x 1024 screen: (1280 - 1280) / 2 = 0 across and (1024 - 960) / 2 = 32
    // down.
    EXPECT_EQ(g->x, 0) << "not centred";
    EXPECT_EQ(g->y, 32) << "not centred";
    std::string error;
    Comparison c;
    EXPECT_TRUE(eventually(
        [&] {
            // The window may still lag behind the recording, so this is tried until it matches. A
            // shot of another size is turned down before the comparison, whose rectangle assumes
            // 1280 x 960. error and c live outside the lambda so that the message can tell of the
            // last try.
            const auto shot = screenshot(x_->display(), *w, &error);
            if (!shot || shot->width != 1280 || shot->height != 960) return false;
            c = compare_scaled(*shot, {0, 0, 1280, 960}, *last, 2);
            return c.mismatches == 0;
        },
        10s))
        << error << " " << c.mismatches << " of " << c.pixels << " pixels off, first " << c.first;

    ASSERT_TRUE(send_keys(x_->display(), *w, {"space"}));
    const auto st = process_->wait(60s);
    EXPECT_EQ(exit_code(st), 0) << describe_status(st) << "\n" << err_.text();
    const auto after = recorded_files(rec());
    EXPECT_GT(after.size(), recorded_) << "no fade after the key";
    // The fade takes every DAC component down to 1 (4 of 255), not below.
    const auto faded = frame(after.back());
    ASSERT_TRUE(faded);
    for (int y = 0; y < faded->height; ++y)
        for (int x = 0; x < faded->width; ++x) {
            // The assertion leaves the test at the first bright pixel instead of reporting up to
            // 64000 of them.
            const Rgb p = faded->rgb(x, y);
            ASSERT_TRUE(p[0] <= 4 && p[1] <= 4 && p[2] <= 4) << "the show ended before its fade";
        }
    // Asked for, Xvfb's renderer (on the CPU) is named in one line; nothing else is said.
    std::string said = err_.text();
    // rfind with position 0 tests for a prefix. The line goes with its newline; were there no
    // newline, npos + 1 wraps to 0 and nothing is erased.
    if (std::string(GetParam()) == "gpu" && said.rfind("slideshow: VGA_RENDER=gpu: ", 0) == 0)
        said.erase(0, said.find('\n') + 1);
    EXPECT_EQ(said.find("machine:"), std::string::npos) << "the window was not the automatic choice:\n"
                                                        << err_.text();
}

TEST_P(SlideshowWindow, AltEnterAndCtrlF5BelongToTheMachine) {
    // The pictures folder user-dirs.dirs names; not the show's folder, which may not be written.
    const std::string pictures = home_ / "Bilder";
    std::filesystem::create_directories(home_ / ".config");
    std::filesystem::create_directory(pictures);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the show starts. $HOME is written literally and is left to the program to resolve, to
    // the HOME that start_show() sets.
    std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    ASSERT_NO_FATAL_FAILURE(show_until_key_wait());
    const auto& last = last_;
    const std::optional<unsigned long> w = window_;

    // The folder is part of the text waited for, so a screenshot saved elsewhere does not match.
    const std::string said = "slideshow: screenshot " + pictures + "/";
    std::vector<std::string> names;
    for (std::size_t n = 1; n <= 2; ++n) {   // within a second or two: names of their own all the same
        ASSERT_TRUE(send_keys(x_->display(), *w, {"ctrl+F5"}));
        ASSERT_TRUE(err_.wait_for(said, n, 10s)) << err_.text();
        const std::string err = err_.text();
        // rfind takes the newest message, since the first one is still in the text on the second
        // round. The name is what follows up to the newline: "a.png" from ".../Bilder/a.png".
        const std::size_t at = err.rfind(said) + said.size();
        const std::string name = err.substr(at, err.find('\n', at) - at);
        EXPECT_TRUE(std::find(names.begin(), names.end(), name) == names.end()) << name << " twice";
        names.push_back(name);
        std::string error;
        const IndexedPng png = read_png(pictures + "/" + name, &error);
        ASSERT_TRUE(png.ok()) << error;
        const Image shot = png.rgb();
        EXPECT_EQ(shot.width, 320);
        EXPECT_EQ(shot.height, 200);
        EXPECT_TRUE(shot.data == last->data) << name << " is not the frame shown";
        ASSERT_TRUE(png.has_phys) << "no pHYs";
        // pHYs counts pixels per unit, 6 across and 5 down, so a pixel is 1/6 wide and 1/5 high.
        // 320 / 6 by 200 / 5 is about 53.3 by 40, which is 4:3.
        EXPECT_EQ((std::pair(png.phys_x, png.phys_y)), (std::pair<unsigned, unsigned>(6, 5))) << "pixels not 5:6";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pictures), {}), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 6) << "the pictures and rec only";

    // Full screen on the 1280 x 1024 screen: the picture letterboxed.
    ASSERT_TRUE(send_keys(x_->display(), *w, {"alt+Return"}));
    std::string error;
    Comparison bars, picture;
    EXPECT_TRUE(eventually(
        [&] {
            const auto shot = screenshot(x_->display(), *w, &error);
            if (!shot || shot->width != 1280 || shot->height != 1024) return false;
            // The picture keeps its 960 rows, and the 1024 - 960 = 64 left over are split into
            // bars of 32 above and below.
            bars = check_bars(*shot, {0, 32, 1280, 960});
            picture = compare_scaled(*shot, {0, 32, 1280, 960}, *last, 2);
            return bars.mismatches == 0 && picture.mismatches == 0;
        },
        10s))
        << error << "\nbars: " << bars.first << "\npicture: " << picture.first;
    ASSERT_TRUE(send_keys(x_->display(), *w, {"alt+Return"}));
    EXPECT_TRUE(eventually(
        [&] {
            const auto g = window_geometry(x_->display(), *w);
            return g && g->width == 1280 && g->height == 960;
        },
        10s))
        << "full screen again left";
    EXPECT_FALSE(process_->wait(300ms).has_value()) << "the machine's keys ended the show\n" << err_.text();
    // A key that reached getch would start the fade, and its frames would raise the count.
    EXPECT_EQ(recorded_files(rec()).size(), recorded_) << "the machine's keys reached the program";

    ASSERT_TRUE(send_keys(x_->display(), *w, {"q"}));
    const auto st = process_->wait(60s);
    EXPECT_EQ(exit_code(st), 0) << describe_status(st) << "\n" << err_.text();
}

// Each value is both the VGA_RENDER setting and the end of the test's name, so a new one has to be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ways, SlideshowWindow, testing::Values("cpu", "gpu"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// ---------------------------------------------------------------------------

TEST_F(Slideshow, FallsBackToTheTerminalDrawsItAndRestoresIt) {
    Pty pty(80, 24);
    // Taken before the show starts, as the state it has to give back.
    const termios before = pty.slave_termios();
    start({"DISPLAY=:1999", "TERM=xterm-256color", "COLORTERM=truecolor"}, pty.slave(), pty.slave());
    const auto files = wait_for_getch();
    ASSERT_FALSE(files.empty());
    const auto last = frame(files.back());
    ASSERT_TRUE(last);
    const std::string err = err_.text();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("using the terminal display"), std::string::npos) << err;

    // Each cell against the mean of the pixels under its two halves.
    const display::PictureRect r = display::fit_terminal(80, 24);
    double error_sum = 0;
    long halves = 0;
    EXPECT_TRUE(eventually(
        [&] {
            ScreenModel m(80, 24);
            m.feed(pty.output());
            if (!m.alternate()) return false;
            // Each try feeds a new model and starts its sums again, so a half-drawn screen leaves
            // nothing behind in the next try.
            error_sum = 0;
            halves = 0;
            for (int cy = 0; cy < r.h; ++cy)
                for (int cx = 0; cx < r.w; ++cx)
                    for (int half = 0; half < 2; ++half) {
                        // Each range ends where the next begins, so no pixel is skipped or counted
                        // twice. With r.w = 64, cx = 1 covers columns 5 to 9; with r.h = 24, the
                        // lower half of cell row 0 covers rows 4 to 7.
                        const int x0 = cx * 320 / r.w, x1 = (cx + 1) * 320 / r.w;
                        const int y0 = (2 * cy + half) * 200 / (2 * r.h), y1 = (2 * cy + half + 1) * 200 / (2 * r.h);
                        double mean[3] = {0, 0, 0};
                        for (int y = y0; y < y1; ++y)
                            for (int x = x0; x < x1; ++x) {
                                const Rgb p = last->rgb(x, y);
                                mean[0] += p[0], mean[1] += p[1], mean[2] += p[2];
                            }
                        const double n = static_cast<double>((x1 - x0) * (y1 - y0));
                        const Colour c = half ? m.bottom(r.x + cx, r.y + cy) : m.top(r.x + cx, r.y + cy);
                        const std::uint32_t v = c.to_rgb(false);
                        const double got[3] = {double(v >> 16 & 255), double(v >> 8 & 255), double(v & 255)};
                        for (int k = 0; k < 3; ++k) error_sum += std::abs(got[k] - mean[k] / n);
                        // Counts channel values, three for each half cell, so that the quotient is
                        // an error per channel.
                        halves += 3;
                    }
            // Compared as a mean, since single cells may be further off. An empty rectangle would
            // give 0 / 0, which is not below 12, and so cannot pass.
            return error_sum / static_cast<double>(halves) < 12;
        },
        20s))
        << "mean error per channel " << error_sum / static_cast<double>(std::max(1L, halves));

    pty.send(" ");
    const auto st = process_->wait(60s);
    EXPECT_EQ(exit_code(st), 0) << describe_status(st) << "\n" << err_.text();
    // Leaves the last output time to come through the pty after the process has ended.
    std::this_thread::sleep_for(100ms);
    ScreenModel m(80, 24);
    m.feed(pty.output());
    EXPECT_FALSE(m.alternate());
    EXPECT_TRUE(m.cursor_visible());
    // The settings belong to the terminal, not to the process, so what the show left behind can
    // still be read after its exit.
    const termios after = pty.slave_termios();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
}

}  // namespace
