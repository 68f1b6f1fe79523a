// SPDX-License-Identifier: GPL-3.0-or-later
// The build tree installed into a temporary prefix, and packaged as a .deb:
// the files land where they belong, the programs run from there, the manual
// pages render without warnings and the desktop entry validates.
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/recording.h"

namespace {

bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Neither the source nor the build tree is reachable from the installed programs.
const std::vector<std::string> kClean = {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD", "DOS_HEAP",
                                         "MANWIDTH=80", "LC_ALL=C.UTF-8"};

const char* const kInstalled[] = {
    "bin/slideshow",
    "bin/scrtool",
    "share/man/man6/slideshow.6",
    "share/man/man1/scrtool.1",
    "share/applications/vgashow.desktop",
    "share/icons/hicolor/scalable/apps/vgashow.svg",
    "share/doc/vgashow/README.md",
    "share/doc/vgashow/LICENSE",
    "share/vgashow/demo/sorvel1.scr",
    "share/vgashow/demo/sorvel.scr",
    "share/vgashow/demo/sorvel4.scr",
};

// The show played from `root`'s programs on pictures its scrtool makes.
void plays_from(const std::string& root, const support::TempDir& work) {
    const support::Run demo = support::run(root + "/bin/scrtool", {"demo", work / "pictures"}, work.path(), kClean);
    ASSERT_EQ(demo.status, 0) << demo.err;
    const support::Run show = support::run(root + "/bin/slideshow", {}, work / "pictures", kClean);
    EXPECT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find("\nAlokuji:64000_bajtu"), std::string::npos);
}

class Installed : public testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<support::TempDir>();
        result_ = std::make_unique<support::Run>(
            support::run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix_->path()}, prefix_->path(), {}));
    }
    static void TearDownTestSuite() {
        result_.reset();
        prefix_.reset();
    }
    void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->out << result_->err; }
    static std::string at(const std::string& relative) { return *prefix_ / relative; }

    static std::unique_ptr<support::TempDir> prefix_;
    static std::unique_ptr<support::Run> result_;
};
std::unique_ptr<support::TempDir> Installed::prefix_;
std::unique_ptr<support::Run> Installed::result_;

TEST_F(Installed, EveryFileIsInItsPlace) {
    for (const char* f : kInstalled) EXPECT_TRUE(is_file(at(f))) << f;
}

TEST_F(Installed, ProgramsPrintTheirVersion) {
    for (const char* program : {"slideshow", "scrtool"}) {
        SCOPED_TRACE(program);
        const support::Run run = support::run(at(std::string("bin/") + program), {"--version"}, "/", kClean);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(program) + " 0.1\n");
    }
}

TEST_F(Installed, ShowPlaysOnTheInstalledTools) {
    const support::TempDir work;
    plays_from(prefix_->path(), work);
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
    const struct {
        const char* page;
        std::vector<std::string> says;
    } cases[] = {
        {"share/man/man6/slideshow.6",
         {"SLIDESHOW(6)", "VGA_CLOCK", "VGA_RECORD", "FILE.mp4", "DOS_HEAP", "Alt+Enter", "Ctrl+F5", "143"}},
        {"share/man/man1/scrtool.1", {"SCRTOOL(1)", "to-scr", "to-png", "info", "list", "demo", "64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const support::Run run = support::run("/usr/bin/man", {"--warnings", "-l", at(c.page)}, "/", kClean);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        for (const std::string& word : c.says) EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
}

TEST_F(Installed, DesktopEntryValidatesAndStartsTheShowOnTheDemoPictures) {
    const std::string entry = at("share/applications/vgashow.desktop");
    const support::Run check = support::run("/usr/bin/desktop-file-validate", {entry}, "/", kClean);
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out + check.err, "");

    std::string text;
    for (std::uint8_t b : support::read_file(entry)) text += static_cast<char>(b);
    EXPECT_NE(text.find("\nExec=" + at("bin/slideshow") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + at("share/vgashow/demo") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=vgashow\n"), std::string::npos) << text;
    const support::Run show = support::run(at("bin/slideshow"), {}, at("share/vgashow/demo"), kClean);
    EXPECT_EQ(show.status, 0) << show.err;
}

// cpack -G DEB in the build tree: the package's control data, its files, and
// its programs extracted.
TEST(DebianPackage, ShowsDependenciesAndFilesAndItsProgramsRun) {
    const support::TempDir out;
    const support::Run pack = support::run(CPACK_COMMAND, {"-G", "DEB", "-B", out.path()}, BUILD_DIR, {});
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.out;
    EXPECT_EQ(std::filesystem::path(deb).filename().string(), "vgashow_0.1-1_amd64.deb");

    const support::Run info = support::run("/usr/bin/dpkg-deb", {"-I", deb}, "/", {});
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* field : {" Package: vgashow\n", " Version: 0.1-1\n", " Section: games\n", " Architecture: amd64\n",
                              " Description: VGA slide show"})
        EXPECT_NE(info.out.find(field), std::string::npos) << field << "\n" << info.out;
    // From the binaries (shlibdeps): the libraries the programs link.
    const auto depends_at = info.out.find(" Depends: ");
    ASSERT_NE(depends_at, std::string::npos) << info.out;
    const std::string depends = info.out.substr(depends_at, info.out.find('\n', depends_at) - depends_at);
    for (const char* lib : {"libc6", "libavcodec", "libavformat", "libsdl2", "libpng", "libimagequant"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in" << depends;
    // The terminal works out its cells itself: libchafa is the tests' alone.
    EXPECT_EQ(depends.find("libchafa"), std::string::npos) << depends;

    const support::Run contents = support::run("/usr/bin/dpkg-deb", {"-c", deb}, "/", {});
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (const char* f : kInstalled)
        EXPECT_NE(contents.out.find(" ./usr/" + std::string(f) + "\n"), std::string::npos) << f;

    const support::TempDir root;
    const support::Run extract = support::run("/usr/bin/dpkg-deb", {"-x", deb, root.path()}, "/", {});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const support::TempDir work;
    plays_from(root / "usr", work);
}

}  // namespace
