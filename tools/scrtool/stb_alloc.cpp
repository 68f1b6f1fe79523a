// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/stb_alloc.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace scrtool {

namespace {

constexpr std::size_t kHeader = 64;   // a multiple of any alignment malloc gives
// Requests below this go to malloc; from it up, each gets a mapping of its own.
constexpr std::size_t kLarge = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Lies kHeader bytes before the caller's pointer, so that pointer alone is enough to free or
// resize the buffer.
struct Block {
    void* base;           // what malloc or mmap returned; nullptr for malloc
    std::size_t mapped;   // the mapping's length
    std::size_t size;     // the caller's size
};

Block* block_of(void* p) { return reinterpret_cast<Block*>(static_cast<unsigned char*>(p) - kHeader); }

}  // namespace

void* stb_alloc(std::size_t size) {
    // Keeps both sums below from wrapping round to a block smaller than asked for.
    if (size > SIZE_MAX - kHeader - kHugePage) return nullptr;
    if (size < kLarge) {
        void* base = std::malloc(kHeader + size);
        if (!base) return nullptr;
        Block* b = static_cast<Block*>(base);
        *b = Block{nullptr, 0, size};
        return static_cast<unsigned char*>(base) + kHeader;
    }
    // The spare huge page covers the rounding up: a base of 0x201000 gives a start of 0x400000,
    // 0x1FF000 bytes in.
    const std::size_t mapped = kHeader + size + kHugePage;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const std::uintptr_t aligned = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
    auto* start = reinterpret_cast<unsigned char*>(aligned);
    // Only a hint, so its result is ignored: without huge pages the mapping works all the same.
    madvise(start, mapped - (start - static_cast<unsigned char*>(base)), MADV_HUGEPAGE);
    Block* b = reinterpret_cast<Block*>(start);
    *b = Block{base, mapped, size};
    return start + kHeader;
}

void stb_free(void* p) {
    if (!p) return;
    Block* b = block_of(p);
    // The mapping is released from its original base, which may lie before the header.
    if (b->base)
        munmap(b->base, b->mapped);
    else
        std::free(b);
}

void* stb_realloc(void* p, std::size_t size) {
    if (!p) return stb_alloc(size);
    // The old buffer is freed only after the copy, so on failure `p` stays valid.
    void* q = stb_alloc(size);
    if (!q) return nullptr;
    const std::size_t old = block_of(p)->size;
    std::memcpy(q, p, old < size ? old : size);
    stb_free(p);
    return q;
}

}  // namespace scrtool
