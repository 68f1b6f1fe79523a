// SPDX-License-Identifier: GPL-3.0-or-later
// SCR files as the program reads them (the library's Nacti_scr, through the
// machine's DOS files) and as scrtool info reports them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "VGA/SCR.h"
#include "VGA/TYPY.h"
#include "tools/scrtool/scr_info.h"

static std::string folder;   // where the inputs are put for the library to read

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VGA_DISPLAY", "none", 1);
    setenv("VGA_CLOCK", "virtual", 1);
    char pattern[] = "/tmp/fuzz_scr.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    const scrtool::ScrReport report = scrtool::analyse_scr(bytes, size);
    const std::string text = scrtool::format_report("pic.scr", report);
    if (text.empty() || report.complete() != (size >= scrtool::kScrBytes)) std::abort();

    // The library ends the program on a short file (its status 2): only whole
    // pictures go to it. Found by a name in another case, as DOS finds it.
    if (!report.complete()) return 0;
    std::FILE* f = std::fopen((folder + "/PIC.scr").c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
    static std::vector<BYTE> pixels(scrtool::kPixelBytes);
    static Color palette[256];
    Nacti_scr((folder + "/pic.SCR").c_str(), pixels.data(), palette);
    if (!std::equal(pixels.begin(), pixels.end(), data + scrtool::kPixelOffset)) std::abort();
    for (std::size_t i = 0; i < 256; ++i)
        if (palette[i].R != data[scrtool::kPaletteOffset + 3 * i]) std::abort();
    return 0;
}
