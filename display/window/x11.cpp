// SPDX-License-Identifier: GPL-3.0-or-later
// Xlib, through the library SDL has loaded already: nothing of it is linked.
#include "display/window/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <memory>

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

}  // namespace display
