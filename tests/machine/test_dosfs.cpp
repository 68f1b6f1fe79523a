// SPDX-License-Identifier: GPL-3.0-or-later
// Opening files as DOS does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "machine/dosfs.h"
#include "machine/dosname.h"
#include <io.h>
#include "machine/machine.h"
#include "support/files.h"
#include "support/machine.h"

namespace {

// Checks how a DOS name finds its file on a file system that tells case apart, and how files are
// opened, replaced and refused. Resolving a name picks a spelling for each part of the path, and
// opening builds on that. What is written goes to a work file that takes the target's place only
// at fclose, so the tests look at the target both before and after the close. Each test has its
// own temporary folder, so relative names and listings show only what it made.
class DosFileTest : public support::MachineTest {
protected:
    support::InTempDir dir;

};

TEST_F(DosFileTest, NamesResolveCaseInsensitively) {
    std::filesystem::create_directory("Pics");
    support::write_file("Pics/SORVEL1.SCR", {42});
    EXPECT_EQ(machine::resolve_dos_path("pics\\sorvel1.scr"), "Pics/SORVEL1.SCR");
    // The folder takes its spelling from the disk, while a last part that exists in no spelling
    // keeps the caller's, ready for a new file.
    EXPECT_EQ(machine::resolve_dos_path("pics/new.scr"), "Pics/new.scr");
    std::FILE* f = dos_fopen("PICS/sorvel1.scr", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 42);
    std::fclose(f);
}

TEST_F(DosFileTest, AnExactSpellingWins) {
    // The two files differ in their one byte, so the byte read tells which of them was opened.
    support::write_file("a.scr", {1});
    support::write_file("A.SCR", {2});
    std::FILE* f = dos_fopen("A.SCR", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 2);
    std::fclose(f);
}

TEST_F(DosFileTest, AmongCaseVariantsARegularFileThenTheFirstInNameOrder) {
    // A regular file beats a directory, and name order decides among the rest: SORVEL.scr precedes
    // Sorvel.scr because the capital O has the lower byte value.
    struct Case {
        std::vector<const char*> files, dirs;
        const char* want;
    } cases[] = {
        {{"SORVEL.SCR", "Sorvel.scr"}, {}, "SORVEL.SCR"},
        {{"sorVel.scr", "Sorvel.scr", "SORVEL.scr"}, {}, "SORVEL.scr"},
        {{"sorvel.SCR"}, {"SORVEL.SCR"}, "sorvel.SCR"},   // the directory comes first in name order
        {{}, {"Sorvel.scr"}, "Sorvel.scr"},                // no file: the one there is
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps the spellings of one case from competing in the next.
        support::TempDir d;
        for (const char* name : c.files) support::write_file(d / name, {1});
        for (const char* name : c.dirs) std::filesystem::create_directory(d / name);
        EXPECT_EQ(machine::resolve_dos_path("sorvel.scr", d.path()), d / c.want) << c.want;
    }
}

TEST_F(DosFileTest, ADirectoryOnTheWayIsPreferredToAFile) {
    // PICS comes first in name order, but as a file it cannot lead to a.scr, so the choice is
    // between the two directories, and Pics precedes pics.
    support::write_file("PICS", {1});
    std::filesystem::create_directory("pics");
    std::filesystem::create_directory("Pics");
    support::write_file("Pics/a.scr", {7});
    EXPECT_EQ(machine::resolve_dos_path("PiCs/A.SCR"), "Pics/a.scr");
    // Normally a regular file is preferred for the last part; asking for a directory turns that
    // round, so the file PICS is passed over here too.
    EXPECT_EQ(machine::resolve_dos_path("PiCs", ".", machine::DosPathEnd::Directory), "Pics");
}

TEST_F(DosFileTest, RelativeNamesStartFromTheGivenDirectory) {
    std::filesystem::create_directories("show/Pics");
    support::write_file("show/Pics/SORVEL1.SCR", {3});
    support::write_file("sorvel1.scr", {4});
    const std::string base = dir.path() + "/show";
    EXPECT_EQ(machine::resolve_dos_path("pics\\sorvel1.scr", base), base + "/Pics/SORVEL1.SCR");
    // An absolute path does not use the given directory, but its case is still matched against the
    // disk.
    EXPECT_EQ(machine::resolve_dos_path(dir.path() + "/SORVEL1.scr", base), dir.path() + "/sorvel1.scr");
    std::FILE* f = machine::open_dos_file("PICS/sorvel1.scr", "rb", base);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 3);
    std::fclose(f);
}

TEST_F(DosFileTest, OnlyRegularFilesOpen) {
    std::filesystem::create_directory("dir.scr");
    // Opening a pipe for reading normally waits until someone writes to it, so an attempt to open
    // it that way would hang the test instead of failing it.
    mkfifo("fifo.scr", 0600);
    for (const char* name : {"dir.scr", "fifo.scr", ""}) {
        EXPECT_EQ(dos_fopen(name, "rb"), nullptr) << name;
        EXPECT_EQ(dos_fopen(name, "wb"), nullptr) << name;
    }
    EXPECT_EQ(dos_fopen("missing.scr", "rb"), nullptr);
    EXPECT_TRUE(std::filesystem::is_fifo("fifo.scr"));   // left alone
}

TEST_F(DosFileTest, WritingReplacesTheFileOnlyWhenClosed) {
    support::write_file("PIC.SCR", {1, 2, 3});
    std::FILE* f = dos_fopen("pic.scr", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    // The flush pushes the text out of the stream's buffer. The old contents below therefore show
    // that it went to another file, not that it is still waiting in memory.
    std::fflush(f);
    EXPECT_EQ(support::read_file("PIC.SCR"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(support::read_file("PIC.SCR"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(support::list_dir(), (std::vector<std::string>{"PIC.SCR"}));   // replaced in place, no work file left
}

TEST_F(DosFileTest, AnUnclosedWriteIsDiscardedAtShutdown) {
    support::write_file("pic.scr", {1, 2, 3});
    std::FILE* f = dos_fopen("pic.scr", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("half", f);
    // Shutdown comes while the stream is still open. It drops the unfinished work, but the stream
    // itself remains the caller's to close.
    machine::shutdown();
    EXPECT_EQ(support::read_file("pic.scr"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(support::list_dir(), (std::vector<std::string>{"pic.scr"}));
    std::fclose(f);   // the work file is gone: the close cannot put it in place
    EXPECT_EQ(support::read_file("pic.scr"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(DosFileTest, NewFilesKeepTheirSpellingAndTheUmask) {
    std::FILE* f = dos_fopen("New.Scr", "wb");
    ASSERT_NE(f, nullptr);
    std::fputc('x', f);
    ASSERT_EQ(std::fclose(f), 0);
    struct stat st{};
    ASSERT_EQ(stat("New.Scr", &st), 0);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the new file gets mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A picture saved over a link replaces the file the link names, keeping the
// link and that file's mode; one the user could not write is left alone.
TEST_F(DosFileTest, WritingFollowsLinksKeepsModesAndRespectsPermissions) {
    std::filesystem::create_directory("store");
    support::write_file("store/pic.scr", {1, 2, 3});
    ::chmod("store/pic.scr", 0640);
    // The link is opened under another case than its own, so matching the name and following the
    // link are tested together.
    std::filesystem::create_symlink("store/pic.scr", "LINK.SCR");
    std::FILE* f = dos_fopen("link.scr", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_TRUE(std::filesystem::is_symlink("LINK.SCR"));
    EXPECT_EQ(support::read_file("store/pic.scr"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
    struct stat st{};
    ASSERT_EQ(stat("store/pic.scr", &st), 0);
    // The replaced file keeps its 0640 instead of getting the mode a new file would have, which
    // depends on the umask.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(support::list_dir("store"), std::vector<std::string>{"pic.scr"});

    ::chmod(".", 0777);
    // Everyone may write to the folder, so putting a new file in place of this one would be
    // permitted there; only the file's own mode 0444 speaks against it.
    support::write_file("ro.scr", {1, 2, 3});
    ::chmod("ro.scr", 0444);
    // Run without privileges because root may write to a file whatever its mode says. The outcome
    // comes back as a number, which tells a refusal for lack of permission from one for another
    // reason.
    const int answer = support::as_unprivileged([] {
        std::FILE* ro = dos_fopen("RO.SCR", "wb");
        if (!ro) return errno == EACCES ? 0 : 2;
        std::fclose(ro);
        return 1;
    });
    EXPECT_EQ(answer, 0) << "1: opened for writing, 2: another reason, 126: could not become nobody";
    EXPECT_EQ(support::read_file("ro.scr"), (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
