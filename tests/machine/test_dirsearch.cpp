// SPDX-License-Identifier: GPL-3.0-or-later
// DOS wildcards and the directory search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "dos/dir.h"
#include "machine/dosname.h"
#include "support/files.h"
#include "support/machine.h"

namespace {

TEST(DosWildcards, Match) {
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"*.scr", "sorvel1.scr", true}, {"*.scr", "SORVEL1.SCR", true}, {"*.SCR", "a.scr", true},
        {"*.scr", "a.scrx", false},     {"*.scr", "scr", false},         {"sorvel?.scr", "sorvel4.scr", true},
        {"sorvel?.scr", "sorvel.scr", false}, {"s*l.*", "sorvel.scr", true}, {"*.*", "README", true},
        {"*.*", "a.b.c", true},         {"*", "anything", true},         {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},     {"?", "", false},                {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(machine::dos_wildcard_match(c.mask, c.name), c.match) << c.mask << " vs " << c.name;
}

class DirSearchTest : public support::MachineTest {
protected:
    support::InTempDir dir;

    void SetUp() override {
        support::MachineTest::SetUp();
        for (const char* name : {"one.scr", "TWO.SCR", "three.Scr", "notes.txt", ".hidden.scr"})
            support::write_file(name, {1, 2, 3});
        std::filesystem::create_directory("folder.scr");
        mkfifo("pipe.scr", 0600);
        symlink("/dev/null", "device.scr");
    }

    static std::multiset<std::string> list(const char* mask, int attrib = 0) {
        std::multiset<std::string> names;
        ffblk f;
        for (int r = findfirst(mask, &f, attrib); r == 0; r = findnext(&f)) names.insert(f.ff_name);
        return names;
    }
};

TEST_F(DirSearchTest, OrdinaryFilesOnlyUnderAttributeZero) {
    EXPECT_EQ(list("*.scr"), (std::multiset<std::string>{"one.scr", "TWO.SCR", "three.Scr"}));
}

TEST_F(DirSearchTest, AttributesWidenTheSearch) {
    EXPECT_EQ(list("*.scr", FA_DIREC | FA_HIDDEN),
              (std::multiset<std::string>{"one.scr", "TWO.SCR", "three.Scr", ".hidden.scr", "folder.scr"}));
}

TEST_F(DirSearchTest, NoMatch) {
    ffblk f;
    EXPECT_EQ(findfirst("*.gif", &f, 0), -1);
    EXPECT_EQ(findfirst("missing/*.scr", &f, 0), -1);
}

TEST_F(DirSearchTest, GivenDirectoryFoundCaseInsensitively) {
    std::filesystem::create_directory("Pics");
    support::write_file("Pics/a.scr", {0});
    EXPECT_EQ(list("PICS\\*.SCR"), (std::multiset<std::string>{"a.scr"}));
    ffblk f;
    ASSERT_EQ(findfirst("pics/a.scr", &f, 0), 0);
    EXPECT_EQ(f.ff_fsize, 1);
    EXPECT_EQ(findnext(&f), -1);
    EXPECT_EQ(findnext(&f), -1);   // stays at the end
}

}  // namespace
