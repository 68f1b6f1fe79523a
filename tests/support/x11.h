// SPDX-License-Identifier: GPL-3.0-or-later
// A private X server for window tests, and what they do there through xdotool,
// ImageMagick's import and Xlib: find a window, press keys, close it, take a
// screenshot. Failures come back as values and messages.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/image.h"
#include "support/process.h"

namespace support {

// Xvfb on a display number it chooses itself (-displayfd), stopped on
// destruction; `more` are further arguments (-extension MIT-SHM, say).
class Xvfb {
public:
    explicit Xvfb(int width = 1280, int height = 1024, const std::vector<std::string>& more = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }   // ":n"
    pid_t pid() const { return server_.pid(); }
    const std::string& error() const { return error_; }

private:
    Process server_;
    std::string display_;
    std::string error_;
};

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
// The window destroyed by another client, as by xdotool or a window manager's kill.
bool destroy_window(const std::string& display, unsigned long window);
// The pointer moved into the window; whether the cursor it shows there has a visible pixel.
std::optional<bool> pointer_visible_over(const std::string& display, unsigned long window);

// What the window shows, by ImageMagick's import.
std::optional<Image> screenshot(const std::string& display, unsigned long window, std::string* error);

}  // namespace support
