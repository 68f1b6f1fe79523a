// SPDX-License-Identifier: GPL-3.0-or-later
// VGA_RECORD=FILE.mkv or FILE.mp4: the frames shown, as a video.
//
// Matroska holds FFV1, lossless: 320 x 200, the DAC colours at 8 bits as the
// displays show them. MP4 holds H.264 for sharing: every pixel a 6 x 6 block
// (1920 x 1200, so each 2 x 2 chroma sample lies inside one pixel), yuv420p,
// BT.709 matrix, limited range. Both carry a 5:6 sample aspect (a 4:3 picture).
//
// Time stamps are display starts in units of 200 dot-clock ticks (a quarter
// line); only frames that differ from the one before are stored, each lasting
// until the next, the last until the show ended. Matroska as libavformat
// writes it keeps milliseconds. Frames are encoded on a worker thread, so the
// show's pacing does not depend on the encoder. The file appears, or replaces
// the old one, only when complete.
#pragma once

#include <memory>
#include <string>

#include "display/frame_sink.h"
#include "display/options.h"

namespace display::video {

// Units per second of the video time base: the dot clock divided by 200.
inline constexpr Ticks kTicksPerUnit = 200;
inline constexpr int kTimeBaseHz = static_cast<int>(timing::kDotClockHz / kTicksPerUnit);   // 125,875
// The MP4's block side: each VGA pixel becomes kBlock x kBlock pixels.
inline constexpr int kBlock = 6;

// Opens a work file beside `path` (host/replace.h) and starts the encoder; on failure
// ok() is false and one line says why. `may_wait` (the virtual clock): a full queue
// holds the program back; otherwise the queue grows. finish() renames the work file
// over `path` once the video is complete; after a failure, or when no frame came,
// `path` stays as it was.
std::unique_ptr<FrameSink> record_video(const std::string& path, RecordFormat format, bool may_wait);

}  // namespace display::video
