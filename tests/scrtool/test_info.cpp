// SPDX-License-Identifier: GPL-3.0-or-later
// `scrtool info` and the analysis behind it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scr.h"
#include "tools/scrtool/scr_info.h"

namespace {

using support::Rgb;

// A picture using `used` palette entries, with the given entries' blue byte
// raised above 63, cut or padded to `size` bytes.
std::vector<std::uint8_t> picture(std::size_t size, int used, const std::vector<int>& high) {
    std::array<Rgb, 256> palette{};
    // Each component stays at or below 63, so only the entries listed in `high` can be reported.
    // Entry 70, for example, gets 6, 57, 7.
    for (int i = 0; i < 256; ++i)
        palette[i] = Rgb{static_cast<std::uint8_t>(i % 64), static_cast<std::uint8_t>(63 - i % 64), 7};
    // The result lies between 64 and 255: entry 200 gets 64 + 8 = 72.
    for (int i : high) palette[i][2] = static_cast<std::uint8_t>(64 + i % 192);
    std::vector<std::uint8_t> pixels(64000);
    // Stepping by 7 reaches every index below `used` only if `used` is not a multiple of 7. With
    // 10 the pixels run 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and repeat; with 14 just two indices would
    // appear.
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>((k * 7) % used);
    std::vector<std::uint8_t> bytes = support::scr_bytes(palette, pixels);
    bytes.resize(size, 0x55);
    return bytes;
}

// The first four fields are the name and the arguments for picture(); the rest is what must come
// out. `used` and `distinct` differ when the pixels are cut off, as in palette_only.
struct InfoCase {
    const char* name;
    std::size_t size;
    int used;
    std::vector<int> high;
    // What the analysis finds.
    std::size_t missing, extra;
    // Palette entries are counted as far as the file holds them, whatever the pixels use.
    int distinct, palette_entries;
    // Can be shorter than `high`: half_palette raises entries 3 and 200, but the file ends after
    // entry 127, so only 3 is found.
    std::vector<int> high_found;
    // Lines the report must have.
    std::vector<std::string> lines;
};

void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class Info : public testing::TestWithParam<InfoCase> {};

TEST_P(Info, AnalysesTheBytes) {
    const InfoCase& c = GetParam();
    const std::vector<std::uint8_t> bytes = picture(c.size, c.used, c.high);
    // The file's size is passed apart from the bytes; here the two agree.
    const scrtool::ScrReport r = scrtool::analyse_scr(bytes, bytes.size());
    EXPECT_EQ(r.size, c.size);
    EXPECT_EQ(r.missing, c.missing);
    EXPECT_EQ(r.extra, c.extra);
    EXPECT_EQ(r.complete(), c.missing == 0);
    // Complete and well formed are different things: 16 extra bytes leave a picture complete but
    // not well formed, while high palette bytes affect neither.
    EXPECT_EQ(r.well_formed(), c.size == 64784);
    EXPECT_EQ(r.distinct_indices, c.distinct);
    EXPECT_EQ(r.palette_entries_present, c.palette_entries);
    EXPECT_EQ(r.high_entries, c.high_found);
}

TEST_P(Info, ReportsThroughTheTool) {
    const InfoCase& c = GetParam();
    support::TempDir dir;
    support::write_file(dir / "pic.scr", picture(c.size, c.used, c.high));
    const support::Run r = support::scrtool({"info", "pic.scr"}, dir.path());
    // 65 for anything but a well-formed picture.
    EXPECT_EQ(r.status, c.size == 64784 ? 0 : 65) << r.err;
    // A malformed picture is a finding, not an error, so it is reported on standard output only.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("pic.scr: " + std::to_string(c.size) + " bytes\n", 0), 0u) << r.out;
    // The newline in the search pins the end of the line, so "1 distinct palette entry" cannot be
    // satisfied by "entries" or by a longer line.
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    // The verdict closes the report.
    const std::size_t last = r.out.rfind("\nverdict: ");
    ASSERT_NE(last, std::string::npos) << r.out;
    // The first newline after the verdict must be the last character of the output, so the verdict
    // is a single line with nothing behind it.
    EXPECT_EQ(r.out.find('\n', last + 1), r.out.size() - 1) << r.out;
}

const char* kOk = "verdict: ok: a complete SCR picture";
// A short file gets this verdict even if it has high palette bytes too, as short_and_high shows.
const char* kShort = "verdict: short: the show would stop with status 2";
const char* kLong16 = "verdict: not a well-formed SCR picture: 16 bytes too many (the show would read the first 64784)";
const char* kHigh = "verdict: palette bytes above 63: the DAC keeps only their low 6 bits";

// The missing count is 64784 minus the size, so 400 bytes lack 64384. The palette starts at byte
// 16 and the pixels at 784: 400 bytes hold (400 - 16) / 3 = 128 entries, and 64783 bytes hold
// 63999 pixels. The report lists at most eight high entries and then dots, which high_many covers
// with ten.
INSTANTIATE_TEST_SUITE_P(
    Files, Info,
    testing::Values(
        InfoCase{"complete", 64784, 200, {}, 0, 0, 200, 256, {},
                 {"complete: yes", "colours used: 200 distinct palette entries", "palette bytes above 63: none", kOk}},
        InfoCase{"one_colour", 64784, 1, {}, 0, 0, 1, 256, {}, {"colours used: 1 distinct palette entry", kOk}},
        InfoCase{"extra", 64800, 256, {}, 0, 16, 256, 256, {},
                 {"complete: yes, with 16 extra bytes after the pixels (never read)", kLong16}},
        InfoCase{"one_byte_short", 64783, 256, {}, 1, 0, 256, 256, {},
                 {"complete: no, 1 byte missing of 64784", "colours used: 256 distinct palette entries in the 63999 pixels present",
                  kShort}},
        InfoCase{"palette_only", 784, 10, {}, 64000, 0, 0, 256, {},
                 {"complete: no, 64000 bytes missing of 64784", "colours used: 0 distinct palette entries in the 0 pixels present",
                  kShort}},
        InfoCase{"half_palette", 400, 10, {3, 200}, 64384, 0, 0, 128, {3},
                 {"palette bytes above 63: in 1 entry (3); palette incomplete, 128 of 256 entries present", kShort}},
        InfoCase{"empty", 0, 10, {}, 64784, 0, 0, 0, {},
                 {"complete: no, 64784 bytes missing of 64784",
                  "palette bytes above 63: none; palette incomplete, 0 of 256 entries present", kShort}},
        InfoCase{"high_few", 64784, 20, {0, 17, 255}, 0, 0, 20, 256, {0, 17, 255},
                 {"palette bytes above 63: in 3 entries (0, 17, 255)", kHigh}},
        InfoCase{"high_many", 64784, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0, 0, 20, 256, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                 {"palette bytes above 63: in 10 entries (1, 2, 3, 4, 5, 6, 7, 8, ...)", kHigh}},
        InfoCase{"short_and_high", 50000, 20, {9}, 14784, 0, 20, 256, {9},
                 {"palette bytes above 63: in 1 entry (9)", kShort}}),
    [](const testing::TestParamInfo<InfoCase>& info) { return std::string(info.param.name); });

// Only the picture's bytes are read; a huge file is reported by its size.
TEST(Info, HugeFileIsMeasuredNotRead) {
    support::TempDir dir;
    support::write_file(dir / "huge.scr", picture(64784, 3, {}));
    // 5368709120 bytes, more than 32 bits can hold, so a size narrowed on its way to the report
    // would show.
    constexpr std::uintmax_t kSize = std::uintmax_t{5} << 30;   // sparse
    // Extending the file leaves the valid picture at its start and adds only zeros after it.
    std::filesystem::resize_file(dir / "huge.scr", kSize);
    const support::Run r = support::scrtool({"info", "huge.scr"}, dir.path());
    EXPECT_EQ(r.status, 65) << r.err;
    const std::string extra = std::to_string(kSize - 64784);
    EXPECT_NE(r.out.find("huge.scr: " + std::to_string(kSize) + " bytes\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("complete: yes, with " + extra + " extra bytes"), std::string::npos) << r.out;
    // The newline right after "entries" also rules out the "in the ... pixels present" ending that
    // short files get.
    EXPECT_NE(r.out.find("colours used: 3 distinct palette entries\n"), std::string::npos) << r.out;
}

TEST(Info, UnreadableFileIsNamed) {
    support::TempDir dir;
    // On Linux a directory can be opened for reading and fails only at the read, so this takes
    // another error path than a missing file.
    std::filesystem::create_directory(dir / "folder.scr");
    // std::pair deduces const char* for both members, which gives the two elements the one type
    // the list needs.
    for (const auto& [name, reason] : {std::pair{"missing.scr", "No such file or directory"},
                                       std::pair{"folder.scr", "Is a directory"}}) {
        const support::Run r = support::scrtool({"info", name}, dir.path());
        // Status 1 means the file could not be read, as opposed to 65 for one that was read and
        // found malformed.
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

}  // namespace
