// SPDX-License-Identifier: GPL-3.0-or-later
// The DAC behind its ports.
#include <gtest/gtest.h>

#include "machine/dac.h"
#include <dos.h>
#include "machine/machine.h"
#include "support/machine.h"

namespace {

using DacTest = support::MachineTest;

// Works the palette through its ports and compares the result with what the machine holds. Port
// 0x3C8 sets the index for writing and 0x3C7 the one for reading; 0x3C9 then passes red, green and
// blue in turn, and 0x3C6 holds the mask. Transfers move the index on by themselves, so a test
// picks an index first and then sends or fetches whole runs of components.
const machine::Dac& dac() { return machine::get().dac(); }

TEST_F(DacTest, WritesRunAcrossEntriesFromOneIndex) {
    outportb(0x3C8, 254);
    // Nine components fill three entries, so a single index write reaches 254, 255 and 0.
    for (int v = 1; v <= 9; ++v) outportb(0x3C9, static_cast<unsigned char>(v));
    EXPECT_EQ(dac().entries()[254], (host::Rgb6{1, 2, 3}));
    EXPECT_EQ(dac().entries()[255], (host::Rgb6{4, 5, 6}));
    EXPECT_EQ(dac().entries()[0], (host::Rgb6{7, 8, 9}));   // the index wraps
}

TEST_F(DacTest, KeepsSixBitsAndReadsThemBack) {
    outportb(0x3C8, 10);
    // Only the low six bits count: 0x40 becomes 0, while 0xFF and 0x7F both become 0x3F.
    for (unsigned char v : {0x40, 0xFF, 0x7F}) outportb(0x3C9, v);
    outportb(0x3C7, 10);
    EXPECT_EQ(inportb(0x3C9), 0x00);
    EXPECT_EQ(inportb(0x3C9), 0x3F);
    EXPECT_EQ(inportb(0x3C9), 0x3F);
}

TEST_F(DacTest, ReadsRunAcrossEntries) {
    outportb(0x3C8, 3);
    for (unsigned char v : {1, 2, 3, 4, 5, 6}) outportb(0x3C9, v);
    outportb(0x3C7, 3);
    for (int v = 1; v <= 6; ++v) EXPECT_EQ(inportb(0x3C9), v);
}

TEST_F(DacTest, EntryChangesOnlyWithItsThirdComponent) {
    outportb(0x3C8, 7);
    outportb(0x3C9, 20);
    outportb(0x3C9, 21);
    // Two components are not enough: the entry keeps its old colour until the third arrives, so no
    // half-changed colour is ever seen.
    EXPECT_EQ(dac().entries()[7], (host::Rgb6{0, 0, 0}));
    outportb(0x3C9, 22);
    EXPECT_EQ(dac().entries()[7], (host::Rgb6{20, 21, 22}));
}

TEST_F(DacTest, IndexStateAsTheHardwareReportsIt) {
    outportb(0x3C8, 40);
    EXPECT_EQ(inportb(0x3C7), 0x00);   // write mode
    EXPECT_EQ(inportb(0x3C8), 40);
    outportb(0x3C7, 40);
    EXPECT_EQ(inportb(0x3C7), 0x03);   // read mode
    EXPECT_EQ(inportb(0x3C8), 41);     // the write index runs one ahead
    // Three reads finish one entry, which moves the index on by one, from 41 to 42.
    for (int i = 0; i < 3; ++i) inportb(0x3C9);
    EXPECT_EQ(inportb(0x3C8), 42);
}

TEST_F(DacTest, PelMaskStartsOpenAndSelectsEntries) {
    EXPECT_EQ(inportb(0x3C6), 0xFF);
    outportb(0x3C8, 1);
    for (unsigned char v : {10, 20, 30}) outportb(0x3C9, v);
    outportb(0x3C6, 0x0F);
    EXPECT_EQ(inportb(0x3C6), 0x0F);
    // The colours are the entries as seen through the mask, so index 0x11 shows what was written
    // to entry 1.
    EXPECT_EQ(dac().colours()[0x11], (host::Rgb6{10, 20, 30}));   // 0x11 & 0x0F = 1
}

TEST_F(DacTest, UnknownPortsReadAllOnesAndIgnoreWrites) {
    outportb(0x3C0, 0x12);
    EXPECT_EQ(inportb(0x3C0), 0xFF);
    EXPECT_EQ(inportb(0x60), 0xFF);
}

}  // namespace
