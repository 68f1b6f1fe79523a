// SPDX-License-Identifier: GPL-3.0-or-later
// What an SCR file holds, read from its raw bytes (a damaged file is reported,
// not refused). A well-formed picture is exactly kScrBytes long.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scrtool {

inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kPaletteBytes = 768;
inline constexpr std::size_t kPixelBytes = 64000;
inline constexpr std::size_t kPaletteOffset = kHeaderBytes;
inline constexpr std::size_t kPixelOffset = kHeaderBytes + kPaletteBytes;
inline constexpr std::size_t kScrBytes = kPixelOffset + kPixelBytes;   // 64784

struct ScrReport {
    std::uint64_t size = 0;
    std::uint64_t missing = 0;      // bytes short of a complete picture
    std::uint64_t extra = 0;        // bytes after the pixels, never read
    std::size_t pixels_present = 0;
    int distinct_indices = 0;       // palette entries the present pixels use
    int palette_entries_present = 0;   // entries whose three bytes are in the file
    std::vector<int> high_entries;  // entries with a byte above 63

    bool complete() const { return missing == 0; }
    bool well_formed() const { return size == kScrBytes; }   // a picture and nothing else
};

// The bytes of an SCR picture: a zero header, the palette (red, green, blue per
// entry, as given), the pixels; those the library's Ulozit_do_scr writes.
std::vector<std::uint8_t> scr_bytes(const std::uint8_t* pixels,
                                    const std::array<std::array<std::uint8_t, 3>, 256>& palette);

// `head` holds the file's first bytes, at least min(size, kScrBytes) of them.
ScrReport analyse_scr(const std::vector<std::uint8_t>& head, std::uint64_t size);

// The report as text, several lines, the verdict last.
std::string format_report(const std::string& name, const ScrReport& report);

}  // namespace scrtool
