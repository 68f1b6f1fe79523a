// SPDX-License-Identifier: GPL-3.0-or-later
// Text shown on a terminal: names cannot drive it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/scr.h"
#include "support/screen_model.h"
#include "tools/scrtool/terminal_text.h"

namespace {

using namespace std::chrono_literals;

// Checks how bytes bound for a terminal are made harmless, at two levels. The parameterised cases
// push writes through one scrtool::TerminalText and compare the joined pieces with the expected
// text. The last test runs the real program on a pseudo-terminal with a hostile file name, then
// lists the same folder through a pipe, where the name must stay raw.
struct EscapeCase {
    const char* name;
    std::vector<std::string> writes;   // as stdio hands them over
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class Escape : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, ShowsOnlyWhatCannotDriveTheTerminal) {
    // One object takes all the writes of a case, since a character may be cut between them:
    // "\xe2\x82" then "\xac!" must come out as one whole character and "!". Nothing is flushed
    // before the comparison.
    scrtool::TerminalText text;
    std::string shown;
    for (const std::string& w : GetParam().writes) text.filter(w, [&](std::string_view t) { shown += t; });
    EXPECT_EQ(shown, GetParam().shown);
}

// The explicit length 4 keeps the final NUL in the "c0" case. "\x9b" "31m" is split because a hex
// escape would swallow the digits after it. A backslash is doubled so that a name spelling out
// \x1b differs from an escaped ESC byte.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Escape,
    testing::Values(EscapeCase{"plain", {"a.scr\n"}, "a.scr\n"},
                    EscapeCase{"utf8", {"ok \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.scr\n"}, "ok \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.scr\n"},
                    EscapeCase{"escape_sequence", {"a\x1b[?1049hb"}, "a\\x1b[?1049hb"},
                    EscapeCase{"c0", {std::string("\t\r\a\0", 4)}, "\\x09\\x0d\\x07\\x00"},
                    EscapeCase{"delete", {"\x7f"}, "\\x7f"},
                    EscapeCase{"c1_csi", {"\xc2\x9b" "31m"}, "\\xc2\\x9b" "31m"},
                    EscapeCase{"overlong_escape", {"\xc0\x9b"}, "\\xc0\\x9b"},
                    EscapeCase{"stray_bytes", {"\xff\x80"}, "\\xff\\x80"},
                    EscapeCase{"broken_character", {"\xc3("}, "\\xc3("},
                    EscapeCase{"backslash", {"a\\b"}, "a\\\\b"},
                    EscapeCase{"character_across_writes", {"\xe2\x82", "\xac!"}, "\xe2\x82\xac!"},
                    EscapeCase{"c1_across_writes", {"\xc2", "\x9b"}, "\\xc2\\x9b"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// A name holding an escape sequence, listed and named in an error on a
// terminal: shown escaped, and the terminal stays on its main screen. Into a
// pipe the bytes go as they are.
TEST(OnATerminal, NamesAreShownEscaped) {
    support::TempDir dir;
    const std::string name = "a\x1b[?1049hb.scr";
    // One byte is no picture, so "info" ends with 65 and "to-png" with 1, while "list" still
    // succeeds.
    support::write_file(dir / name, {1});
    support::Pty pty(80, 24);
    for (const std::vector<std::string>& args : {std::vector<std::string>{SCRTOOL_PATH, "list"},
                                                 {SCRTOOL_PATH, "info", name}, {SCRTOOL_PATH, "to-png", name, "x.png"}}) {
        SCOPED_TRACE(args[1]);
        support::Options o;
        o.cwd = dir.path();
        o.out = o.err = pty.slave();
        support::Process p = support::Process::exec(args, o);
        EXPECT_EQ(support::exit_code(p.wait(60s)), args[1] == "list" ? 0 : args[1] == "info" ? 65 : 1);
    }
    const std::string shown = "a\\x1b[?1049hb.scr";
    // Waits for the error's text to arrive before the output is copied and counted.
    ASSERT_TRUE(pty.wait_for("a picture is 64784", 10s));
    const std::string out = pty.output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    std::size_t times = 0;
    for (auto at = out.find(shown); at != std::string::npos; at = out.find(shown, at + 1)) ++times;
    EXPECT_EQ(times, 3u) << out;   // listed, in the report, in the error
    support::ScreenModel screen(80, 24);
    screen.feed(out);
    EXPECT_FALSE(screen.alternate());
    // The newlines on both sides demand the unescaped name as a whole line.
    EXPECT_NE(support::scrtool({"list"}, dir.path()).out.find("\n" + name + "\n"), std::string::npos);
}

}  // namespace
