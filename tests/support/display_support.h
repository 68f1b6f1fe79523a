// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the display tests and benchmarks: a private X server, child
// processes on chosen descriptors, a pseudo-terminal read in the background,
// screenshots and key presses through xdotool and ImageMagick. No GoogleTest
// here: failures come back as values and messages.
#pragma once

#include "support.h"
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace display_test {

using namespace std::chrono_literals;

// A file descriptor owned.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Xvfb on a display number it chooses itself (-displayfd), stopped on destruction.
class Xvfb {
public:
    explicit Xvfb(int width = 1280, int height = 1024);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }   // ":n"
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

struct Options {
    std::vector<std::string> env;   // "NAME=value" sets, "NAME" unsets
    std::string cwd;
    int in = -1, out = -1, err = -1;   // the child's 0, 1, 2; -1 is /dev/null
    int controlling_tty = -1;          // becomes the child's controlling terminal
};

// A child process in a session of its own; killed and reaped on destruction.
// Always a program run anew: a forked copy of a process with threads (a Pty's
// reader) may inherit a lock held by one of them.
class Process {
public:
    static Process exec(const std::vector<std::string>& argv, const Options& options);
    Process() = default;
    Process(Process&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }
    Process& operator=(Process&&) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    // The wait status, or nothing when still running after `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig) const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// "exit 0", "signal 9", "running" – for messages.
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

// A pseudo-terminal whose master side is read continuously.
class Pty {
public:
    // keep: store what arrives (else only count `marker`).
    Pty(int cols, int rows, bool keep = true, std::string marker = {});
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int slave() const { return slave_.get(); }
    void send(std::string_view bytes) const;
    void resize(int cols, int rows) const;
    // A terminal that stops reading: what the program writes backs up.
    void pause(bool paused) { paused_ = paused; }
    termios slave_termios() const;

    std::string output() const;
    std::size_t bytes() const { return bytes_; }
    std::size_t markers() const { return markers_; }
    // Until the output contains `needle` after `from`; false at the timeout.
    bool wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from = 0) const;

private:
    void read_loop();
    Fd master_, slave_;
    bool keep_;
    std::string marker_;
    mutable std::mutex mutex_;
    std::string output_;
    std::string tail_;   // the last marker-length bytes, for markers across reads
    std::atomic<std::size_t> bytes_{0}, markers_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::thread reader_;
};

// Two screens' worth of a busy pattern, stacked: frame k of a benchmark shows
// the 64000 bytes from row k % 200 on, so that every frame differs.
std::vector<std::uint8_t> moving_picture();

// A temporary directory, removed with its contents.
using Dir = support::TempDir;

// A shell command's standard output, and its exit status.
struct CommandResult {
    int status = -1;
    std::string out;
};
CommandResult command(const std::string& shell_command);
std::string shell_quote(const std::string& s);

// The visible X window of process `pid`, waiting up to `timeout` for it.
std::optional<unsigned long> find_window(const std::string& display, pid_t pid, std::chrono::milliseconds timeout);

struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<WindowGeometry> window_geometry(const std::string& display, unsigned long window);

// Keys through XTEST to the focused window, in xdotool's key names ("a", "alt+Return").
bool send_keys(const std::string& display, unsigned long window, const std::vector<std::string>& keys);

// WM_DELETE_WINDOW to the window, as a window manager sends it when the user closes it.
bool close_window(const std::string& display, unsigned long window);
// The pointer moved into the window; whether the cursor it shows there has a visible pixel.
std::optional<bool> pointer_visible_over(const std::string& display, unsigned long window);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// What the window shows, by ImageMagick's import.
std::optional<Image> screenshot(const std::string& display, unsigned long window, std::string* error);
// An indexed PNG (a recorded frame, a screenshot of the machine) as RGB; its
// pHYs pixels-per-unit (x, y) in *phys when it has one.
std::optional<Image> read_indexed_png_rgb(const std::string& path, std::string* error,
                                          std::optional<std::pair<unsigned, unsigned>>* phys = nullptr);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Comparison {
    long pixels = 0, mismatches = 0;
    std::string first;   // the first mismatch, for the message
};

// Every pixel of `shot` inside `rect` (the picture, scaled from `frame`) within
// `tolerance` of the colours scaling may blend there: per channel, between the
// least and the most of the source pixels its footprint (the window pixel
// widened by half a pixel each side) reaches.
Comparison compare_scaled(const Image& shot, Rect rect, const Image& frame, int tolerance);
// Every pixel of `shot` inside `rect` exactly the source pixel under its centre.
Comparison compare_nearest(const Image& shot, Rect rect, const Image& frame);
// Every pixel of `shot` outside `rect` black.
Comparison check_bars(const Image& shot, Rect rect);

// Waits up to `timeout` until `pred` holds, checking every 20 ms.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace display_test
