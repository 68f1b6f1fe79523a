// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG pictures from cameras are stored as the sensor saw them, with an Exif tag
// saying how to turn them for viewing.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/scrtool/image_io.h"

namespace scrtool {

// The Exif orientation (1 ... 8) of a JPEG file's bytes; 1 (as stored) when
// there is none or the file is no JPEG.
int jpeg_orientation(const std::vector<std::uint8_t>& bytes);

// Turns the image upright for an Exif orientation; 1 leaves it as it is.
// False when there is no memory for the turned copy.
bool apply_orientation(SourceImage* image, int orientation);

}  // namespace scrtool
