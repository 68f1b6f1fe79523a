// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS far heap: a fixed amount of memory, blocks with a paragraph of
// overhead each. The blocks lie in one host mapping, in huge pages where the
// host gives them: a transition copies two pictures a refresh, and after each
// of the host's wake-ups every 4 KiB page of them costs a TLB miss. Each block
// is followed by a gap that AddressSanitizer watches, so that an overrun is
// caught where it happens. A block the mapping has no room for (a heap of
// many small blocks, freed here and there) comes from the host allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>

namespace machine {

class Heap {
public:
    static constexpr unsigned long kParagraph = 16;

    explicit Heap(unsigned long capacity = 0);

    void* allocate(unsigned long bytes);
    // Unknown pointers and null are ignored.
    void release(void* block);
    unsigned long free_bytes() const { return capacity_ - used_; }
    std::size_t blocks() const { return blocks_.size(); }
    // Of them, those that lie in the heap's mapping.
    std::size_t mapped_blocks() const;

    // What a block of `bytes` costs the heap.
    static unsigned long footprint(unsigned long bytes) {
        return (bytes + kParagraph - 1) / kParagraph * kParagraph + kParagraph;
    }

    // The host mapping: `bytes` rounded up to whole 2 MiB pages, blocks placed
    // first fit on 64-byte boundaries, each followed by a gap of 64 bytes.
    class Arena {
    public:
        static constexpr std::size_t kPage = std::size_t{2} << 20;
        static constexpr std::size_t kAlign = 64;
        explicit Arena(std::size_t bytes);
        // Null when no free range holds the block and its gap.
        void* take(std::size_t bytes);
        // The block take(bytes) gave.
        void give(void* block, std::size_t bytes);

    private:
        struct Unmap {
            std::size_t size;
            void operator()(std::uint8_t* p) const;
        };
        std::unique_ptr<std::uint8_t, Unmap> base_;
        std::map<std::size_t, std::size_t> free_;    // offset -> length, coalesced
    };

private:
    struct Block {
        std::unique_ptr<unsigned char[]> memory;   // null: in the arena
        unsigned long bytes;
    };
    unsigned long capacity_;
    unsigned long used_ = 0;
    std::unique_ptr<Arena> arena_;
    std::unordered_map<void*, Block> blocks_;
};

}  // namespace machine
