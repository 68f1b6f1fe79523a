// SPDX-License-Identifier: GPL-3.0-or-later
// The far heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <alloc.h>
#include "machine/heap.h"
#include "machine/machine.h"
#include "machine/settings.h"
#include "support/machine.h"

namespace {

TEST(Heap, BlocksCostTheirParagraphsAndOneMore) {
    EXPECT_EQ(machine::Heap::footprint(1), 32u);
    EXPECT_EQ(machine::Heap::footprint(16), 32u);
    EXPECT_EQ(machine::Heap::footprint(17), 48u);
    EXPECT_EQ(machine::Heap::footprint(64000), 64016u);
}

TEST(Heap, DefaultSizeAndTheSetting) {
    support::boot();
    EXPECT_EQ(farcoreleft(), machine::kDefaultHeapBytes);
    support::boot({{"DOS_HEAP", "300K"}});
    EXPECT_EQ(farcoreleft(), 300ul * 1024);
    support::boot({{"DOS_HEAP", "128000"}});
    EXPECT_EQ(farcoreleft(), 128000ul);
    machine::reset();
}

TEST(Heap, AllocatesUntilTheRequestNoLongerFits) {
    support::boot({{"DOS_HEAP", "128032"}});   // exactly two picture buffers
    void* a = farmalloc(64000);
    void* b = farmalloc(64000);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(farcoreleft(), 0ul);
    EXPECT_EQ(farmalloc(1), nullptr);
    farfree(a);
    EXPECT_EQ(farcoreleft(), 64016ul);
    void* c = farmalloc(64000);
    EXPECT_NE(c, nullptr);
    farfree(b);
    farfree(c);
    farfree(nullptr);
    EXPECT_EQ(farcoreleft(), 128032ul);
    EXPECT_EQ(farmalloc(0), nullptr);
    EXPECT_EQ(farmalloc(0xFFFFFFFFul), nullptr);
    machine::reset();
}

}  // namespace

namespace {

// Blocks taken and given back in the orders a program uses; every block
// keeps what was written into it while the others come and go, and the
// blocks lie in the heap's mapping while it has room (16 MiB at most: 4,096
// blocks of 4,000 bytes, each with its gap, fill it).
TEST(Heap, BlocksKeepTheirBytesWhereverTheyLie) {
    struct Step {
        bool take;
        unsigned long bytes;   // taken; or given back: the block taken at this step
    };
    auto small_ones = [](bool odd_back, bool even_back, unsigned long big) {
        std::vector<Step> steps;
        for (unsigned long i = 0; i < 4096; ++i) steps.push_back({true, 4000});
        for (unsigned long i = 0; i < 4096; i += 2)
            if (even_back) steps.push_back({false, i});
        for (unsigned long i = 1; i < 4096; i += 2)
            if (odd_back) steps.push_back({false, i});
        steps.push_back({true, big});
        return steps;
    };
    struct Case {
        const char* name;
        unsigned long capacity;
        std::vector<Step> steps;
        std::size_t unmapped;   // blocks left at the end that came from the host allocator
    } cases[] = {
        {"the show: four pictures, a work buffer per transition", machine::kDefaultHeapBytes,
         {{true, 64000}, {true, 64000}, {true, 64000}, {true, 64000}, {true, 64000}, {false, 4}, {true, 64000},
          {false, 6}, {true, 64000}, {false, 8}},
         0},
        {"odd sizes, given back in between", 100000,
         {{true, 1}, {true, 17}, {true, 4095}, {false, 1}, {true, 3}, {true, 65537}, {false, 0}, {true, 63}},
         0},
        {"the mapping full, then one more", 40ul << 20, small_ones(false, false, 1), 1},
        {"a big block where every other small one was", 40ul << 20, small_ones(false, true, 1ul << 20), 1},
        {"a big block where all small ones were, joined again", 40ul << 20, small_ones(true, true, 15ul << 20), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine::Heap heap(c.capacity);
        std::vector<unsigned char*> block(c.steps.size(), nullptr);
        auto fill = [&](std::size_t i) { return static_cast<unsigned char>(i * 37 + 1); };
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.take) {
                block[i] = static_cast<unsigned char*>(heap.allocate(s.bytes));
                ASSERT_NE(block[i], nullptr) << "step " << i;
                std::fill(block[i], block[i] + s.bytes, fill(i));
            } else {
                heap.release(block[s.bytes]);
                block[s.bytes] = nullptr;
            }
        }
        unsigned long used = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            if (!block[i]) continue;
            used += machine::Heap::footprint(c.steps[i].bytes);
            const unsigned char* b = block[i];
            EXPECT_TRUE(std::all_of(b, b + c.steps[i].bytes, [&](unsigned char v) { return v == fill(i); }))
                << "step " << i;
        }
        EXPECT_EQ(heap.free_bytes(), c.capacity - used);
        EXPECT_EQ(heap.blocks() - heap.mapped_blocks(), c.unmapped);
        for (unsigned char* b : block) heap.release(b);
        EXPECT_EQ(heap.free_bytes(), c.capacity);
        EXPECT_EQ(heap.blocks(), 0u);
    }
}

}  // namespace

namespace {

// The sanitizer build stops a program that writes past the end of a block,
// at the write, wherever the block lies.
TEST(HeapDeathTest, AWritePastABlockIsCaught) {
#if defined(__SANITIZE_ADDRESS__)
    struct Case {
        unsigned long bytes, past;   // the write lands `past` bytes after the block's end
    } cases[] = {{1, 0}, {1, 40}, {4095, 0}, {64000, 0}, {64000, 63}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        machine::Heap heap(machine::kDefaultHeapBytes);
        auto* before = static_cast<unsigned char*>(heap.allocate(100));
        auto* b = static_cast<volatile unsigned char*>(heap.allocate(c.bytes));
        ASSERT_EQ(heap.mapped_blocks(), 2u);
        before[99] = 1;
        b[c.bytes - 1] = 1;   // the last byte is the block's
        EXPECT_DEATH(b[c.bytes + c.past] = 1, "AddressSanitizer");
    }
#else
    GTEST_SKIP() << "only the sanitizer build watches the gaps";
#endif
}

}  // namespace
