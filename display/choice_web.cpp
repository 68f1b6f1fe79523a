// SPDX-License-Identifier: GPL-3.0-or-later
// In the page the canvas is the one display, and nothing is recorded.
#include "display/choice.h"

#include "display/web/web.h"

namespace display {
namespace {

class NoRecording final : public FrameSink {
public:
    void record(const Frame&) override {}
    void finish(Ticks) override {}
};

}  // namespace

bool may_start(const Options&, std::string*) { return true; }

std::unique_ptr<Display> make_display(const Options& options, std::string*) {
    if (options.choice == Choice::None) return make_no_display();
    return make_web_display();
}

std::unique_ptr<FrameSink> make_recorder(const std::string&, RecordFormat, bool) {
    return std::make_unique<NoRecording>();
}

}  // namespace display
