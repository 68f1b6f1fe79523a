// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/machine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <filesystem>
#include <string>
#include <system_error>

#include "display/display.h"
#if !VGA_WEB
#include "display/frame_sink.h"
#endif
#include "machine/adapter.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/command_line.h"
#include "machine/dac.h"
#include "machine/dosfs.h"
#include "machine/heap.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/settings.h"

namespace machine {

static_assert(kDotClockHz == display::kTicksPerSecond, "frames are stamped in dot-clock ticks");

namespace {

// How late the host's wake-ups before a retrace start came, over the last 32.
// The poll before a start begins as early as the sooner half of them came:
// the others come a little after the start, the rare very late ones are late
// by less than with a shorter poll, and the polls stay short, wherever the
// host's delays lie lately.
class WakeDelays {
public:
    static constexpr Ticks kLeast = kTicksPerMs * 10 / 1000;   // 10 us
    static constexpr Ticks kMost = kTicksPerMs * 200 / 1000;   // 200 us
    static constexpr Ticks kFirst = kTicksPerMs * 50 / 1000;   // 50 us, before any was seen

    void add(Ticks late) {
        seen_[next_] = std::clamp<Ticks>(late, 0, kMost);
        next_ = (next_ + 1) % seen_.size();
        count_ = std::min(count_ + 1, seen_.size());
    }
    // How long before a retrace start its wait stops sleeping and polls.
    Ticks margin() const {
        if (count_ == 0) return kFirst;
        std::array<Ticks, kKept> v = seen_;
        const auto nth = v.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, count_ / 2) - 1);
        std::nth_element(v.begin(), nth, v.begin() + static_cast<std::ptrdiff_t>(count_));
        return std::clamp(*nth, kLeast, kMost);
    }

private:
    static constexpr std::size_t kKept = 32;
    std::array<Ticks, kKept> seen_{};
    std::size_t next_ = 0, count_ = 0;
};

}  // namespace

struct Machine::State {
    Settings settings;
    Adapter adapter;
    Dac dac;
    Heap heap;
    Keyboard keyboard;
    Mouse mouse;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<display::Display> display;     // made when mode 0x13 is first set
#if !VGA_WEB   // the page records nothing
    std::unique_ptr<display::FrameSink> recorder;
#endif
    // The program's last read of the input status register.
    struct StatusRead {
        bool have = false;
        bool retrace = false;
        Ticks at = 0;
    } last_status;
    std::int64_t next_refresh = 0;        // the first refresh not yet presented
    WakeDelays wake_delays;               // of the sleeps before a retrace start (real clock)
    std::uint64_t entries = 0;            // the program's calls into the machine, status reads aside
    // The latest read that reported the end of a retrace (real clock): when,
    // and the entries by then; cleared by the read after it.
    struct EndRead {
        bool have = false;
        Ticks at = 0;
        std::uint64_t entries = 0;
    } end_read;
    bool straight_back = false;           // after the last retrace end, the next read came at once
    bool display_open = false;
    Ticks graphics_left = -1;             // when text mode last came back; -1: graphics on or never set
    bool host_shut_down = false;
    std::string failed_read;              // the last DOS file that could not be opened for reading
};

namespace {

// On the real clock, a wait for the retrace to start that is longer than this
// sleeps, and the last stretch is polled: the margin follows the host's
// wake-up delays as lately seen (WakeDelays), and a later wake-up still sees
// its retrace (read_input_status). A wait for the retrace to end sleeps to the edge:
// nothing is timed from it, and polling through the retrace would cost more
// than all the rest of the wait. A program that came straight back to the
// port after the last retrace end, within kStraightBack and without another
// call into the machine, waits for the next start as soon as it sees the end:
// its wait for the end then sleeps on through the display period, one
// wake-up a refresh instead of two.
constexpr Ticks kSleepThreshold = kTicksPerMs * 100 / 1000;    // 100 us
constexpr Ticks kStraightBack = kTicksPerMs * 20 / 1000;       // 20 us

std::unique_ptr<Machine> current;
std::unique_ptr<Clock> clock_at_boot;   // boot_with_clock's
std::unique_ptr<display::Display> display_at_boot;   // boot_with_display's
volatile std::sig_atomic_t pending_signal = 0;
std::atomic<int> requested_exit{-1};
bool exiting = false;

extern "C" void on_signal(int sig) {
    if (pending_signal != 0) {
        // A second signal: the program did not come back to the machine. Leave now.
        if (current) current->emergency_restore();
        _exit(128 + sig);
    }
    pending_signal = sig;
}

// The host is restored on every exit. A recording that failed on the way
// turns a successful exit into kRecordFailedStatus: the status is known here,
// and an exit handler may end the process with another one.
#if VGA_WEB   // the page records nothing
void at_exit() { shutdown(); }
#else
void at_exit(int status, void*) {
    shutdown();
    if (status == 0 && current && current->recording_failed()) {
        std::fflush(nullptr);
        _exit(display::kRecordFailedStatus);
    }
}
#endif

#if !VGA_WEB
// A program that ends with status 1 after a file it wanted to read could not be
// opened is told, on standard error, where it looked and what it needs.
void on_exit_status(int status, void*) {
    const Program* p = program();
    if (status != 1 || !p || !p->needs || !current) return;
    const std::string& name = current->failed_read_name();
    if (name.empty()) return;
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::absolute(current->dos_directory(), ec);
    if (ec) folder = current->dos_directory();
    const bool there = std::filesystem::is_directory(folder, ec);
    std::fprintf(stderr, "%s: could not read %s in %s%s; %s\n", p->name, name.c_str(),
                 folder.lexically_normal().string().c_str(), there ? "" : " (no such folder)", p->needs);
}
#endif

void install_process_hooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
#if VGA_WEB
    std::atexit(at_exit);
#else
    ::on_exit(at_exit, nullptr);
    ::on_exit(on_exit_status, nullptr);   // runs first, while the machine is still there
#endif
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;   // file reads go on; sleeps and polls return early
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

Machine::Machine(std::unique_ptr<State> state) : s_(std::move(state)) {}
Machine::~Machine() { shut_down_host(); }

Adapter& Machine::adapter() { return s_->adapter; }
Clock& Machine::clock() { return *s_->clock; }
Dac& Machine::dac() { return s_->dac; }
Heap& Machine::heap() { return s_->heap; }
Keyboard& Machine::keyboard() { return s_->keyboard; }
Mouse& Machine::mouse() { return s_->mouse; }
const Settings& Machine::settings() const { return s_->settings; }
const std::string& Machine::dos_directory() const { return s_->settings.directory; }
const std::string& Machine::failed_read_name() const { return s_->failed_read; }

std::FILE* Machine::open_file(const char* name, const char* mode) {
    std::FILE* f = open_dos_file(name, mode, s_->settings.directory);
    if (!f && mode && mode[0] == 'r') s_->failed_read = name ? name : "";
    return f;
}

bool Machine::recording_failed() const {
#if VGA_WEB
    return false;
#else
    return s_->recorder && s_->recorder->failed();
#endif
}

bool Machine::display_has_keyboard() const { return s_->display && s_->display_open && s_->display->has_keyboard(); }

void Machine::enter() {
    ++s_->entries;
    check_exit();
    catch_up();
}

void Machine::check_exit() {
    if ((pending_signal != 0 || requested_exit.load(std::memory_order_relaxed) >= 0) && !exiting) {
        exiting = true;
        const int status = pending_signal != 0 ? 128 + pending_signal : requested_exit.load();
        std::exit(status);
    }
}

void Machine::catch_up(Ticks upto) {
    if (!s_->adapter.graphics()) return;
    show_through(std::min(s_->clock->now(), upto));
}

void Machine::show_through(Ticks t) {
    State& s = *s_;
    if (t < display_start(s.next_refresh)) return;
    display::Frame frame;
    frame.refresh = s.next_refresh;
    frame.display_start = display_start(s.next_refresh);
    frame.pixels = Adapter::window();
    frame.colours = s.dac.colours();
    s.next_refresh = first_refresh_after(t);
    if (s.display_open) s.display->present(frame);
#if !VGA_WEB
    if (s.recorder) s.recorder->record(frame);   // a failed recording stops; the show plays on
#endif
}

void Machine::service_host() {
    State& s = *s_;
    if (s.display && s.display_open) {
        display::Input input;
        input.room = Keyboard::kTypeAhead - s.keyboard.pending();
        s.display->pump(input);
        for (const display::DosKey& k : input.keys) push_key(s.keyboard, k);
        if (input.quit) request_exit(display::kClosedStatus);
    }
    if (!(s.display && s.display->owns_stdin())) s.keyboard.poll_stdin();
}

void Machine::wait_until(Ticks t) {
    State& s = *s_;
    if (s.clock->is_virtual()) {
        // The page's clock may stop short of t, at the page's time: what is due
        // by then is shown before the page gets its next frame.
        do {
            s.clock->wait_until(t);
            catch_up();
            service_host();
        } while (s.clock->now() < t);
        return;
    }
    // Real time: sleep from display start to display start, so that every
    // refresh on the way is shown when it is due, and a recorder does its work
    // there, away from the program's next retrace. A display start that the
    // host's late wake-up carried us past waits for the program's next entry:
    // the program may still have its frame to put in. Nothing can change the
    // screen while the machine sleeps: without a recorder, a display that
    // shows nothing takes the refreshes on the way at the wake-up instead,
    // and one that shows them is handed the display start ending the blank
    // the program now waits in before the machine sleeps, not woken for it
    // (a program that waits for each retrace sleeps once a refresh). A
    // recorder takes each frame at its display start: a recording holds no
    // refresh the program did not live to.
    bool show_when_due = s.display && s.display_open && s.display->shows_frames();
    bool show_ahead = show_when_due;
#if !VGA_WEB
    show_when_due = show_when_due || s.recorder;
    show_ahead = show_ahead && !s.recorder;
#endif
    for (;;) {
        catch_up(t);
        service_host();
        check_exit();
        const Ticks now = s.clock->now();
        if (now >= t) return;
        Ticks until = t;
        if (s.adapter.graphics() && show_when_due) {
            const Ticks shown = display_start(s.next_refresh);
            if (show_ahead && shown < t && shown - now <= kDisplayStartOffset) show_through(shown);
            until = std::min(until, display_start(s.next_refresh));
        }
        s.clock->wait_until(until);
    }
}

void Machine::wait_for_input(std::chrono::microseconds timeout) {
    State& s = *s_;
    if (s.settings.clock == ClockKind::Page) {
        // Time passes with the page while the program waits for a key, a
        // refresh at most, so that a key pressed meanwhile is seen at once.
        wait_until(s.clock->now() + std::min<Ticks>(timeout.count() * kTicksPerMs / 1000, kTicksPerRefresh));
        return;
    }
    if (s.display && s.display_open && (s.display->has_keyboard() || s.display->owns_stdin())) {
        // Keys come from standard input too, unless the display reads it.
        const bool stdin_keys = !s.display->owns_stdin() && s.keyboard.stdin_open();
        s.display->wait_events(timeout, stdin_keys ? s.keyboard.stdin_fd() : -1);
    } else if (s.keyboard.stdin_open()) {
        pollfd p{s.keyboard.stdin_fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<long long>(1, timeout.count() / 1000)));
    } else {
        ::usleep(static_cast<useconds_t>(timeout.count()));
    }
}

Ticks Machine::next_display_start() const {
    return s_->adapter.graphics() ? display_start(s_->next_refresh) : kNoLimit;
}

void Machine::set_video_mode(int mode, bool clear_memory) {
    State& s = *s_;
    if (!s.adapter.set_mode(mode, clear_memory)) return;   // not on this adapter: nothing changes
    s.graphics_left = s.adapter.graphics() ? -1 : s.clock->now();
    if (s.adapter.graphics()) {
        s.dac.load(default_vga_palette());
        s.dac.set_pel_mask(0xFF);
        attach_keyboard();
        s.next_refresh = first_refresh_after(s.clock->now());
        if (!s.display) {
            s.display = display::make_display(s.settings.display);
            s.display->set_cursor_visible(s.mouse.visible());
        }
        if (!s.display_open) {
            s.display->open();
            s.display_open = true;
        }
    } else if (s.display_open) {
        s.display->close();
        s.display_open = false;
    }
}

// A read that would see bit 3 as the previous read saw it means the program is
// waiting for the next change: the machine waits with it (moves the virtual
// clock there, or sleeps on the real one). Every change of bit 3 is seen by
// some read: when the host kept the program away past a whole retrace, the
// next read still reports it, as a DOS program polling the port would have seen it.
std::uint8_t Machine::read_input_status() {
    State& s = *s_;
    Clock& clock = *s.clock;
    State::StatusRead& last = s.last_status;
    const Ticks arrived = clock.now();
    Ticks t = arrived;
    bool retrace = in_vertical_retrace(t);
    bool start_passed = false;   // the start the program waits for, or is told of now, has passed
    Ticks at = t;              // the next read waits for the change that follows this time
    if (last.have && retrace == last.retrace) {
        if (clock.is_virtual()) {
            const Ticks edge = next_retrace_edge(t);
            wait_until(edge);
            t = at = edge;
            retrace = !retrace;
        } else {
            const Ticks edge = next_retrace_edge(last.at);
            if (last.retrace) {
                // Waiting for the retrace to end: straight to the edge, however
                // near, or on to the poll before the next start.
                if (edge > t) {
                    const Ticks next_start = edge - kRetraceTicks + kTicksPerRefresh;
                    const Ticks wake = s.straight_back ? next_start - s.wake_delays.margin() : edge;
                    wait_until(wake);
                    t = at = clock.now();
                    if (s.straight_back) s.wake_delays.add(t - wake);
                }
            } else if (edge > t && edge - t > kSleepThreshold) {
                const Ticks wake = edge - s.wake_delays.margin();
                wait_until(wake);
                t = at = clock.now();
                s.wake_delays.add(t - wake);
            }
            if (edge <= t) {
                // The change came and went while the host kept the program away.
                retrace = !retrace;
                const Ticks start = retrace ? edge : edge - kRetraceTicks + kTicksPerRefresh;
                start_passed = t >= start;
                // An end reported after the next start has come: that start is
                // the next read's.
                if (!retrace) at = std::min(t, start - 1);
            }
        }
    }
    if (!clock.is_virtual()) {
        // Did the program come straight back after the retrace end it was last told?
        if (s.end_read.have)
            s.straight_back = s.entries == s.end_read.entries && arrived - s.end_read.at <= kStraightBack;
        s.end_read = {last.have && last.retrace && !retrace, 0, s.entries};
    }
    last = {true, retrace, at};
    // A program that sees the retrace start late still gets its frame into the
    // refresh that follows: that refresh is shown at its next entry.
    if (!start_passed) catch_up();
    if (s.end_read.have) s.end_read.at = clock.now();   // the program has it from here on
    return Adapter::input_status(t, retrace);
}

void Machine::cursor_changed() {
    if (s_->display) s_->display->set_cursor_visible(s_->mouse.visible());
}

void Machine::attach_keyboard() {
    if (!(s_->display && s_->display->owns_stdin())) s_->keyboard.attach_stdin();
}

void Machine::emergency_restore() noexcept {
    if (s_->display) s_->display->emergency_restore();
    s_->keyboard.restore();
}

void Machine::shut_down_host() {
    State& s = *s_;
    if (s.host_shut_down) return;
    s.host_shut_down = true;
    if (s.display) {
        if (s.display_open) s.display->close();
        s.display_open = false;
        s.display.reset();
    }
#if !VGA_WEB
    // The last frame lasts until text mode came back, or until now.
    if (s.recorder) s.recorder->finish(s.graphics_left >= 0 ? s.graphics_left : s.clock->now());
#endif
    s.keyboard.restore();
    discard_pending_replacements();
    std::fflush(stdout);
}

Machine& get() {
    if (!current) {
        install_process_hooks();
        const CommandLine command_line = command_line_at_boot();
        auto s = std::make_unique<Machine::State>();
        s->settings = settings_from_environment();
        s->settings.directory = command_line.directory;
        s->heap = Heap(s->settings.heap_bytes);
        s->clock = clock_at_boot ? std::move(clock_at_boot) : make_clock(s->settings.clock);
        s->display = std::move(display_at_boot);
#if !VGA_WEB
        if (!s->settings.record.empty()) {
            s->recorder = display::make_recorder(s->settings.record, s->settings.record_format);
            if (!s->recorder || !s->recorder->ok()) {   // it said why
                s->recorder.reset();
                std::exit(display::kRecordRefusedStatus);
            }
        }
#endif
        Adapter::window();   // the memory exists from boot on
        s->adapter.reset();
        current = std::make_unique<Machine>(std::move(s));
    }
    return *current;
}

void boot_with_clock(std::unique_ptr<Clock> clock) { clock_at_boot = std::move(clock); }
void boot_with_display(std::unique_ptr<display::Display> display) { display_at_boot = std::move(display); }

void shutdown() {
    if (current) current->shut_down_host();
}

void reset() {
    shutdown();
    current.reset();
    pending_signal = 0;
    requested_exit = -1;
    exiting = false;
}

void request_exit(int status) { requested_exit = status; }

}  // namespace machine
