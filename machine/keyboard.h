// SPDX-License-Identifier: GPL-3.0-or-later
// The BIOS keyboard: a 15-key type-ahead buffer fed by the display back-end
// and by standard input, which it alone reads and whose terminal modes it
// alone sets.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include <termios.h>

#include "display/keys.h"

namespace machine {

class Keyboard {
public:
    static constexpr std::size_t kTypeAhead = 15;

    Keyboard() = default;
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // Takes standard input as a keyboard: a terminal goes to non-canonical,
    // no-echo input until restore().
    void attach_stdin();
    void restore();
    // Raw on: a terminal on standard input also loses flow control, CR to NL,
    // suspend and extended input (Ctrl+C and Ctrl+\ stay signals), for a
    // display that makes keys of its bytes. raw() is whether that is so.
    void set_raw(bool raw);
    bool raw() const { return raw_; }
    // What standard input has ready, up to max bytes, without blocking.
    std::vector<unsigned char> read_stdin(std::size_t max);

    // A key from any source; false (and the key is lost) when the buffer is full.
    bool push(unsigned char code);
    std::optional<unsigned char> pop();
    std::size_t pending() const { return count_; }

    // Moves what standard input has ready into the buffer, without blocking.
    void poll_stdin();
    bool stdin_open() const { return stdin_open_; }
    int stdin_fd() const { return stdin_open_ ? 0 : -1; }

private:
    void apply_modes();

    std::array<unsigned char, kTypeAhead> ring_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool stdin_open_ = false;
    bool termios_saved_ = false;
    bool raw_ = false;
    termios saved_termios_{};
};

// Into the type-ahead buffer whole: an extended key that does not fit entirely
// is dropped, so that getch never sees a lone 0.
bool push_key(Keyboard& keyboard, const display::DosKey& key);

}  // namespace machine
