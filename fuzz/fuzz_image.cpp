// SPDX-License-Identifier: GPL-3.0-or-later
// What scrtool to-scr does with an image file's bytes: decode (libpng,
// libjpeg-turbo, stb_image), turn upright, place, resample, quantise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/scrtool/image_io.h"
#include "tools/scrtool/quantize.h"
#include "tools/scrtool/resample.h"

// Smaller than the tool's limit, so that each input takes milliseconds; the
// limit's own check is the same code either way.
constexpr std::uint64_t kFuzzPixels = 4'000'000;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses whether to convert, the placement and the
    // dithering; the rest is the file.
    const std::uint8_t choice = data[0];
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    scrtool::SourceImage image;
    std::string error;
    if (!scrtool::decode_image(bytes, &image, &error, kFuzzPixels)) {
        if (error.empty() || image.data) std::abort();   // every refusal says why, and keeps nothing
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || !image.data || (image.channels != 3 && image.channels != 4))
        std::abort();
    // The conversion costs some milliseconds; the decoders get most of the runs.
    if ((choice & 0x80) == 0) return 0;
    static constexpr scrtool::FitMode modes[] = {scrtool::FitMode::fit, scrtool::FitMode::fill,
                                                 scrtool::FitMode::stretch};
    const scrtool::Placement placement = scrtool::place(image.width, image.height, modes[choice % 3]);
    const scrtool::ScreenImage screen = scrtool::resample(image, placement, 1);
    scrtool::Indexed indexed;
    const float dither = static_cast<float>((choice >> 2) & 31) / 31.0f;
    if (!scrtool::quantize(screen, placement, dither, &indexed, &error)) std::abort();
    for (const auto& entry : indexed.palette)
        for (std::uint8_t c : entry)
            if (c > 63) std::abort();
    return 0;
}
