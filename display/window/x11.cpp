// SPDX-License-Identifier: GPL-3.0-or-later
// Xlib, through the libraries SDL loads as well: nothing of it is linked.
#include "display/window/x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

namespace display {
namespace {

// Xlib's and its shared-memory extension's calls, loaded once (SDL's X11 video holds the
// same libraries): all there when the library is, XSetIOErrorExitHandler from libX11 1.7 on.
struct Xlib {
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY);
    void* xext = dlopen("libXext.so.6", RTLD_LAZY);
#define VGA_XLIB(lib, name) decltype(&::name) name = lib ? reinterpret_cast<decltype(&::name)>(dlsym(lib, #name)) : nullptr
    VGA_XLIB(x11, XInitThreads); VGA_XLIB(x11, XOpenDisplay); VGA_XLIB(x11, XCloseDisplay);
    VGA_XLIB(x11, XDisplayName); VGA_XLIB(x11, XDisplayString); VGA_XLIB(x11, XConnectionNumber);
    VGA_XLIB(x11, XPending); VGA_XLIB(x11, XSync); VGA_XLIB(x11, XFree); VGA_XLIB(x11, XInternAtom);
    VGA_XLIB(x11, XDefaultRootWindow); VGA_XLIB(x11, XGetWindowProperty); VGA_XLIB(x11, XGetWindowAttributes);
    VGA_XLIB(x11, XCreateGC); VGA_XLIB(x11, XFreeGC); VGA_XLIB(x11, XSetForeground); VGA_XLIB(x11, XFillRectangle);
    VGA_XLIB(x11, XSetErrorHandler); VGA_XLIB(x11, XSetIOErrorHandler); VGA_XLIB(x11, XSetIOErrorExitHandler);
    VGA_XLIB(xext, XShmQueryExtension); VGA_XLIB(xext, XShmCreateImage); VGA_XLIB(xext, XShmAttach);
    VGA_XLIB(xext, XShmDetach); VGA_XLIB(xext, XShmPutImage);
#undef VGA_XLIB
};

const Xlib& xlib() {
    static const Xlib x;
    return x;
}

// The window's Xlib connection and X11 window, or null.
std::pair<::Display*, Window> x11_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {nullptr, 0};
    return {info.info.x11.display, info.info.x11.window};
}

}  // namespace

bool x11_server_answers(std::chrono::milliseconds timeout) {
    const Xlib& x = xlib();
    if (!x.x11) return true;
    x.XInitThreads();   // before any other call, SDL's too
    // A connection of our own, on a thread that may wait for ever on a server that never answers.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> answered = done->get_future();
    std::thread([done, &x] {
        if (::Display* d = x.XOpenDisplay(nullptr)) x.XCloseDisplay(d);
        done->set_value();
    }).detach();
    return answered.wait_for(timeout) == std::future_status::ready;
}

std::string x11_display_name() {
    const char* name = xlib().x11 ? xlib().XDisplayName(nullptr) : nullptr;
    return name ? name : "";
}

bool window_manager_present(SDL_Window* window) {
    const auto [d, w] = x11_of(window);
    const Xlib& x = xlib();
    if (!d || !x.x11) return true;
    // An EWMH window manager names its check window on the root.
    const Atom check = x.XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = x.XGetWindowProperty(d, x.XDefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                            &format, &items, &after, &data);
    if (data) x.XFree(data);
    return status == Success && type == XA_WINDOW && items == 1;
}

bool wait_for_x11_input(SDL_Window* window, int timeout_ms, int also) {
    const auto [d, w] = x11_of(window);
    const Xlib& x = xlib();
    if (!d || !x.x11) return false;
    if (x.XPending(d) > 0) return true;   // read already, waiting in Xlib's queue
    pollfd p[2] = {{x.XConnectionNumber(d), POLLIN, 0}, {also, POLLIN, 0}};
    poll(p, also >= 0 ? 2 : 1, timeout_ms);   // a signal ends it early
    return true;
}

namespace {

// The connection and window watched, for Xlib's handlers, which have no
// context of their own; one window at a time.
struct Watched {
    ::Display* display = nullptr;
    Window window = 0;
    std::atomic<X11Loss> loss{X11Loss::none};
    XErrorHandler error_before = nullptr;
    XIOErrorHandler io_before = nullptr;
} watched;

void lose(X11Loss what) {
    X11Loss none = X11Loss::none;
    watched.loss.compare_exchange_strong(none, what);
}

// Errors on the window, and any once it is lost, are the loss; the rest go on
// to the handler before (SDL's, then Xlib's, which ends the process).
int on_error(::Display* d, XErrorEvent* e) {
    if (d != watched.display || (e->resourceid != watched.window && watched.loss == X11Loss::none))
        return watched.error_before ? watched.error_before(d, e) : 0;
    lose(X11Loss::window);
    return 0;
}

// Xlib calls the connection's exit handler after this one: the window tells
// of the watched connection, Xlib of any other.
int on_io_error(::Display* d) { return d != watched.display && watched.io_before ? watched.io_before(d) : 0; }
void on_io_exit(::Display*, void*) { lose(X11Loss::connection); }

}  // namespace

void X11Watch::watch(SDL_Window* window) {
    const auto [d, w] = x11_of(window);
    const Xlib& x = xlib();
    if (!d || watching_ || !x.XSetIOErrorExitHandler) return;
    watching_ = true;
    watched.display = d;
    watched.window = w;
    watched.loss = X11Loss::none;
    watched.error_before = x.XSetErrorHandler(on_error);
    watched.io_before = x.XSetIOErrorHandler(on_io_error);
    x.XSetIOErrorExitHandler(d, on_io_exit, nullptr);
}

X11Loss X11Watch::loss() const { return watching_ ? watched.loss.load() : X11Loss::none; }

X11Watch::~X11Watch() {
    if (!watching_ || loss() != X11Loss::none) return;
    const Xlib& x = xlib();
    x.XSetIOErrorExitHandler(watched.display, nullptr, nullptr);   // Xlib's own
    x.XSetIOErrorHandler(watched.io_before);
    x.XSetErrorHandler(watched.error_before);
    watched.display = nullptr;
}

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
    const auto [d, w] = x11_of(window);
    const Xlib& x = xlib();
    if (!d || !x.x11 || !x.xext) return nullptr;
    // Memory is shared with a server on this machine only, as SDL decides.
    const char* name = x.XDisplayString(d);
    if (!name || !(name[0] == ':' || std::strncmp(name, "unix:", 5) == 0) || !x.XShmQueryExtension(d)) return nullptr;
    XWindowAttributes a{};
    // Pixels by their channel masks, as SDL's framebuffer writes them (Xvfb's windows are DirectColor).
    if (!x.XGetWindowAttributes(d, w, &a) || !a.visual ||
        (a.visual->c_class != TrueColor && a.visual->c_class != DirectColor))
        return nullptr;
    const Uint32 format = SDL_MasksToPixelFormatEnum(32, static_cast<Uint32>(a.visual->red_mask),
                                                     static_cast<Uint32>(a.visual->green_mask),
                                                     static_cast<Uint32>(a.visual->blue_mask), 0);
    if (format == SDL_PIXELFORMAT_UNKNOWN) return nullptr;
    XGCValues values{};
    values.graphics_exposures = False;
    GC gc = x.XCreateGC(d, w, GCGraphicsExposures, &values);
    if (!gc) return nullptr;
    auto p = std::make_unique<X11Picture>();
    p->display_ = d;
    p->window_ = w;
    p->gc_ = gc;
    p->visual_ = a.visual;
    p->depth_ = a.depth;
    p->format_ = format;
    return p;
}

X11Picture::~X11Picture() {
    release();
    if (gc_) xlib().XFreeGC(static_cast<::Display*>(display_), static_cast<GC>(gc_));
}

void X11Picture::release(bool tell) {
    if (!image_) return;
    if (tell) {
        ::Display* d = static_cast<::Display*>(display_);
        xlib().XShmDetach(d, &image_->shm);
        xlib().XSync(d, False);   // detached before the segment goes
    }
    if (image_->image) destroy(image_->image);
    if (image_->shm.shmaddr) shmdt(image_->shm.shmaddr);
    image_.reset();
}

void X11Picture::abandon() {
    release(false);
    gc_ = nullptr;
}

bool X11Picture::resize(int width, int height, bool& made) {
    made = false;
    if (image_ && image_->width == width && image_->height == height) return true;
    release();
    if (width <= 0 || height <= 0) return false;
    made = true;
    const Xlib& x = xlib();
    ::Display* d = static_cast<::Display*>(display_);
    image_ = std::make_unique<Image>();
    Image& i = *image_;
    i.image = x.XShmCreateImage(d, static_cast<Visual*>(visual_), static_cast<unsigned>(depth_), ZPixmap, nullptr,
                                &i.shm, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!i.image || i.image->bits_per_pixel != 32 || i.image->bytes_per_line % 4 != 0) return release(false), false;
    i.shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(i.image->bytes_per_line) * height, IPC_CREAT | 0600);
    void* at = i.shm.shmid >= 0 ? shmat(i.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (at != reinterpret_cast<void*>(-1)) i.shm.shmaddr = i.image->data = static_cast<char*>(at);
    i.shm.readOnly = False;
    // The server may still refuse (another user's server, say): asked once, answered before going on.
    x.XSync(d, False);
    attach_failed = false;
    const XErrorHandler before = x.XSetErrorHandler(on_attach_error);
    const bool attached = i.shm.shmaddr && x.XShmAttach(d, &i.shm);
    x.XSync(d, False);
    x.XSetErrorHandler(before);
    if (i.shm.shmid >= 0) shmctl(i.shm.shmid, IPC_RMID, nullptr);   // gone once both sides let go
    if (!attached || attach_failed) return release(false), false;
    i.width = width;
    i.height = height;
    return true;
}

std::uint32_t* X11Picture::pixels() const {
    return image_ ? reinterpret_cast<std::uint32_t*>(image_->image->data) : nullptr;
}

int X11Picture::pitch() const { return image_ ? image_->image->bytes_per_line / 4 : 0; }

void X11Picture::put(int from, int rows, int x, int y, int width) {
    if (!image_ || rows <= 0 || width <= 0) return;
    xlib().XShmPutImage(static_cast<::Display*>(display_), window_, static_cast<GC>(gc_), image_->image, 0, from, x, y,
                        static_cast<unsigned>(width), static_cast<unsigned>(rows), False);
}

void X11Picture::fill(int x, int y, int width, int height, std::uint32_t pixel) {
    if (width <= 0 || height <= 0) return;
    ::Display* d = static_cast<::Display*>(display_);
    xlib().XSetForeground(d, static_cast<GC>(gc_), pixel);
    xlib().XFillRectangle(d, window_, static_cast<GC>(gc_), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
}

void X11Picture::sync() { xlib().XSync(static_cast<::Display*>(display_), False); }

}  // namespace display
