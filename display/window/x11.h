// SPDX-License-Identifier: GPL-3.0-or-later
// What the window needs to know of an X11 session that SDL does not tell.
#pragma once

#include <cstdint>
#include <memory>

typedef struct SDL_Window SDL_Window;

namespace display {

// Whether something acts on a request to go full screen: false only for an X11
// session without a window manager (a bare Xvfb, a kiosk's xinit).
bool window_manager_present(SDL_Window* window);

// Waits up to `timeout_ms` for the X server to send the window's connection
// something, for descriptor `also` (-1: none) to be readable, or for a
// signal; false, without waiting, when the window is not on X11.
bool wait_for_x11_input(SDL_Window* window, int timeout_ms, int also = -1);

// An image in memory shared with the X server, put into the window by
// requests that each take rows of it to rows of the window: rows the window
// shows more than once are written once. Only for a window on X11 whose
// server is on this machine and has MIT-SHM.
class X11Picture {
public:
    // Null when the window is not on X11, or the server shares no memory with us.
    static std::unique_ptr<X11Picture> make(SDL_Window* window);
    struct Made;   // by make() alone
    explicit X11Picture(const Made&);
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

    struct Lib;
    struct Image;

private:
    void release();

    std::unique_ptr<Lib> lib_;
    std::unique_ptr<Image> image_;
    void* display_ = nullptr;
    unsigned long window_ = 0;
    void* gc_ = nullptr;
    void* visual_ = nullptr;
    int depth_ = 0;
    std::uint32_t format_ = 0;
};

}  // namespace display
