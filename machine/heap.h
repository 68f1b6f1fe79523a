// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS far heap: a fixed amount of memory, blocks with a paragraph of
// overhead each. The blocks themselves come from the host allocator, so that
// an overrun is caught where it happens.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

namespace machine {

class Heap {
public:
    static constexpr unsigned long kParagraph = 16;

    explicit Heap(unsigned long capacity = 0) : capacity_(capacity) {}

    void* allocate(unsigned long bytes);
    // Unknown pointers and null are ignored.
    void release(void* block);
    unsigned long free_bytes() const { return capacity_ - used_; }
    unsigned long capacity() const { return capacity_; }
    std::size_t blocks() const { return blocks_.size(); }

    // What a block of `bytes` costs the heap.
    static unsigned long footprint(unsigned long bytes) {
        return (bytes + kParagraph - 1) / kParagraph * kParagraph + kParagraph;
    }

private:
    struct Block {
        std::unique_ptr<unsigned char[]> memory;
        unsigned long footprint;
    };
    unsigned long capacity_;
    unsigned long used_ = 0;
    std::unordered_map<void*, Block> blocks_;
};

}  // namespace machine
