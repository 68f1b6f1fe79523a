// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/recorder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "machine/png.h"

namespace machine {

// Records a run as numbered indexed PNG files plus a tab-separated index, frames.tsv, with one row
// per saved picture. The open index doubles as the on/off switch: if it cannot be opened, or once
// finish() has closed it, record() returns at once. Opening with "w" empties an index left in the
// same directory.
Recorder::Recorder(std::string directory) : directory_(std::move(directory)) {
    std::error_code ec;
    // An error here is not reported on its own: the fopen below then fails and prints the reason.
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
    // The colours count too: a palette change over the same pixels is a new picture.
    if (!last_pixels_.empty() && frame.colours == last_colours_ &&
        std::memcmp(last_pixels_.data(), frame.pixels, kScreenBytes) == 0)
        return;
    last_pixels_.assign(frame.pixels, frame.pixels + kScreenBytes);
    last_colours_ = frame.colours;

    std::array<Rgb8, 256> palette;
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) palette[i][c] = dac_to_8bit(frame.colours[i][c]);
    char name[32];
    std::snprintf(name, sizeof name, "frame%05ld.png", next_);
    std::string error;
    // The picture is written before its row, so the index names no file whose writing failed.
    if (!write_indexed_png(directory_ + "/" + name, kScreenWidth, kScreenHeight, frame.pixels, palette, true,
                           &error, PngPacking::fast)) {
        std::fprintf(stderr, "machine: recording stopped, %s/%s: %s\n", directory_.c_str(), name, error.c_str());
        finish();
        return;
    }
    // 16005 us is printed as 16.005: the remainder is padded to three digits.
    const std::int64_t us = ticks_to_us(frame.display_start);
    // One whole line per frame, flushed at once: the index is complete whenever the program ends.
    std::fprintf(index_.get(), "%ld\t%lld\t%lld.%03lld\t%s\n", next_, static_cast<long long>(frame.refresh),
                 static_cast<long long>(us / 1000), static_cast<long long>(us % 1000), name);
    std::fflush(index_.get());
    // Skipped repeats take no number, so the file numbers run without gaps.
    ++next_;
}

}  // namespace machine
