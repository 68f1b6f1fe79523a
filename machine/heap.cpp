// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/heap.h"

namespace machine {

void* Heap::allocate(unsigned long bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > capacity_ || footprint(bytes) > free_bytes()) return nullptr;
#if defined(__cpp_lib_smart_ptr_for_overwrite)
    auto memory = std::make_unique_for_overwrite<unsigned char[]>(bytes);
#else
    auto memory = std::make_unique<unsigned char[]>(bytes);   // libc++ 14 (the web build): zeroed
#endif
    void* p = memory.get();
    blocks_.emplace(p, Block{std::move(memory), footprint(bytes)});
    used_ += footprint(bytes);
    return p;
}

void Heap::release(void* block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return;
    used_ -= it->second.footprint;
    blocks_.erase(it);
}

}  // namespace machine
