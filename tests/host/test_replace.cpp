// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file: whole or not at all, through links, with its mode, and
// only where the user could write it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "host/png.h"
#include "host/replace.h"
#include "support/files.h"
#include "support/machine.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes kOld{'o', 'l', 'd'};
const Bytes kNew{'n', 'e', 'w', '!'};

bool replace(const std::string& target, const Bytes& bytes, std::string* error) {
    return host::replace_file(target, bytes.data(), bytes.size(), error);
}

unsigned mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

unsigned current_umask() {
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

TEST(Replace, WritesTheWholeFileAndKeepsAnExistingMode) {
    struct Case {
        const char* name;
        int mode;           // of the file already there; -1: none
        unsigned expected;  // mode afterwards
    } cases[] = {
        {"new", -1, 0666 & ~current_umask()},
        {"private", 0600, 0600},
        {"group", 0640, 0640},
        {"executable", 0755, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const std::string target = dir / "file";
        if (c.mode >= 0) {
            support::write_file(target, kOld);
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        std::string error;
        ASSERT_TRUE(replace(target, kNew, &error)) << error;
        EXPECT_EQ(support::read_file(target), kNew);
        EXPECT_EQ(mode_of(target), c.expected);
        EXPECT_EQ(support::list_dir(dir.path()), std::vector<std::string>{"file"});   // no work file left
    }
}

// The link stays; the file it names is replaced, in its own folder.
TEST(Replace, WritesThroughSymbolicLinks) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;   // link name in `links/`, what it holds
        const char* file;   // in `files/`, what the last link names
        bool exists;
    } cases[] = {
        {"relative", {{"out", "../files/pic"}}, "pic", true},
        {"chain", {{"out", "mid"}, {"mid", "../files/pic"}}, "pic", true},
        {"dangling", {{"out", "../files/fresh"}}, "fresh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        fs::create_directory(dir / "links");
        fs::create_directory(dir / "files");
        const std::string file = dir / (std::string("files/") + c.file);
        if (c.exists) {
            support::write_file(file, kOld);
            ::chmod(file.c_str(), 0604);
        }
        for (const auto& [name, to] : c.links) fs::create_symlink(to, dir / (std::string("links/") + name));
        std::string error;
        ASSERT_TRUE(replace(dir / "links/out", kNew, &error)) << error;
        EXPECT_EQ(support::read_file(file), kNew);
        EXPECT_TRUE(fs::is_symlink(dir / "links/out"));
        EXPECT_EQ(fs::read_symlink(dir / "links/out"), c.links.front().second);
        if (c.exists) {
            EXPECT_EQ(mode_of(file), 0604u);
        }
        EXPECT_EQ(support::list_dir(dir / "files"), std::vector<std::string>{c.file});
        EXPECT_EQ(support::list_dir(dir / "links").size(), c.links.size());
    }
}

TEST(Replace, RefusesWhatIsNoFileToReplace) {
    support::TempDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);   // opening it for writing would wait
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    const struct {
        const char* target;
        const char* reason;
    } cases[] = {
        {"folder", "Is a directory"},
        {"fifo", "not a regular file"},
        {"loop1", "Too many levels of symbolic links"},
        {"missing/file", "No such file or directory"},
        {"", "No such file or directory"},
    };
    const std::vector<std::string> before = support::list_dir(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string error;
        const std::string target = *c.target ? dir / c.target : std::string();
        EXPECT_FALSE(replace(target, kNew, &error));
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(support::list_dir(dir.path()), before);
    }
}

// What `echo x > file` could not change, a replacement does not change either.
TEST(Replace, RefusesWhatTheUserCouldNotWrite) {
    support::TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    fs::create_directory(dir / "locked");
    support::write_file(dir / "ro", kOld);
    support::write_file(dir / "locked/rw", kOld);
    ::chmod((dir / "ro").c_str(), 0444);
    ::chmod((dir / "locked/rw").c_str(), 0666);
    ::chmod((dir / "locked").c_str(), 0555);   // the file may be written, the folder not
    const struct {
        const char* target;
        const char* reason;
    } cases[] = {{"ro", "Permission denied"}, {"locked/rw", "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string target = dir / c.target;
        const int answer = support::as_unprivileged([&] {
            std::string error;
            if (replace(target, kNew, &error)) return 1;
            return error == c.reason ? 0 : 2;
        });
        EXPECT_EQ(answer, 0) << "1: replaced, 2: another reason, 126: could not become nobody";
        EXPECT_EQ(support::read_file(target), kOld);
    }
    EXPECT_EQ(support::list_dir(dir / "locked"), std::vector<std::string>{"rw"});
    EXPECT_EQ(support::list_dir(dir.path()), (std::vector<std::string>{"locked", "ro"}));
}

// A full disk, an abandoned replacement: the old file stays, no work file is left.
TEST(Replace, AFailureLeavesTheTargetAsItWas) {
    support::SmallFilesystem disk(64 << 10);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here";
    const std::string target = disk / "pic.png";
    const Bytes old(20000, 7);
    support::write_file(target, old);
    std::string error;
    EXPECT_FALSE(replace(target, Bytes(100000, 1), &error));
    EXPECT_EQ(error, "No space left on device");
    EXPECT_EQ(support::read_file(target), old);
    EXPECT_EQ(support::list_dir(disk.path()), std::vector<std::string>{"pic.png"});

    std::array<host::Rgb8, 256> palette{};
    const Bytes big(512 * 512, 3);   // does not fit, and deflates to nearly nothing only in "small" packing
    EXPECT_FALSE(host::write_indexed_png(target, 512, 512, big.data(), palette, false, &error, host::PngPacking::fast));
    EXPECT_EQ(support::read_file(target), old);

    {
        host::Replacement r;
        ASSERT_TRUE(r.open(target, &error)) << error;
        ASSERT_TRUE(r.write(kNew.data(), kNew.size(), &error)) << error;
        EXPECT_EQ(support::list_dir(disk.path()).size(), 2u);   // the work file beside it
    }   // never committed
    EXPECT_EQ(support::read_file(target), old);
    EXPECT_EQ(support::list_dir(disk.path()), std::vector<std::string>{"pic.png"});
}

// The work file's name fits the folder whatever the target's: a name at the
// longest a folder takes is written and replaced like any other.
TEST(Replace, NamesUpToTheLongestAreWritten) {
    support::TempDir dir;
    for (std::size_t length : {1, 200, 243, 247, 254, 255}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        for (const Bytes& bytes : {kOld, kNew}) {   // a new file, then replacing it
            std::string error;
            ASSERT_TRUE(replace(dir / name, bytes, &error)) << error;
            EXPECT_EQ(support::read_file(dir / name), bytes);
            EXPECT_EQ(support::list_dir(dir.path()), std::vector<std::string>{name});
        }
        fs::remove(dir / name);
    }
}

// Files replaced together: all or none. One that cannot be written leaves
// every old one and no work file, and is named.
TEST(Replace, FilesAreReplacedTogether) {
    support::TempDir dir;
    for (const char* name : {"a", "c"}) support::write_file(dir / name, kOld);
    std::filesystem::create_directory(dir / "b");
    std::string failed, error;
    EXPECT_FALSE(host::replace_files({{dir / "a", kNew}, {dir / "b", kNew}, {dir / "c", kNew}}, &failed, &error));
    EXPECT_EQ(failed, dir / "b");
    EXPECT_EQ(error, "Is a directory");
    EXPECT_EQ(support::read_file(dir / "a"), kOld);
    EXPECT_EQ(support::list_dir(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(host::replace_files({{dir / "a", kNew}, {dir / "c", kNew}}, &failed, &error)) << error;
    EXPECT_EQ(support::read_file(dir / "a"), kNew);
    EXPECT_EQ(support::read_file(dir / "c"), kNew);
    EXPECT_EQ(support::list_dir(dir.path()), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
