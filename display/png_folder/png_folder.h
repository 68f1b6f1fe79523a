// SPDX-License-Identifier: GPL-3.0-or-later
// VGA_RECORD=DIR: a recording into a folder of PNG files, every presented
// frame that differs from the one before it as DIR/frameNNNNN.png, listed in
// DIR/frames.tsv.
#pragma once

#include <memory>
#include <string>

#include "display/frame.h"
#include "display/frame_sink.h"
#include "host/fd.h"

namespace display {

class PngFolder final : public FrameSink {
public:
    // Starts a recording in `directory`, made when missing (its parent must
    // exist). Refused, with the reason in *error, when the folder cannot be
    // written or already holds a recording (frames.tsv or a frame file): a new
    // recording neither mixes with an old one nor deletes it.
    static std::unique_ptr<PngFolder> start(const std::string& directory, std::string* error);
    ~PngFolder() override;
    PngFolder(const PngFolder&) = delete;
    PngFolder& operator=(const PngFolder&) = delete;

    // Each frame is written whole (host/replace.h) before its line goes into
    // the index, so the index lists exactly the frames complete on disk. A
    // failed write stops the recording with one line on standard error.
    void record(const Frame& frame) override;
    // Ends the index; later frames are ignored.
    void finish();
    void finish(Ticks) override { finish(); }
    bool ok() const override { return true; }   // start() made it

    bool failed() const override { return failed_; }

    // Made by start() only.
    class Key {
        friend class PngFolder;
        Key() = default;
    };
    PngFolder(Key, std::string directory, host::UniqueFd index);

private:
    bool append_to_index(const std::string& line, std::string* error);
    void stop(const std::string& what, const std::string& why);

    std::string directory_;
    host::UniqueFd index_;
    long next_ = 0;
    bool failed_ = false;
};

}  // namespace display
