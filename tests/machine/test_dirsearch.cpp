// SPDX-License-Identifier: GPL-3.0-or-later
// DOS wildcards and the directory search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <dir.h>
#include "machine/dirsearch.h"
#include "machine/dosname.h"
#include "support/files.h"
#include "support/machine.h"

namespace {

// Checks wildcard matching, the order of names and the directory search built on both. A search
// begins with findfirst and goes on with findnext on the same block until the result is not 0; one
// test uses the machine's own search calls instead, to give a starting directory. The fixture
// fills a temporary folder with names that match *.scr but differ in case and kind, so each test
// sees which of them are delivered, in what order and how often.
TEST(DosWildcards, Match) {
    // "*.*" also takes a name without a dot, such as README, whereas "*.scr" insists on its dot
    // and refuses "scr". A "?" stands for exactly one character, so "sorvel?.scr" does not match
    // "sorvel.scr".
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
    // Built together with the fixture object and so before SetUp runs, which is why the relative
    // names used there land in the temporary folder.
    support::InTempDir dir;

    void SetUp() override {
        // This override replaces the base version, so the base set-up has to be called by hand,
        // before anything else.
        support::MachineTest::SetUp();
        for (const char* name : {"one.scr", "TWO.SCR", "three.Scr", "notes.txt", ".hidden.scr"})
            support::write_file(name, {1, 2, 3});
        std::filesystem::create_directory("folder.scr");
        // The pipe and the link to a device match *.scr by name but are not ordinary files; no
        // search here may return them, whatever its attributes.
        ASSERT_EQ(mkfifo("pipe.scr", 0600), 0);
        ASSERT_EQ(symlink("/dev/null", "device.scr"), 0);
    }

    // Collects a whole search without regard to order. A multiset keeps duplicates, so a name
    // delivered twice makes the comparison fail.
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
    // Each attribute adds its own kind to the ordinary files: FA_DIREC brings in folder.scr and
    // FA_HIDDEN brings in .hidden.scr.
    EXPECT_EQ(list("*.scr", FA_DIREC | FA_HIDDEN),
              (std::multiset<std::string>{"one.scr", "TWO.SCR", "three.Scr", ".hidden.scr", "folder.scr"}));
}

TEST_F(DirSearchTest, NoMatch) {
    ffblk f;
    EXPECT_EQ(findfirst("*.gif", &f, 0), -1);
    // A folder that does not exist gives the same -1 as a folder without a match.
    EXPECT_EQ(findfirst("missing/*.scr", &f, 0), -1);
}

TEST_F(DirSearchTest, GivenDirectoryFoundCaseInsensitively) {
    std::filesystem::create_directory("Pics");
    support::write_file("Pics/a.scr", {0});
    // Folder and mask are both matched without case, and the name comes back without its folder.
    EXPECT_EQ(list("PICS\\*.SCR"), (std::multiset<std::string>{"a.scr"}));
    ffblk f;
    ASSERT_EQ(findfirst("pics/a.scr", &f, 0), 0);
    EXPECT_EQ(f.ff_fsize, 1);
    EXPECT_EQ(findnext(&f), -1);
    EXPECT_EQ(findnext(&f), -1);   // stays at the end
}

// Letters compare as capitals: "_" (0x5F) comes after "z" because Z is 0x5A, though a small z is
// 0x7A. Digits go character by character, so a10 precedes a2, and names equal but for case are
// settled by their bytes, "A" before "a".
TEST(DosNameOrder, AscendingWithoutCaseThenByBytes) {
    // Each name comes before every later one.
    const char* const ordered[] = {"", "A", "a", "a.scr", "A1.SCR", "a1.scr", "a10.scr", "a2.scr", "B.scr", "b.SCR",
                                   "b.scr", "sorvel.scr", "SORVEL1.SCR", "sorvel1.scr", "z", "_", "~"};
    const std::size_t n = std::size(ordered);
    // Tries each pair both ways round and each name against itself, so the order must be strict:
    // no name comes before itself.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_EQ(machine::dos_name_before(ordered[i], ordered[j]), i < j) << ordered[i] << " / " << ordered[j];
}

TEST_F(DirSearchTest, MatchesComeInTheMachinesNameOrder) {
    // These join the three ordinary files from the fixture. A.SCR and a.scr must be two separate
    // files, so the test needs a file system that tells case apart.
    for (const char* name : {"b.scr", "A.SCR", "c10.scr", "C2.scr", "a.scr", "Z.scr", "_x.scr"})
        support::write_file(name, {0});
    std::vector<std::string> names;
    ffblk f;
    for (int r = findfirst("*.scr", &f, 0); r == 0; r = findnext(&f)) names.push_back(f.ff_name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.SCR", "a.scr", "b.scr", "c10.scr", "C2.scr", "one.scr", "three.Scr",
                                               "TWO.SCR", "Z.scr", "_x.scr"}));
}

TEST_F(DirSearchTest, TheSearchStartsInTheDosCurrentDirectory) {
    std::filesystem::create_directories("show/Sub");
    support::write_file("show/b.scr", {0});
    support::write_file("show/A.scr", {0});
    support::write_file("show/Sub/c.scr", {0});
    const std::string base = dir.path() + "/show";
    // The first two masks are looked up below the given directory; the third is an absolute path,
    // so the starting directory has no effect on it.
    for (const auto& [mask, want] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"*.scr", {"A.scr", "b.scr"}}, {"sub\\*.SCR", {"c.scr"}}, {dir.path() + "/*.scr", {"one.scr", "three.Scr", "TWO.SCR"}}}) {
        SCOPED_TRACE(mask);
        machine::DirSearch s = machine::start_dir_search(mask.c_str(), 0, base);
        std::vector<std::string> names;
        while (const auto e = machine::next_dir_entry(s, 255)) names.push_back(e->name);
        EXPECT_EQ(names, want);
    }
}

// The folder is read once, at the search's first call: a name made or removed
// while the search goes on neither comes twice nor shifts the others; a
// removed one is passed over.
TEST_F(DirSearchTest, TheListingIsTakenAtTheFirstCall) {
    std::vector<std::string> names;
    ffblk f;
    for (int r = findfirst("*.scr", &f, 0); r == 0; r = findnext(&f)) {
        names.push_back(f.ff_name);
        // The folder is changed just once, while the first match is in hand. 0first.scr sorts
        // before one.scr and would make a search that counts positions in a fresh listing deliver
        // one.scr again; p.scr sorts after it and would turn up as a new match.
        if (names.size() > 1) continue;
        support::write_file("0first.scr", {0});
        support::write_file("p.scr", {0});
        std::filesystem::remove("three.Scr");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"one.scr", "TWO.SCR"}));
}

// More searches at once than the machine keeps listings for: each still
// delivers every match once, in order, and stays at its end.
TEST_F(DirSearchTest, ManySearchesSideBySide) {
    const std::vector<std::string> all = {"one.scr", "three.Scr", "TWO.SCR"};
    std::vector<ffblk> searches(20);
    std::vector<std::vector<std::string>> names(searches.size());
    // All twenty searches are begun before any goes on, so none can rely on being the latest one.
    for (std::size_t k = 0; k < searches.size(); ++k) {
        ASSERT_EQ(findfirst("*.scr", &searches[k], 0), 0);
        names[k].push_back(searches[k].ff_name);
    }
    // Two names are left for each search but there are three rounds, so the last round asks every
    // finished search once more and must add nothing.
    for (std::size_t round = 0; round < all.size(); ++round)
        for (std::size_t k = 0; k < searches.size(); ++k)
            if (findnext(&searches[k]) == 0) names[k].push_back(searches[k].ff_name);
    for (std::size_t k = 0; k < searches.size(); ++k) EXPECT_EQ(names[k], all) << "search " << k;
}

}  // namespace
