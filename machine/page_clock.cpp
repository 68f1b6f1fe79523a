// SPDX-License-Identifier: GPL-3.0-or-later
// The clock of the web page: virtual time that runs up to the page's time and
// then gives the page its animation frame. Every refresh the program draws is
// presented in order; the canvas shows, at each animation frame, the refresh
// due at that frame's time.
#include <algorithm>

#include "display/web/web.h"
#include "machine/clock.h"

namespace machine {
namespace {

// A page that was hidden or throttled gets back at most this much time at
// once: the show goes on from where it stopped instead of racing to catch up.
constexpr Ticks kMostBehind = 50 * kTicksPerMs;

class PageClock final : public Clock {
public:
    PageClock() : origin_ms_(display::page_now_ms()) {}

    bool is_virtual() const override { return true; }
    Ticks now() const override { return now_; }

    // Moves to t, or only as far as the page's time; a clock that has reached
    // the page's time first waits for the page's next frame.
    void wait_until(Ticks t) override {
        if (t <= now_) return;
        if (now_ >= page_) next_frame();
        now_ = std::min(t, page_);
    }

private:
    void next_frame() {
        const double ms = display::page_next_frame(first_refresh_after(now_) - 1);
        page_ = static_cast<Ticks>((ms - origin_ms_) * static_cast<double>(kTicksPerMs)) - dropped_;
        if (page_ - now_ > kMostBehind) {
            dropped_ += page_ - now_ - kMostBehind;
            page_ = now_ + kMostBehind;
        }
    }

    double origin_ms_;
    Ticks now_ = 0;
    Ticks page_ = 0;      // the page's time at its latest frame, less what was dropped
    Ticks dropped_ = 0;   // page time the show did not catch up with
};

}  // namespace

std::unique_ptr<Clock> make_page_clock() { return std::make_unique<PageClock>(); }

}  // namespace machine
