// SPDX-License-Identifier: GPL-3.0-or-later
// stb_image_write's implementation, for making JPEG test files in memory.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
