// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/scrtool/scr_info.h"

#include <algorithm>
#include <array>

namespace scrtool {
namespace {

// Converts between an SCR picture's parts and its bytes, and reports on bytes that may be damaged.
// One way, a palette and pixels are laid out at the header's offsets; the other way, analyse_scr
// measures how much of that same layout a file holds and format_report turns the result into text.
// The counts are clamped to the bytes at hand, so short input yields smaller counts, not reads
// past its end. The text is made from the ScrReport alone, without a second look at the bytes.
constexpr std::size_t kListedHighEntries = 8;

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// `pixels` must point to at least kPixelBytes readable bytes. Palette bytes are copied unmasked,
// so a value above 63 ends up in the result.
std::vector<std::uint8_t> scr_bytes(const std::uint8_t* pixels,
                                    const std::array<std::array<std::uint8_t, 3>, 256>& palette) {
    std::vector<std::uint8_t> bytes(kScrBytes, 0);
    for (std::size_t i = 0; i < palette.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) bytes[kPaletteOffset + 3 * i + c] = palette[i][c];
    std::copy(pixels, pixels + kPixelBytes, bytes.begin() + kPixelOffset);
    return bytes;
}

ScrReport analyse_scr(const std::vector<std::uint8_t>& bytes, std::uint64_t size) {
    ScrReport r;
    r.size = size;
    // The comparison guards the unsigned subtraction from wrapping, and at most one of the two is
    // nonzero: 64783 bytes give missing 1, 64785 give extra 1.
    r.missing = r.size < kScrBytes ? kScrBytes - r.size : 0;
    r.extra = r.size > kScrBytes ? r.size - kScrBytes : 0;

    // `size` is the whole file's length while `bytes` may hold just its head, so the smaller one
    // bounds the reads below.
    const std::size_t available = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size()));
    const std::size_t palette_end = std::min(available, kPixelOffset);
    // Only whole triples count: a 20-byte file has 4 palette bytes, which make 1 entry.
    r.palette_entries_present =
        palette_end > kPaletteOffset ? static_cast<int>((palette_end - kPaletteOffset) / 3) : 0;
    for (int i = 0; i < r.palette_entries_present; ++i) {
        const std::uint8_t* c = bytes.data() + kPaletteOffset + 3 * static_cast<std::size_t>(i);
        if (c[0] > 63 || c[1] > 63 || c[2] > 63) r.high_entries.push_back(i);
    }

    // Capped at kScrBytes, so a byte read beyond the picture is not taken for a pixel.
    const std::size_t pixel_end = std::min(available, kScrBytes);
    r.pixels_present = pixel_end > kPixelOffset ? pixel_end - kPixelOffset : 0;
    std::array<bool, 256> used{};
    for (std::size_t i = 0; i < r.pixels_present; ++i) used[bytes[kPixelOffset + i]] = true;
    r.distinct_indices = static_cast<int>(std::count(used.begin(), used.end(), true));
    return r;
}

std::string format_report(const std::string& name, const ScrReport& r) {
    std::string s = name + ": " + plural(r.size, "byte", "bytes") + "\n";

    if (r.missing)
        s += "complete: no, " + plural(r.missing, "byte", "bytes") + " missing of " + std::to_string(kScrBytes) + "\n";
    else if (r.extra)
        s += "complete: yes, with " + plural(r.extra, "extra byte", "extra bytes") + " after the pixels (never read)\n";
    else
        s += "complete: yes\n";

    s += "colours used: " + plural(r.distinct_indices, "distinct palette entry", "distinct palette entries");
    if (r.pixels_present < kPixelBytes) s += " in the " + plural(r.pixels_present, "pixel", "pixels") + " present";
    s += "\n";

    const std::size_t high = r.high_entries.size();
    s += "palette bytes above 63: " + (high ? "in " + plural(high, "entry", "entries") + " (" : std::string("none"));
    for (std::size_t i = 0; i < std::min(high, kListedHighEntries); ++i)
        s += (i ? ", " : "") + std::to_string(r.high_entries[i]);
    if (high) s += high > kListedHighEntries ? ", ...)" : ")";
    if (r.palette_entries_present < 256)
        s += "; palette incomplete, " + std::to_string(r.palette_entries_present) + " of 256 entries present";
    s += "\n";

    // The order matters: a short file is not well-formed either, so it has to be caught first. In
    // the second branch `extra` is therefore above zero. High palette bytes come last because they
    // leave the picture well-formed.
    if (!r.complete())
        s += "verdict: short: the show would stop with status 2\n";
    else if (!r.well_formed())
        s += "verdict: not a well-formed SCR picture: " + plural(r.extra, "byte", "bytes") +
             " too many (the show would read the first " + std::to_string(kScrBytes) + ")\n";
    else if (!r.high_entries.empty())
        s += "verdict: palette bytes above 63: the DAC keeps only their low 6 bits\n";
    else
        s += "verdict: ok: a complete SCR picture\n";
    return s;
}

}  // namespace scrtool
