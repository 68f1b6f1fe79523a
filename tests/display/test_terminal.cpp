// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal back-end under a pseudo-terminal: the probe program's picture
// as the terminal shows it (through a model of the terminal), console text
// over it, resizes, keys, a stalled terminal, and the terminal's modes put
// back on every way out.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <memory>

#include "display/geometry.h"
#include "display/terminal/key_decoder.h"
#include "display/terminal/terminal.h"
#include "display/window/scaler.h"
#include "display/window/window.h"
#include "display/window/window_keys.h"
#include "probe_test.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/screen_model.h"

namespace {

using namespace support;

// Picture N of the probe: quadrants top left, top right, bottom left, bottom right.
const std::uint32_t kQuadrants[2][4] = {
    {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
    {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x828282},   // 32 of 63 is 130
};

int channel_distance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {16, 8, 0})
        d = std::max(d, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return d;
}

class TerminalTest : public ProbeTest {
protected:
    void start(const std::vector<std::string>& steps, std::vector<std::string> env = {}, int cols = 80,
               int rows = 24, bool paused = false) {
        cols_ = cols;
        rows_ = rows;
        pty_ = std::make_unique<Pty>(cols, rows);
        pty_->pause(paused);
        before_ = pty_->slave_termios();
        Options o;
        o.in = o.out = o.controlling_tty = pty_->slave();
        o.env = {"VGA_DISPLAY=terminal", "VGA_CLOCK=virtual", "DISPLAY", "WAYLAND_DISPLAY", "VGA_RECORD",
                 "VGA_TERM_COLORS", "TERM=xterm-256color", "COLORTERM=truecolor"};
        start_probe(steps, o, std::move(env));
    }

    // The terminal as the output so far leaves it; a resize at output offset `resized_at`.
    ScreenModel screen() const {
        ScreenModel m(first_cols_ ? first_cols_ : cols_, first_rows_ ? first_rows_ : rows_);
        const std::string out = pty_->output();
        if (first_cols_) {
            m.feed(std::string_view(out).substr(0, resized_at_));
            m.resize(cols_, rows_);
            m.feed(std::string_view(out).substr(resized_at_));
        } else {
            m.feed(out);
        }
        return m;
    }

    void resize(int cols, int rows) {
        first_cols_ = cols_;
        first_rows_ = rows_;
        resized_at_ = pty_->output().size();
        cols_ = cols;
        rows_ = rows;
        pty_->resize(cols, rows);
    }

    // What is wrong with picture N on the screen, in the 4:3 place for the terminal's size; empty when right.
    std::string picture_problem(const ScreenModel& m, int n, int tolerance, bool indexed16 = false) const {
        const display::PictureRect r = display::fit_terminal(cols_, rows_);
        if (!m.alternate()) return "not on the alternate screen";
        if (m.cursor_visible()) return "the cursor shows";
        for (int y = 0; y < rows_; ++y)
            for (int x = 0; x < cols_; ++x) {
                const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                const std::string at = " at " + std::to_string(x) + "," + std::to_string(y);
                if (!inside) {
                    const auto& c = m.cell(x, y);
                    if (c.ch != U' ' || !(c.bg == Colour{})) return "the bars are not blank" + at;
                    continue;
                }
                // Cells on the quadrants' edges may mix them.
                const int qx = (x - r.x) * 2 / r.w, qy = (y - r.y) * 2 / r.h;
                if ((x - r.x) * 2 / r.w != (x - r.x + 1) * 2 / r.w || (x - r.x - 1) * 2 / r.w != qx ||
                    (y - r.y) * 2 / r.h != (y - r.y + 1) * 2 / r.h || (y - r.y - 1) * 2 / r.h != qy)
                    continue;
                const std::uint32_t want = kQuadrants[n][qy * 2 + qx];
                for (const Colour c : {m.top(x, y), m.bottom(x, y)}) {
                    if (indexed16 && !(c.kind == Colour::Kind::Indexed && c.value < 16))
                        return "not one of the 16 colours" + at;
                    if (c.kind == Colour::Kind::Default) return "default colour inside the picture" + at;
                    const int d = channel_distance(c.to_rgb(false), want);
                    if (d > tolerance)
                        return "colour off by " + std::to_string(d) + at + " (quadrant " + std::to_string(qy * 2 + qx) + ")";
                }
            }
        return "";
    }

    bool shows_picture(int n, int tolerance = 0, bool indexed16 = false, std::string* why = nullptr) const {
        std::string problem;
        const bool ok = eventually(
            [&] {
                problem = picture_problem(screen(), n, tolerance, indexed16);
                return problem.empty();
            },
            20s);
        if (why) *why = problem;
        return ok;
    }

    // The program ends with `status`, and the terminal is as it was.
    void expect_ends_restored(int status) {
        const auto st = process_->wait(30s);
        EXPECT_EQ(exit_code(st), status) << describe_status(st) << "\n" << err_.text();
        std::this_thread::sleep_for(100ms);   // the last output through the pty
        const ScreenModel m = screen();
        EXPECT_FALSE(m.alternate()) << "the alternate screen is still up";
        EXPECT_TRUE(m.cursor_visible()) << "the cursor is still hidden";
        EXPECT_FALSE(m.in_synchronised_update());
        expect_modes_restored();
    }

    // The terminal's modes are as they were before the program.
    void expect_modes_restored() {
        const termios after = pty_->slave_termios();
        EXPECT_EQ(after.c_iflag, before_.c_iflag);
        EXPECT_EQ(after.c_oflag, before_.c_oflag);
        EXPECT_EQ(after.c_lflag, before_.c_lflag);
        EXPECT_EQ(after.c_cflag, before_.c_cflag);
        for (int i : {VINTR, VQUIT, VERASE, VKILL, VEOF, VMIN, VTIME, VSUSP, VSTART, VSTOP})
            EXPECT_EQ(after.c_cc[i], before_.c_cc[i]) << "c_cc[" << i << "]";
    }

    std::unique_ptr<Pty> pty_;
    termios before_{};
    int cols_ = 80, rows_ = 24;
    int first_cols_ = 0, first_rows_ = 0;
    std::size_t resized_at_ = 0;
};

// ---------------------------------------------------------------------------

struct ColourCase {
    const char* forced;   // VGA_TERM_COLORS
    int tolerance;        // per channel, against the DAC colour
    bool indexed16;
    const char* sgr;      // a colour sequence of this mode
    std::vector<const char*> foreign;   // colour sequences of other modes
};

void PrintTo(const ColourCase& c, std::ostream* os) { *os << "VGA_TERM_COLORS=" << c.forced; }

class TerminalColours : public TerminalTest, public testing::WithParamInterface<ColourCase> {};

TEST_P(TerminalColours, DrawsThePictureAndRestoresTheTerminal) {
    const ColourCase& c = GetParam();
    start({"mode13", "picture:0", "wait:3", "keys:1", "text", "print:after the show"},
          {std::string("VGA_TERM_COLORS=") + c.forced});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    std::string why;
    EXPECT_TRUE(shows_picture(0, c.tolerance, c.indexed16, &why)) << why;
    const std::string out = pty_->output();
    EXPECT_NE(out.find(c.sgr), std::string::npos) << "no " << c.sgr + 1 << " colours";
    for (const char* f : c.foreign) EXPECT_EQ(out.find(f), std::string::npos) << f << " colours in " << c.forced;
    EXPECT_EQ(screen().unknown_sequences(), 0);
    pty_->send("x");
    expect_ends_restored(0);
    EXPECT_EQ(count_in_err("key 120"), 1u) << err_.text();
    // Console output after text mode is back reads on the normal screen.
    const ScreenModel m = screen();
    bool found = false;
    for (int y = 0; y < m.rows(); ++y) found = found || m.text(y).find("after the show") != std::string::npos;
    EXPECT_TRUE(found) << "console output after the show is not on the screen";
}

INSTANTIATE_TEST_SUITE_P(Modes, TerminalColours,
                         testing::Values(ColourCase{"truecolor", 0, false, "\x1b[48;2;", {"8;5;"}},
                                         ColourCase{"256", 40, false, "\x1b[48;5;", {"8;2;"}},
                                         ColourCase{"16", 100, true, "\x1b[10", {"8;2;", "8;5;"}}),
                         [](const testing::TestParamInfo<ColourCase>& info) {
                             return std::string("colours_") + info.param.forced;
                         });

enum class Ending { CtrlC, CtrlBackslash, Sigterm, Sighup, Exit };

struct EndCase {
    const char* what;
    Ending how;
    int status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what << ", status " << c.status; }

class TerminalEnd : public TerminalTest, public testing::WithParamInterface<EndCase> {};

TEST_P(TerminalEnd, RestoresTheTerminal) {
    const Ending how = GetParam().how;
    // exit(2) from the program, as on a file it cannot read, with the picture up.
    start({"mode13", "picture:0", "wait:3", "keys:1", how == Ending::Exit ? "exit:2" : "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    ASSERT_TRUE(shows_picture(0));
    switch (how) {
    case Ending::CtrlC: pty_->send("\x03"); break;   // the terminal makes it SIGINT: ISIG stays on
    case Ending::CtrlBackslash: pty_->send("\x1c"); break;   // SIGQUIT, the terminal's other quit key
    case Ending::Sigterm: process_->signal(SIGTERM); break;
    case Ending::Sighup: process_->signal(SIGHUP); break;
    case Ending::Exit: pty_->send("x"); break;
    }
    expect_ends_restored(GetParam().status);
    EXPECT_EQ(count_in_err("key "), how == Ending::Exit ? 1u : 0u) << err_.text();
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalEnd,
                         testing::Values(EndCase{"ctrl_c", Ending::CtrlC, 130},
                                         EndCase{"ctrl_backslash", Ending::CtrlBackslash, 131},
                                         EndCase{"sigterm", Ending::Sigterm, 143},
                                         EndCase{"sighup", Ending::Sighup, 129}, EndCase{"exit", Ending::Exit, 2}),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.what); });

// The first signal waits for the program's next call into the machine; a
// second one while it stays away ends it at once, with the terminal back.
TEST_F(TerminalTest, ASecondSignalEndsABusyProgramAndRestoresTheTerminal) {
    start({"mode13", "picture:0", "wait:3", "err:spinning", "spin:20000", "text"});
    ASSERT_TRUE(wait_err("spinning")) << err_.text();
    ASSERT_TRUE(shows_picture(0));
    process_->signal(SIGTERM);
    std::this_thread::sleep_for(200ms);
    process_->signal(SIGTERM);
    expect_ends_restored(143);
}

// textmode(3) gives the terminal back at once, not only at exit: the screen,
// the cursor, and the input modes the keyboard had (flow control, CR to NL,
// suspend), while the program goes on reading keys through standard input.
TEST_F(TerminalTest, TextModeGivesTheTerminalBack) {
    start({"mode13", "picture:0", "wait:3", "keys:1", "text", "print:in text mode", "keys:1", "mode13", "picture:1",
           "wait:3", "keys:1", "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    ASSERT_TRUE(shows_picture(0));
    const termios drawing = pty_->slave_termios();
    EXPECT_TRUE(drawing.c_lflag & ISIG);
    EXPECT_FALSE(drawing.c_iflag & IXON) << "Ctrl+S would stop the output instead of reaching getch";
    pty_->send("a");
    ASSERT_TRUE(wait_err("waiting", 2)) << err_.text();
    EXPECT_TRUE(eventually(
        [&] {
            const ScreenModel m = screen();
            return !m.alternate() && m.cursor_visible();
        },
        10s))
        << "the picture is still up in text mode";
    const termios text = pty_->slave_termios();
    EXPECT_EQ(text.c_iflag, before_.c_iflag);
    EXPECT_EQ(text.c_cc[VSUSP], before_.c_cc[VSUSP]);
    EXPECT_EQ(text.c_lflag & ISIG, before_.c_lflag & ISIG);
    pty_->send("k");
    ASSERT_TRUE(wait_err("waiting", 3)) << err_.text();
    EXPECT_EQ(count_in_err("key 107"), 1u) << err_.text();
    // And mode 13h takes it again.
    std::string why;
    EXPECT_TRUE(shows_picture(1, 0, false, &why)) << why;
    pty_->send("b");
    expect_ends_restored(0);
}

TEST_F(TerminalTest, ConsoleTextShowsOverThePictureUntilTheNextPicture) {
    start({"mode13", "picture:0", "wait:3", "print:hello there", "wait:3", "keys:1", "picture:1", "wait:3", "keys:1",
           "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    // The text at the console's cursor, top left; the picture below it untouched.
    EXPECT_TRUE(eventually([&] { return screen().text(0).find("hello there") == 0; }, 20s)) << screen().text(0);
    {
        const ScreenModel m = screen();
        const auto& h = m.cell(0, 0);
        EXPECT_TRUE(h.fg == Colour{} && h.bg == Colour{}) << "the text is not in the console's colours";
        const display::PictureRect r = display::fit_terminal(cols_, rows_);
        EXPECT_EQ(channel_distance(m.top(r.x + 4, r.y + 4).to_rgb(false), kQuadrants[0][0]), 0);
        EXPECT_EQ(channel_distance(m.bottom(r.x + r.w - 4, r.y + r.h - 4).to_rgb(false), kQuadrants[0][3]), 0);
    }
    pty_->send("a");
    ASSERT_TRUE(wait_err("waiting", 2)) << err_.text();
    // The next picture covers the text, bars included, and is whole.
    std::string why;
    EXPECT_TRUE(shows_picture(1, 0, false, &why)) << why << "\n" << screen().text(0);
    EXPECT_EQ(screen().text(0).find("hello"), std::string::npos);
    pty_->send("b");
    expect_ends_restored(0);
}

TEST_F(TerminalTest, FollowsAResize) {
    start({"mode13", "picture:0", "wait:3", "keys:1", "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    ASSERT_TRUE(shows_picture(0));
    resize(100, 30);
    std::string why;
    EXPECT_TRUE(shows_picture(0, 0, false, &why)) << "after the resize to 100 x 30: " << why;
    resize(50, 40);
    EXPECT_TRUE(shows_picture(0, 0, false, &why)) << "after the resize to 50 x 40: " << why;
    pty_->send("q");
    expect_ends_restored(0);
}

TEST_F(TerminalTest, KeysFromTheTerminalAsGetchCodes) {
    const struct {
        const char* bytes;
        std::vector<int> codes;
    } keys[] = {
        {"a", {97}},          {"\x1b[A", {0, 72}},   {"\x1bOP", {0, 59}},   {"\x1b[24~", {0, 134}},
        {"\x7f", {8}},        {"\r", {13}},          {"\t", {9}},           {"\x1b[Z", {0, 15}},
        {"\x1b[1;5C", {0, 116}}, {"\xc3\xa9", {130}}, {"\x1b", {27}},       {"\x13", {19}},   // Ctrl+S: no flow control
        {"\x1a", {26}},       // Ctrl+Z: a key, not a stop
    };
    int total = 0;
    for (const auto& k : keys) total += static_cast<int>(k.codes.size());
    start({"mode13", "picture:0", "wait:2", "keys:" + std::to_string(total), "text"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    std::size_t seen = 0;
    std::string want;
    for (const auto& k : keys) {
        pty_->send(k.bytes);
        for (int c : k.codes) want += "key " + std::to_string(c) + "\n";
        seen += k.codes.size();
        ASSERT_TRUE(wait_err("key ", seen, 10s)) << "after " << testing::PrintToString(std::string(k.bytes)) << "\n"
                                                 << err_.text();
    }
    expect_ends_restored(0);
    EXPECT_EQ(err_.text(), "waiting\n" + want);
}

TEST_F(TerminalTest, KeepsThePaceWhenTheTerminalStalls) {
    // The terminal reads nothing: the drawing backs up, the show must not.
    std::vector<std::string> steps = {"mode13"};
    for (int i = 0; i < 40; ++i) {
        steps.push_back("picture:" + std::to_string(i % 2));
        steps.push_back("wait:1");
    }
    for (const char* s : {"err:done", "keys:1", "text"}) steps.push_back(s);
    start(steps, {"VGA_CLOCK=real"}, 80, 24, true);
    EXPECT_TRUE(wait_err("done", 1, 60s)) << "the show waited for the terminal";
    EXPECT_FALSE(process_->wait(0ms).has_value()) << err_.text();
    pty_->pause(false);
    std::string why;
    EXPECT_TRUE(shows_picture(1, 0, false, &why)) << "the last picture is not drawn: " << why;
    pty_->send(" ");
    expect_ends_restored(0);
}

// A terminal that reads no more: the program still ends when asked (what it
// could not write is given up), and the terminal gets its modes back.
TEST_F(TerminalTest, EndsWhileTheTerminalStalls) {
    std::vector<std::string> steps = {"mode13"};
    for (int i = 0; i < 200; ++i) {
        steps.push_back("picture:" + std::to_string(i % 2));
        steps.push_back("wait:1");
    }
    for (const char* s : {"err:done", "keys:1", "text"}) steps.push_back(s);
    start(steps, {"VGA_CLOCK=real"}, 160, 60, true);
    std::this_thread::sleep_for(1s);   // the terminal's buffer fills mid-frame
    process_->signal(SIGTERM);
    const auto st = process_->wait(10s);
    ASSERT_TRUE(st.has_value()) << "the program waited for the terminal to read";
    EXPECT_EQ(exit_code(*st), 143) << describe_status(*st);
    expect_modes_restored();
}

TEST_F(TerminalTest, DrawsNothingWhileThePictureStaysTheSame) {
    // On the real clock the machine presents every refresh, also while getch waits.
    start({"mode13", "picture:0", "wait:3", "keys:1", "text"}, {"VGA_CLOCK=real"});
    ASSERT_TRUE(wait_err("waiting")) << err_.text();
    ASSERT_TRUE(shows_picture(0));
    std::this_thread::sleep_for(300ms);
    const std::size_t before = pty_->bytes();
    std::this_thread::sleep_for(700ms);   // some 50 refreshes of the same picture
    EXPECT_EQ(pty_->bytes(), before) << "an unchanged picture was drawn again";
    pty_->send(" ");
    expect_ends_restored(0);
}

// A terminal display drawing into `pty`, which becomes standard output.
std::unique_ptr<display::Display> terminal_on(const Pty& pty) {
    dup2(pty.slave(), 1);
    display::Session session;
    session.term = "xterm-256color";
    return display::make_terminal_display({}, session, nullptr);
}

// Limits the address space to what the process maps now and `room` bytes
// more; returns the limit before.
rlimit limit_address_space(rlim_t room) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    setrlimit(RLIMIT_AS, &low);
    return old;
}

// A worker thread that cannot start (no address space left for its stack):
// the failure leaves open() with the terminal as it was, screen and modes.
// Ends the process: 0 when so. New threads get a 1 GiB stack, which the room
// left cannot hold whatever the pty's reader thread allocates or frees
// meanwhile, while 64 MiB leave every other allocation of open() its room.
[[noreturn]] void open_without_room_for_a_thread() {
    Pty pty(80, 24);
    const termios before = pty.slave_termios();
    auto d = terminal_on(pty);
    pthread_attr_t huge_stack;
    pthread_attr_init(&huge_stack);
    pthread_attr_setstacksize(&huge_stack, std::size_t{1} << 30);
    pthread_setattr_default_np(&huge_stack);
    const rlimit old = limit_address_space(64 << 20);
    bool threw = false;
    try {
        d->open();
    } catch (const std::system_error&) {
        threw = true;
    }
    setrlimit(RLIMIT_AS, &old);
    const bool left = pty.wait_for("\x1b[?1049l", 5s);
    const termios after = pty.slave_termios();
    ScreenModel m(80, 24);
    m.feed(pty.output());
    std::_Exit(!threw ? 3 : !left || m.alternate() || !m.cursor_visible() ? 4 : after.c_oflag != before.c_oflag ? 5 : 0);
}

TEST(TerminalFailure, AThreadThatCannotStartLeavesTheTerminalAsItWas) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_without_room_for_a_thread(), testing::ExitedWithCode(0), "");
}

// The worker's drawing fails (no memory for the cells of a terminal grown
// huge): the failure is not the end of the process on that thread, but
// thrown to the main thread at its next call, the terminal given back first.
[[noreturn]] void draw_without_memory() {
    Pty pty(80, 24);
    const termios before = pty.slave_termios();
    auto d = terminal_on(pty);
    d->open();
    std::vector<std::uint8_t> pixels(display::kScreenBytes, 1);
    display::Frame frame;
    frame.pixels = pixels.data();
    d->present(frame);
    if (!pty.wait_for("\x1b[?2026l", 5s)) std::_Exit(6);
    limit_address_space(64 << 20);
    pty.resize(20000, 8000);   // some 10 GB of cells
    bool threw = false;
    for (int i = 0; i < 200 && !threw; ++i) try {
            std::this_thread::sleep_for(10ms);
            display::Input input;
            d->pump(input);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
    const termios after = pty.slave_termios();
    const bool left = pty.wait_for("\x1b[?1049l", 5s);
    std::_Exit(!threw ? 3 : !left ? 4 : after.c_oflag != before.c_oflag ? 5 : 0);
}

TEST(TerminalFailure, AFailureInTheWorkerReachesTheMainThread) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's operator new reports a failed allocation instead of throwing";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(draw_without_memory(), testing::ExitedWithCode(0), "");
}

}  // namespace
