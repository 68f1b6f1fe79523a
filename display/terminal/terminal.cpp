// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal display.
//
// present() only hands the newest frame to a worker thread, which draws the
// cells that changed and drops the frames it had no time for, so the show
// keeps its pace on a slow terminal. While the picture is up, standard output
// is a pipe the worker reads: console text is drawn over the picture at the
// console's own cursor, until the picture next changes, as it was on the DOS
// screen.
#include "display/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/terminal/key_decoder.h"
#include "display/terminal/painter.h"
#include "host/fd.h"
#include "host/warn.h"

namespace display {

TermColours choose_term_colours(std::optional<TermColours> forced, std::string_view colorterm, std::string_view term) {
    if (forced) return *forced;
    if (colorterm == "truecolor" || colorterm == "24bit" || term.find("direct") != std::string_view::npos)
        return TermColours::Truecolor;
    if (term.find("256col") != std::string_view::npos) return TermColours::Indexed256;
    return TermColours::Indexed16;
}

namespace {

// Console text over the picture, from the console's cursor on, as the BIOS
// wrote it into the frame buffer: what writes `text` in cols x rows cells.
class ConsoleText {
public:
    void draw(std::string_view text, int cols, int rows, std::string& out) {
        if (cols <= 0 || rows <= 0) return;
        row_ = std::min(row_, rows - 1);
        col_ = std::min(col_, cols);
        out += escapes::kPlain;
        cursor_to(out, std::min(col_, cols - 1), row_);
        if (col_ == cols) out += "\x1b[C";   // the wrap still pending at the right edge
        for (char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            if (b == '\n' || b == '\r') {
                out += b == '\n' ? "\r\n" : "\r";
                col_ = 0;
                if (b == '\n') row_ = std::min(row_ + 1, rows - 1);
            } else if (b == '\t') {
                col_ = std::min((col_ / 8 + 1) * 8, cols - 1);
                cursor_to(out, col_, row_);
            } else if (b == '\b' && col_ > 0) {
                --col_;
                out += '\b';
            } else if (b >= 0x20 && b != 0x7F) {   // other controls would take the terminal's state from us
                if ((b & 0xC0) != 0x80 && col_++ >= cols) {
                    col_ = 1;
                    row_ = std::min(row_ + 1, rows - 1);
                }
                out += ch;
            }
        }
    }

private:
    static void cursor_to(std::string& out, int col, int row) {
        out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(col + 1) + 'H';
    }
    int col_ = 0, row_ = 0;
};

class TerminalDisplay final : public Display {
public:
    explicit TerminalDisplay(TermColours colours) : colours_(colours), pending_pixels_(kScreenBytes) {}
    ~TerminalDisplay() override { close(); }
    const char* name() const override { return "terminal"; }

    void open() override {
        if (open_) return;
        std::fflush(stdout);
        // Decided while standard output is still the terminal: the pipe would
        // make it fully buffered, and the text would come late.
        if (!std::exchange(line_buffered_, true)) std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        host::UniqueFd console_w;
        term_.reset(fcntl(1, F_DUPFD_CLOEXEC, 3));
        if (!term_ || !host::make_pipe(console_r_, console_w, O_NONBLOCK)
            || !host::make_pipe(wake_r_, wake_w_, O_NONBLOCK)) {
            host::warn("terminal display: %s", std::strerror(errno));
            term_.reset();
            return;
        }
        // Only the read end is non-blocking: the program's writes wait when the pipe is full.
        fcntl(console_w.get(), F_SETFL, fcntl(console_w.get(), F_GETFL) & ~O_NONBLOCK);
        // The worker's writes go through a description of the terminal of its
        // own, non-blocking: a terminal that stops reading holds up no write
        // (and so no ending), and the shell's description stays as it was. The
        // link in /proc opens the same file, whatever its name; without /proc the
        // worker writes to term_.
        const std::string self = "/proc/self/fd/" + std::to_string(term_.get());
        frames_.reset(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        // No output processing while the picture is up: the kernel would look
        // at every byte of every frame, and the cells need none (console text
        // comes with its own carriage returns).
        termios t{};
        output_ = tcgetattr(term_.get(), &t) == 0 && (t.c_oflag & OPOST);
        t.c_oflag &= static_cast<tcflag_t>(~OPOST);
        output_ = output_ && tcsetattr(term_.get(), TCSANOW, &t) == 0;
        decoder_ = TerminalKeyDecoder{};
        write_out(escapes::kEnterScreen, false);
        dup2(console_w.get(), 1);
        stop_ = false;
        open_ = true;
        try {
            sigset_t all, old;   // the machine's signal handlers are for the main thread
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &old);
            const auto restore = [](sigset_t* o) { pthread_sigmask(SIG_SETMASK, o, nullptr); };
            const std::unique_ptr<sigset_t, decltype(restore)> unmask(&old, restore);
            worker_ = std::thread([this] { run(); });
        } catch (...) {
            close();
            throw;
        }
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        std::fflush(stdout);
        stop_ = true;
        wake();
        if (worker_.joinable()) worker_.join();
        dup2(term_.get(), 1);   // the console pipe's last writer is gone with this
        write_out(escapes::kLeaveScreen, false);
        restore_output();
        char rest[4096];   // what the program printed last, on the screen it comes back to
        for (ssize_t n; (n = read(console_r_.get(), rest, sizeof rest)) > 0;)
            write_out({rest, static_cast<std::size_t>(n)}, false);
        for (host::UniqueFd* fd : {&console_r_, &wake_r_, &wake_w_, &frames_, &term_}) fd->reset();
    }

    void present(const Frame& frame) override {
        rethrow_failure();
        if (!open_ || !frame.changed()) return;
        {
            std::lock_guard lock(mutex_);
            std::memcpy(pending_pixels_.data(), frame.pixels, kScreenBytes);
            pending_colours_ = frame.colours;
            ++pending_generation_;
        }
        wake();
    }

    bool decodes_stdin() const override { return true; }

    void emergency_restore() noexcept override {
        if (!open_) return;
        const std::string_view leave = escapes::kLeaveScreen;
        if (term_) [[maybe_unused]] const ssize_t n = write(term_.get(), leave.data(), leave.size());
        restore_output();
    }

    void pump(Input& input) override {   // the keys decoded even when the picture could not be put up
        rethrow_failure();
        for (const DosKey& k : decoder_.feed(input.bytes.data(), input.bytes.size(), std::chrono::steady_clock::now()))
            input.keys.push_back(k);
    }

    // Until a lone ESC is decided, at the latest.
    void wait_events(std::chrono::microseconds timeout, int also) override {
        if (auto d = decoder_.deadline())
            timeout = std::clamp(std::chrono::ceil<std::chrono::microseconds>(*d - std::chrono::steady_clock::now()),
                                 std::chrono::microseconds(0), timeout);
        Display::wait_events(timeout, also);
    }

private:
    // Async-signal-safe: also from emergency_restore.
    void restore_output() noexcept {
        termios t{};
        if (output_ && tcgetattr(term_.get(), &t) == 0) {
            t.c_oflag |= OPOST;
            tcsetattr(term_.get(), TCSANOW, &t);
        }
        output_ = false;
    }

    // What ended the worker, thrown here on the main thread, the terminal given back first.
    void rethrow_failure() {
        if (!failed_) return;
        close();
        failed_ = false;
        std::rethrow_exception(std::exchange(failure_, nullptr));
    }

    void wake() {   // a full pipe: a wake is pending anyway
        if (wake_w_) [[maybe_unused]] const ssize_t n = write(wake_w_.get(), "", 1);
    }

    // From the main thread while the worker is not running, giving up on a
    // terminal that takes nothing for a second; or from the worker, through
    // its own description, woken by a frame or a stop. False when it stopped
    // before all was written. Large writes: each write to a pty costs a flush
    // to the line discipline.
    bool write_out(std::string_view s, bool worker) {
        const int fd = worker && frames_ ? frames_.get() : term_.get();
        while (!s.empty()) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wake_r_.get(), POLLIN, 0}};
            const int r = poll(p, worker ? 2 : 1, worker ? -1 : 1000);
            if (r == 0 || (r < 0 && errno != EINTR) || (worker && stop_)) return false;
            if (worker && (p[1].revents & POLLIN)) {
                host::drain(wake_r_.get());
                woken_ = true;
            }
            if (r < 0 || !(p[0].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            const ssize_t n = write(fd, s.data(), std::min<std::size_t>(s.size(), worker ? 1 << 16 : 4096));
            if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (n > 0) s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void run() noexcept try {
        using Clock = std::chrono::steady_clock;
        Painter painter(colours_);
        ConsoleText text;
        std::vector<std::uint8_t> pixels(kScreenBytes);
        Dac6 colours{};
        std::uint64_t taken = 0;   // the frame last taken: none
        auto last_full = Clock::now();
        std::string out, buf(1 << 16, '\0');
        while (!stop_) {
            // A wake taken while the last frame was written: the frame it announced is already waiting.
            pollfd p[2] = {{wake_r_.get(), POLLIN, 0}, {console_r_.get(), POLLIN, 0}};
            poll(p, 2, std::exchange(woken_, false) ? 0 : 100);
            if (stop_) break;
            host::drain(wake_r_.get());
            out.clear();
            winsize ws{};
            bool repaint = ioctl(term_.get(), TIOCGWINSZ, &ws) == 0 && painter.resize(ws.ws_col, ws.ws_row);
            if (repaint) {
                out += escapes::kClear;
                last_full = Clock::now();
            }
            {
                std::lock_guard lock(mutex_);
                if (pending_generation_ != taken) {
                    taken = pending_generation_;
                    std::memcpy(pixels.data(), pending_pixels_.data(), kScreenBytes);
                    colours = pending_colours_;
                    repaint = true;
                }
            }
            if (repaint && taken > 0) {
                // Now and then every cell, for whatever reached the terminal behind our back (stderr).
                if (Clock::now() - last_full > std::chrono::seconds(2)) {
                    painter.invalidate();
                    last_full = Clock::now();
                }
                painter.paint(pixels.data(), colours, out);
            }
            for (ssize_t n; (n = read(console_r_.get(), buf.data(), buf.size())) > 0;) {
                text.draw({buf.data(), static_cast<std::size_t>(n)}, painter.cols(), painter.rows(), out);
                painter.invalidate(true);   // the text covers cells, and may have scrolled the screen
                last_full = Clock::now();
                if (n < static_cast<ssize_t>(buf.size())) break;
            }
            if (!out.empty() && !write_out(out, true)) break;
        }
    } catch (...) {
        failure_ = std::current_exception();
        failed_ = true;
    }

    TermColours colours_;
    bool open_ = false;
    bool line_buffered_ = false;
    host::UniqueFd term_;        // the terminal: standard output as it was
    host::UniqueFd console_r_;   // standard output while the picture is up
    host::UniqueFd wake_r_, wake_w_;
    host::UniqueFd frames_;      // the terminal again, non-blocking, for the worker
    bool output_ = false;        // the terminal's output processing is off
    TerminalKeyDecoder decoder_;

    std::thread worker_;
    bool woken_ = false;   // the worker's: a wake was taken while it wrote
    std::atomic<bool> stop_{false}, failed_{false};
    std::exception_ptr failure_;   // the worker's, once failed_
    std::mutex mutex_;
    std::vector<std::uint8_t> pending_pixels_;
    Dac6 pending_colours_{};
    std::uint64_t pending_generation_ = 0;
};

}  // namespace

bool terminal_may_draw(const Session& session, std::string* why) {
    if (isatty(1) != 1) *why = "standard output is not a terminal";
    else if (session.term == "dumb") *why = "the terminal (TERM=dumb) cannot draw";
    else return true;
    return false;
}

std::unique_ptr<Display> make_terminal_display(const TerminalOptions& o, const Session& session, std::string* why) {
    if (!terminal_may_draw(session, why)) return nullptr;
    return std::make_unique<TerminalDisplay>(choose_term_colours(o.colours, session.colorterm, session.term));
}

}  // namespace display
