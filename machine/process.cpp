// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/process.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "display/frame_sink.h"
#include "host/warn.h"
#include "machine/command_line.h"
#include "machine/machine.h"
#include "machine/settings.h"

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
// opened, or with status 2 after a file read short, is told on standard error
// which file, where it looked, and what it needs.
void on_exit_status(int status, void*) {
    const Program* p = program();
    const Machine* m = booted();
    if (!p || !m) return;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(m->settings().directory, ec);
    if (ec) folder = m->settings().directory;
    const std::string where = folder.lexically_normal().string();
    if (status == 1 && p->needs && !m->failed_read_name().empty()) {
        const bool there = std::filesystem::is_directory(folder, ec);
        host::warn("could not read %s in %s%s; %s", m->failed_read_name().c_str(), where.c_str(),
                   there ? "" : " (no such folder)", p->needs);
    } else if (status == 2 && p->file_holds && !m->last_read_name().empty()) {
        host::warn("could not read all of %s in %s (%lld bytes); %s", m->last_read_name().c_str(), where.c_str(),
                   m->last_read_size(), p->file_holds);
    }
}
#endif

}  // namespace

namespace process {

void install_hooks() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    // What the program did not expect (memory or a thread that cannot be had)
    // ends it as a failure does: one line, status 1, the host put back by the
    // exit handlers.
    std::set_terminate([] {
        static bool ending = false;
        if (std::exchange(ending, true)) _exit(1);   // again, from an exit handler
        std::string what = "an unexpected error";
        try {
            if (std::current_exception()) throw;
        } catch (const std::bad_alloc&) {
            what = "out of memory";
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        host::warn("%s", what.c_str());
        std::exit(1);
    });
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
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaction(sig, &sa, nullptr);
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
