// SPDX-License-Identifier: GPL-3.0-or-later
// The far heap.
#include <gtest/gtest.h>

#include "dos/alloc.h"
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
