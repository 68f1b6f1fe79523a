// SPDX-License-Identifier: GPL-3.0-or-later
// What the window needs to know of an X11 session that SDL does not tell, and
// what Xlib must not do to it: end the process when the server goes away or
// the window is destroyed from outside.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

typedef struct SDL_Window SDL_Window;

namespace display {

// Whether the X server DISPLAY names answers a new connection within
// `timeout`; true as well when none takes it (SDL then says why).
bool x11_server_answers(std::chrono::milliseconds timeout);
// The server DISPLAY names, as Xlib reads it.
std::string x11_display_name();

// Whether something acts on a request to go full screen: false only for an X11
// session without a window manager (a bare Xvfb, a kiosk's xinit).
bool window_manager_present(SDL_Window* window);

// Waits up to `timeout_ms` for the X server to send the window's connection
// something, for descriptor `also` (-1: none) to be readable, or for a
// signal; false, without waiting, when the window is not on X11.
bool wait_for_x11_input(SDL_Window* window, int timeout_ms, int also = -1);

// What became of the window's X server and window; silent: the server took
// the connection and did not answer.
enum class X11Loss { none, connection, window, silent };

// While it lives, the window's connection failing and errors on the window
// (destroyed from outside) are a loss instead of the process's end; once
// lost, nothing may use the connection. Not on X11: nothing to watch.
class X11Watch {
public:
    X11Watch() = default;
    ~X11Watch();   // Xlib's handlers as they were, unless lost
    X11Watch(const X11Watch&) = delete;
    X11Watch& operator=(const X11Watch&) = delete;
    void watch(SDL_Window* window);
    X11Loss loss() const;

private:
    bool watching_ = false;
};

// An image in memory shared with the X server, put into the window by
// requests that each take rows of it to rows of the window: rows the window
// shows more than once are written once. Null from make() unless the window
// is on X11 and its server on this machine, with MIT-SHM.
class X11Picture {
public:
    static std::unique_ptr<X11Picture> make(SDL_Window* window);
    X11Picture() = default;   // for make()
    ~X11Picture();
    X11Picture(const X11Picture&) = delete;
    X11Picture& operator=(const X11Picture&) = delete;

    // The SDL pixel format of the window's visual.
    std::uint32_t format() const { return format_; }
    // An image of at least width x height pixels, made anew (`made`) when the
    // one there is not that size; false when none could be made.
    bool resize(int width, int height, bool& made);
    std::uint32_t* pixels() const;
    int pitch() const;   // in pixels
    // Queued: image rows [from, from + rows) at (x, y) of the window, `width` pixels wide.
    void put(int from, int rows, int x, int y, int width);
    void fill(int x, int y, int width, int height, std::uint32_t pixel);
    // Sends what is queued and waits until the server has done it: the image may be written again.
    void sync();
    // The connection is lost: what is ours here goes without a word to the server.
    void abandon();

    struct Image;

private:
    void release(bool tell = true);   // the image; tell: the server lets go of it first

    std::unique_ptr<Image> image_;
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void* gc_ = nullptr;
    void* visual_ = nullptr;
    int depth_ = 0;
    std::uint32_t format_ = 0;
};

}  // namespace display
