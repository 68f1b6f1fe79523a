// SPDX-License-Identifier: GPL-3.0-or-later
// Opening files as DOS does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "machine/dosname.h"
#include "dos/io.h"
#include "machine/machine.h"
#include "support/files.h"
#include "support/machine.h"

namespace {

class DosFileTest : public support::MachineTest {
protected:
    support::InTempDir dir;

};

TEST_F(DosFileTest, NamesResolveCaseInsensitively) {
    std::filesystem::create_directory("Pics");
    support::write_file("Pics/SORVEL1.SCR", {42});
    EXPECT_EQ(machine::resolve_dos_path("pics\\sorvel1.scr"), "Pics/SORVEL1.SCR");
    EXPECT_EQ(machine::resolve_dos_path("pics/new.scr"), "Pics/new.scr");
    std::FILE* f = dos_fopen("PICS/sorvel1.scr", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 42);
    std::fclose(f);
}

TEST_F(DosFileTest, AnExactSpellingWins) {
    support::write_file("a.scr", {1});
    support::write_file("A.SCR", {2});
    std::FILE* f = dos_fopen("A.SCR", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 2);
    std::fclose(f);
}

TEST_F(DosFileTest, OnlyRegularFilesOpen) {
    std::filesystem::create_directory("dir.scr");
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
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

}  // namespace
