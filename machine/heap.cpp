// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/heap.h"

#include <algorithm>

#if !VGA_WEB
#include <sys/mman.h>
#endif

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace machine {
namespace {

// The mapping holds the heap and a quarter more, for the gaps and for
// fragmentation, and at most this much; past it blocks come from the host.
constexpr std::size_t kMostMapped = std::size_t{16} << 20;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void Heap::Arena::Unmap::operator()(std::uint8_t* p) const {
#if !VGA_WEB
    ASAN_UNPOISON_MEMORY_REGION(p, size);
    munmap(p, size);
#else
    (void)p;
#endif
}

Heap::Arena::Arena(std::size_t bytes) : base_(nullptr, Unmap{0}) {
#if !VGA_WEB
    const std::size_t size = round_up(std::max<std::size_t>(bytes, 1), kPage);
    // Mapped a page longer, the start moved to a page boundary, the rest given back.
    void* m = mmap(nullptr, size + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    auto* raw = static_cast<std::uint8_t*>(m);
    auto* start = reinterpret_cast<std::uint8_t*>(round_up(reinterpret_cast<std::uintptr_t>(raw), kPage));
    const std::size_t head = static_cast<std::size_t>(start - raw);
    if (head > 0) munmap(raw, head);
    if (head < kPage) munmap(start + size, kPage - head);
    madvise(start, size, MADV_HUGEPAGE);   // a hint: without it the blocks are in 4 KiB pages
    ASAN_POISON_MEMORY_REGION(start, size);
    base_ = std::unique_ptr<std::uint8_t, Unmap>(start, Unmap{size});
    free_.emplace(0, size);
#else
    (void)bytes;   // the page's memory has no huge pages: every block from the host allocator
#endif
}

void* Heap::Arena::take(std::size_t bytes) {
    const std::size_t length = round_up(bytes, kAlign) + kAlign;   // the block and its gap
    const auto it = std::find_if(free_.begin(), free_.end(), [&](const auto& range) { return range.second >= length; });
    if (it == free_.end()) return nullptr;
    const std::size_t offset = it->first, rest = it->second - length;
    free_.erase(it);
    if (rest > 0) free_.emplace(offset + length, rest);
    std::uint8_t* p = base_.get() + offset;
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
    return p;
}

void Heap::Arena::give(void* block, std::size_t bytes) {
    const std::size_t offset = static_cast<std::size_t>(static_cast<std::uint8_t*>(block) - base_.get());
    std::size_t start = offset, length = round_up(bytes, kAlign) + kAlign;   // as take() placed it
    ASAN_POISON_MEMORY_REGION(base_.get() + offset, length);
    // Joined with the free ranges on either side.
    auto next = free_.lower_bound(offset);
    if (next != free_.end() && next->first == offset + length) {
        length += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second == offset) {
            start = before->first;
            length += before->second;
            free_.erase(before);
        }
    }
    free_.emplace(start, length);
}

Heap::Heap(unsigned long capacity) : capacity_(capacity) {
    if (capacity > 0) arena_ = std::make_unique<Arena>(std::min<std::size_t>(capacity + capacity / 4, kMostMapped));
}

std::size_t Heap::mapped_blocks() const {
    return static_cast<std::size_t>(
        std::count_if(blocks_.begin(), blocks_.end(), [](const auto& b) { return !b.second.memory; }));
}

void* Heap::allocate(unsigned long bytes) {
    if (bytes == 0) return nullptr;
    if (bytes > capacity_ || footprint(bytes) > free_bytes()) return nullptr;
    void* p = arena_ ? arena_->take(bytes) : nullptr;
    Block block{nullptr, bytes};
    if (!p) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
        block.memory = std::make_unique_for_overwrite<unsigned char[]>(bytes);
#else
        block.memory = std::make_unique<unsigned char[]>(bytes);   // libc++ 14 (the web build): zeroed
#endif
        p = block.memory.get();
    }
    blocks_.emplace(p, std::move(block));
    used_ += footprint(bytes);
    return p;
}

void Heap::release(void* block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) return;
    used_ -= footprint(it->second.bytes);
    if (!it->second.memory) arena_->give(block, it->second.bytes);
    blocks_.erase(it);
}

}  // namespace machine
