// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/scr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "display/frame.h"
#include "support/files.h"
#include "tools/scrtool/image_io.h"

namespace support {

// Reads, builds and displays SCR files for tests, and runs the programs that work on them. A file
// is split into header, raw palette and pixel indices; colours are expanded from six to eight bits
// only when a pixel is looked up, so the palette can still be compared byte for byte. Loading
// failures are recorded as test failures and a placeholder is returned, so the calling test goes
// on.
std::uint8_t shown(std::uint8_t dac) {
    dac &= 63;
    // Repeating the top two bits at the bottom stretches 0..63 over 0..255: 63 gives 252 | 3 =
    // 255, and 32 gives 128 | 2 = 130.
    return static_cast<std::uint8_t>((dac << 2) | (dac >> 4));
}

Rgb Scr::colour(int x, int y) const {
    const Rgb& c = palette[pixels[static_cast<std::size_t>(y) * 320 + x]];
    return Rgb{shown(c[0]), shown(c[1]), shown(c[2])};
}

Scr read_scr(const std::string& path) {
    Scr scr;
    const std::vector<std::uint8_t> bytes = read_file(path);
    scr.size = bytes.size();
    if (bytes.size() < kScrSize) {
        ADD_FAILURE() << path << " has " << bytes.size() << " bytes, not a complete SCR";
        // Blank pixels keep colour() within bounds after a failure; the header stays empty.
        scr.pixels.assign(kScrPixels, 0);
        return scr;
    }
    scr.header.assign(bytes.begin(), bytes.begin() + kScrHeader);
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t c = 0; c < 3; ++c) scr.palette[i][c] = bytes[kScrHeader + 3 * i + c];
    scr.pixels.assign(bytes.begin() + kScrHeader + kScrPalette, bytes.begin() + kScrSize);
    return scr;
}

std::vector<std::uint8_t> scr_bytes(std::span<const Rgb> palette, const std::vector<std::uint8_t>& pixels,
                                    const std::vector<std::uint8_t>& header) {
    // No size is checked, so a test can also build a malformed file.
    std::vector<std::uint8_t> bytes = header.empty() ? std::vector<std::uint8_t>(kScrHeader, 0) : header;
    for (const Rgb& c : palette) bytes.insert(bytes.end(), c.begin(), c.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

Image shown_image(const Scr& scr) {
    Image image = make_image(320, 200, 3);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) image.set(x, y, scr.colour(x, y));
    return image;
}

std::vector<std::uint8_t> moving_picture() {
    std::vector<std::uint8_t> picture(display::kScreenBytes * 2);
    // The sum is cut to a byte: x = 100, y = 50 gives 86 + 39 = 125.
    for (int y = 0; y < display::kScreenHeight * 2; ++y)
        for (int x = 0; x < display::kScreenWidth; ++x)
            picture[static_cast<std::size_t>(y) * display::kScreenWidth + x] =
                static_cast<std::uint8_t>((x ^ y) + (x * y >> 7));
    return picture;
}

Run scrtool(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{SCRTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, in(cwd, {"VGA_RECORD"}));
}

const std::string& convert_program() {
    // Searched once per process; later calls return the same string, also when nothing was found.
    static const std::string found = []() -> std::string {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            const std::string path = std::string(dir) + "convert";
            if (access(path.c_str(), X_OK) == 0 && run({path, "-version"}).out.find("ImageMagick") != std::string::npos)
                return path;
        }
        return {};
    }();
    return found;
}

Image load_rgb(const std::string& path) {
    scrtool::SourceImage source;
    std::string error;
    if (!scrtool::load_image(path, &source, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return Image{};
    }
    Image image = make_image(source.width, source.height, 3);
    // Steps by the source's own channel count but copies three, which drops an alpha channel. The
    // source must have at least three.
    for (std::size_t i = 0; i < static_cast<std::size_t>(source.width) * source.height; ++i)
        for (int c = 0; c < 3; ++c) image.data[3 * i + c] = source.data.get()[source.channels * i + c];
    return image;
}

}  // namespace support
