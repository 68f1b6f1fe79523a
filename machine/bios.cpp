// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/bios.h"

#include "machine/adapter.h"
#include "machine/machine.h"

namespace machine {

namespace {

// One hue circle of 24 steps through blue, magenta, red, yellow, green, cyan,
// with the component levels lo < l1 < l2 < l3 < hi.
void hue_circle(host::Rgb6* out, const std::uint8_t (&l)[5]) {
    // Each component rises over 4 steps, stays high for 8, falls over 4, stays low for 8.
    auto level = [&](int phase) -> std::uint8_t {
        phase = (phase % 24 + 24) % 24;
        if (phase < 4) return l[phase];
        if (phase < 12) return l[4];
        if (phase < 16) return l[16 - phase];
        return l[0];
    };
    for (int i = 0; i < 24; ++i) out[i] = {level(i), level(i - 8), level(i + 8)};
}

}  // namespace

const host::Dac6& default_vga_palette() {
    static const host::Dac6 palette = [] {
        host::Dac6 p{};
        static constexpr std::uint8_t ega[16][3] = {
            {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
            {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
            {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
        for (int i = 0; i < 16; ++i) p[i] = {ega[i][0], ega[i][1], ega[i][2]};
        static constexpr std::uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
        for (int i = 0; i < 16; ++i) p[16 + i] = {grey[i], grey[i], grey[i]};
        // Brightness high, medium, low; in each, saturation full, half, low.
        static constexpr std::uint8_t levels[9][5] = {
            {0, 16, 31, 47, 63},  {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
            {0, 7, 14, 21, 28},   {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
            {0, 4, 8, 12, 16},    {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
        for (int g = 0; g < 9; ++g) hue_circle(&p[32 + 24 * g], levels[g]);
        // 248 ... 255 stay black.
        return p;
    }();
    return palette;
}

void video_bios(Machine& m, Registers& regs) {
    if (regs.ah() == 0x00) {
        m.set_video_mode(regs.al() & 0x7F, (regs.al() & 0x80) == 0);
    } else if (regs.ah() == 0x0F) {
        regs.set_al(static_cast<std::uint8_t>(m.adapter().mode()));
        regs.set_ah(m.adapter().graphics() ? 40 : 80);
        regs.set_bh(0);
    }
}

}  // namespace machine
