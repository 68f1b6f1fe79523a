// SPDX-License-Identifier: GPL-3.0-or-later
// Xlib, through the library SDL has loaded already: nothing of it is linked.
#include "display/window/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>

#include <memory>
#include <utility>

namespace display {

bool window_manager_present(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;   // a compositor
    struct Close {
        void operator()(void* lib) const { dlclose(lib); }
    };
    const std::unique_ptr<void, Close> lib(dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD));
    if (!lib) return true;
    using InternAtom = Atom (*)(::Display*, const char*, Bool);
    using DefaultRoot = Window (*)(::Display*);
    using GetProperty = int (*)(::Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    const auto intern = reinterpret_cast<InternAtom>(dlsym(lib.get(), "XInternAtom"));
    const auto root = reinterpret_cast<DefaultRoot>(dlsym(lib.get(), "XDefaultRootWindow"));
    const auto get = reinterpret_cast<GetProperty>(dlsym(lib.get(), "XGetWindowProperty"));
    const auto xfree = reinterpret_cast<Free>(dlsym(lib.get(), "XFree"));
    if (!intern || !root || !get || !xfree) return true;
    ::Display* d = info.info.x11.display;
    // An EWMH window manager names its check window on the root.
    const Atom check = intern(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = get(d, root(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
    if (data) xfree(data);
    return status == Success && type == XA_WINDOW && items == 1;
}

bool wait_for_x11_input(SDL_Window* window, int timeout_ms, int also) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    using Fn = int (*)(::Display*);
    static const auto [connection, pending] = [] {
        void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);   // SDL holds it for the process
        Fn c = lib ? reinterpret_cast<Fn>(dlsym(lib, "XConnectionNumber")) : nullptr;
        Fn p = lib ? reinterpret_cast<Fn>(dlsym(lib, "XPending")) : nullptr;
        if (lib) dlclose(lib);
        return std::pair{c, p};
    }();
    if (!connection || !pending) return false;
    ::Display* d = info.info.x11.display;
    if (pending(d) > 0) return true;   // read already, waiting in Xlib's queue
    pollfd p[2] = {{connection(d), POLLIN, 0}, {also, POLLIN, 0}};
    poll(p, also >= 0 ? 2 : 1, timeout_ms);   // a signal ends it early
    return true;
}

}  // namespace display
