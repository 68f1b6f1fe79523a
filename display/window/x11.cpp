// SPDX-License-Identifier: GPL-3.0-or-later
// Xlib, through the library SDL has loaded already: nothing of it is linked.
#include "display/window/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <utility>

namespace display {
namespace {

// A library SDL has loaded already, held while its calls are in use.
struct CloseLibrary {
    void operator()(void* lib) const { dlclose(lib); }
};
using Library = std::unique_ptr<void, CloseLibrary>;
Library loaded(const char* name) { return Library(dlopen(name, RTLD_LAZY | RTLD_NOLOAD)); }

// fn, a function pointer, set to the library's `name`; false when it has none.
template <class Fn>
bool find(const Library& lib, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(lib.get(), name));
    return fn != nullptr;
}

}  // namespace

bool window_manager_present(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;   // a compositor
    const Library lib = loaded("libX11.so.6");
    Atom (*intern)(::Display*, const char*, Bool) = nullptr;
    Window (*root)(::Display*) = nullptr;
    int (*get)(::Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*, unsigned long*,
               unsigned char**) = nullptr;
    int (*xfree)(void*) = nullptr;
    if (!lib || !find(lib, intern, "XInternAtom") || !find(lib, root, "XDefaultRootWindow") ||
        !find(lib, get, "XGetWindowProperty") || !find(lib, xfree, "XFree"))
        return true;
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
        const Library lib = loaded("libX11.so.6");   // SDL holds it for the process
        Fn c = nullptr, p = nullptr;
        if (lib && find(lib, c, "XConnectionNumber")) find(lib, p, "XPending");
        return std::pair{c, p};
    }();
    if (!connection || !pending) return false;
    ::Display* d = info.info.x11.display;
    if (pending(d) > 0) return true;   // read already, waiting in Xlib's queue
    pollfd p[2] = {{connection(d), POLLIN, 0}, {also, POLLIN, 0}};
    poll(p, also >= 0 ? 2 : 1, timeout_ms);   // a signal ends it early
    return true;
}

// Xlib's and its shared-memory extension's calls, from the libraries SDL has
// loaded: SDL's X11 framebuffer uses both.
struct X11Picture::Lib {
    Library x11, xext;
    Status (*get_attributes)(::Display*, Window, XWindowAttributes*) = nullptr;
    GC (*create_gc)(::Display*, Drawable, unsigned long, XGCValues*) = nullptr;
    int (*free_gc)(::Display*, GC) = nullptr;
    int (*sync)(::Display*, Bool) = nullptr;
    XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
    int (*fill)(::Display*, Drawable, GC, int, int, unsigned, unsigned) = nullptr;
    int (*set_foreground)(::Display*, GC, unsigned long) = nullptr;
    char* (*display_string)(::Display*) = nullptr;
    Bool (*query)(::Display*) = nullptr;
    XImage* (*create_image)(::Display*, Visual*, unsigned, int, char*, XShmSegmentInfo*, unsigned, unsigned) = nullptr;
    Bool (*attach)(::Display*, XShmSegmentInfo*) = nullptr;
    Bool (*detach)(::Display*, XShmSegmentInfo*) = nullptr;
    Bool (*put)(::Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool) = nullptr;

    bool load() {
        x11 = loaded("libX11.so.6");
        xext = loaded("libXext.so.6");
        if (!x11 || !xext) return false;
        return find(x11, get_attributes, "XGetWindowAttributes") && find(x11, create_gc, "XCreateGC") &&
               find(x11, free_gc, "XFreeGC") && find(x11, sync, "XSync") &&
               find(x11, set_error_handler, "XSetErrorHandler") && find(x11, fill, "XFillRectangle") &&
               find(x11, set_foreground, "XSetForeground") && find(x11, display_string, "XDisplayString") &&
               find(xext, query, "XShmQueryExtension") && find(xext, create_image, "XShmCreateImage") &&
               find(xext, attach, "XShmAttach") && find(xext, detach, "XShmDetach") && find(xext, put, "XShmPutImage");
    }
};

struct X11Picture::Made {};

struct X11Picture::Image {
    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    int width = 0, height = 0;
};

namespace {

// The image alone: a shared-memory image's destructor leaves the pixels, the segment's.
void destroy(XImage* image) { image->f.destroy_image(image); }

// The server's answer to attaching the segment, seen by the handler set for it.
bool attach_failed = false;
int on_attach_error(::Display*, XErrorEvent*) {
    attach_failed = true;
    return 0;
}

}  // namespace

std::unique_ptr<X11Picture> X11Picture::make(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    auto p = std::make_unique<X11Picture>(Made{});
    p->lib_ = std::make_unique<Lib>();
    if (!p->lib_->load()) return nullptr;
    const Lib& x = *p->lib_;
    ::Display* d = info.info.x11.display;
    // Memory is shared with a server on this machine only, as SDL decides.
    const char* name = x.display_string(d);
    if (!name || !(name[0] == ':' || std::strncmp(name, "unix:", 5) == 0) || !x.query(d)) return nullptr;
    XWindowAttributes a{};
    // Pixels by their channel masks, as SDL's framebuffer writes them (Xvfb's windows are DirectColor).
    if (!x.get_attributes(d, info.info.x11.window, &a) || !a.visual ||
        (a.visual->c_class != TrueColor && a.visual->c_class != DirectColor))
        return nullptr;
    const Uint32 format = SDL_MasksToPixelFormatEnum(32, static_cast<Uint32>(a.visual->red_mask),
                                                     static_cast<Uint32>(a.visual->green_mask),
                                                     static_cast<Uint32>(a.visual->blue_mask), 0);
    if (format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
    XGCValues values{};
    values.graphics_exposures = False;
    GC gc = x.create_gc(d, info.info.x11.window, GCGraphicsExposures, &values);
    if (!gc) return nullptr;
    p->display_ = d;
    p->window_ = info.info.x11.window;
    p->gc_ = gc;
    p->visual_ = a.visual;
    p->depth_ = a.depth;
    p->format_ = format;
    return p;
}

X11Picture::X11Picture(const Made&) {}

X11Picture::~X11Picture() {
    release();
    if (gc_) lib_->free_gc(static_cast<::Display*>(display_), static_cast<GC>(gc_));
}

void X11Picture::release() {
    if (!image_) return;
    ::Display* d = static_cast<::Display*>(display_);
    lib_->detach(d, &image_->shm);
    lib_->sync(d, False);   // detached before the segment goes
    destroy(image_->image);
    shmdt(image_->shm.shmaddr);
    image_.reset();
}

bool X11Picture::resize(int width, int height, bool& made) {
    made = false;
    if (image_ && image_->width == width && image_->height == height) return true;
    release();
    if (width <= 0 || height <= 0) return false;
    made = true;
    ::Display* d = static_cast<::Display*>(display_);
    auto image = std::make_unique<Image>();
    image->image = lib_->create_image(d, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap,
                                      nullptr, &image->shm, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height));
    if (!image->image) return false;
    if (image->image->bits_per_pixel != 32 || image->image->bytes_per_line % 4 != 0) {
        destroy(image->image);
        return false;
    }
    const auto bytes = static_cast<std::size_t>(image->image->bytes_per_line) * static_cast<std::size_t>(height);
    image->shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* at = image->shm.shmid >= 0 ? shmat(image->shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (at == reinterpret_cast<void*>(-1)) {
        if (image->shm.shmid >= 0) shmctl(image->shm.shmid, IPC_RMID, nullptr);
        destroy(image->image);
        return false;
    }
    image->shm.shmaddr = image->image->data = static_cast<char*>(at);
    image->shm.readOnly = False;
    // The server may still refuse (another user's server, say): asked once, answered before going on.
    lib_->sync(d, False);
    attach_failed = false;
    const XErrorHandler before = lib_->set_error_handler(on_attach_error);
    const bool attached = lib_->attach(d, &image->shm);
    lib_->sync(d, False);
    lib_->set_error_handler(before);
    shmctl(image->shm.shmid, IPC_RMID, nullptr);   // gone once both sides let go
    if (!attached || attach_failed) {
        destroy(image->image);
        shmdt(at);
        return false;
    }
    image->width = width;
    image->height = height;
    image_ = std::move(image);
    return true;
}

std::uint32_t* X11Picture::pixels() const {
    return image_ ? reinterpret_cast<std::uint32_t*>(image_->image->data) : nullptr;
}

int X11Picture::pitch() const { return image_ ? image_->image->bytes_per_line / 4 : 0; }

void X11Picture::put(int from, int rows, int x, int y, int width) {
    if (!image_ || rows <= 0 || width <= 0) return;
    lib_->put(static_cast<::Display*>(display_), window_, static_cast<GC>(gc_), image_->image, 0, from, x, y,
              static_cast<unsigned>(width), static_cast<unsigned>(rows), False);
}

void X11Picture::fill(int x, int y, int width, int height, std::uint32_t pixel) {
    if (width <= 0 || height <= 0) return;
    ::Display* d = static_cast<::Display*>(display_);
    lib_->set_foreground(d, static_cast<GC>(gc_), pixel);
    lib_->fill(d, window_, static_cast<GC>(gc_), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void X11Picture::sync() { lib_->sync(static_cast<::Display*>(display_), False); }

}  // namespace display
