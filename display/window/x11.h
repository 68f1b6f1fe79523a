// SPDX-License-Identifier: GPL-3.0-or-later
// What the window needs to know of an X11 session that SDL does not tell.
#pragma once

typedef struct SDL_Window SDL_Window;

namespace display {

// Whether something acts on a request to go full screen: false only for an X11
// session without a window manager (a bare Xvfb, a kiosk's xinit).
bool window_manager_present(SDL_Window* window);

// Waits up to `timeout_ms` for the X server to send the window's connection
// something, for descriptor `also` (-1: none) to be readable, or for a
// signal; false, without waiting, when the window is not on X11.
bool wait_for_x11_input(SDL_Window* window, int timeout_ms, int also = -1);

}  // namespace display
