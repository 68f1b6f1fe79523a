// SPDX-License-Identifier: GPL-3.0-or-later
// Video BIOS mode set and the mouse driver.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/adapter.h"
#include "machine/bios.h"
#include <conio.h>
#include "machine/dac.h"
#include <dos.h>
#include "machine/machine.h"
#include "machine/mouse.h"
#include "support/machine.h"

namespace {

using BiosTest = support::MachineTest;

// Drives the BIOS video services through interrupt 0x10 and the mouse driver through interrupt
// 0x33, as a DOS program does, and then checks the machine's own state. One helper sets a mode
// with function 0, another asks for it with function 0x0F, and a third gives the far pointer to
// the video window. The order of steps within a test matters, because a plain mode set clears the
// pixels written before it.
int set_mode(unsigned char al) {
    union REGS r{};
    r.h.ah = 0;
    r.h.al = al;
    return int86(0x10, &r, &r);
}

int current_mode() {
    union REGS r{};
    r.h.ah = 0x0F;
    int86(0x10, &r, &r);
    return r.h.al;
}

unsigned char* screen() { return static_cast<unsigned char*>(MK_FP(0xA000, 0)); }

// A far address is the segment times 16 plus the offset: 0xA100:0x10 is 0xA1010, which lies 0x1010
// bytes into the window at 0xA0000. 0x9FFF:0xF is 0x9FFFF, the last byte below the window, so it
// gives null.
TEST_F(BiosTest, FarPointersReachOnlyTheVideoWindow) {
    EXPECT_EQ(MK_FP(0xA000, 0), machine::Adapter::window());
    EXPECT_EQ(static_cast<unsigned char*>(MK_FP(0xA000, 0xFFFF)), machine::Adapter::window() + 0xFFFF);
    EXPECT_EQ(static_cast<unsigned char*>(MK_FP(0xA100, 0x10)), machine::Adapter::window() + 0x1010);
    EXPECT_EQ(MK_FP(0xB800, 0), nullptr);
    EXPECT_EQ(MK_FP(0x9FFF, 0xF), nullptr);
}

TEST_F(BiosTest, Mode13ClearsMemoryLoadsTheDefaultPaletteAndOpensThePelMask) {
    // Spoils the memory, the mask and entry 0 first, so that the checks below can pass only if the
    // mode set restores them.
    std::memset(screen(), 0x55, 65536);
    outportb(0x3C6, 0x0F);
    outportb(0x3C8, 0);
    for (int i = 0; i < 3; ++i) outportb(0x3C9, 33);
    set_mode(0x13);
    EXPECT_EQ(current_mode(), 0x13);
    EXPECT_EQ(screen()[0], 0);
    EXPECT_EQ(screen()[65535], 0);
    EXPECT_EQ(inportb(0x3C6), 0xFF);
    const auto& p = machine::get().dac().entries();
    struct Case {
        int entry;
        host::Rgb6 rgb;
    } cases[] = {
        {0, {0, 0, 0}},     {1, {0, 0, 42}},    {6, {42, 21, 0}},   {15, {63, 63, 63}},
        {16, {0, 0, 0}},    {23, {24, 24, 24}}, {31, {63, 63, 63}}, {32, {0, 0, 63}},
        {36, {63, 0, 63}},  {40, {63, 0, 0}},   {44, {63, 63, 0}},  {48, {0, 63, 0}},
        {52, {0, 63, 63}},  {55, {0, 16, 63}},  {56, {31, 31, 63}}, {80, {45, 45, 63}},
        {104, {0, 0, 28}},  {128, {14, 14, 28}}, {176, {0, 0, 16}}, {247, {11, 12, 16}},
        {248, {0, 0, 0}},   {255, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(p[c.entry], c.rgb) << "entry " << c.entry;
}

TEST_F(BiosTest, ModeBit7KeepsVideoMemory) {
    set_mode(0x13);
    screen()[100] = 9;
    // 0x93 is mode 0x13 with bit 7 (0x80) added: the same mode, but without the clearing.
    set_mode(0x93);
    EXPECT_EQ(screen()[100], 9);
}

TEST_F(BiosTest, UnsupportedModesChangeNothing) {
    set_mode(0x13);
    screen()[5] = 7;
    set_mode(0x5B);
    EXPECT_EQ(current_mode(), 0x13);
    EXPECT_EQ(screen()[5], 7);
    // The refusal is tried from text mode too, so that it is seen to keep whichever mode was
    // current.
    textmode(3);
    set_mode(0x5B);
    EXPECT_EQ(current_mode(), 0x03);
}

TEST_F(BiosTest, TextModeReturns) {
    set_mode(0x13);
    textmode(3);
    EXPECT_EQ(current_mode(), 0x03);
    EXPECT_FALSE(machine::get().adapter().graphics());
}

TEST_F(BiosTest, MouseCursorCounter) {
    auto call = [](unsigned short ax) {
        union REGS r{};
        r.x.ax = ax;
        int86(0x33, &r, &r);
        return r;
    };
    const machine::Mouse& mouse = machine::get().mouse();
    // The cursor shows only while the counter is 0. It goes from -1 to 0 with the first show,
    // stays at 0 with the second, falls to -2 with two hides, and needs two shows to get back.
    EXPECT_EQ(mouse.counter(), -1);
    EXPECT_FALSE(mouse.visible());
    call(1);
    EXPECT_TRUE(mouse.visible());
    call(1);   // at most 0
    EXPECT_EQ(mouse.counter(), 0);
    call(2);
    call(2);
    EXPECT_EQ(mouse.counter(), -2);
    call(1);
    EXPECT_FALSE(mouse.visible());   // one show does not undo two hides
    call(1);
    EXPECT_TRUE(mouse.visible());
    const REGS reset = call(0);
    EXPECT_EQ(reset.x.ax, 0xFFFF);
    EXPECT_EQ(mouse.counter(), -1);
}

}  // namespace
