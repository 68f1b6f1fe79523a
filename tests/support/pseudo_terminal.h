// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal for a program under test, its output read in the background.
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/files.h"

namespace support {

// A pseudo-terminal whose master side is read continuously.
class Pty {
public:
    // keep: store what arrives (else only count `marker`).
    Pty(int cols, int rows, bool keep = true, std::string marker = {});
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int slave() const { return slave_.get(); }
    void send(std::string_view bytes) const;
    void resize(int cols, int rows) const;
    // A terminal that stops reading: what the program writes backs up.
    void pause(bool paused) { paused_ = paused; }
    termios slave_termios() const;

    std::string output() const;
    std::size_t bytes() const { return bytes_; }
    std::size_t markers() const { return markers_; }
    // Until the output contains `needle` after `from`; false at the timeout.
    bool wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0) const;

private:
    void read_loop();
    Fd master_, slave_;
    bool keep_;
    std::string marker_;
    mutable std::mutex mutex_;
    std::string output_;
    std::string tail_;   // the last marker-length bytes, for markers across reads
    std::atomic<std::size_t> bytes_{0}, markers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::thread reader_;
};

}  // namespace support
