// SPDX-License-Identifier: GPL-3.0-or-later
// make_display(): which back-end each setting and environment gets, and the
// one line on standard error when it falls back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/x11.h"

namespace {

using namespace support;

// How the probe's DISPLAY is set: to the suite's own Xvfb, to a number with no socket behind it,
// or listed by bare name with no value.
enum class XServer { Running, Dead, Unset };
enum class Out { Pipe, Pty };

struct ChoiceCase {
    const char* what;
    const char* setting;   // VGA_DISPLAY
    XServer x;
    Out out;
    const char* term;
    const char* want;            // the back-end's name, "unavailable" or "refused"
    // An exact count, so a case with 0 also fails on an unexpected message.
    int lines;                   // on standard error
    const char* line_mentions;   // in the first line, when there is one
};

std::ostream& operator<<(std::ostream& o, const ChoiceCase& c) { return o << c.what; }

// A display number no server has.
std::string dead_display() {
    // Counts down until stat() fails on the socket's path: if X1999 exists and X1998 does not, the
    // result is ":1998".
    for (int n = 1999;; --n) {
        // Appended, not "literal" + string: GCC 12 at -O3 warns falsely of an overlapping copy there.
        const std::string number = std::to_string(n);
        std::string socket = "/tmp/.X11-unix/X", name = ":";
        socket += number;
        name += number;
        struct stat st {};
        if (stat(socket.c_str(), &st) != 0) return name;
    }
}

// A closing newline adds no empty line, and a last line without one still counts: "a\nb\n" and
// "a\nb" both give two, empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// GoogleTest makes a new fixture object for each test, so the X server is static: it starts once
// before a suite's tests and goes after the last of them.
class DisplayChoice : public testing::TestWithParam<ChoiceCase> {
protected:
    static void SetUpTestSuite() { x_ = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { x_.reset(); }
    static std::unique_ptr<Xvfb> x_;
};
std::unique_ptr<Xvfb> DisplayChoice::x_;

TEST_P(DisplayChoice, PicksTheBackEnd) {
    const ChoiceCase& c = GetParam();
    Options o;
    o.env = {"VGA_DISPLAY=" + std::string(c.setting), "WAYLAND_DISPLAY", "VGA_TERM_COLORS", "COLORTERM",
             std::string("TERM=") + c.term};
    switch (c.x) {
    case XServer::Running:
        // Asserted only here, so the cases that need no server still run when Xvfb could not
        // start.
        ASSERT_TRUE(x_->ok()) << x_->error();
        o.env.push_back("DISPLAY=" + x_->display());
        break;
    case XServer::Dead: o.env.push_back("DISPLAY=" + dead_display()); break;
    case XServer::Unset: o.env.push_back("DISPLAY"); break;
    }
    // Declared outside the branch below because the options take only its descriptor: the terminal
    // has to outlive the probe.
    std::unique_ptr<Pty> pty;
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipe_fds), 0);
    // Both ends are held to the end of the test. Nothing reads the pipe, but without an open read
    // end a write by the probe would raise SIGPIPE.
    Fd pipe_r(pipe_fds[0]), pipe_w(pipe_fds[1]);
    if (c.out == Out::Pty) {
        pty = std::make_unique<Pty>(80, 24);
        o.out = pty->slave();
        o.controlling_tty = pty->slave();
    } else {
        o.out = pipe_w.get();
    }
    Capture err;
    o.err = err.fd();
    // In the order of the probe's exit codes, from 10 on: a dead X server with a pipe should end
    // in 12, and names[12 - 10] is "none".
    static const char* const names[] = {"window", "terminal", "none", "unavailable"};
    Process p = Process::exec({DISPLAY_PROBE, "backend"}, o);
    // The wait is bounded, so a probe that hangs fails its case instead of stopping the whole run.
    const auto status = p.wait(30s);
    ASSERT_TRUE(status) << "make_display did not return";
    const int code = exit_code(status);
    if (std::string(c.want) == "refused") {
        EXPECT_EQ(code, 64) << describe_status(status) << "\n" << err.text();   // a bad setting stops the program
    } else {
        // An assertion that ends the test, since any other code would index outside the four
        // names.
        ASSERT_TRUE(code >= 10 && code <= 13) << describe_status(status) << "\n" << err.text();
        EXPECT_STREQ(names[code - 10], c.want);
    }
    const auto lines = lines_of(err.text());
    EXPECT_EQ(static_cast<int>(lines.size()), c.lines) << err.text();
    if (!lines.empty()) {
        EXPECT_NE(lines[0].find(c.line_mentions), std::string::npos) << lines[0];
        // rfind() from position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(lines[0].rfind("display_probe: ", 0), 0u) << lines[0];
    }
}

// A display asked for by name that cannot be had ends the program with one
// line and status 69: before anything is shown when plainly missing (no
// graphical session, standard output not a terminal), at the mode switch
// when the X server is gone.
TEST_F(DisplayChoice, TheProgramRefusesADisplayItCannotHave) {
    const struct {
        // "dead" is replaced below by a display number without a socket; an empty string leaves
        // DISPLAY set but empty.
        const char *setting, *display;
        bool before_the_report;
        // Compared as a prefix: the last entry stops after "no window: ", leaving the reason that
        // follows open.
        const char* said;
    } cases[] = {
        {"window", "", true, "slideshow: VGA_DISPLAY=window: no graphical session"},
        {"terminal", "", true, "slideshow: VGA_DISPLAY=terminal: standard output is not a terminal"},
        {"window", "dead", false, "slideshow: VGA_DISPLAY=window: no window: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + " " + c.display);
        const std::string display = std::string(c.display) == "dead" ? dead_display() : "";
        const std::vector<std::string> env = {"VGA_DISPLAY=" + std::string(c.setting), "DISPLAY=" + display,
                                              "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "VGA_CLOCK=virtual", "VGA_RECORD",
                                              "DOS_HEAP"};
        const support::Run run = support::run(SLIDESHOW, {}, "/", env);
        EXPECT_EQ(run.status, 69) << run.err;
        EXPECT_EQ(run.err.rfind(c.said, 0), 0u) << run.err;
        // Counts newlines, so the single line must also be terminated.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Checked both ways: the first two cases must leave standard output empty, and the last
        // must have written something before it failed.
        EXPECT_EQ(run.out.empty(), c.before_the_report) << run.out;
    }
}

// An empty setting may fall back, with one line saying so. A named one does not: "window" with a
// dead server is "unavailable" even though a terminal is there. The `what` texts become test
// names, so they must be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Settings, DisplayChoice,
    testing::Values(
        ChoiceCase{"auto_x_up_pipe", "", XServer::Running, Out::Pipe, "xterm", "window", 0, ""},
        ChoiceCase{"auto_x_up_pty", "", XServer::Running, Out::Pty, "xterm", "window", 0, ""},
        ChoiceCase{"auto_x_dead_pty", "", XServer::Dead, Out::Pty, "xterm", "terminal", 1, "using the terminal"},
        ChoiceCase{"auto_x_dead_pipe", "", XServer::Dead, Out::Pipe, "xterm", "none", 1, "using no display"},
        ChoiceCase{"auto_no_x_pty", "", XServer::Unset, Out::Pty, "xterm", "terminal", 1, "no graphical session"},
        ChoiceCase{"auto_no_x_pipe", "", XServer::Unset, Out::Pipe, "xterm", "none", 1, "not a terminal"},
        ChoiceCase{"auto_dumb_terminal", "", XServer::Unset, Out::Pty, "dumb", "none", 1, "TERM=dumb"},
        ChoiceCase{"window_x_up", "window", XServer::Running, Out::Pipe, "xterm", "window", 0, ""},
        ChoiceCase{"window_x_dead_pty", "window", XServer::Dead, Out::Pty, "xterm", "unavailable", 1, "no window"},
        ChoiceCase{"window_no_x_pipe", "window", XServer::Unset, Out::Pipe, "xterm", "unavailable", 1, "no window"},
        ChoiceCase{"terminal_pty", "terminal", XServer::Running, Out::Pty, "xterm", "terminal", 0, ""},
        ChoiceCase{"terminal_pipe", "terminal", XServer::Running, Out::Pipe, "xterm", "unavailable", 1, "not a terminal"},
        ChoiceCase{"none", "none", XServer::Running, Out::Pty, "xterm", "none", 0, ""},
        ChoiceCase{"unknown_setting", "vga", XServer::Unset, Out::Pipe, "xterm", "refused", 1, "VGA_DISPLAY=vga"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.what); });

}  // namespace
