// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/recorder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/png.h"

namespace display {

// Records changed frames as numbered PNG files with a tab-separated index. The constructor makes
// the folder and opens the index; record compares each frame with the last one kept, writes its
// picture, then its index line. The open index doubles as the recording state: once finish has
// closed it, record does nothing.
Recorder::Recorder(std::string directory) : directory_(std::move(directory)) {
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    const std::string index = directory_ + "/frames.tsv";
    index_.reset(std::fopen(index.c_str(), "w"));
    if (!index_) {
        std::fprintf(stderr, "machine: cannot record into %s: %s\n", directory_.c_str(), std::strerror(errno));
        return;
    }
    std::fputs("frame\trefresh\tms\tfile\n", index_.get());
    std::fflush(index_.get());
}

Recorder::~Recorder() { finish(); }

void Recorder::finish() { index_.reset(); }

void Recorder::record(const Frame& frame) {
    if (!index_) return;
    // No stored pixels means no frame yet, so the first is kept whatever its colours.
    if (!last_pixels_.empty() && frame.colours == last_colours_ &&
        std::memcmp(last_pixels_.data(), frame.pixels, kScreenBytes) == 0)
        return;
    last_pixels_.assign(frame.pixels, frame.pixels + kScreenBytes);
    last_colours_ = frame.colours;

    char name[32];
    std::snprintf(name, sizeof name, "frame%05ld.png", next_);
    std::string error;
    if (!host::write_indexed_png(directory_ + "/" + name, kScreenWidth, kScreenHeight, frame.pixels,
                                 host::to_rgb8(frame.colours), true, &error, host::PngPacking::fast)) {
        std::fprintf(stderr, "machine: recording stopped, %s/%s: %s\n", directory_.c_str(), name, error.c_str());
        finish();
        return;
    }
    // 16683 us is written as 16.683 ms; the padding to three digits makes 5 us 0.005.
    const std::int64_t us = ticks_to_us(frame.display_start);
    // One whole line per frame, flushed at once: the index is complete whenever the program ends.
    std::fprintf(index_.get(), "%ld\t%lld\t%lld.%03lld\t%s\n", next_, static_cast<long long>(frame.refresh),
                 static_cast<long long>(us / 1000), static_cast<long long>(us % 1000), name);
    std::fflush(index_.get());
    // Skipped frames return before this, so the file numbers have no gaps.
    ++next_;
}

}  // namespace display
