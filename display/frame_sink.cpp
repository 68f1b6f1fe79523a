// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/frame_sink.h"

#include "display/recorder.h"
#include "display/video/video_recorder.h"

namespace display {

std::unique_ptr<FrameSink> make_recorder(const std::string& path, RecordFormat format) {
    if (format == RecordFormat::Folder) return std::make_unique<Recorder>(path);
    return std::make_unique<video::VideoRecorder>(path, format);
}

}  // namespace display
