// SPDX-License-Identifier: GPL-3.0-or-later
// VGA_RECORD: every presented frame that differs from the one recorded before
// it, as DIR/frameNNNNN.png, listed in DIR/frames.tsv.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display/frame_sink.h"

namespace display {

class Recorder final : public FrameSink {
public:
    // Creates the directory when missing and starts a new index; a recorder that
    // cannot says so on standard error and is not ok().
    explicit Recorder(std::string directory);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool ok() const override { return index_ != nullptr; }
    void record(const Frame& frame) override;
    // Ends the index; later frames are ignored.
    void finish();
    void finish(Ticks) override { finish(); }

    long frames() const { return next_; }

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string directory_;
    std::unique_ptr<std::FILE, FileCloser> index_;
    std::vector<std::uint8_t> last_pixels_;
    Dac6 last_colours_{};
    long next_ = 0;
};

}  // namespace display
