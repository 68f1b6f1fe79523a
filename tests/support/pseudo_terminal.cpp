// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace support {

// Opens a pseudo-terminal and drains its master side on a background thread, so that a program
// writing to the slave is held up only while reading is paused. The thread counts bytes and marker
// hits and, when keeping is on, appends to a buffer under the mutex; output() and wait_for() take
// the same lock. Sending, resizing and reading the terminal settings use the descriptors directly
// from the caller's thread. The thread starts last, once both descriptors are in place.
Pty::Pty(int cols, int rows, bool keep, std::string marker) : keep_(keep), marker_(std::move(marker)) {
    int m = -1, s = -1;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&m, &s, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    master_.reset(m);
    slave_.reset(s);
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    reader_ = std::thread([this] { read_loop(); });
}

Pty::~Pty() {
    // The loop sees the flag after its current sleep, poll or read. Destroying a thread that is
    // still joinable would end the process.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
}

void Pty::read_loop() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
        if (paused_) {
            usleep(10000);
            continue;
        }
        pollfd p{master_.get(), POLLIN, 0};
        // The 20 ms limit lets a silent terminal notice stop_ and paused_.
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master_.get(), buf.data(), buf.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            usleep(5000);   // EIO while no slave is open: the parent keeps one, so only briefly
            continue;
        }
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        bytes_ += static_cast<std::size_t>(n);
        if (!marker_.empty()) {
            // The tail is one byte shorter than the marker, so a split marker is found but none
            // counts twice: for "END", tail "EN" and chunk "D" give one hit and leave "ND".
            std::string window = tail_ + std::string(chunk);
            std::size_t count = 0;
            for (std::size_t at = window.find(marker_); at != std::string::npos; at = window.find(marker_, at + 1))
                ++count;
            markers_ += count;
            const std::size_t keep_tail = marker_.size() - 1;
            tail_ = window.size() > keep_tail ? window.substr(window.size() - keep_tail) : window;
        }
        if (keep_) {
            std::lock_guard lock(mutex_);
            output_.append(chunk);
        }
    }
}

void Pty::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        // A write may take only part of the bytes. Failures other than EINTR end the send
        // unreported.
        const ssize_t n = write(master_.get(), bytes.data(), bytes.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Pty::resize(int cols, int rows) const {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ioctl(master_.get(), TIOCSWINSZ, &ws);
}

termios Pty::slave_termios() const {
    termios t{};
    tcgetattr(slave_.get(), &t);
    return t;
}

std::string Pty::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool Pty::wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) const {
    return eventually(
        [&] {
            std::lock_guard lock(mutex_);
            return output_.size() > from && output_.find(needle, from) != std::string::npos;
        },
        timeout);
}

}  // namespace support
