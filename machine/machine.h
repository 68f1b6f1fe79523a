// SPDX-License-Identifier: GPL-3.0-or-later
// The machine: the devices and services a DOS program of this kind meets,
// with their host resources. One instance per process, booted from the
// environment on first use; reset() gives tests a freshly booted machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "machine/registers.h"
#include "machine/timing.h"

namespace display {
class Display;
}

namespace machine {

class Adapter;
class Clock;
class Dac;
class Heap;
class Keyboard;
class Mouse;
struct Settings;

class Machine {
public:
    // Devices, and the settings (the DOS current directory among them).
    Adapter& adapter();
    Clock& clock();
    Dac& dac();
    Heap& heap();
    Keyboard& keyboard();
    Mouse& mouse();
    const Settings& settings() const;

    // Services, as the DOS face reaches them.
    void out_port(unsigned port, std::uint8_t value);
    std::uint8_t in_port(unsigned port);
    int interrupt(int number, Registers& regs);   // returns AX
    void delay(unsigned milliseconds);
    void textmode(int mode);
    int getch();
    // A DOS file open, from the DOS current directory.
    std::FILE* open_file(const char* name, const char* mode);

    // Called on entry to every service the DOS face calls: acts on a pending exit
    // request and shows the refreshes the clock has passed.
    Machine& enter();
    // Ends the program when an exit was requested (a signal, the display closed).
    void check_exit();
    // Shows the current screen for the refreshes whose display start lies at or
    // before `upto` and has passed.
    void catch_up(Ticks upto = kNoLimit);
    static constexpr Ticks kNoLimit = INT64_MAX;
    // Serves the host while the program waits: display events, standard input.
    void service_host();
    // Waits (real clock) or moves the clock (virtual) to tick t, presenting the
    // display starts on the way.
    void wait_until(Ticks t);
    // Waits up to `timeout` for a key from standard input or the display.
    void wait_for_input(std::chrono::microseconds timeout);
    // The display start that first shows the screen as it is now; kNoLimit in text mode.
    Ticks next_display_start() const;

    // The BIOS mode set and textmode(): opens and closes the display.
    void set_video_mode(int mode, bool clear_memory);
    void cursor_changed();
    bool display_has_keyboard() const;
    // The recording stopped on a failed write.
    bool recording_failed() const;
    // The DOS file last refused to open_file for reading; empty when none was.
    const std::string& failed_read_name() const;
    // The DOS file last opened for reading, and its size then; empty when none was.
    const std::string& last_read_name() const;
    long long last_read_size() const;
    // Host state back as it was: display closed, recording completed, terminal
    // restored, unfinished file replacements discarded.
    void shut_down_host();
    // What can be put back from inside a signal handler: terminal modes and screen.
    void emergency_restore() noexcept;

    struct State;
    explicit Machine(std::unique_ptr<State> state);
    ~Machine();

private:
    // A read of port 0x3DA (machine/retrace.h).
    std::uint8_t read_input_status();
    // Shows the current screen for the latest display start at or before t, if not yet shown.
    void show_through(Ticks t);

    std::unique_ptr<State> s_;
};

// The machine, booted on first use from the environment.
Machine& get();
// The machine if it has been booted, else null (for the exit handlers).
Machine* booted();

// Shuts the machine down (host state restored, recording completed) and boots a
// new one from the current environment on next use. For tests.
void reset();

// For tests: the machine booted next keeps time by `clock`, whatever the settings
// name (a stand-in for the host's clock, say, whose wake-ups come when the test wants).
void boot_with_clock(std::unique_ptr<Clock> clock);
// For tests: the machine booted next shows its frames on `display`, whatever the settings name.
void boot_with_display(std::unique_ptr<display::Display> display);

// Restores host state and completes the recording; idempotent. Runs at exit.
void shutdown();

// Asks the program to end with this status at its next entry into the machine
// (the display was closed, a signal came).
void request_exit(int status);

}  // namespace machine
