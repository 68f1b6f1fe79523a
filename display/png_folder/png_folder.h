// SPDX-License-Identifier: GPL-3.0-or-later
// VGA_RECORD=DIR: a recording into a folder of PNG files, every presented
// frame that differs from the one before it as DIR/frameNNNNN.png, listed in
// DIR/frames.tsv.
#pragma once

#include <memory>
#include <string>

#include "display/frame_sink.h"

namespace display {

// Starts a recording in `directory`, made when missing (its parent must
// exist). Refused, null and one line on standard error, when the folder cannot
// be written or already holds a recording (frames.tsv or a frame file): a new
// recording neither mixes with an old one nor deletes it.
//
// Each frame is written whole (host/replace.h) before its line goes into the
// index, so the index lists exactly the frames complete on disk. A failed
// write stops the recording with one line on standard error.
std::unique_ptr<FrameSink> record_png_folder(const std::string& directory);

}  // namespace display
