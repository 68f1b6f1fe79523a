// SPDX-License-Identifier: GPL-3.0-or-later
#include "display_support.h"

#include "display/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace display_test {

// Runs programs under a private X server or pseudo-terminal and checks what they put on the
// screen. A test usually starts an `Xvfb` or a `Pty`, hands descriptors and a DISPLAY setting to
// `Process::exec`, finds the window by process id, and compares a screenshot with the expected
// frame. Window queries and key presses run as shell commands through `command`, while closing a
// window and inspecting the pointer use Xlib directly. Waiting for a window or for text goes
// through `eventually`, which polls. Descriptors belong to `Fd`, so moving or resetting one closes
// what the target held before.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// The environment the child gets: ours with `changes` applied.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    // Changes apply in order, so a later one for the same name wins. The comparison includes the
    // '=': "PATH=/bin" replaces PATH but leaves PATH_EXTRA alone. A change without '=' is wholly a
    // name, and only removes.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& c : changes) {
        const std::string name = c.substr(0, c.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
        if (c.find('=') != std::string::npos) env.push_back(c);
    }
    return env;
}

}  // namespace

// Between fork and exec only what is async-signal-safe: the parent may have
// threads, and one of them may hold the allocator's lock.
Process Process::exec(const std::vector<std::string>& argv, const Options& o) {
    // The pointer arrays are built before the fork, since filling a vector in the child would
    // allocate. They point into `argv` and `env`, which must stay unchanged until exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = child_environment(o.env);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // Writes out the parent's buffered output first, so that it comes ahead of anything the child
    // prints to the same place.
    std::fflush(nullptr);
    Process p;
    p.pid_ = fork();
    if (p.pid_ == 0) {
        // Has to come before TIOCSCTTY: only a session leader without a controlling terminal can
        // acquire one.
        setsid();
        if (o.controlling_tty >= 0) ioctl(o.controlling_tty, TIOCSCTTY, 0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        const int fds[3] = {o.in, o.out, o.err};
        int copies[3];
        // All three sources are first copied to descriptors of 10 or more, so that no dup2
        // overwrites one still needed. With out = 2 and err = 1, direct dup2 calls would send both
        // to the old 2. The copies also lose FD_CLOEXEC, which the pty's descriptors carry.
        for (int i = 0; i < 3; ++i) copies[i] = fcntl(fds[i] >= 0 ? fds[i] : null_fd, F_DUPFD, 10);
        for (int i = 0; i < 3; ++i) dup2(copies[i], i);
        // Nothing else of the parent's stays open (a pty master, a pipe's far end).
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        // Signals as a fresh process has them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The mask and ignored signals survive exec, unlike handlers, so both are put back here.
        for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGQUIT}) ::signal(sig, SIG_DFL);
        // The child can report a failure only by its exit code: 126 for the directory, 127 when
        // the program could not be run. `_exit` skips the parent's atexit handlers and stream
        // buffers.
        if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    return p;
}

Process::~Process() {
    // Once `status_` is set the child has been reaped and its pid may belong to another process,
    // so it must not be signalled again.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
}

// Polls every 5 ms without blocking, and checks at least once even with a zero timeout. The status
// is kept, because a child can be reaped only once; later calls return the stored value. An empty
// result also covers a failed fork or a waitpid error.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = st;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        usleep(5000);
    }
}

void Process::signal(int sig) const {
    if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::string describe_status(std::optional<int> status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return std::string("signal ") + strsignal(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

// A child killed by a signal gives -1, as does one without a status yet; `describe_status` tells
// these apart.
int exit_code(std::optional<int> status) { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }

// ---------------------------------------------------------------------------

Xvfb::Xvfb(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = std::strerror(errno);
        return;
    }
    Fd r(fds[0]), w(fds[1]);
    // 1280 by 1024 gives "1280x1024x24", the last number being the colour depth.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        setsid();
        const int null_fd = ::open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        // The copy has no close-on-exec flag, so Xvfb inherits it. Its number goes on the command
        // line, and the loop below spares it.
        const int out = fcntl(w.get(), F_DUPFD, 10);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != out) ::close(fd);
        const std::string fd_text = std::to_string(out);
        execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must drop its write end: only then does a read report end of file when Xvfb exits
    // early, instead of waiting out the full 20 seconds.
    w.reset();
    if (pid_ < 0) {
        error_ = std::strerror(errno);
        return;
    }
    // Xvfb writes its display number once it takes connections.
    std::string number;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{r.get(), POLLIN, 0};
        // Waits in slices of 100 ms, so that the deadline is looked at again even when nothing
        // arrives.
        if (poll(&p, 1, 100) > 0) {
            char buf[32];
            const ssize_t n = read(r.get(), buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
            // The number may come in pieces; only the newline shows that it is complete. "99" and
            // then "\n" end up as ":99".
            if (number.find('\n') != std::string::npos) break;
        }
    }
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    // `pid_` stays set here, so the destructor still stops a server that started but never
    // answered.
    if (number.empty()) {
        error_ = "Xvfb did not start (is the xvfb package installed?)";
        return;
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        // SIGTERM comes first, to let the server remove its lock file and socket. It gets about 2
        // seconds (200 waits of 10 ms) before SIGKILL.
        kill(pid_, SIGTERM);
        int st = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(10000);
        // Zero means still running. If the loop has already reaped the child, this call fails with
        // -1 and no signal goes to a pid that may be in use again.
        if (waitpid(pid_, &st, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
    }
}

// ---------------------------------------------------------------------------

std::vector<std::uint8_t> moving_picture() {
    // Each byte keeps the low 8 bits of the sum: at x = 300, y = 50 it is 286 + 117 = 403, stored
    // as 147.
    std::vector<std::uint8_t> picture(display::kScreenBytes * 2);
    for (int y = 0; y < display::kScreenHeight * 2; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x)
            picture[static_cast<std::size_t>(y) * display::kScreenWidth + x] =
                static_cast<std::uint8_t>((x ^ y) + (x * y >> 7));
    return picture;
}

std::size_t Capture::count(const std::string& what) const {
    const std::string e = text();
    std::size_t n = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (auto at = e.find(what); at != std::string::npos; at = e.find(what, at + 1)) ++n;
    return n;
}

bool Capture::wait_for(const std::string& what, std::size_t times, std::chrono::milliseconds timeout) const {
    return eventually([&] { return count(what) >= times; }, timeout);
}

Capture::Capture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vgacapture.XXXXXX").string();
    // mkstemp replaces the X's in `pattern` itself, so the path can be stored only after the call.
    fd_.reset(mkstemp(pattern.data()));
    path_ = pattern;
}

Capture::~Capture() {
    fd_.reset();
    ::unlink(path_.c_str());
}

std::string Capture::text() const {
    // Opens the file anew by its path. Reading through `fd_` would move the file offset that the
    // child's inherited descriptor shares, and so disturb its writes.
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------

Pty::Pty(int cols, int rows, bool keep, std::string marker) : keep_(keep), marker_(std::move(marker)) {
    int m = -1, s = -1;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (openpty(&m, &s, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
    master_.reset(m);
    slave_.reset(s);
    // Keeps programs started by other means, such as `popen`, from holding the terminal open.
    // `Process::exec` passes the slave on through duplicates without this flag.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    // Started last, when the descriptors and all the state the reader uses are in place.
    reader_ = std::thread([this] { read_loop(); });
}

Pty::~Pty() {
    // The reader uses the other members, so it has to end before they are destroyed. It notices
    // the flag after its current wait of at most about 20 ms, even while paused.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
}

void Pty::read_loop() {
    std::vector<char> buf(1 << 16);
    while (!stop_) {
        // While paused, bytes stay in the kernel's buffer; once that is full, a blocking write by
        // the program waits.
        if (paused_) {
            usleep(10000);
            continue;
        }
        pollfd p{master_.get(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master_.get(), buf.data(), buf.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            usleep(5000);   // EIO while no slave is open: the parent keeps one, so only briefly
            continue;
        }
        const std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
        // Raised before the markers are counted and the output is stored, so `bytes()` may briefly
        // run ahead of `markers()` and `output()`.
        bytes_ += static_cast<std::size_t>(n);
        if (!marker_.empty()) {
            // The end of the previous read goes in front, to find a marker split between two
            // reads: with marker "ab", reads ending in "a" and starting with "b" count one.
            std::string window = tail_ + std::string(chunk);
            std::size_t count = 0;
            for (std::size_t at = window.find(marker_); at != std::string::npos; at = window.find(marker_, at + 1))
                ++count;
            markers_ += count;
            // One byte less than the marker is kept, so the tail can never hold a whole marker and
            // none is counted twice.
            const std::size_t keep_tail = marker_.size() - 1;
            tail_ = window.size() > keep_tail ? window.substr(window.size() - keep_tail) : window;
        }
        if (keep_) {
            std::lock_guard lock(mutex_);
            output_.append(chunk);
        }
    }
}

// A write may take only part of the bytes, so the rest is sent in further rounds. Any error but an
// interruption drops what is left without a report.
void Pty::send(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = write(master_.get(), bytes.data(), bytes.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Pty::resize(int cols, int rows) const {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    // When the size really changes, the kernel also sends SIGWINCH to the terminal's foreground
    // process group.
    ioctl(master_.get(), TIOCSWINSZ, &ws);
}

termios Pty::slave_termios() const {
    termios t{};
    tcgetattr(slave_.get(), &t);
    return t;
}

std::string Pty::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// Pass an earlier `output().size()` as `from` to ignore older text. Without `keep` nothing is
// stored, so this runs to the timeout and returns false.
bool Pty::wait_for(std::string_view needle, std::chrono::milliseconds timeout, std::size_t from) const {
    return eventually(
        [&] {
            std::lock_guard lock(mutex_);
            return output_.size() > from && output_.find(needle, from) != std::string::npos;
        },
        timeout);
}

// ---------------------------------------------------------------------------

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

CommandResult command(const std::string& shell_command) {
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(shell_command.c_str(), "r"), pclose);
    if (!p) return result;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) result.out.append(buf, n);
    // Released from the pointer so that pclose runs just once and its status can be read; the
    // deleter serves only an early exit by exception. The output has been read to its end by now,
    // so the command is not stuck on a full pipe.
    const int st = pclose(p.release());
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return result;
}

namespace {

// A prefix to the shell command, which sets DISPLAY for that one program and leaves this process's
// environment as it is.
std::string on(const std::string& display) { return "DISPLAY=" + shell_quote(display) + " "; }

}  // namespace

std::optional<unsigned long> find_window(const std::string& display, pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<unsigned long> found;
    eventually(
        [&] {
            const CommandResult r =
                command(on(display) + "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
            std::istringstream in(r.out);
            unsigned long id = 0;
            // Takes the first id printed. Empty output means no visible window yet, and
            // `eventually` asks again.
            if (in >> id) found = id;
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<WindowGeometry> window_geometry(const std::string& display, unsigned long window) {
    const CommandResult r = command(on(display) + "xdotool getwindowgeometry --shell " + std::to_string(window));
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
        if (key == "X") g.x = value, ++seen;
        if (key == "Y") g.y = value, ++seen;
        if (key == "WIDTH") g.width = value, ++seen;
        if (key == "HEIGHT") g.height = value, ++seen;
    }
    // Other lines of the output are passed over, but all four values must have turned up; a
    // partial answer counts as a failure.
    if (seen != 4) return std::nullopt;
    return g;
}

bool send_keys(const std::string& display, unsigned long window, const std::vector<std::string>& keys) {
    // Focus and keys form one xdotool call, run in order; `--sync` waits for the focus to change
    // before the first key is pressed.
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
    // result says only that the event was sent, not that the program closed its window.
    const Status ok = XSendEvent(d.get(), window, False, NoEventMask, &e);
    // Waits until the server has handled the request, before the connection closes on return.
    XSync(d.get(), False);
    return ok != 0;
}

std::optional<bool> pointer_visible_over(const std::string& display, unsigned long window) {
    std::unique_ptr<::Display, XDisplayCloser> d(XOpenDisplay(display.c_str()));
    if (!d) return std::nullopt;
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(d.get(), &event_base, &error_base)) return std::nullopt;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d.get(), window, &a)) return std::nullopt;
    XWarpPointer(d.get(), None, window, 0, 0, 0, 0, a.width / 2, a.height / 2);
    // The warp must have taken effect before the cursor image is fetched, or the image could be
    // the one from the pointer's old place.
    XSync(d.get(), False);
    XFixesCursorImage* image = XFixesGetCursorImage(d.get());
    if (!image) return std::nullopt;
    bool visible = false;
    // Each pixel is ARGB in the low 32 bits, so bits 24 to 31 are alpha; one pixel that is not
    // fully transparent is enough.
    for (int i = 0; i < image->width * image->height; ++i)
        if ((image->pixels[i] >> 24) & 0xFF) visible = true;
    XFree(image);
    return visible;
}

std::optional<Image> screenshot(const std::string& display, unsigned long window, std::string* error) {
    const CommandResult r = command(on(display) + "import -window " + std::to_string(window) + " -depth 8 ppm:- 2>/dev/null");
    // P6 <w> <h> <max> <binary>
    std::istringstream in(r.out);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    if (r.status != 0 || magic != "P6" || w <= 0 || h <= 0 || max != 255) {
        if (error) *error = "import failed (status " + std::to_string(r.status) + ")";
        return std::nullopt;
    }
    // Skips exactly one whitespace byte after the maximum value. A formatted read would also
    // swallow pixel bytes that look like whitespace. For "P6", "640 400" and "255" on lines of
    // their own, the pixels start at byte 15.
    in.get();
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (r.out.size() < start + 3 * n) {
        if (error) *error = "import: short image";
        return std::nullopt;
    }
    Image img;
    img.width = w;
    img.height = h;
    img.pixels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(r.out.data() + start + 3 * i);
        img.pixels[i] = {p[0], p[1], p[2]};
    }
    return img;
}

std::optional<Image> read_indexed_png_rgb(const std::string& path, std::string* error,
                                          std::optional<std::pair<unsigned, unsigned>>* phys) {
    auto fail = [&](const std::string& why) -> std::optional<Image> {
        if (error) *error = path + ": " + why;
        return std::nullopt;
    };
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return fail(std::strerror(errno));
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Holds the addresses of the two pointers, as libpng's destroy call takes them, and frees both
    // structures on every return below.
    struct Guard {
        png_structp* png;
        png_infop* info;
        ~Guard() { png_destroy_read_struct(png, info, nullptr); }
    } guard{&png, &info};
    Image img;
    std::vector<std::uint8_t> row;
    // libpng reports an error by jumping back to this point with a nonzero value, so a failure in
    // any later png call ends here.
    if (setjmp(png_jmpbuf(png))) return fail("bad PNG");
    png_init_io(png, f.get());
    png_read_info(png, info);
    // With 8-bit indexed pixels a row takes one byte per pixel, which is what the size of `row`
    // below relies on.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || png_get_bit_depth(png, info) != 8)
        return fail("not 8-bit indexed");
    img.width = static_cast<int>(png_get_image_width(png, info));
    img.height = static_cast<int>(png_get_image_height(png, info));
    png_uint_32 px = 0, py = 0;
    int unit = 0;
    if (phys) {
        if (png_get_pHYs(png, info, &px, &py, &unit)) *phys = std::pair<unsigned, unsigned>(px, py);
        else phys->reset();
    }
    png_colorp plte = nullptr;
    int entries = 0;
    png_get_PLTE(png, info, &plte, &entries);
    // Starts out black, so an index beyond a short PLTE still finds an entry.
    std::array<Rgb, 256> palette{};
    for (int i = 0; i < entries && i < 256; ++i) palette[i] = {plte[i].red, plte[i].green, plte[i].blue};
    row.resize(static_cast<std::size_t>(img.width));
    img.pixels.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height));
    for (int y = 0; y < img.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < img.width; ++x) img.pixels[static_cast<std::size_t>(y) * img.width + x] = palette[row[x]];
    }
    return img;
}

namespace {

std::string pixel_text(int x, int y, const Rgb& c) {
    return "(" + std::to_string(x) + "," + std::to_string(y) + ") = " + std::to_string(c.r) + "," +
           std::to_string(c.g) + "," + std::to_string(c.b);
}

// Positions outside the source fall on its edge: -0.25 gives 0, and 320.25 with size 320 gives
// 319.
int source_index(double pos, int size) { return std::clamp(static_cast<int>(std::floor(pos)), 0, size - 1); }

}  // namespace

// `rect` must lie inside `shot`, as `at` checks no bounds. With a 320-wide frame in a 640-wide
// rect, x = 1 covers source 0.25 to 1.25, so columns 0 and 1 set the allowed range.
Comparison compare_scaled(const Image& shot, Rect rect, const Image& frame, int tolerance) {
    Comparison c;
    for (int y = 0; y < rect.h; ++y) {
        const int y0 = source_index((y - 0.5) * frame.height / rect.h, frame.height);
        const int y1 = source_index((y + 1.5) * frame.height / rect.h - 1e-9, frame.height);
        for (int x = 0; x < rect.w; ++x) {
            const int x0 = source_index((x - 0.5) * frame.width / rect.w, frame.width);
            // The tiny subtraction leaves out a source pixel the footprint merely touches. With
            // 640 columns shrunk to 320, x = 0 ends at exactly 3, and column 2 is the last one
            // taken.
            const int x1 = source_index((x + 1.5) * frame.width / rect.w - 1e-9, frame.width);
            // The limits start the wrong way round, so the first source pixel sets both. Being
            // int, they can pass below 0 or above 255 when the tolerance is applied.
            int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
            for (int sy = y0; sy <= y1; ++sy)
                for (int sx = x0; sx <= x1; ++sx) {
                    const Rgb& p = frame.at(sx, sy);
                    const int v[3] = {p.r, p.g, p.b};
                    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
                }
            const Rgb& got = shot.at(rect.x + x, rect.y + y);
            const int g[3] = {got.r, got.g, got.b};
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = ok && g[k] >= lo[k] - tolerance && g[k] <= hi[k] + tolerance;
            ++c.pixels;
            // The counter rises only for a mismatch, and its old value is 0 only once, so the text
            // describes the first one in row order.
            if (!ok && c.mismatches++ == 0)
                c.first = pixel_text(rect.x + x, rect.y + y, got) + ", source " + std::to_string(x0) + ".." +
                          std::to_string(x1) + " x " + std::to_string(y0) + ".." + std::to_string(y1) + " spans " +
                          std::to_string(lo[0]) + "-" + std::to_string(hi[0]) + "," + std::to_string(lo[1]) + "-" +
                          std::to_string(hi[1]) + "," + std::to_string(lo[2]) + "-" + std::to_string(hi[2]);
        }
    }
    return c;
}

Comparison compare_nearest(const Image& shot, Rect rect, const Image& frame) {
    Comparison c;
    for (int y = 0; y < rect.h; ++y)
        for (int x = 0; x < rect.w; ++x) {
            // The half moves to the pixel's centre: doubling 320 columns to 640 sends x = 1 (0.75)
            // to source 0 and x = 2 (1.25) to source 1.
            const Rgb& want = frame.at(source_index((x + 0.5) * frame.width / rect.w, frame.width),
                                       source_index((y + 0.5) * frame.height / rect.h, frame.height));
            const Rgb& got = shot.at(rect.x + x, rect.y + y);
            ++c.pixels;
            if (!(got == want) && c.mismatches++ == 0)
                c.first = pixel_text(rect.x + x, rect.y + y, got) + ", want " + std::to_string(want.r) + "," +
                          std::to_string(want.g) + "," + std::to_string(want.b);
        }
    return c;
}

Comparison check_bars(const Image& shot, Rect rect) {
    Comparison c;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            // The right and bottom edges are exclusive. If `rect` covers the whole shot nothing is
            // checked and `pixels` stays 0, which a caller can use to tell that there were no
            // bars.
            if (x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h) continue;
            const Rgb& got = shot.at(x, y);
            ++c.pixels;
            if (!(got == Rgb{}) && c.mismatches++ == 0) c.first = pixel_text(x, y, got) + ", want black";
        }
    return c;
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the clock, so `pred` runs at least once, and once more after a sleep that
        // passes the deadline. A slow `pred` is not cut short and can make the wait longer than
        // `timeout`.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace display_test
