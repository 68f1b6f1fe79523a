// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/retrace.h"

#include <algorithm>

#include "machine/adapter.h"
#include "machine/clock.h"
#include "machine/machine.h"

namespace machine {
namespace {

// On the real clock, a wait for the retrace to start that is longer than this
// sleeps, and the last stretch is polled: the margin follows the host's
// wake-up delays as lately seen (WakeDelays), and a later wake-up still sees
// its retrace. A wait for the retrace to end sleeps to the edge: nothing is
// timed from it, and polling through the retrace would cost more than all
// the rest of the wait. A program that came straight back to the port after
// the last retrace end, within kStraightBack and without another call into
// the machine, waits for the next start as soon as it sees the end: its wait
// for the end then sleeps on through the display period, one wake-up a
// refresh instead of two.
constexpr Ticks kSleepThreshold = kTicksPerMs * 100 / 1000;   // 100 us
constexpr Ticks kStraightBack = kTicksPerMs * 20 / 1000;      // 20 us

constexpr Ticks kLeastMargin = kTicksPerMs * 10 / 1000;   // 10 us
constexpr Ticks kMostMargin = kTicksPerMs * 200 / 1000;   // 200 us
constexpr Ticks kFirstMargin = kTicksPerMs * 50 / 1000;   // 50 us, before any wake-up was seen

}  // namespace

void RetraceReads::WakeDelays::add(Ticks late) {
    seen_[next_] = std::clamp<Ticks>(late, 0, kMostMargin);
    next_ = (next_ + 1) % seen_.size();
    count_ = std::min(count_ + 1, seen_.size());
}

Ticks RetraceReads::WakeDelays::margin() const {
    if (count_ == 0) return kFirstMargin;
    std::array<Ticks, kKept> v = seen_;
    const auto nth = v.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, count_ / 2) - 1);
    std::nth_element(v.begin(), nth, v.begin() + static_cast<std::ptrdiff_t>(count_));
    return std::clamp(*nth, kLeastMargin, kMostMargin);
}

std::uint8_t RetraceReads::read(Machine& machine, std::uint64_t entries) {
    Clock& clock = machine.clock();
    const Ticks arrived = clock.now();
    Ticks t = arrived;
    bool retrace = in_vertical_retrace(t);
    bool start_passed = false;   // the start the program waits for, or is told of now, has passed
    Ticks at = t;
    if (last_.have && retrace == last_.retrace) {
        if (clock.is_virtual()) {
            const Ticks edge = next_retrace_edge(t);
            machine.wait_until(edge);
            t = at = edge;
            retrace = !retrace;
        } else {
            const Ticks edge = next_retrace_edge(last_.at);
            if (last_.retrace) {
                // Waiting for the retrace to end: straight to the edge, however
                // near, or on to the poll before the next start.
                if (edge > t) {
                    const Ticks next_start = edge - kRetraceTicks + kTicksPerRefresh;
                    const Ticks wake = straight_back_ ? next_start - wake_delays_.margin() : edge;
                    machine.wait_until(wake);
                    t = at = clock.now();
                    if (straight_back_) wake_delays_.add(t - wake);
                }
            } else if (edge > t && edge - t > kSleepThreshold) {
                const Ticks wake = edge - wake_delays_.margin();
                machine.wait_until(wake);
                t = at = clock.now();
                wake_delays_.add(t - wake);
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
        if (end_read_.have) straight_back_ = entries == end_read_.entries && arrived - end_read_.at <= kStraightBack;
        end_read_ = {last_.have && last_.retrace && !retrace, 0, entries};
    }
    last_ = {true, retrace, at};
    // A program that sees the retrace start late still gets its frame into the
    // refresh that follows: that refresh is shown at its next entry.
    if (!start_passed) machine.catch_up();
    if (end_read_.have) end_read_.at = clock.now();   // the program has it from here on
    return Adapter::input_status(t, retrace);
}

}  // namespace machine
