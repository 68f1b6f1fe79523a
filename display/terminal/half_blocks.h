// SPDX-License-Identifier: GPL-3.0-or-later
// The picture as half-block cells, cell for cell what libchafa 1.12 draws
// from the same frame with spaces, full and half blocks at its lowest work
// factor (the cells the terminal showed when it drew with libchafa), at a
// tenth of its cost: libchafa samples the frame to 8 x 8 dots a cell and
// works on every dot; here a cell is the few frame pixels behind its dots.
//
// Per cell, as libchafa decides it:
//  - the dots are frame pixels, sampled nearest with a 4096 fixed point;
//  - the channel with the widest range picks the darkest and the brightest
//    dot (where several share a value, the one a shell sort of the dots with
//    gaps 57, 23, 10, 4, 1 leaves first or last);
//  - each dot counts as the nearer of the two (plain squared distance);
//  - the two symbols nearest that pattern, inverted ones too, in the order
//    space, lower half, upper half, full block, are tried with their mean
//    colours (truncated), and the one with the smaller error wins, the first
//    on a tie, with the error summed as its SSE4.1 code sums it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "display/terminal/cell_math.h"

namespace display {

// A cell as drawn: a space in bg, or an upper half block in fg over bg.
struct TermCell {
    char32_t ch = ' ';
    std::int32_t fg = 0, bg = 0;
    bool operator==(const TermCell&) const = default;
};

inline constexpr char32_t kUpperHalf = 0x2580;

// Half-block cells worked out, as cell_math::Slots keeps values but in 16
// bytes a slot (the key, and the cell packed with where and the generation),
// and four slots to a cache line, any of which a key may take: a lookup costs
// its cache miss more than anything, so it misses one line, and keys that
// fall on the same line take each other's place less. 2^kBits slots. Its
// generations are few: it is emptied when they run out. A cell it cannot pack
// (another character, a colour past 24 bits, where from kWheres on) is made
// every time.
template <int kBits>
class HalfBlockSlots {
public:
    static constexpr std::uint32_t kWheres = 1u << 10;

    // Every slot empty (the first call makes them).
    void reset() {
        lines_.assign(std::size_t{1} << (kBits - 2), Line{});
        generation_ = 1;
    }
    void next_generation() {
        if (++generation_ > kLastGeneration) reset();
    }
    void prefetch(std::uint64_t key, std::uint32_t where) const { __builtin_prefetch(&line(key, where)); }
    // The cell kept for key and where in this generation, else make()'s, kept.
    template <class Make>
    TermCell get(std::uint64_t key, std::uint32_t where, Make&& make) {
        if (where >= kWheres) return make();
        Line& l = line(key, where);
        const std::uint64_t tag = static_cast<std::uint64_t>(where) << kGenerationBits | generation_;
        int stale = -1;
        for (int i = 0; i < kWays; ++i) {
            if (l.slot[i].key == key && (l.slot[i].cell & kTagMask) == tag) return unpacked(l.slot[i].cell);
            if (stale < 0 && (l.slot[i].cell & kGenerationMask) != generation_) stale = i;
        }
        const TermCell c = make();
        if (packable(c)) {
            // A slot of an earlier generation (or an empty one) first, else each in turn.
            if (stale < 0) stale = static_cast<int>(next_++ % kWays);
            l.slot[stale] = {key, packed(c) | tag};
        }
        return c;
    }

private:
    // A slot's cell: the generation (0: empty), where, the upper half block or a space, fg, bg.
    static constexpr int kGenerationBits = 5, kWhereBits = 10, kTagBits = kGenerationBits + kWhereBits;
    static constexpr std::uint32_t kLastGeneration = (1u << kGenerationBits) - 1;
    static constexpr std::uint64_t kGenerationMask = kLastGeneration;
    static constexpr std::uint64_t kTagMask = (std::uint64_t{1} << kTagBits) - 1;
    static constexpr int kWays = 4;
    static_assert(std::uint32_t{1} << kWhereBits == kWheres);

    static bool packable(const TermCell& c) {
        return (c.ch == U' ' || c.ch == kUpperHalf) && (c.fg & ~0xFFFFFF) == 0 && (c.bg & ~0xFFFFFF) == 0;
    }
    static std::uint64_t packed(const TermCell& c) {
        return (c.ch == kUpperHalf ? std::uint64_t{1} << kTagBits : 0) | static_cast<std::uint64_t>(c.fg) << 16 |
               static_cast<std::uint64_t>(c.bg) << 40;
    }
    static TermCell unpacked(std::uint64_t v) {
        return {v >> kTagBits & 1 ? kUpperHalf : U' ', static_cast<std::int32_t>(v >> 16 & 0xFFFFFF),
                static_cast<std::int32_t>(v >> 40)};
    }

    struct Slot {
        std::uint64_t key = 0, cell = 0;
    };
    struct alignas(64) Line {
        Slot slot[kWays];
    };
    static_assert(sizeof(Line) == 64);
    const Line& line(std::uint64_t key, std::uint32_t where) const { return lines_[cell_math::slot_of(key, where, kBits - 2)]; }
    Line& line(std::uint64_t key, std::uint32_t where) { return lines_[cell_math::slot_of(key, where, kBits - 2)]; }
    std::vector<Line> lines_;   // none until reset
    std::uint32_t generation_ = 1;
    unsigned next_ = 0;         // the slot a full line gives up next
};

class HalfBlocks {
public:
    // A picture of cols x rows cells; nothing is drawn for an empty one.
    void resize(int cols, int rows);
    int cols() const { return grid_.cols; }
    int rows() const { return grid_.rows; }

    // The cells of the 320 x 200 frame in colours 0xRRGGBB, row by row.
    void draw(const std::uint8_t* pixels, const std::array<std::uint32_t, 256>& rgb, std::vector<TermCell>& out);

    // A frame pixel behind some of a cell's dots: which dots (dot 0, top left,
    // in the top bit), and how many of them lie above and below the middle.
    struct Part {
        std::uint64_t dots = 0;
        int top = 0, bottom = 0;
    };

private:
    using Tap = cell_math::Tap;
    using Span = cell_math::Span;

    // The cell of n frame pixels with these colour indices, in this layout.
    TermCell cell(const std::uint8_t* index, int n, int layout, const std::array<std::uint32_t, 256>& rgb);

    cell_math::Grid<Part> grid_;
    std::vector<cell_math::DotOwners> owners_;   // by layout, for the ends of the shell sort of a cell's dots

    // The cells worked out in this palette, by layout and the colour indices
    // of their frame pixels (up to eight): a picture repeats its cells within
    // a frame (flat areas, patterns), and a picture scrolling in shows the
    // same cells one place along on every frame. A new palette starts a new
    // generation.
    std::array<std::uint32_t, 256> palette_{};
    HalfBlockSlots<16> cells_;
    struct RowKey {
        std::uint64_t indices;
        std::uint32_t layout;
    };
    std::vector<RowKey> row_keys_;   // a row of cells' keys
    int max_columns_ = 0;            // the most frame columns behind a cell
};

}  // namespace display
