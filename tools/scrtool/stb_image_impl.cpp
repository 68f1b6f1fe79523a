// SPDX-License-Identifier: GPL-3.0-or-later
// The one translation unit that holds stb_image's implementation, for the
// formats libpng and libjpeg-turbo do not read: PNG and JPEG never reach it.
#include "tools/scrtool/image_io.h"

#define STBI_MALLOC(size) scrtool::stb_alloc(size)
#define STBI_REALLOC(p, size) scrtool::stb_realloc(p, size)
#define STBI_FREE(p) scrtool::stb_free(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#define STBI_ONLY_PNM
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>
