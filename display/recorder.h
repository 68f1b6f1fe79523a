// SPDX-License-Identifier: GPL-3.0-or-later
// VGA_RECORD: every presented frame that differs from the one recorded before
// it, as DIR/frameNNNNN.png, listed in DIR/frames.tsv.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display/frame.h"
#include "display/frame_sink.h"
#include "host/fd.h"

namespace display {

class Recorder final : public FrameSink {
public:
    // Starts a recording in `directory`, made when missing (its parent must
    // exist). Refused, with the reason in *error, when the folder cannot be
    // written or already holds a recording (frames.tsv or a frame file): a new
    // recording neither mixes with an old one nor deletes it.
    static std::unique_ptr<Recorder> start(const std::string& directory, std::string* error);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Each frame is written whole (host/replace.h) before its line goes into
    // the index, so the index lists exactly the frames complete on disk. A
    // failed write stops the recording with one line on standard error.
    void record(const Frame& frame) override;
    // Ends the index; later frames are ignored.
    void finish();
    void finish(Ticks) override { finish(); }
    bool ok() const override { return true; }   // start() made it

    bool recording() const { return static_cast<bool>(index_); }
    bool failed() const override { return failed_; }
    long frames() const { return next_; }

    // Made by start() only.
    class Key {
        friend class Recorder;
        Key() = default;
    };
    Recorder(Key, std::string directory, host::UniqueFd index);

private:
    bool append_to_index(const std::string& line, std::string* error);
    void stop(const std::string& what, const std::string& why);

    std::string directory_;
    host::UniqueFd index_;
    std::vector<std::uint8_t> last_pixels_;
    Dac6 last_colours_{};
    long next_ = 0;
    bool failed_ = false;
};

}  // namespace display
