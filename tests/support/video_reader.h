// SPDX-License-Identifier: GPL-3.0-or-later
// A video file decoded with libavformat and libavcodec, every frame as 8-bit
// RGB through the colour matrix and range the file is tagged with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

struct Video {
    std::string error;   // empty: the file was read to its end
    std::string container, codec;
    int width = 0, height = 0;
    int sar_num = 0, sar_den = 0;
    int tb_num = 0, tb_den = 0;                  // the stream's time base
    std::string pixel_format, matrix, range;     // as libavutil names them
    double duration_s = 0;                       // the container's: until the last frame ends
    std::vector<std::int64_t> pts;               // every frame's, in the stream's time base
};

// Frame `index` (in presentation order) as RGB, width * height * 3 bytes.
using EachFrame = std::function<void(std::size_t index, const std::vector<std::uint8_t>& rgb)>;

// Reads the whole file; every decoded frame goes to `each` and is not kept.
Video read_video(const std::string& path, const EachFrame& each = {});

}  // namespace support
