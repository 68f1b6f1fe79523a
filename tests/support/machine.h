// SPDX-License-Identifier: GPL-3.0-or-later
// A freshly booted machine for each test, and what the program printed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace support {

using Env = std::initializer_list<std::pair<const char*, const char*>>;

// Sets the environment (VGA_CLOCK=virtual, VGA_DISPLAY=none, no VGA_RECORD and
// no DOS_HEAP unless given; a null value removes the variable) and boots a new
// machine on next use.
void boot(Env env = {});

// A machine booted per test: virtual clock, no display.
class MachineTest : public testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override;
};

// What `body` printed on standard output.
std::string capture_stdout(const std::function<void()>& body);

// For death tests: from here on standard output goes where standard error goes,
// so the death test's matcher sees the console messages.
void console_to_stderr();

}  // namespace support
