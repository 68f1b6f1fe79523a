// SPDX-License-Identifier: GPL-3.0-or-later
// The window back-end under a private Xvfb, with the probe program: keys as
// getch codes, the machine's own keys and where Ctrl+F5 writes, closing the
// window, text mode hiding it, the mouse pointer, the scaling seen in
// screenshots, by both ways to the screen (the renderer, and the CPU into the
// window's framebuffer), and a display lost: the X server gone or silent, the
// window destroyed from outside.
#include <gtest/gtest.h>

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "display/display.h"
#include "display/geometry.h"
#include "display/options.h"
#include "display/window/window.h"
#include "display/window/x11.h"
#include "probe_test.h"
#include "support/files.h"
#include "support/image.h"
#include "support/process.h"
#include "support/recording.h"
#include "support/video_reader.h"
#include "support/x11.h"

namespace {

using namespace support;

// Fixture for the window tests: the tests of a suite share one X server, while the folders and
// captured output are made anew for each test. A test starts the probe on that server with
// start(), waits for a line on standard error, finds the window by the probe's process id, acts on
// it as another client would, and ends with finish().
class WindowTest : public ProbeTest {
protected:
    // x_ is one static, shared with the fixtures derived from this one. Suites run one after
    // another, so a suite's teardown has let go of its server before the next suite makes one.
    static void SetUpTestSuite() { x_ = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { x_.reset(); }

    // A server that did not come up fails the test here, before its body runs, with the server's
    // own message.
    void SetUp() override { ASSERT_TRUE(x_->ok()) << x_->error(); }

    // Starts the probe with its steps, on the shared server and the virtual clock. HOME is a
    // folder of the test's own, so a screenshot the machine takes by itself lands where the test
    // can look for it. What a test passes in env is handed on apart from this common list. A
    // caller that passes `in` keeps ownership of the descriptor.
    void start(const std::vector<std::string>& steps, std::vector<std::string> env = {}, int in = -1) {
        Options o;
        o.in = in;
        o.cwd = dir_.path();
        o.out = out_.fd();
        o.env = {"DISPLAY=" + x_->display(), "WAYLAND_DISPLAY", "VGA_DISPLAY=window", "VGA_CLOCK=virtual",
                 "VGA_RECORD", "VGA_SCALE", "VGA_RENDER", "VGA_FULLSCREEN", "VGA_VSYNC",
                 "HOME=" + home_.path(), "XDG_CONFIG_HOME", "XDG_PICTURES_DIR"};
        start_probe(steps, o, std::move(env));
    }

    // The probe's window id, or 0 when none came within 20 seconds. ASSERT macros cannot be used
    // in a function that returns a value, so the failure is recorded and the test goes on with 0.
    unsigned long window() {
        const auto w = find_window(x_->display(), process_->pid(), 20s);
        EXPECT_TRUE(w.has_value()) << "no window\n" << err_.text();
        return w.value_or(0);
    }

    // Waits for the probe to end and compares its exit code. What a recording or standard error
    // holds in full is to be read after this, when the probe writes no more.
    void finish(int status = 0) {
        const auto st = process_->wait(30s);
        EXPECT_EQ(exit_code(st), status) << describe_status(st) << "\n" << err_.text();
    }

    static std::unique_ptr<Xvfb> x_;
    // dir_ is the probe's working directory and takes the recordings; home_ is its HOME.
    TempDir dir_, home_;
    Capture out_;
};
std::unique_ptr<Xvfb> WindowTest::x_;

// Sends the keys one by one and compares the whole of standard error at the end, so a missing,
// extra or misplaced code shows up as a difference in the text.
TEST_F(WindowTest, KeysArriveAsGetchCodes) {
    const struct {
        const char* key;   // xdotool's name
        // What getch returns for the key, in order: one code for a character, 0 and then the scan
        // code for an extended key, so Up gives 0 and 72. Empty for a key the program must not
        // see.
        std::vector<int> codes;
    } keys[] = {
        {"a", {97}},         {"shift+z", {90}},        {"space", {32}},          {"Return", {13}},
        {"KP_Enter", {13}},  {"Escape", {27}},         {"BackSpace", {8}},       {"Tab", {9}},
        {"shift+Tab", {0, 15}}, {"F1", {0, 59}},       {"F10", {0, 68}},         {"F12", {0, 134}},
        {"Up", {0, 72}},     {"Down", {0, 80}},        {"Left", {0, 75}},        {"Right", {0, 77}},
        {"Home", {0, 71}},   {"End", {0, 79}},         {"Prior", {0, 73}},       {"Next", {0, 81}},
        {"Insert", {0, 82}}, {"Delete", {0, 83}},      {"ctrl+a", {1}},          {"ctrl+z", {26}},
        {"shift+F1", {0, 84}}, {"ctrl+F1", {0, 94}},   {"alt+F1", {0, 104}},     {"ctrl+Left", {0, 115}},
        {"alt+Return", {}},  {"ctrl+F5", {}},          // the machine's: never the program's
        {"5", {53}},
    };
    int total = 0;
    // The probe is told how many codes to await, not how many keys are pressed: the 31 keys of the
    // table come to 47 codes. A new entry changes the sum by itself.
    for (const auto& k : keys) total += static_cast<int>(k.codes.size());
    start({"mode13", "picture:0", "wait:2", "keys:" + std::to_string(total), "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    ASSERT_NE(w, 0u);
    std::string want;
    // Codes expected so far, over the keys already sent.
    std::size_t seen = 0;
    for (const auto& k : keys) {
        ASSERT_TRUE(send_keys(x_->display(), w, {k.key})) << k.key;
        for (int c : k.codes) want += "key " + std::to_string(c) + "\n";
        // Waiting for the running total before the next key keeps the lines in the table's order:
        // after "a", "shift+z" and "space" three "key " lines must be there, after "shift+Tab"
        // ten.
        seen += k.codes.size();
        // A key the machine keeps prints no code, so there is nothing to wait for. If it did leak
        // one, the comparison of the whole text below would show it.
        if (k.codes.empty()) continue;
        ASSERT_TRUE(wait_err("key ", seen, 10s)) << "after " << k.key << "\n" << err_.text();
    }
    finish(0);
    // The screenshot Ctrl+F5 made, in the home folder (it has no Pictures), is the only other line.
    const std::string err = err_.text(), said = "display_probe: screenshot ";
    // The path is not known beforehand, as it holds the time, so it is cut out of the line between
    // the fixed words and the line's end.
    const std::size_t at = err.find(said), end = err.find('\n', at);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string path = err.substr(at + said.size(), end - at - said.size());
    // Ctrl+F5 comes just before the "5", so the screenshot's line belongs between the last code
    // ahead of it and key 53. The final "5" also closes the run: a stray code from Ctrl+F5 would
    // take its place as the last one awaited.
    EXPECT_EQ(err, "waiting\n" + want.substr(0, want.find("key 53")) + said + path + "\nkey 53\n");
    EXPECT_EQ(std::filesystem::path(path).parent_path(), home_.path());
    const std::string name = std::filesystem::path(path).filename().string(), form = "vga-0000-00-00-00-00-00.png";
    // A 0 in the form stands for any digit and other characters for themselves. The sizes are
    // compared first because std::equal is given no end for the form and would read past it with a
    // longer name.
    EXPECT_TRUE(name.size() == form.size() && std::equal(name.begin(), name.end(), form.begin(), [](char c, char f) {
                    return f == '0' ? c >= '0' && c <= '9' : c == f;
                })) << name << " is not named by its date and time";
    std::string error;
    EXPECT_TRUE(read_png(path, &error).ok()) << error;
}

// Where Ctrl+F5 writes, from the settings and user-dirs.dirs, against folders
// made in a home of the test's own.
TEST(PicturesFolder, TheFirstFolderThereOfTheSettingUserDirsPicturesAndHome) {
    // Each case makes some folders, writes the settings and names the folder that must be chosen.
    // A folder named but not made has to be passed over: $HOME/Gone is not among its case's
    // folders, so home/Pictures is expected there.
    const struct {
        const char* name;
        std::vector<std::string> folders;   // made under the temporary folder
        std::string user_dirs;              // home/.config/user-dirs.dirs, unless empty; "@" is the temporary folder
        std::string config_home, pictures_dir;   // XDG_CONFIG_HOME (its user-dirs.dirs names @/conf/b), XDG_PICTURES_DIR
        // Leaves the home option empty; the answer is then ".", the current directory, though
        // home/Pictures has been made.
        bool no_home;
        std::string want;   // under the temporary folder; "." itself
    } cases[] = {
        {"home alone", {"home"}, "", "", "", false, "home"},
        {"Pictures", {"home/Pictures"}, "", "", "", false, "home/Pictures"},
        {"user-dirs under $HOME", {"home/Pictures", "home/Bilder"}, "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "", "",
         false, "home/Bilder"},
        {"user-dirs absolute, among other lines",
         {"home/Pictures", "elsewhere"},
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR=\"@/elsewhere\"\n",
         "", "", false, "elsewhere"},
        {"user-dirs names a folder not there", {"home/Pictures"}, "XDG_PICTURES_DIR=\"$HOME/Gone\"\n", "", "", false,
         "home/Pictures"},
        {"escapes", {"home/My \"Pics\""}, "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", "", "", false,
         "home/My \"Pics\""},
        {"$HOME alone", {"home/Pictures"}, "XDG_PICTURES_DIR=\"$HOME\"\n", "", "", false, "home"},
        {"the last line", {"home/a", "home/b"}, "XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", "", "",
         false, "home/b"},
        {"neither $HOME nor absolute, no shell", {"home/Pictures"},
         "XDG_PICTURES_DIR=\"$(touch pwned)\"\nXDG_PICTURES_DIR=\"Pics\"\nXDG_PICTURES_DIR=\"$HOMEX/a\"\n", "", "",
         false, "home/Pictures"},
        {"unquoted or unclosed", {"home/Pictures", "home/a"},
         "XDG_PICTURES_DIR=$HOME/a\nXDG_PICTURES_DIR=\"$HOME/a\n", "", "", false, "home/Pictures"},
        {"XDG_CONFIG_HOME's, not ~/.config's", {"home/a", "conf/b"}, "XDG_PICTURES_DIR=\"$HOME/a\"\n", "@/conf", "",
         false, "conf/b"},
        {"XDG_CONFIG_HOME relative: ~/.config's", {"home/a", "conf"}, "XDG_PICTURES_DIR=\"$HOME/a\"\n", "conf", "", false,
         "home/a"},
        {"XDG_PICTURES_DIR wins", {"home/Pictures", "home/a", "env"}, "XDG_PICTURES_DIR=\"$HOME/a\"\n", "", "@/env",
         false, "env"},
        {"XDG_PICTURES_DIR not there", {"home/a"}, "XDG_PICTURES_DIR=\"$HOME/a\"\n", "", "@/gone", false, "home/a"},
        {"no home", {"home/Pictures"}, "", "", "", true, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new temporary folder for each case, so that no folder made for one is found by the
        // next.
        TempDir t;
        auto at = [&](std::string v) {
            // The search goes on from the place where the path was put in, so the temporary
            // folder's own path must hold no "@" or the loop would not end.
            for (auto i = v.find('@'); i != std::string::npos; i = v.find('@', i)) v.replace(i, 1, t.path());
            return v;
        };
        for (const std::string& f : c.folders) std::filesystem::create_directories(t / f);
        auto user_dirs = [](const std::string& folder, const std::string& text) {
            // An output stream makes no folders, so they come first. The stream is a temporary,
            // closed at the end of its statement, so the text is in the file before
            // pictures_folder reads it.
            std::filesystem::create_directories(folder);
            std::ofstream(folder + "/user-dirs.dirs") << text;
        };
        if (!c.user_dirs.empty()) user_dirs(t / "home/.config", at(c.user_dirs));
        // This file names another folder than the one under home/.config, so the result tells
        // which of the two was read. The relative "conf" is made under the test's working
        // directory, where a reader that accepted relative paths would find it; home/a is still
        // expected.
        if (!c.config_home.empty()) user_dirs(at(c.config_home), at("XDG_PICTURES_DIR=\"@/conf/b\"\n"));
        display::WindowOptions o;
        o.home = c.no_home ? "" : t / "home";
        o.config_home = at(c.config_home);
        o.pictures_dir = at(c.pictures_dir);
        const std::string got = display::pictures_folder(o);
        // The "." case is compared as it stands, as it is not a path under the temporary folder.
        EXPECT_EQ(got, c.want == "." ? "." : t / c.want);
        // One case holds "$(touch pwned)". Had the value been handed to a shell, the file would
        // now be in the working directory.
        EXPECT_FALSE(std::filesystem::exists("pwned"));
    }
}

// The window is closed while the probe awaits a key. The step after that wait prints "not here",
// so its absence shows that getch never returned to the program.
TEST_F(WindowTest, ClosingTheWindowEndsTheProgramAtOnce) {
    start({"mode13", "picture:0", "wait:2", "keys:1", "err:not here"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    ASSERT_TRUE(close_window(x_->display(), w));
    finish(display::kClosedStatus);
    EXPECT_EQ(count_in_err("key "), 0u) << "closing was taken for a key";
    EXPECT_EQ(count_in_err("not here"), 0u) << "the program went on";
}

// Xvfb's OpenGL is Mesa's, on the CPU: chosen only when asked for, and then said once.
TEST_F(WindowTest, ASoftwareRendererAskedForIsNamedOnce) {
    // The tail of the message, which holds no renderer's name, since that depends on the machine.
    const std::string line = " renders on the CPU, at many times the cost of VGA_RENDER=cpu\n";
    for (const char* render : {"gpu", "", "cpu"}) {
        // The three runs write into the same capture; what comes after this offset belongs to the
        // run about to start.
        const std::size_t from = err_.text().size();
        // Two pictures are drawn, so a message repeated with each frame would be counted more than
        // once.
        start({"mode13", "picture:0", "picture:1", "text"}, {std::string("VGA_RENDER=") + render});
        finish(0);
        const std::string err = err_.text().substr(from);
        const bool asked = std::string(render) == "gpu";
        std::size_t said = 0;
        // Counts the places where the message stands, starting each search one past the last find;
        // at npos nothing is left.
        for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++said;
        EXPECT_EQ(said, asked ? 1u : 0u) << "VGA_RENDER=" << render << "\n" << err;
        if (asked) {
            EXPECT_EQ(err.rfind("display_probe: VGA_RENDER=gpu: ", 0), 0u) << err;
            // The first line break being the last character means there is exactly one line.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line\n" << err;
        }
    }
}

TEST_F(WindowTest, ClosingTheWindowCompletesTheVideo) {
    // The runs share one capture of standard error, so "waiting" has to be awaited for the first
    // time and then for the second. Without the count the second run would be taken as ready on
    // the first one's line.
    std::size_t runs = 0;
    for (const char* name : {"closed.mkv", "closed.mp4"}) {
        SCOPED_TRACE(name);
        const std::string file = dir_ / name;
        start({"mode13", "picture:0", "wait:2", "keys:1", "err:not here"}, {"VGA_RECORD=" + file});
        ASSERT_TRUE(wait_err("waiting", ++runs)) << err_.text();   // each run says it once
        const unsigned long w = window();
        ASSERT_TRUE(close_window(x_->display(), w));
        // The file is read after the probe has ended, as the recording is completed on its way
        // out.
        finish(display::kClosedStatus);
        const support::Video v = support::read_video(file);
        EXPECT_EQ(v.error, "");
        EXPECT_EQ(v.pts.size(), 1u);      // the picture, unchanged while the key was awaited
        // At the 70 Hz of mode 13h two refreshes take 2/70 s, about 0.029 s, which is over the
        // bound; a single one, 0.014 s, would fall short.
        EXPECT_GT(v.duration_s, 0.02);    // it lasts until the window closed, past the two refreshes waited
    }
}

TEST_F(WindowTest, TextModeHidesTheWindowAndTheNextModeSetShowsIt) {
    // Standard input a pipe kept open: getch in text mode waits on it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The Fd objects own both ends from here. The write end stays open to the end of the test, so
    // the probe's read blocks and does not meet an end of file.
    Fd in_r(fds[0]), in_w(fds[1]);
    start({"mode13", "picture:0", "wait:2", "keys:1", "text", "err:text mode", "keys:1", "mode13", "picture:1",
           "wait:2", "keys:1", "text"},
          {}, in_r.get());
    // The probe has its own copy of the read end by now, and the test has no use for this one.
    in_r.reset();
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    // Answers the first wait, after which the probe goes to text mode and waits again: the second
    // "waiting" marks that it got there.
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    ASSERT_TRUE(wait_err("waiting", 2)) << err_.text();
    EXPECT_EQ(count_in_err("text mode"), 1u);
    // Hiding takes effect some time after the probe asks for it, so it is polled for. With a limit
    // of 0 ms each try looks once and returns.
    EXPECT_TRUE(eventually([&] { return !find_window(x_->display(), process_->pid(), 0ms); }, 10s))
        << "the window stays up in text mode";
    // "k" is code 107. It goes down the pipe, not to the window, which is hidden at this point.
    ASSERT_EQ(write(in_w.get(), "k", 1), 1);
    ASSERT_TRUE(wait_err("waiting", 3)) << err_.text();
    EXPECT_EQ(count_in_err("key 107"), 1u) << "the text-mode key came from elsewhere\n" << err_.text();
    // Looked up anew: the window shown after the second mode set need not have the id of the
    // first.
    const unsigned long again = window();
    ASSERT_NE(again, 0u);
    std::string error;
    EXPECT_TRUE(eventually(
        [&] {
            const auto shot = screenshot(x_->display(), again, &error);
            // A quarter in and a quarter down is the middle of the upper left quadrant, red in
            // picture 0 and yellow in picture 1, so a window still showing the old picture does
            // not pass.
            return shot && shot->rgb(shot->width / 4, shot->height / 4) == Rgb{255, 255, 0};
        },
        10s))
        << "not picture 1 " << error;
    ASSERT_TRUE(send_keys(x_->display(), again, {"b"}));
    finish(0);
}

TEST_F(WindowTest, StartsFullScreenWhenAskedAndAltEnterLeavesIt) {
    start({"mode13", "picture:0", "wait:2", "keys:1", "text"}, {"VGA_FULLSCREEN=1"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    // The size is polled for, because the window changes some time after the key or the start that
    // asked for it. A failed query counts as not yet.
    auto size_is = [&](int width, int height) {
        return eventually(
            [&] {
                const auto g = window_geometry(x_->display(), w);
                return g && g->width == width && g->height == height;
            },
            10s);
    };
    EXPECT_TRUE(size_is(1280, 1024)) << "not full screen on the 1280 x 1024 screen";
    ASSERT_TRUE(send_keys(x_->display(), w, {"alt+Return"}));
    // Full screen and the default size are both 1280 wide here, so it is the height, 1024 against
    // 960, that tells them apart.
    EXPECT_TRUE(size_is(1280, 960)) << "Alt+Enter did not leave full screen for the default size";
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    finish(0);
    // One key line alone: Alt+Enter was kept from the program.
    EXPECT_EQ(err_.text(), "waiting\nkey 97\n");
}

// The parameter is whether the program turns its cursor on.
class WindowCursor : public WindowTest, public testing::WithParamInterface<bool> {};

TEST_P(WindowCursor, ThePointerFollowsTheDosCursor) {
    const bool shown = GetParam();
    start({"mode13", "picture:0", shown ? "cursor:1" : "cursor:0", "wait:2", "keys:1", "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    // Empty while the pointer's state could not be read, which the message reports as unknown.
    std::optional<bool> visible;
    EXPECT_TRUE(eventually(
        [&] {
            visible = pointer_visible_over(x_->display(), w);
            // An empty optional equals neither true nor false, so a failed query is tried again
            // and is not taken for a hidden pointer.
            return visible == shown;
        },
        5s))
        << "pointer " << (visible ? (*visible ? "visible" : "hidden") : "unknown");
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    finish(0);
}

INSTANTIATE_TEST_SUITE_P(States, WindowCursor, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "shown" : "hidden"; });

// ---------------------------------------------------------------------------
// Scaling, by both ways to the screen

struct ScaleCase {
    // One way to the screen with one way of scaling; the four combinations run as tests of their
    // own.
    const char* render;   // VGA_RENDER
    bool sharp;
};

// GoogleTest finds this by its name and prints a failing case as the settings that bring it about,
// not as bytes.
void PrintTo(const ScaleCase& c, std::ostream* os) {
    *os << "VGA_RENDER=" << c.render << (c.sharp ? "" : " VGA_SCALE=nearest");
}

class WindowScaling : public WindowTest, public testing::WithParamInterface<ScaleCase> {
protected:
    // Sharp scaling is asked for by name and not left to the default, so the tests hold whatever
    // the default is.
    std::vector<std::string> env() const {
        return {std::string("VGA_RENDER=") + GetParam().render,
                std::string("VGA_SCALE=") + (GetParam().sharp ? "sharp" : "nearest")};
    }
};

// Rows of alternating black and white: at 4.8 window rows a VGA row, sharp
// scaling gives each the same height (blending one row at the edges), nearest
// rows of 4 and 5.
TEST_P(WindowScaling, RowsAtTheDefaultSize) {
    start({"mode13", "stripes", "wait:2", "keys:1", "text"}, env());
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    const auto g = window_geometry(x_->display(), w);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, 1280) << "the default size on a 1280 x 1024 desktop is 4 x 320 x 240";
    EXPECT_EQ(g->height, 960);
    std::string error;
    std::optional<Image> shot;
    // Waits until the stripes are really drawn. At 4.8 window rows a VGA row, window row 10 lies
    // in VGA row 2, a black one, and window row 50 in VGA row 10, a white one; a window still
    // blank in one colour fails one of the two.
    ASSERT_TRUE(eventually([&] { return (shot = screenshot(x_->display(), w, &error)).has_value() &&
                                        shot->rgb(640, 10)[0] == 0 && shot->rgb(640, 50)[0] == 255; },
                           10s))
        << error;
    // The size is asserted before the loops below, which read pixels over the full 1280 x 960.
    ASSERT_EQ(shot->width, 1280);
    ASSERT_EQ(shot->height, 960);
    // Stripes of 8 rows: 0 ... 7 black, 8 ... 15 white, ...
    Image frame = make_image(320, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) frame.set(x, y, (y / 8) % 2 ? Rgb{255, 255, 255} : Rgb{});
    if (GetParam().sharp) {
        const Comparison c = compare_scaled(*shot, {0, 0, 1280, 960}, frame, 2);
        EXPECT_EQ(c.mismatches, 0) << c.first;
    } else {
        const Comparison c = compare_nearest(*shot, {0, 0, 1280, 960}, frame);
        EXPECT_EQ(c.mismatches, 0) << c.first;
    }
    // Each stripe's height: the white it puts in a column, in window rows.
    for (int x : {3, 641, 1279}) {
        // Odd stripes are the white ones. The margin of two window rows takes in blended edges,
        // yet stays far from the next white stripe, 38.4 rows away. Stripe 1 covers window rows
        // 38.4 to 76.8, so rows 36 to 77 are summed.
        for (int stripe = 1; stripe < 25; stripe += 2) {
            const int from = static_cast<int>(stripe * 8 * 4.8) - 2, to = static_cast<int>((stripe + 1) * 8 * 4.8) + 2;
            double white = 0;
            // A blended row counts by its share of white. For stripe 1 with sharp scaling, row 38
            // gives 0.6, rows 39 to 75 give 37 and row 76 gives 0.8, together 38.4.
            for (int y = std::max(0, from); y < std::min(960, to); ++y) white += shot->rgb(x, y)[1] / 255.0;
            // Nearest scaling has whole rows, so a stripe is 38 or 39 high, off by 0.4 or 0.6. The
            // wider tolerance allows for that but not for a stripe a full row out.
            EXPECT_NEAR(white, 8 * 4.8, GetParam().sharp ? 0.1 : 0.81) << "stripe " << stripe << " column " << x;
        }
    }
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    finish(0);
}

// What the probe's "picture:0" then "stripes:50-90" (and "stripes:199-200"
// when `last_row`) leave: the quadrants, with stripes of black and white over those rows.
Image stripes_over_quadrants(bool last_row) {
    Image frame = make_image(320, 200);
    // The quadrants' colours: upper left, upper right, lower left, lower right.
    const Rgb q[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // The stripes keep the phase they have from the top of the screen: row 50 is in stripe 6,
    // black, row 56 in stripe 7, white, and row 199 in stripe 24, black. Elsewhere x = 200, y =
    // 120 gives index 1 + 2 = 3, white. The end row 90 is not included.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            frame.set(x, y, (y >= 50 && y < 90) || (last_row && y == 199) ? ((y / 8) % 2 ? Rgb{255, 255, 255} : Rgb{})
                                                                          : q[(x >= 160) + 2 * (y >= 100)]);
    return frame;
}

// The 1280 x 960 window comes to show the frame, scaled sharp or nearest.
testing::AssertionResult window_shows(const std::string& display, unsigned long w, const Image& frame, bool sharp) {
    std::string error;
    // Kept outside the lambda so that, after the last try, the failure names the first pixel that
    // was wrong in it.
    Comparison c;
    if (eventually(
            [&] {
                const auto shot = screenshot(display, w, &error);
                // A screenshot missing or of another size is a reason to try again; comparing it
                // against the full rectangle would read outside the image.
                if (!shot || shot->width != 1280 || shot->height != 960) return false;
                c = sharp ? compare_scaled(*shot, {0, 0, 1280, 960}, frame, 2)
                          : compare_nearest(*shot, {0, 0, 1280, 960}, frame);
                return c.mismatches == 0;
            },
            10s))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << error << "\n" << c.first;
}

// Stripes over some rows of the quadrants, the colours as they were: the
// rows that changed and those blended with them are drawn anew, the rest
// stays, and the window shows the frame as a whole.
TEST_P(WindowScaling, RowsThatChangedAloneAreDrawnAnew) {
    // The waits put each drawing into a frame of its own, so the later ones change a few rows of a
    // picture already shown. Row 199 begins at window row 955.2, so with sharp scaling window row
    // 955 mixes rows 198 and 199 and must be drawn anew although row 198 did not change.
    start({"mode13", "stripes", "wait:2", "picture:0", "wait:2", "stripes:50-90", "wait:2", "stripes:199-200",
           "wait:2", "keys:1", "text"},
          env());
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    EXPECT_TRUE(window_shows(x_->display(), w, stripes_over_quadrants(true), GetParam().sharp));
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    finish(0);
}

TEST_P(WindowScaling, AResizedWindowLetterboxesThePicture) {
    start({"mode13", "picture:0", "wait:2", "keys:1", "text"}, env());
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    // One window too wide and one too tall for 4:3. At 900 x 420 the picture is 560 wide and 340
    // columns are left to the bars; at 480 x 700 it is 360 high and 340 rows are left.
    for (const auto& [ww, wh] : {std::pair{900, 420}, std::pair{480, 700}}) {
        SCOPED_TRACE(std::to_string(ww) + "x" + std::to_string(wh));
        // With --sync xdotool returns once the window has been resized; the probe's redrawing is
        // still to come and is waited for below.
        ASSERT_EQ(command("DISPLAY=" + x_->display() + " xdotool windowsize --sync " + std::to_string(w) + " " +
                          std::to_string(ww) + " " + std::to_string(wh))
                      .status,
                  0);
        // The expected rectangle comes from the display code's own function, so this checks that
        // the drawing agrees with it, not the arithmetic of the fit.
        const display::PictureRect r = display::fit_4_3(ww, wh);
        const Rect rect{r.x, r.y, r.w, r.h};
        Image frame = make_image(320, 200);
        const Rgb q[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) frame.set(x, y, q[(x >= 160) + 2 * (y >= 100)]);
        std::string error;
        Comparison bars, picture;
        EXPECT_TRUE(eventually(
            [&] {
                const auto shot = screenshot(x_->display(), w, &error);
                if (!shot || shot->width != ww || shot->height != wh) return false;
                bars = check_bars(*shot, rect);
                picture = GetParam().sharp ? compare_scaled(*shot, rect, frame, 2) : compare_nearest(*shot, rect, frame);
                // Bars and picture must be right in the same screenshot; remains of the previous
                // size would show in the bars.
                return bars.mismatches == 0 && picture.mismatches == 0;
            },
            10s))
            << error << "\nbars: " << bars.first << "\npicture: " << picture.first;
    }
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    finish(0);
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowScaling,
                         testing::Values(ScaleCase{"cpu", true}, ScaleCase{"cpu", false}, ScaleCase{"gpu", true},
                                         ScaleCase{"gpu", false}),
                         [](const testing::TestParamInfo<ScaleCase>& info) {
                             return std::string(info.param.render) + (info.param.sharp ? "_sharp" : "_nearest");
                         });

// ---------------------------------------------------------------------------
// The CPU's picture by way of an image shared with the X server, and without

// SDL's video on the test's X server, in this process, and a window of it.
class InProcessWindow {
public:
    // DISPLAY has to be set before SDL's video starts, which is when it is read, and it stays set
    // in the test process afterwards. If either step fails the window stays null, so a caller need
    // only check get(); SDL_GetError() has the reason.
    InProcessWindow(const std::string& display, int w, int h) {
        setenv("DISPLAY", display.c_str(), 1);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        started_ = true;
        window_ = SDL_CreateWindow("shared", 0, 0, w, h, SDL_WINDOW_SHOWN);
    }
    // The window goes before the video subsystem it belongs to, and the subsystem is quit only if
    // it was started here.
    ~InProcessWindow() {
        if (window_) SDL_DestroyWindow(window_);
        if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    // A copy would destroy the same window and quit the subsystem a second time.
    InProcessWindow(const InProcessWindow&) = delete;
    InProcessWindow& operator=(const InProcessWindow&) = delete;
    SDL_Window* get() const { return window_; }

private:
    bool started_ = false;
    SDL_Window* window_ = nullptr;
};

// Window rows put from image rows, one of them twice, some not at all, over
// a filled window: each window row shows the image row put there.
TEST_F(WindowTest, SharedImageRowsGoWhereTheyArePut) {
    InProcessWindow window(x_->display(), 64, 48);
    ASSERT_TRUE(window.get()) << SDL_GetError();
    auto picture = display::X11Picture::make(window.get());
    // Null would mean that no image could be shared, which a server on the same machine with the
    // extension must not give.
    ASSERT_TRUE(picture) << "a local Xvfb has MIT-SHM";
    bool made = false;
    ASSERT_TRUE(picture->resize(40, 6, made));
    EXPECT_TRUE(made);
    // `made` is still true from the first call, so the second has to set it to false itself.
    ASSERT_TRUE(picture->resize(40, 6, made));
    EXPECT_FALSE(made) << "the same size kept";
    SDL_PixelFormat* format = SDL_AllocFormat(picture->format());
    ASSERT_TRUE(format) << SDL_GetError();
    const Rgb colours[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
    const Rgb grey{128, 128, 128};
    const std::uint32_t fill = SDL_MapRGB(format, grey[0], grey[1], grey[2]);
    // Gives each image row a colour of its own, so a pixel in the window tells which row it came
    // from. The pitch is added to a pointer to pixels, so it counts pixels and not bytes.
    for (int row = 0; row < 6; ++row)
        std::fill_n(picture->pixels() + static_cast<std::ptrdiff_t>(row) * picture->pitch(), 40,
                    SDL_MapRGB(format, colours[row][0], colours[row][1], colours[row][2]));
    SDL_FreeFormat(format);
    // `from` and `rows` choose the image rows, `y` is the window row where the first of them goes:
    // {1, 3, 6} puts rows 1, 2 and 3 at window rows 6, 7 and 8.
    const struct {
        int from, rows, y;
    } puts[] = {{0, 1, 4}, {0, 1, 5}, {1, 3, 6}, {5, 1, 9}, {4, 1, 20}};
    // Worked out from the same table as the puts; -1 stays where the fill alone is seen.
    std::vector<int> shows(48, -1);   // the image row each window row shows
    for (const auto& p : puts)
        for (int i = 0; i < p.rows; ++i) shows[static_cast<std::size_t>(p.y + i)] = p.from + i;
    // The window belongs to the test itself, so it is looked up under the test's own process id.
    const auto id = find_window(x_->display(), getpid(), 20s);
    ASSERT_TRUE(id);
    // The picture covers columns 12 to 51 of 64, leaving grey on both sides to show a put that is
    // shifted or too wide.
    const int x0 = 12;
    std::string error, first;
    EXPECT_TRUE(eventually(
        [&] {
            // No event loop runs here, so events are taken in by hand on each try. Everything is
            // also drawn anew each time, since what was drawn before the window was on the screen
            // may be lost.
            SDL_PumpEvents();
            picture->fill(0, 0, 64, 48, fill);
            for (const auto& p : puts) picture->put(p.from, p.rows, x0, p.y, 40);
            // The puts have to be through before the screenshot is taken, or it could show the
            // window half drawn.
            picture->sync();
            const auto shot = screenshot(x_->display(), *id, &error);
            if (!shot || shot->width != 64 || shot->height != 48) return false;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 64; ++x) {
                    const int row = shows[static_cast<std::size_t>(y)];
                    const Rgb want = row >= 0 && x >= x0 && x < x0 + 40 ? colours[row] : grey;
                    if (shot->rgb(x, y) != want) {
                        char at[32];
                        std::snprintf(at, sizeof at, "(%d, %d)", x, y);
                        first = at;
                        return false;
                    }
                }
            return true;
        },
        10s))
        << error << " first unlike at " << first;
    // The picture is let go while the window it was made from still exists.
    picture.reset();
}

// A server without MIT-SHM shares no image: SDL's framebuffer carries the
// picture, drawn whole and anew where rows changed.
class WindowWithoutSharedMemory : public WindowTest {
protected:
    // Hides the base fixture's function of the same name, so this suite's server starts without
    // the extension. The teardown is inherited and resets the same x_.
    static void SetUpTestSuite() {
        x_ = std::make_unique<Xvfb>(1280, 1024, std::vector<std::string>{"-extension", "MIT-SHM"});
    }
};

TEST_F(WindowWithoutSharedMemory, SdlsFramebufferCarriesThePicture) {
    {
        // The inner block closes this window and SDL's video before the probe starts on the same
        // server.
        InProcessWindow window(x_->display(), 64, 48);
        ASSERT_TRUE(window.get()) << SDL_GetError();
        EXPECT_FALSE(display::X11Picture::make(window.get())) << "an image shared with a server without MIT-SHM";
    }
    // Partial stripes after a full picture, as in the test of changed rows, but without the last
    // row, hence `false` in the comparison.
    start({"mode13", "stripes", "wait:2", "picture:0", "wait:2", "stripes:50-90", "wait:2", "keys:1", "text"},
          {"VGA_RENDER=cpu", "VGA_SCALE=sharp"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    const unsigned long w = window();
    EXPECT_TRUE(window_shows(x_->display(), w, stripes_over_quadrants(false), true));
    ASSERT_TRUE(send_keys(x_->display(), w, {"a"}));
    finish(0);
}

// ---------------------------------------------------------------------------
// A display lost: the program ends by itself with one line and kLostStatus,
// its recording completed first.

struct LossCase {
    const char* name;
    bool kill_server;   // the X server killed, else the window destroyed by another client
    bool show;          // the slide show playing on the real clock into a folder, else the probe awaiting a key into a video
    const char* render;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name << " VGA_RENDER=" << c.render; }

// Not built on WindowTest: a case may kill its X server, which a shared one would not survive for
// the tests after it.
class WindowLost : public ProbeTest, public testing::WithParamInterface<LossCase> {
protected:
    TempDir dir_;
};

TEST_P(WindowLost, EndsTheProgramWithOneLineAndTheRecordingComplete) {
    const LossCase& c = GetParam();
    Xvfb x;   // its own: it may be killed
    ASSERT_TRUE(x.ok()) << x.error();
    Options o;
    o.cwd = dir_.path();
    o.env = {"DISPLAY=" + x.display(), "WAYLAND_DISPLAY", "VGA_DISPLAY=window", "VGA_SCALE", "VGA_FULLSCREEN",
             "VGA_VSYNC", std::string("VGA_RENDER=") + c.render};
    const std::string rec = dir_ / (c.show ? "rec" : "rec.mkv");
    if (c.show) {
        // The slide show needs slides: they are made first, in the folder that is then its working
        // directory, and the making must succeed.
        ASSERT_EQ(exit_code(Process::exec({SCRTOOL, "demo", dir_.path()}, {}).wait(60s)), 0);
        // This program is started directly and not by start_probe, so its standard error is tied
        // to the capture here.
        o.err = err_.fd();
        o.env.insert(o.env.end(), {"VGA_CLOCK=real", "VGA_RECORD=" + rec});
        process_ = std::make_unique<Process>(Process::exec({SLIDESHOW}, o));
        // Frames coming, each drawn in the window as it is recorded.
        ASSERT_TRUE(eventually(
            [&] {
                // The index is read while the recording still goes on, so a complaint about its
                // end is expected and dropped; the number of frames is what counts.
                std::string unfinished;
                return read_index(rec, &unfinished).size() >= 20;
            },
            60s))
            << err_.text();
    } else {
        start_probe({"mode13", "picture:0", "wait:2", "keys:1", "err:not here"}, o,
                    {"VGA_CLOCK=virtual", "VGA_RECORD=" + rec});
        ASSERT_TRUE(wait_err("waiting")) << err_.text();
    }
    const auto w = find_window(x.display(), process_->pid(), 20s);
    ASSERT_TRUE(w) << err_.text();
    // SIGKILL gives the server no chance to close its connections in order; the program learns of
    // the loss from the connection alone.
    if (c.kill_server) ASSERT_EQ(kill(x.pid(), SIGKILL), 0);
    else ASSERT_TRUE(destroy_window(x.display(), *w));
    const auto st = process_->wait(30s);
    ASSERT_EQ(exit_code(st), display::kLostStatus) << describe_status(st) << "\n" << err_.text();
    const std::string program = c.show ? "slideshow: " : "display_probe: ";
    const std::string line = program + (c.kill_server ? "lost the connection to the X server " + x.display()
                                                      : std::string("the window was destroyed from outside"));
    std::string err = err_.text();
    // Removed only where it comes first and names this setting. Standing anywhere else it would
    // remain and fail the comparison.
    if (std::string(c.render) == "gpu" && err.rfind(program + "VGA_RENDER=gpu: ", 0) == 0)
        err.erase(0, err.find('\n') + 1);   // Xvfb's renderer, named
    EXPECT_EQ(err, (c.show ? "" : "waiting\n") + line + "\n");
    if (c.show) {
        std::string error;
        const std::vector<IndexLine> index = read_index(rec, &error);
        EXPECT_EQ(error, "");
        // At least 20 frames were there before the loss, and none of them may be gone from the
        // finished index.
        EXPECT_GE(index.size(), 20u);
        // The index alone is not enough: each file it names must be a whole PNG, the last one
        // written included.
        for (const IndexLine& l : index) EXPECT_TRUE(read_png(rec + "/" + l.file, &error).ok()) << l.file << ": " << error;
    } else {
        const Video v = read_video(rec);
        EXPECT_EQ(v.error, "");
        EXPECT_EQ(v.pts.size(), 1u);     // the picture, unchanged while the key was awaited
        EXPECT_GT(v.duration_s, 0.02);   // until the end, past the two refreshes waited
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, WindowLost,
                         testing::Values(LossCase{"ServerKilledAwaitingAKey", true, false, "cpu"},
                                         LossCase{"ServerKilledInTheShow", true, true, "gpu"},
                                         LossCase{"WindowDestroyedAwaitingAKey", false, false, "gpu"},
                                         LossCase{"WindowDestroyedInTheShow", false, true, "cpu"}),
                         [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// A "server" that takes connections and never answers: a listening socket of
// the test's own at the abstract address Xlib tries first for display :n.
class SilentServer {
public:
    SilentServer() {
        // The process id spreads the first number tried, so tests running side by side seldom
        // meet; process 12345 starts at 5345. A number in use makes bind fail and the next is
        // tried. If all fail up to 6999, display_ stays empty.
        for (int n = 5000 + getpid() % 1000; n < 7000 && display_.empty(); ++n) {
            // Made anew for each number and closed by Fd when the attempt is given up.
            Fd s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            std::memcpy(a.sun_path + 1, name.data(), name.size());   // sun_path[0] is 0: abstract
            // In an abstract address every byte within the length is part of the name, so the
            // length must stop at its last character. For display 5000 the name has 20 characters,
            // and the size is the offset of sun_path plus 21.
            const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            // Listening is enough for a client's connect to succeed, since the kernel completes it
            // into the queue. As nothing accepts or answers, the client then waits for a reply
            // that does not come.
            if (s.get() < 0 || bind(s.get(), reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(s.get(), 8) != 0)
                continue;
            socket_ = std::move(s);
            display_ = ":" + std::to_string(n);
        }
    }
    const std::string& display() const { return display_; }
    // Whether a client connected within `timeout`.
    bool connected(std::chrono::milliseconds timeout) const {
        // A listening socket becomes readable when a connection is waiting. It is not accepted, so
        // it stays in the queue and the client stays connected.
        pollfd p{socket_.get(), POLLIN, 0};
        return poll(&p, 1, static_cast<int>(timeout.count())) == 1;
    }

private:
    Fd socket_;
    std::string display_;
};

// The parameter is whether the program gets a SIGINT while it waits for the server.
class WindowSilentServer : public ProbeTest, public testing::WithParamInterface<bool> {
protected:
    TempDir dir_;
};

// Without a signal it ends by itself; the first Ctrl+C ends it too.
TEST_P(WindowSilentServer, EndsTheProgramWithTheRecordingComplete) {
    const bool interrupt = GetParam();
    SilentServer server;
    ASSERT_FALSE(server.display().empty()) << "no display number free";
    // A folder: the program ends before the first frame, and a video of none does not read.
    const std::string rec = dir_ / "rec";
    Options o;
    o.cwd = dir_.path();
    o.env = {"DISPLAY=" + server.display(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "VGA_DISPLAY=window",
             "VGA_CLOCK=virtual", "VGA_RECORD=" + rec};
    start_probe({"mode13", "picture:0", "wait:2", "keys:1", "err:not here"}, o, {});
    // The signal is sent after the connection is seen, so it meets the program while it waits for
    // the answer and not while it is still starting.
    ASSERT_TRUE(server.connected(30s)) << err_.text();
    if (interrupt) process_->signal(SIGINT);
    const auto st = process_->wait(30s);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    ASSERT_EQ(exit_code(st), interrupt ? 130 : display::kLostStatus) << describe_status(st) << "\n" << err_.text();
    // The same line with and without the signal, and no "waiting": the program never came as far
    // as its key step.
    EXPECT_EQ(err_.text(), "display_probe: the X server " + server.display() + " took the connection and does not answer\n");
    std::string error;
    // The list of frames is of no interest, as there may be none; the empty error shows that the
    // index was still brought to its proper end.
    read_index(rec, &error);
    EXPECT_EQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowSilentServer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "sigint" : "none"; });

}  // namespace
