// SPDX-License-Identifier: GPL-3.0-or-later
// The type-ahead buffer and getch() with standard input as the keyboard.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "machine/clock.h"
#include "dos/conio.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "support/machine.h"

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
    machine::get().attach_keyboard();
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

}  // namespace
