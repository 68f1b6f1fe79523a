// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/display.h"

#include <poll.h>

#include <thread>

namespace display {
namespace {

// Supplies the display that shows nothing, and the default wait for back-ends that do not override
// it.
class NoDisplay final : public Display {
public:
    const char* name() const override { return "none"; }
    void present(const Frame&) override {}
    bool shows_frames() const override { return false; }
};

}  // namespace

std::unique_ptr<Display> make_no_display() { return std::make_unique<NoDisplay>(); }

void Display::wait_events(std::chrono::microseconds timeout, int also) {
    if (also < 0) return std::this_thread::sleep_for(timeout);
    pollfd p{also, POLLIN, 0};
    // poll counts whole milliseconds, so 200 us is rounded up to 1 ms; cut to 0, it would not wait
    // at all.
    poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(timeout).count()));
}

}  // namespace display
