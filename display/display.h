// SPDX-License-Identifier: GPL-3.0-or-later
// The seam between the machine and whatever shows its picture on the host.
#pragma once

#include <chrono>
#include <memory>

#include "display/frame.h"
#include "display/keys.h"
#include "display/options.h"

namespace display {

class Display {
public:
    virtual ~Display() = default;
    virtual const char* name() const = 0;

    // Mode 0x13 was set / text mode is back.
    virtual void open() {}
    virtual void close() {}

    virtual void present(const Frame& frame) = 0;
    // A display that shows nothing may be handed its frames late, when the
    // machine next wakes: the real clock then sleeps through display starts.
    virtual bool shows_frames() const { return true; }

    // The DOS mouse cursor's visibility.
    virtual void set_cursor_visible(bool) {}

    // A display with a keyboard of its own gathers keys (and a quit) when
    // pumped; getch then waits on it even when standard input has ended.
    virtual bool has_keyboard() const { return false; }
    virtual void pump(Input&) {}

    // Wait for host events, or for descriptor `also` (-1: none) to be
    // readable, for at most `timeout`; it may return sooner. The default
    // waits on `also` alone.
    virtual void wait_events(std::chrono::microseconds timeout, int also);

    // The back-end makes keys of standard input's bytes (a terminal's escape
    // sequences): the keyboard, which owns standard input, then reads it raw
    // and hands its bytes over in Input::bytes.
    virtual bool decodes_stdin() const { return false; }

    // Called from a signal handler when the program must end at once: put the
    // host back as far as that can be done without locks or allocation.
    virtual void emergency_restore() noexcept {}
};

// A display that shows nothing.
std::unique_ptr<Display> make_no_display();

// The program's exit status when the user closes the display: the user ended the show.
inline constexpr int kClosedStatus = 0;
// When the display is lost (Input::lost): a service the program needs is unavailable (EX_UNAVAILABLE).
inline constexpr int kLostStatus = 69;

}  // namespace display
