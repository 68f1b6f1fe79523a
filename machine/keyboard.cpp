// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace machine {

Keyboard::~Keyboard() { restore(); }

void Keyboard::attach_stdin() {
    if (stdin_open_) return;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLNVAL)) return;   // no standard input at all
    stdin_open_ = true;
    stdin_is_tty_ = isatty(0) == 1;
    if (stdin_is_tty_ && tcgetattr(0, &saved_termios_) == 0) {
        termios raw = saved_termios_;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(0, TCSANOW, &raw) == 0) termios_saved_ = true;
    }
}

void Keyboard::restore() {
    if (termios_saved_) {
        tcsetattr(0, TCSANOW, &saved_termios_);
        termios_saved_ = false;
    }
}

bool Keyboard::push(unsigned char code) {
    if (count_ == kTypeAhead) return false;
    ring_[(head_ + count_) % kTypeAhead] = code;
    ++count_;
    return true;
}

std::optional<unsigned char> Keyboard::pop() {
    if (count_ == 0) return std::nullopt;
    const unsigned char c = ring_[head_];
    head_ = (head_ + 1) % kTypeAhead;
    --count_;
    return c;
}

// Only what fits is taken: the rest waits in the pipe or the terminal.
void Keyboard::poll_stdin() {
    while (stdin_open_ && count_ < kTypeAhead) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return;
        if (p.revents & POLLNVAL) {
            stdin_open_ = false;
            return;
        }
        unsigned char buf[kTypeAhead];
        const ssize_t n = read(0, buf, kTypeAhead - count_);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) return;
            stdin_open_ = false;
            return;
        }
        if (n == 0) {
            stdin_open_ = false;
            return;
        }
        for (ssize_t i = 0; i < n; ++i) push(buf[i]);
    }
}

void Keyboard::reset() {
    restore();
    head_ = count_ = 0;
    stdin_open_ = stdin_is_tty_ = false;
}

bool push_key(Keyboard& keyboard, const display::DosKey& key) {
    if (Keyboard::kTypeAhead - keyboard.pending() < key.length) return false;
    for (std::uint8_t i = 0; i < key.length; ++i) keyboard.push(key.bytes[i]);
    return true;
}

}  // namespace machine
