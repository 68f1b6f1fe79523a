// SPDX-License-Identifier: GPL-3.0-or-later
// Every setting of the machine and its displays, read from the environment
// once, at boot, into typed values.
#pragma once

#include <functional>
#include <string>

#include "display/options.h"
#include "machine/timing.h"

namespace machine {

enum class ClockKind { Real, Virtual, Page };   // VGA_CLOCK (page: in the web page only)

inline constexpr unsigned long kDefaultHeapBytes = 557'056;   // 544 KiB

struct Settings {
    ClockKind clock = ClockKind::Real;
    std::string record;                        // VGA_RECORD: where to record; empty: no recording
    display::RecordFormat record_format = display::RecordFormat::Folder;   // by the name's ending
    unsigned long heap_bytes = kDefaultHeapBytes;   // DOS_HEAP
    // VGA_KEY_AFTER: a key pressed for the user this long after a key wait
    // begins, in dot-clock ticks; -1: never.
    Ticks key_after = -1;
    display::Options display;                  // VGA_DISPLAY, VGA_SCALE, ... and the host session
    // The DOS current directory, a host path: DOS names and directory searches
    // start there. The command line's DIR; not a setting of the environment.
    std::string directory = ".";
};

// A variable's value, or null when it is not set.
using Environment = std::function<const char*(const char*)>;

// False, and one line naming the variable, its value and what it accepts in
// *error, for a value that is neither empty nor one the setting takes.
bool parse_settings(const Environment& env, Settings* out, std::string* error);

// From the process environment; a value that cannot be taken ends the program
// with that line on standard error and kBadSettingStatus.
Settings settings_from_environment();
inline constexpr int kBadSettingStatus = 64;

}  // namespace machine
