// SPDX-License-Identifier: GPL-3.0-or-later
// stb_image's allocator. Large buffers are backed by transparent huge pages: a
// 12-megapixel JPEG needs some 70 MB of planes and pixels, and faulting that in
// 4 KiB pages costs about a third of the decode.
#pragma once

#include <cstddef>

namespace scrtool {

void* stb_alloc(std::size_t size);
void* stb_realloc(void* p, std::size_t size);
void stb_free(void* p);

}  // namespace scrtool
