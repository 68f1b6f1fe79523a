// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/machine.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "display/recorder.h"
#include "machine/adapter.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/dac.h"
#include "machine/dosfs.h"
#include "machine/heap.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/settings.h"

namespace machine {

static_assert(kDotClockHz == display::kTicksPerSecond, "frames are stamped in dot-clock ticks");

struct Machine::State {
    Settings settings;
    Adapter adapter;
    Dac dac;
    Heap heap;
    Keyboard keyboard;
    Mouse mouse;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<display::Display> display;     // made when mode 0x13 is first set
    std::unique_ptr<display::Recorder> recorder;
    // The program's last read of the input status register.
    struct StatusRead {
        bool have = false;
        bool retrace = false;
        Ticks at = 0;
    } last_status;
    std::int64_t next_refresh = 0;        // the first refresh not yet presented
    bool display_open = false;
    bool host_shut_down = false;
};

namespace {

// On the real clock, a wait longer than this sleeps; the last stretch is
// polled. The margin covers the host's usual wake-up delay; a later wake-up
// still sees its retrace (read_input_status).
constexpr Ticks kSleepThreshold = kTicksPerMs * 100 / 1000;    // 100 us
constexpr Ticks kPollMargin = kTicksPerMs * 50 / 1000;         // 50 us

std::unique_ptr<Machine> current;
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

void at_exit() { shutdown(); }

void install_process_hooks() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(at_exit);
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;   // file reads go on; sleeps and polls return early
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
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


bool Machine::display_has_keyboard() const { return s_->display && s_->display_open && s_->display->has_keyboard(); }

void Machine::enter() {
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
    State& s = *s_;
    if (!s.adapter.graphics()) return;
    const Ticks now = std::min(s.clock->now(), upto);
    if (now < display_start(s.next_refresh)) return;
    display::Frame frame;
    frame.refresh = s.next_refresh;
    frame.display_start = display_start(s.next_refresh);
    frame.pixels = Adapter::window();
    frame.colours = s.dac.colours();
    s.next_refresh = first_refresh_after(now);
    if (s.display_open) s.display->present(frame);
    if (s.recorder) s.recorder->record(frame);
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
        s.clock->wait_until(t);
        catch_up();
        service_host();
        return;
    }
    // Real time: sleep from display start to display start, so that every
    // refresh on the way is shown when it is due. A display start that the
    // host's late wake-up carried us past waits for the program's next entry:
    // the program may still have its frame to put in.
    for (;;) {
        catch_up(t);
        service_host();
        check_exit();
        const Ticks now = s.clock->now();
        if (now >= t) return;
        Ticks until = t;
        if (s.adapter.graphics()) until = std::min(until, display_start(s.next_refresh));
        s.clock->wait_until(until);
    }
}

void Machine::wait_for_input(std::chrono::microseconds timeout) {
    State& s = *s_;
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
    Ticks t = clock.now();
    bool retrace = in_vertical_retrace(t);
    bool late_start = false;   // a retrace start reported after it passed
    if (last.have && retrace == last.retrace) {
        if (clock.is_virtual()) {
            const Ticks edge = next_retrace_edge(t);
            wait_until(edge);
            t = edge;
            retrace = !retrace;
        } else {
            const Ticks edge = next_retrace_edge(last.at);
            if (edge > t && edge - t > kSleepThreshold) {
                wait_until(edge - kPollMargin);
                t = clock.now();
            }
            if (edge <= t) {
                // The change came and went while the host kept the program away.
                retrace = !retrace;
                late_start = retrace;
            }
        }
    }
    last = {true, retrace, t};
    // A program that sees the retrace start late still gets its frame into the
    // refresh that follows: that refresh is shown at its next entry.
    if (!late_start) catch_up();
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
    if (s.recorder) s.recorder->finish();
    s.keyboard.restore();
    discard_pending_replacements();
    std::fflush(stdout);
}

Machine& get() {
    if (!current) {
        install_process_hooks();
        auto s = std::make_unique<Machine::State>();
        s->settings = settings_from_environment();
        s->heap = Heap(s->settings.heap_bytes);
        s->clock = s->settings.clock == ClockKind::Virtual ? make_virtual_clock() : make_real_clock();
        if (!s->settings.record.empty()) s->recorder = std::make_unique<display::Recorder>(s->settings.record);
        Adapter::window();   // the memory exists from boot on
        s->adapter.reset();
        current = std::make_unique<Machine>(std::move(s));
    }
    return *current;
}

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
