// SPDX-License-Identifier: GPL-3.0-or-later
// The type-ahead buffer and getch() with standard input as the keyboard.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

#include "VGA/VGA.h"
#include "machine/clock.h"
#include <conio.h>
#include <dos.h>
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "support/files.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/recording.h"

namespace {

TEST(Keyboard, TypeAheadHoldsFifteenKeysInOrder) {
    machine::Keyboard kb;
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(kb.push(static_cast<unsigned char>('a' + i)));
    EXPECT_FALSE(kb.push('z'));   // full: the key is lost, as DOS loses it
    for (int i = 0; i < 15; ++i) EXPECT_EQ(kb.pop(), static_cast<unsigned char>('a' + i));
    EXPECT_EQ(kb.pop(), std::nullopt);
    EXPECT_TRUE(kb.push('q'));    // the ring wraps
    EXPECT_EQ(kb.pop(), 'q');
}

// A terminal on standard input: the keyboard sets only the input side of its
// modes (the terminal display sets the output side of the same terminal),
// raw while a display decodes its bytes, plain again after, and as it was at
// the end; the bytes typed come to read_stdin as they are.
TEST(Keyboard, OwnsTheTerminalsInputModes) {
    support::Pty pty(80, 24);
    const int saved = dup(0);
    dup2(pty.slave(), 0);
    const termios before = pty.slave_termios();
    {
        machine::Keyboard kb;
        kb.attach_stdin();
        termios t = pty.slave_termios();
        EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
        EXPECT_EQ(t.c_iflag, before.c_iflag);
        t.c_oflag &= static_cast<tcflag_t>(~OPOST);   // as the terminal display does
        tcsetattr(pty.slave(), TCSANOW, &t);
        kb.set_raw(true);
        ASSERT_TRUE(kb.raw());
        t = pty.slave_termios();
        EXPECT_FALSE(t.c_iflag & (IXON | ICRNL));
        EXPECT_TRUE(t.c_lflag & ISIG);
        EXPECT_EQ(t.c_cc[VSUSP], _POSIX_VDISABLE);
        EXPECT_FALSE(t.c_oflag & OPOST) << "the keyboard touched the output side";
        pty.send("\x1b[A\r");
        std::vector<unsigned char> got;
        EXPECT_TRUE(support::eventually([&] {
            for (unsigned char b : kb.read_stdin(15)) got.push_back(b);
            return got.size() >= 4;
        }, std::chrono::seconds(5)));
        EXPECT_EQ(std::string(got.begin(), got.end()), "\x1b[A\r");
        kb.set_raw(false);
        EXPECT_EQ(pty.slave_termios().c_iflag, before.c_iflag);
        EXPECT_EQ(pty.slave_termios().c_cc[VSUSP], before.c_cc[VSUSP]);
    }
    const termios after = pty.slave_termios();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    for (int i : {VMIN, VTIME, VSUSP}) EXPECT_EQ(after.c_cc[i], before.c_cc[i]);
    dup2(saved, 0);
    close(saved);
}

// Standard input replaced by a pipe holding `text` (closed after it when `close`).
class StdinPipe {
public:
    StdinPipe(const std::string& text, bool close_after) : saved_(dup(0)) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        if (!text.empty() && write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write");
        dup2(fds[0], 0);
        ::close(fds[0]);
        if (close_after) {
            ::close(fds[1]);
        } else {
            writer_ = fds[1];
        }
    }
    int writer() const { return writer_; }
    ~StdinPipe() {
        if (writer_ >= 0) ::close(writer_);
        dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
    int writer_ = -1;
};

class GetchTest : public support::MachineTest {};

TEST_F(GetchTest, OneBytePerKeyThenReturnsAtOnceAtTheEnd) {
    StdinPipe in("xy", true);
    EXPECT_EQ(getch(), 'x');
    EXPECT_EQ(getch(), 'y');
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(machine::get().clock().now(), 0);   // waiting for keys does not move the virtual clock
}

TEST_F(GetchTest, KeysPushedByADisplayComeFirst) {
    StdinPipe in("b", true);
    machine::get().keyboard().push('a');
    EXPECT_EQ(getch(), 'a');
    EXPECT_EQ(getch(), 'b');
}

TEST_F(GetchTest, OnlyWhatFitsIsTakenFromStandardInput) {
    StdinPipe in(std::string(20, 'k') + "!", true);
    machine::get().keyboard().attach_stdin();
    machine::get().keyboard().poll_stdin();
    EXPECT_EQ(machine::get().keyboard().pending(), 15u);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(getch(), 'k');
    EXPECT_EQ(getch(), '!');
}

TEST_F(GetchTest, ASignalEndsTheWaitWithItsStatus) {
    EXPECT_EXIT(
        {
            StdinPipe in("", false);   // open and empty: getch would wait forever
            alarm(1);
            std::signal(SIGALRM, [](int) { std::raise(SIGTERM); });
            getch();
        },
        testing::ExitedWithCode(143), "");
}

// The last frame a program puts in before it waits for a key is shown while
// it waits: getch lets the clock run on to that frame's display start.
TEST(GetchWait, ShowsTheScreenBeforeTheKeyComes) {
    support::TempDir rec;
    support::boot({{"VGA_RECORD", rec.path().c_str()}});
    Set_VGA();
    auto* screen = static_cast<unsigned char*>(MK_FP(0xA000, 0));
    std::memset(screen, 1, 64000);
    Cekej_retrace();                 // refresh 0 shown; refresh 1 begins
    std::memset(screen, 2, 64000);   // the last frame
    StdinPipe in("", false);
    std::atomic<bool> shown_before_key{false};
    std::thread user([&] {
        for (int i = 0; i < 500 && !shown_before_key; ++i) {
            shown_before_key = support::read_index(rec.path()).size() == 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(write(in.writer(), "k", 1), 1);
    });
    EXPECT_EQ(getch(), 'k');
    user.join();
    EXPECT_TRUE(shown_before_key) << "the last frame was not shown while getch waited";
    EXPECT_EQ(machine::get().clock().now(), machine::display_start(1));
    machine::reset();
    const auto index = support::read_index(rec.path());
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1].refresh, 1);
    EXPECT_EQ(support::read_png(rec / index[1].file).pixels[0], 2);
}

TEST(GetchWait, InTextModeTheClockStaysWhereItIs) {
    support::boot();
    StdinPipe in("", false);
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(write(in.writer(), "k", 1), 1);
    });
    EXPECT_EQ(getch(), 'k');
    user.join();
    EXPECT_EQ(machine::get().clock().now(), 0);   // nothing is shown in text mode, nothing to wait for
    machine::reset();
}

}  // namespace

// VGA_KEY_AFTER presses Enter that long after the wait began: on the virtual
// clock the wait moves time by exactly that much, on the real clock it takes
// that long, with standard input ended or open and silent; a key that comes
// first is the one getch returns.
TEST(GetchWait, KeyAfterPressesEnterForTheUser) {
    struct Case {
        const char* clock;
        bool stdin_open;
    } cases[] = {{"virtual", false}, {"virtual", true}, {"real", false}, {"real", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clock) + (c.stdin_open ? ", standard input open" : ", standard input ended"));
        support::boot({{"VGA_CLOCK", c.clock}, {"VGA_KEY_AFTER", "0.25"}});
        StdinPipe in("", !c.stdin_open);
        const machine::Ticks start = machine::get().clock().now();
        EXPECT_EQ(getch(), 13);
        const machine::Ticks waited = machine::get().clock().now() - start;
        if (std::string(c.clock) == "virtual") EXPECT_EQ(waited, machine::kDotClockHz / 4);
        else EXPECT_GE(waited, machine::kDotClockHz / 4);
        machine::reset();
    }
    support::boot({{"VGA_KEY_AFTER", "5"}});
    StdinPipe in("q", true);
    EXPECT_EQ(getch(), 'q');
    EXPECT_EQ(machine::get().clock().now(), 0);
    machine::reset();
}
