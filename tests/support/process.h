// SPDX-License-Identifier: GPL-3.0-or-later
// Programs run from tests and benchmarks: started on chosen descriptors and
// waited for, or run to their end with their output captured. Failures come
// back as values and messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace support {

using namespace std::chrono_literals;

// How a program starts.
struct Options {
    std::vector<std::string> env;      // changes to ours: "NAME=value" sets, "NAME" alone removes
    std::string cwd;                   // empty: ours
    int in = -1, out = -1, err = -1;   // the child's 0, 1, 2; -1 is /dev/null
    std::vector<int> more;             // the child's 3, 4, ...; nothing else stays open
    int controlling_tty = -1;          // becomes the child's controlling terminal
};

// A child process in a session of its own, found through $PATH when `argv[0]`
// has no slash; killed and reaped on destruction. Always a program run anew:
// a forked copy of a process with threads (a Pty's reader) may inherit a lock
// held by one of them.
class Process {
public:
    static Process exec(const std::vector<std::string>& argv, const Options& options);
    Process() = default;
    Process(Process&& o) noexcept;
    Process& operator=(Process&& o) noexcept;
    ~Process();

    pid_t pid() const { return pid_; }
    // The wait status, or nothing when still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // User and system time the ended child took, in seconds.
    double cpu_seconds() const { return cpu_seconds_; }

private:
    void end();   // kills and reaps a child still running
    pid_t pid_ = -1;
    Fd pidfd_;
    std::optional<int> status_;
    double cpu_seconds_ = 0;
};

// "exit 0", "signal Killed", "still running" – for messages.
std::string describe_status(std::optional<int> status);
// The exit code, or -1 when the process did not exit normally.
int exit_code(std::optional<int> status);

// A file a child writes, read back afterwards.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    int fd() const { return fd_.get(); }
    std::string text() const;
    // How often `what` has been written so far; waits until it has been `times` times.
    std::size_t count(const std::string& what) const;
    bool wait_for(const std::string& what, std::size_t times = 1, std::chrono::milliseconds timeout = 30s) const;

private:
    std::string path_;
    Fd fd_;
};

// How a program runs to its end.
struct RunOptions {
    std::vector<std::string> env;   // as in Options
    std::string cwd;
    std::string input;                          // standard input; empty: /dev/null
    std::chrono::milliseconds timeout = 300s;   // then it is killed
};

// A program run to its end.
struct Run {
    int status = -1;   // exit status, or 128 + signal
    std::string out, err;
    bool timed_out = false;
    double wall_seconds = 0, cpu_seconds = 0;
};
Run run(const std::vector<std::string>& argv, const RunOptions& options = {});
// The same, the program apart from its arguments, in `cwd` with the environment changed by `env`.
Run run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env);
// Options for a run in `cwd` with the environment changed by `env`.
RunOptions in(const std::string& cwd, std::vector<std::string> env = {});

// A shell command run to its end.
Run command(const std::string& shell_command);
std::string shell_quote(const std::string& s);

// Waits up to `timeout` until `pred` holds, checking every 20 ms.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace support
