// SPDX-License-Identifier: GPL-3.0-or-later
// File descriptors: owned, and written in full.
#pragma once

#include <cstddef>
#include <utility>

namespace host {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Writes all `size` bytes, going on after interrupted and partial writes. False, with
// errno set, when the descriptor takes no more; *written (when given) says how much went.
bool write_all(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);

// A pipe whose ends close on exec; `flags` as for pipe2 (O_NONBLOCK, say).
bool make_pipe(UniqueFd& read_end, UniqueFd& write_end, int flags = 0);

// Reads and discards what a non-blocking descriptor has ready.
void drain(int fd);

}  // namespace host
