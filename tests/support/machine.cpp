// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "machine/machine.h"

namespace support {

// Resets the machine, then prepares its environment; defaults come first so that entries in env
// override them.
void boot(Env env) {
    machine::reset();
    setenv("VGA_CLOCK", "virtual", 1);
    setenv("VGA_DISPLAY", "none", 1);
    unsetenv("VGA_RECORD");
    unsetenv("DOS_HEAP");
    for (auto& [name, value] : env) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}

void MachineTest::TearDown() { machine::reset(); }

std::string capture_stdout(const std::function<void()>& body) {
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    // Flushed while the capture is still active, or buffered text would miss it.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

void console_to_stderr() {
    // Earlier text must leave before descriptor 1 changes its target.
    std::fflush(stdout);
    dup2(2, 1);
}

}  // namespace support
