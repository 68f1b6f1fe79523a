// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/process.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "display/frame_sink.h"
#include "host/warn.h"
#include "machine/command_line.h"
#include "machine/machine.h"

namespace machine {
namespace {

volatile std::sig_atomic_t pending_signal = 0;
std::atomic<int> requested_exit{-1};
bool exiting = false;

extern "C" void on_signal(int sig) {
    if (pending_signal != 0) {
        // A second signal: the program did not come back to the machine. Leave now.
        if (Machine* m = booted()) m->emergency_restore();
        _exit(128 + sig);
    }
    pending_signal = sig;
}

#if !VGA_WEB
// The host is restored on every exit. A recording that failed on the way
// turns a successful exit into kRecordFailedStatus: the status is known here,
// and an exit handler may end the process with another one.
void at_exit(int status, void*) {
    shutdown();
    const Machine* m = booted();
    if (status == 0 && m && m->recording_failed()) {
        std::fflush(nullptr);
        _exit(display::kRecordFailedStatus);
    }
}

// A program that ends with status 1 after a file it wanted to read could not be
// opened is told, on standard error, where it looked and what it needs.
void on_exit_status(int status, void*) {
    const Program* p = program();
    const Machine* m = booted();
    if (status != 1 || !p || !p->needs || !m) return;
    const std::string& name = m->failed_read_name();
    if (name.empty()) return;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(m->dos_directory(), ec);
    if (ec) folder = m->dos_directory();
    const bool there = std::filesystem::is_directory(folder, ec);
    host::warn("could not read %s in %s%s; %s", name.c_str(), folder.lexically_normal().string().c_str(),
               there ? "" : " (no such folder)", p->needs);
}
#endif

}  // namespace

namespace process {

void install_hooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
#if VGA_WEB
    std::atexit([] { shutdown(); });
#else
    ::on_exit(at_exit, nullptr);
    ::on_exit(on_exit_status, nullptr);   // runs first, while the machine is still there
#endif
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;   // file reads go on; sleeps and polls return early
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Past a file-size limit a write fails (EFBIG) and is handled as one.
    std::signal(SIGXFSZ, SIG_IGN);
}

int take_exit() {
    if (exiting || (pending_signal == 0 && requested_exit.load(std::memory_order_relaxed) < 0)) return -1;
    exiting = true;
    return pending_signal != 0 ? 128 + pending_signal : requested_exit.load();
}

void clear() {
    pending_signal = 0;
    requested_exit = -1;
    exiting = false;
}

}  // namespace process

void request_exit(int status) { requested_exit = status; }

}  // namespace machine
