// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace host {

// Closes owned descriptors and loops over reads and writes that one call may not complete. A reset
// closes what was held before taking the new number; a negative one means nothing is held.
void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

bool write_all(int fd, const void* data, std::size_t size, std::size_t* written) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        // The signal came before any byte was taken, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so the caller is given one here.
            if (n == 0) errno = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written) *written = done;
    return done == size;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end, int flags) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | flags) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

}  // namespace host
