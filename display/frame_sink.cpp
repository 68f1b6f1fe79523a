// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/frame_sink.h"

#include <cstdio>

#include "display/recorder.h"
#include "display/video/video_recorder.h"

namespace display {

// Chooses the recorder by format: a folder goes through Recorder::start, whose refusal is printed
// here and passed on as null, while other formats get a VideoRecorder, returned without checking
// its state.
std::unique_ptr<FrameSink> make_recorder(const std::string& path, RecordFormat format) {
    if (format == RecordFormat::Folder) {
        std::string why;
        auto recorder = Recorder::start(path, &why);
        if (!recorder) std::fprintf(stderr, "machine: cannot record into %s: %s\n", path.c_str(), why.c_str());
        return recorder;
    }
    return std::make_unique<video::VideoRecorder>(path, format);
}

}  // namespace display
