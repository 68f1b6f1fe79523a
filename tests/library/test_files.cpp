// SPDX-License-Identifier: GPL-3.0-or-later
// Checked file access, the listing, and SCR pictures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "VGA/PALETA.h"
#include "VGA/SCR.h"
#include "VGA/SOUBORY.h"
#include "VGA/VGA.h"
#include "machine/adapter.h"
#include "machine/dac.h"
#include "machine/mouse.h"
#include "machine/machine.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/scr.h"

namespace {

// Header, palette of 256 entries with three bytes each, and one 320 x 200 picture: 64784 bytes in
// all, with the pixels starting at 784.
constexpr std::size_t kFile = 16 + 768 + 64000;

// An SCR file of `size` bytes: header of 0xEE, palette byte k = (k * 5) % 256,
// pixel p = (p * 7) % 251.
std::vector<std::uint8_t> scr_bytes(std::size_t size = kFile) {
    std::array<support::Rgb, 256> palette{};
    // The values run up to 255, beyond the six bits the DAC keeps, so a test can tell a table with
    // whole bytes from one that was masked.
    for (std::size_t e = 0; e < 256; ++e)
        for (std::size_t c = 0; c < 3; ++c) palette[e][c] = static_cast<std::uint8_t>(((e * 3 + c) * 5) % 256);
    // A full file is built first and cut to size at the end. Without the max, a size below 784
    // would wrap round in the unsigned subtraction and ask for a huge vector.
    std::vector<std::uint8_t> pixels(std::max(size, kFile) - 784);
    for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<std::uint8_t>((p * 7) % 251);
    std::vector<std::uint8_t> b = support::scr_bytes(palette, pixels, std::vector<std::uint8_t>(16, 0xEE));
    b.resize(size);
    return b;
}

// Repeats the palette formula of scr_bytes and must change with it. Entry 5, red gives 15 * 5 =
// 75.
std::int16_t palette_byte(int entry, int component) { return static_cast<std::int16_t>(((entry * 3 + component) * 5) % 256); }

class FilesTest : public support::MachineTest {
protected:
    // The tests use bare file names, which lie in this directory, so list_dir can be compared with
    // the exact files a test made.
    support::InTempDir dir;

};

// --- checked open and close ---------------------------------------------

TEST_F(FilesTest, MissingFileReportsInTextMode) {
    Set_VGA();
    // Starts as a non-null value that is never used as a file, so the null seen afterwards must
    // have come from the call.
    std::FILE* f = reinterpret_cast<std::FILE*>(1);
    const std::string out = support::capture_stdout([&] { f = Otevri_soubor("missing.scr", "rb"); });
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(out, "\nNemohu otevrit missing.scr.\n");
    EXPECT_EQ(machine::get().adapter().mode(), 3);
}

// Checks the opposite of the missing file: no output, and graphics mode stays on, because only a
// failure switches to text.
TEST_F(FilesTest, SuccessfulOpenIsSilentAndKeepsTheMode) {
    support::write_file("SORVEL1.SCR", {1});
    Set_VGA();
    std::FILE* f = nullptr;
    const std::string out = support::capture_stdout([&] { f = Otevri_soubor("sorvel1.scr", "rb"); });
    ASSERT_NE(f, nullptr);   // the upper-case file serves the lower-case name
    EXPECT_EQ(out, "");
    EXPECT_TRUE(machine::get().adapter().graphics());
    EXPECT_EQ(Zavri_soubor(f, "sorvel1.scr"), 1);
}

TEST_F(FilesTest, ListingShowsOrdinaryFilesOnly) {
    // Two names must be listed besides a.scr, one of them in upper case though the pattern is
    // lower case. The dot file, the other extension and the directory f.scr must be left out.
    for (const char* name : {"a.scr", "B.SCR", "c.scr", ".d.scr", "e.txt"}) support::write_file(name, {0});
    std::filesystem::create_directory("f.scr");
    const std::string out = support::capture_stdout([] { Dialog_soubor("*.scr"); });
    const std::string header = "\nSoubory s priponou *.scr:\n";
    ASSERT_EQ(out.substr(0, header.size()), header);
    std::vector<std::string> lines;
    std::size_t at = header.size();
    while (at < out.size()) {
        const std::size_t nl = out.find('\n', at);
        // Each name must end in a newline. The assertion also ends the loop: npos + 1 is 0, which
        // would start the search over for ever.
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    // The order of the listing is not part of the check. Sorted by byte value, the upper-case B
    // comes before the lower-case a.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"B.SCR", "a.scr", "c.scr"}));
    EXPECT_EQ(support::capture_stdout([] { Dialog_soubor("*.gif"); }), "\nSoubory s priponou *.gif:\n");
}

// --- reading ---------------------------------------------------------------

TEST_F(FilesTest, LoadFillsBufferAndTableAndTheDac) {
    std::vector<std::uint8_t> bytes = scr_bytes(kFile + 100);   // extra bytes are never read
    support::write_file("pic.scr", bytes);
    std::vector<BYTE> pixels(64000);
    Color pal[256];
    Nacti_scr("pic.scr", pixels.data(), pal);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), bytes.begin() + 784));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(pal[i].R, palette_byte(i, 0)) << i;
        ASSERT_EQ(pal[i].G, palette_byte(i, 1)) << i;
        ASSERT_EQ(pal[i].B, palette_byte(i, 2)) << i;
        const host::Rgb6 e = machine::get().dac().entries()[i];
        // The table keeps the file's whole bytes while the DAC holds the low six bits: entry 5 has
        // red 75 in the table and 75 & 63 = 11 in the DAC.
        ASSERT_EQ(e, (host::Rgb6{static_cast<std::uint8_t>(pal[i].R & 63), static_cast<std::uint8_t>(pal[i].G & 63),
                                    static_cast<std::uint8_t>(pal[i].B & 63)}))
            << i;
    }
}

// In the child: a table of 99s, loaded from `name`, written to stderr at exit
// as "entry:R,G,B" for the entries asked for.
void load_and_report(const char* name, std::initializer_list<int> entries) {
    // Static, because the exit handler runs when this function's locals are out of reach, and a
    // lambda without captures can still use statics. The report list is initialised before atexit
    // is called, so it is destroyed only after the handler has run.
    static Color pal[256];
    static std::vector<int> report;
    // Marks what the load never reached: a 99 in the report is a component that was not read.
    for (Color& c : pal) c = {99, 99, 99};
    report.assign(entries);
    // A failing load ends the process inside Nacti_scr, so code after the call would not run; the
    // table can only be reported from an exit handler.
    std::atexit([] {
        for (int i : report) std::fprintf(stderr, "%d:%d,%d,%d\n", i, pal[i].R, pal[i].G, pal[i].B);
    });
    static std::vector<BYTE> pixels(64000);
    Nacti_scr(name, pixels.data(), pal);
}

// The 784 bytes end exactly where the pixels should begin. Entry 255 starts at palette byte 765,
// and 765 * 5 = 3825 leaves 241. The pattern is anchored at both ends, so any message would fail
// the match.
TEST_F(FilesTest, HeaderAndPaletteOnlyFillsTheTableThenEndsWithStatus2) {
    support::write_file("short.scr", scr_bytes(784));
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            load_and_report("short.scr", {0, 255});
        },
        testing::ExitedWithCode(2), "^0:0,5,10\n255:241,246,251\n$");   // and no message
}

TEST_F(FilesTest, FileEndingInsideAnEntryKeepsWhatWasRead) {
    // 33 bytes hold the header, entries 0 to 4 and the red and green of entry 5. The blue stays
    // 99, as do all later entries, so components are stored as they are read.
    support::write_file("cut.scr", scr_bytes(16 + 5 * 3 + 2));   // ends after the green byte of entry 5
    EXPECT_EXIT(load_and_report("cut.scr", {4, 5, 6, 255}), testing::ExitedWithCode(2),
                "^4:60,65,70\n5:75,80,99\n6:99,99,99\n255:99,99,99\n$");
}

TEST_F(FilesTest, ShortPixelBlockStaysInGraphicsMode) {
    // One pixel is missing. A short read ends with status 2, silently and without the return to
    // text mode that a failed open makes; mode 19 is 0x13.
    support::write_file("short.scr", scr_bytes(kFile - 1));
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            Set_VGA();
            std::atexit([] { std::fprintf(stderr, "mode %d", machine::get().adapter().mode()); });
            load_and_report("short.scr", {});
        },
        testing::ExitedWithCode(2), "^mode 19$");
}

TEST_F(FilesTest, MissingPictureEndsWithStatus1) {
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            Set_VGA();
            load_and_report("sorvel2.scr", {});
        },
        testing::ExitedWithCode(1), "^\nNemohu otevrit sorvel2.scr.\n$");
}

// --- writing ---------------------------------------------------------------

TEST_F(FilesTest, SaveAndLoadGiveBackPixelsAndAllPaletteBytes) {
    std::vector<BYTE> pixels(64000);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<BYTE>(i * 31 + i / 320);
    Color pal[256];
    // Components reach 255, so the round trip shows that the file keeps all eight bits, although
    // the DAC would keep six.
    for (int i = 0; i < 256; ++i) pal[i] = {static_cast<std::int16_t>(i), static_cast<std::int16_t>(255 - i), 63};
    Ulozit_do_scr(pixels.data(), pal, "round.scr");
    const auto bytes = support::read_file("round.scr");
    ASSERT_EQ(bytes.size(), kFile);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 16), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(machine::get().mouse().counter(), -1);   // hidden around the write, shown again

    std::vector<BYTE> back(64000);
    Color pal2[256];
    // Read back by an upper-case name although the file was written in lower case, which also
    // exercises the search that ignores case.
    Nacti_scr("ROUND.SCR", back.data(), pal2);
    EXPECT_EQ(back, pixels);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(pal2[i].R, i);
        ASSERT_EQ(pal2[i].G, 255 - i);
        ASSERT_EQ(pal2[i].B, 63);
    }
    EXPECT_EQ(support::list_dir(), (std::vector<std::string>{"round.scr"}));
}

TEST_F(FilesTest, SaveWritesTheLowByteOfEachComponent) {
    std::vector<BYTE> pixels(64000, 1);
    Color pal[256] = {};
    // 263 is stored as 7, -1 as 255 and 300 as 44. The bytes are checked from offset 16, right
    // after the header.
    pal[0] = {256 + 7, -1, 300};
    Ulozit_do_scr(pixels.data(), pal, "low.scr");
    const auto bytes = support::read_file("low.scr");
    EXPECT_EQ(bytes[16], 7);
    EXPECT_EQ(bytes[17], 255);
    EXPECT_EQ(bytes[18], 300 & 0xFF);
}

TEST_F(FilesTest, SaveIntoADirectoryNameFailsToOpen) {
    std::filesystem::create_directory("pic.scr");
    EXPECT_EXIT(
        {
            support::console_to_stderr();
            std::vector<BYTE> pixels(64000);
            Color pal[256] = {};
            Ulozit_do_scr(pixels.data(), pal, "pic.scr");
        },
        testing::ExitedWithCode(1), "^\nNemohu otevrit pic.scr.\n$");
}

// Saves over an existing file under a file-size limit.
void save_with_limit(rlim_t limit) {
    // By default, going over the limit kills the process with this signal. Ignored, it lets the
    // write fail with an error that the save can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    static std::vector<BYTE> pixels(64000, 9);
    static Color pal[256] = {};
    Ulozit_do_scr(pixels.data(), pal, "old.scr");
}

// Both limits lie below the 64784 bytes of a full file, but the failure surfaces at different
// points: at 20,000 in the pixel write, with status 2 and no text, at 60,000 in the close, with
// status 1 and a message. Either way the old content must survive, so a save may replace it only
// once the new file is complete.
TEST_F(FilesTest, FailedSavesLeaveTheOldFileAsItWas) {
    const std::vector<std::uint8_t> old = scr_bytes();
    struct Case {
        const char* what;
        rlim_t limit;
        int status;
        const char* message;
    } cases[] = {
        {"pixel block cut short", 20'000, 2, "^$"},
        {"only the close fails", 60'000, 1, "^\nNemohu zavrit soubor old.scr.\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::write_file("old.scr", old);
        // The save runs in a child process, so the lowered limit ends with it and does not hinder
        // the file writes of the next case.
        EXPECT_EXIT(
            {
                support::console_to_stderr();
                save_with_limit(c.limit);
            },
            testing::ExitedWithCode(c.status), c.message);
        EXPECT_EQ(support::read_file("old.scr"), old);
        EXPECT_EQ(support::list_dir(), (std::vector<std::string>{"old.scr"}));   // no work file left behind
    }
}

}  // namespace
