// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace machine {

Keyboard::~Keyboard() { restore(); }

void Keyboard::attach_stdin() {
#if !VGA_WEB   // the page has no standard input
    if (stdin_open_) return;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLNVAL)) return;   // no standard input at all
    stdin_open_ = true;
    termios_saved_ = isatty(0) == 1 && tcgetattr(0, &saved_termios_) == 0;
    apply_modes();
#endif
}

// Only the input side: the terminal display sets the output side of the
// same terminal itself.
void Keyboard::apply_modes() {
    termios t{};
    if (!termios_saved_ || tcgetattr(0, &t) != 0) return;
    t.c_iflag = saved_termios_.c_iflag;
    t.c_lflag = saved_termios_.c_lflag & static_cast<tcflag_t>(~(ICANON | ECHO));
    std::memcpy(t.c_cc, saved_termios_.c_cc, sizeof t.c_cc);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (raw_) {
        t.c_lflag = (t.c_lflag & static_cast<tcflag_t>(~IEXTEN)) | ISIG;
        t.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));   // Ctrl+S, Enter as 13
        t.c_cc[VMIN] = 0;
        t.c_cc[VSUSP] = _POSIX_VDISABLE;   // Ctrl+Z is a key: no stopping with the screen taken
    }
    tcsetattr(0, TCSANOW, &t);
}

void Keyboard::set_raw(bool raw) {
    if (raw_ == (raw && termios_saved_)) return;
    raw_ = raw && termios_saved_;
    apply_modes();
}

// Async-signal-safe: also from the machine's emergency exit.
void Keyboard::restore() {
    termios t{};
    if (termios_saved_ && tcgetattr(0, &t) == 0) {
        t.c_iflag = saved_termios_.c_iflag;
        t.c_lflag = saved_termios_.c_lflag;
        std::memcpy(t.c_cc, saved_termios_.c_cc, sizeof t.c_cc);
        tcsetattr(0, TCSANOW, &t);
    }
    termios_saved_ = raw_ = false;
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

std::vector<unsigned char> Keyboard::read_stdin(std::size_t max) {
    std::vector<unsigned char> bytes;
    while (stdin_open_ && bytes.size() < max) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        unsigned char buf[kTypeAhead];
        const ssize_t n = (p.revents & POLLNVAL) ? -1 : read(0, buf, std::min(sizeof buf, max - bytes.size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {
            stdin_open_ = false;   // ended, or gone
            break;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

// Only what fits is taken: the rest waits in the pipe or the terminal.
void Keyboard::poll_stdin() {
    for (unsigned char b : read_stdin(kTypeAhead - count_)) push(b);
}

bool push_key(Keyboard& keyboard, const display::DosKey& key) {
    if (Keyboard::kTypeAhead - keyboard.pending() < key.length) return false;
    for (std::uint8_t i = 0; i < key.length; ++i) keyboard.push(key.bytes[i]);
    return true;
}

}  // namespace machine
