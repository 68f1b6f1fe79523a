// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between the adapter and whatever shows its picture on the host.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "machine/timing.h"

namespace machine {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kScreenBytes = kScreenWidth * kScreenHeight;

using Rgb6 = std::array<std::uint8_t, 3>;   // one DAC entry, 0 ... 63 per component
using Dac6 = std::array<Rgb6, 256>;

// A 6-bit DAC component as the display's 8-bit colour.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
    return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// What one refresh shows: the screen bytes and the colour of every byte value
// (the DAC seen through the PEL mask).
struct Frame {
    std::int64_t refresh = 0;
    Ticks display_start = 0;
    const std::uint8_t* pixels = nullptr;   // kScreenBytes, row-major
    Dac6 colours{};
};

class Keyboard;

class Display {
public:
    virtual ~Display() = default;
    virtual const char* name() const = 0;

    // Mode 0x13 was set / text mode is back.
    virtual void open() {}
    virtual void close() {}

    virtual void present(const Frame& frame) = 0;

    // The DOS mouse cursor's visibility.
    virtual void set_cursor_visible(bool) {}

    // A display with a keyboard of its own feeds keys into the type-ahead buffer
    // when pumped; getch then waits on it even when standard input has ended.
    virtual bool has_keyboard() const { return false; }
    virtual void pump(Keyboard&) {}

    // Wait for host events for at most `timeout`; the default just sleeps.
    virtual void wait_events(std::chrono::microseconds timeout);

    // The back-end reads keys from standard input itself (a terminal back-end):
    // the keyboard then leaves standard input alone.
    virtual bool owns_stdin() const { return false; }

    // Called from a signal handler when the program must end at once: put the
    // host back as far as that can be done without locks or allocation.
    virtual void emergency_restore() noexcept {}
};

// VGA_DISPLAY: "none", "window", "terminal", or empty for the automatic choice.
// A fallback is reported with one line on standard error.
std::unique_ptr<Display> make_display(const std::string& setting);

}  // namespace machine
