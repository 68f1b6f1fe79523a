// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/machine.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "display/choice.h"
#include "host/warn.h"
#include "machine/adapter.h"
#include "machine/bios.h"
#include "machine/clock.h"
#include "machine/command_line.h"
#include "machine/dac.h"
#include "machine/dosfs.h"
#include "machine/heap.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/process.h"
#include "machine/retrace.h"
#include "machine/settings.h"

namespace machine {

struct Machine::State {
    Settings settings;
    Adapter adapter;
    Dac dac;
    Heap heap;
    Keyboard keyboard;
    Mouse mouse;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<display::Display> display;     // made when mode 0x13 is first set
    std::unique_ptr<display::FrameSink> recorder;   // null: no recording
    std::int64_t next_refresh = 0;        // the first refresh not yet presented
    // The frame last handed out, to tell the next one what changed.
    std::vector<std::uint8_t> last_pixels = std::vector<std::uint8_t>(display::kScreenBytes);
    display::Dac6 last_colours{};
    bool have_last = false;
    bool display_fresh = true;            // the display opened since it was last handed a frame
    RetraceReads retrace;                 // the program's reads of the retrace bit
    std::uint64_t entries = 0;            // the program's calls into the machine, status reads aside
    bool display_open = false;            // the display is made and open
    Ticks graphics_left = -1;             // when text mode last came back; -1: graphics on or never set
    bool host_shut_down = false;
    std::string failed_read;              // the last DOS file that could not be opened for reading
    std::string last_read;                // the last DOS file opened for reading
    long long last_read_size = 0;         // its size then
};

namespace {

std::unique_ptr<Machine> current;
std::unique_ptr<Clock> clock_at_boot;                // boot_with_clock's
std::unique_ptr<display::Display> display_at_boot;   // boot_with_display's

// The display asked for cannot be had: the program ends before it shows anything.
[[noreturn]] void unavailable_display(display::Choice choice, const std::string& why) {
    host::warn("VGA_DISPLAY=%s: %s", choice == display::Choice::Window ? "window" : "terminal", why.c_str());
    std::exit(display::kUnavailableStatus);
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
const std::string& Machine::failed_read_name() const { return s_->failed_read; }
const std::string& Machine::last_read_name() const { return s_->last_read; }
long long Machine::last_read_size() const { return s_->last_read_size; }

std::FILE* Machine::open_file(const char* name, const char* mode) {
    std::FILE* f = open_dos_file(name, mode, s_->settings.directory);
    if (!mode || mode[0] != 'r') return f;
    struct stat st{};
    if (!f) {
        s_->failed_read = name ? name : "";
    } else if (fstat(fileno(f), &st) == 0) {
        s_->last_read = name;
        s_->last_read_size = st.st_size;
    }
    return f;
}

bool Machine::recording_failed() const { return s_->recorder && s_->recorder->failed(); }

bool Machine::display_has_keyboard() const { return s_->display_open && s_->display->has_keyboard(); }

Machine& Machine::enter() {
    ++s_->entries;
    check_exit();
    catch_up();
    return *this;
}

void Machine::check_exit() {
    const int status = process::take_exit();
    if (status >= 0) std::exit(status);
}

void Machine::catch_up(Ticks upto) {
    if (!s_->adapter.graphics()) return;
    show_through(std::min(s_->clock->now(), upto));
}

void Machine::show_through(Ticks t) {
    State& s = *s_;
    if (t < display_start(s.next_refresh)) return;
    display::Frame frame{.refresh = s.next_refresh, .display_start = display_start(s.next_refresh),
                         .pixels = Adapter::window(), .colours = s.dac.colours()};
    if (s.have_last) {
        frame.colours_changed = frame.colours != s.last_colours;
        for (std::size_t y = 0; y < display::kScreenHeight; ++y) {
            const std::size_t row = y * display::kScreenWidth;
            frame.rows_changed[y] = std::memcmp(frame.pixels + row, s.last_pixels.data() + row, display::kScreenWidth);
        }
    }
    if (frame.changed()) {
        std::memcpy(s.last_pixels.data(), frame.pixels, display::kScreenBytes);
        s.last_colours = frame.colours;
        s.have_last = true;
    }
    s.next_refresh = first_refresh_after(t);
    if (s.display_open && std::exchange(s.display_fresh, false))
        s.display->present({frame.refresh, frame.display_start, frame.pixels, frame.colours});   // all of it new
    else if (s.display_open)
        s.display->present(frame);
    if (s.recorder) s.recorder->record(frame);   // a failed recording stops; the show plays on
}

void Machine::service_host() {
    State& s = *s_;
    if (s.display_open) {
        display::Input input;
        input.room = Keyboard::kTypeAhead - s.keyboard.pending();
        if (s.keyboard.raw()) input.bytes = s.keyboard.read_stdin(input.room);
        s.display->pump(input);
        for (const display::DosKey& k : input.keys) push_key(s.keyboard, k);
        if (input.quit) request_exit(input.lost ? display::kLostStatus : display::kClosedStatus);
    }
    if (!s.keyboard.raw()) s.keyboard.poll_stdin();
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
    const bool displayed = s.display_open && s.display->shows_frames();
    const bool show_when_due = displayed || s.recorder;
    const bool show_ahead = displayed && !s.recorder;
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
    if (s.display_open && (s.display->has_keyboard() || s.keyboard.raw())) {
        s.display->wait_events(timeout, s.keyboard.stdin_fd());   // keys come from standard input too
    } else {   // without standard input (fd -1) the poll only sleeps
        pollfd p{s.keyboard.stdin_fd(), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<long long>(1, timeout.count() / 1000)));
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
        s.keyboard.attach_stdin();
        s.next_refresh = first_refresh_after(s.clock->now());
        if (!s.display) {
            std::string why;
            s.display = display::make_display(s.settings.display, &why);
            if (!s.display) unavailable_display(s.settings.display.choice, why);
            s.display->set_cursor_visible(s.mouse.visible());
        }
        if (!s.display_open) {
            s.keyboard.set_raw(s.display->decodes_stdin());
            s.display->open();
            s.display_open = true;
            s.display_fresh = true;
        }
    } else if (s.display_open) {
        s.display->close();
        s.display_open = false;
        s.keyboard.set_raw(false);
    }
}

std::uint8_t Machine::read_input_status() { return s_->retrace.read(*this, s_->entries); }

void Machine::cursor_changed() {
    if (s_->display) s_->display->set_cursor_visible(s_->mouse.visible());
}

void Machine::emergency_restore() noexcept {
    if (s_->display) s_->display->emergency_restore();
    if (s_->recorder) s_->recorder->abandon();
    s_->keyboard.restore();
}

void Machine::shut_down_host() {
    State& s = *s_;
    if (s.host_shut_down) return;
    s.host_shut_down = true;
    if (s.display_open) s.display->close();
    s.display_open = false;
    s.display.reset();
    // The last frame lasts until text mode came back, or until now.
    if (s.recorder) s.recorder->finish(s.graphics_left >= 0 ? s.graphics_left : s.clock->now());
    s.keyboard.restore();
    discard_pending_replacements();
    std::fflush(stdout);
}

Machine& get() {
    if (!current) {
        process::install_hooks();
        const CommandLine command_line = command_line_at_boot();
        auto s = std::make_unique<Machine::State>();
        s->settings = settings_from_environment();
        s->settings.directory = command_line.directory;
        s->heap = Heap(s->settings.heap_bytes);
        s->clock = clock_at_boot ? std::move(clock_at_boot) : make_clock(s->settings.clock);
        s->display = std::move(display_at_boot);
        std::string why;
        if (!s->display && !display::may_start(s->settings.display, &why))
            unavailable_display(s->settings.display.choice, why);
        if (!s->settings.record.empty()) {
            s->recorder = display::make_recorder(s->settings.record, s->settings.record_format,
                                                 s->settings.clock == ClockKind::Virtual);
            if (!s->recorder || !s->recorder->ok()) {   // it said why
                s->recorder.reset();
                std::exit(display::kRecordRefusedStatus);
            }
        }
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
    process::clear();
}

Machine* booted() { return current.get(); }

}  // namespace machine
