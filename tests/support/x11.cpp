// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

namespace support {

// Starts a private X server and drives windows on it, partly through shell commands and partly
// through short-lived Xlib connections. The constructor blocks until the server has reported its
// display number or the wait has failed, and the resulting display string is what the other
// functions take to reach that server. A window is normally looked up by process first, and the id
// found is then passed to the calls that measure, type into, close or capture it.
Xvfb::Xvfb(int width, int height, const std::vector<std::string>& more) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    Fd r(fds[0]), w(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    Options o;
    o.more = {w.get()};   // descriptor 3, where it writes its display number
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), more.begin(), more.end());
    server_ = Process::exec(args, o);
    // The parent gives up its copy of the write end, so the pipe reaches end of file if Xvfb exits
    // early and the loop below stops without waiting out its 20 s.
    w.reset();
    if (server_.pid() < 0) {
        error_ = std::strerror(errno);
        return;
    }
    // Xvfb writes its display number once it takes connections.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{r.get(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            const ssize_t n = read(r.get(), buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            // The number may arrive in pieces, and the newline marks it as complete: "99\n"
            // becomes display ":99".
            if (number.find('\n') != std::string::npos) break;
        }
    }
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    display_ = ":" + number;
}

// Asked to end first; killed by the process's destructor when it does not within 2 s.
Xvfb::~Xvfb() {
    server_.signal(SIGTERM);
    server_.wait(2s);
}

// ---------------------------------------------------------------------------

namespace {

// The trailing space lets this stand directly before a command, setting the variable for that
// command alone.
std::string on(const std::string& display) { return "DISPLAY=" + shell_quote(display) + " "; }

}  // namespace

std::optional<unsigned long> find_window(const std::string& display, pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<unsigned long> found;
    eventually(
        [&] {
            const Run r =
                command(on(display) + "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
            std::istringstream in(r.out);
            unsigned long id = 0;
            // While no window matches, the output holds no number, found stays empty and the
            // search is repeated until the timeout. With several matches the first id printed
            // wins.
            if (in >> id) found = id;
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<WindowGeometry> window_geometry(const std::string& display, unsigned long window) {
    const Run r = command(on(display) + "xdotool getwindowgeometry --shell " + std::to_string(window));
    if (r.status != 0) return std::nullopt;
    WindowGeometry g;
    std::istringstream in(r.out);
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        // Other keys in the output are passed over. The count of four guards against taking a
        // partial answer for a window at 0,0 or of size 0.
        if (key == "X") g.x = value, ++seen;
        if (key == "Y") g.y = value, ++seen;
        if (key == "WIDTH") g.width = value, ++seen;
        if (key == "HEIGHT") g.height = value, ++seen;
    }
    if (seen != 4) return std::nullopt;
    return g;
}

bool send_keys(const std::string& display, unsigned long window, const std::vector<std::string>& keys) {
    // All steps go into one xdotool call, run in order: for "a" and "Return" it focuses the
    // window, waits for the focus because of --sync, then presses a and Return.
    std::string cmd = on(display) + "xdotool windowfocus --sync " + std::to_string(window);
    for (const std::string& k : keys) cmd += " key " + shell_quote(k);
    return command(cmd + " 2>&1").status == 0;
}

namespace {

struct XDisplayCloser {
    void operator()(::Display* d) const { XCloseDisplay(d); }
};

}  // namespace

bool close_window(const std::string& display, unsigned long window) {
    std::unique_ptr<::Display, XDisplayCloser> d(XOpenDisplay(display.c_str()));
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. A nonzero
    // result means it was sent, not that the program has reacted, so callers must wait for the
    // window or process to go.
    const Status ok = XSendEvent(d.get(), window, False, NoEventMask, &e);
    XSync(d.get(), False);
    return ok != 0;
}

bool destroy_window(const std::string& display, unsigned long window) {
    std::unique_ptr<::Display, XDisplayCloser> d(XOpenDisplay(display.c_str()));
    if (!d) return false;
    XDestroyWindow(d.get(), window);
    XSync(d.get(), False);
    return true;
}

std::optional<bool> pointer_visible_over(const std::string& display, unsigned long window) {
    std::unique_ptr<::Display, XDisplayCloser> d(XOpenDisplay(display.c_str()));
    if (!d) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d.get(), &event_base, &error_base)) return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d.get(), window, &a)) return std::nullopt;
    // With a destination window given, the coordinates count from its top left corner, so a
    // 640x400 window gets the pointer at 320,200. The sync makes the server finish the move before
    // the cursor is asked for.
    XWarpPointer(d.get(), None, window, 0, 0, 0, 0, a.width / 2, a.height / 2);
    XSync(d.get(), False);
    XFixesCursorImage* image = XFixesGetCursorImage(d.get());
    if (!image) return std::nullopt;
    // Each pixel is ARGB in the low 32 bits of a long, so the shift leaves alpha. A cursor whose
    // pixels all have alpha 0 counts as hidden, while an empty optional means it could not be
    // determined.
    bool visible = false;
    for (int i = 0; i < image->width * image->height; ++i)
        if ((image->pixels[i] >> 24) & 0xFF) visible = true;
    XFree(image);
    return visible;
}

std::optional<Image> screenshot(const std::string& display, unsigned long window, std::string* error) {
    const Run r = command(on(display) + "import -window " + std::to_string(window) + " -depth 8 ppm:- 2>/dev/null");
    // P6 <w> <h> <max> <binary>
    std::istringstream in(r.out);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // A maximum of 255 means one byte per sample, which the size computation below depends on.
    if (r.status != 0 || magic != "P6" || w <= 0 || h <= 0 || max != 255) {
        if (error) *error = "import failed (status " + std::to_string(r.status) + ")";
        return std::nullopt;
    }
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could
    // swallow pixel bytes that look like spaces. For "P6\n640 480\n255\n" start is 15, and 921600
    // bytes must follow.
    in.get();
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (r.out.size() < start + 3 * n) {
        if (error) *error = "import: short image";
        return std::nullopt;
    }
    Image img = make_image(w, h, 3);
    std::copy(r.out.begin() + static_cast<std::ptrdiff_t>(start),
              r.out.begin() + static_cast<std::ptrdiff_t>(start + 3 * n), img.data.begin());
    return img;
}

}  // namespace support
