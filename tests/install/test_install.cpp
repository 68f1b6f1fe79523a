// SPDX-License-Identifier: GPL-3.0-or-later
// The build tree installed into a temporary prefix, and packaged as a .deb:
// the files land where they belong, the programs run from there, the manual
// pages render without warnings, the desktop entry validates and lintian
// accepts the package.
#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/image.h"
#include "support/machine.h"
#include "support/recording.h"

namespace {

// Any stat failure answers false, so a missing path and a directory look alike to the caller; stat
// follows links, so a link to a regular file counts as one.
bool is_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Neither the source nor the build tree is reachable from the installed programs.
const std::vector<std::string> kClean = {"VGA_CLOCK=virtual", "VGA_DISPLAY=none", "VGA_RECORD", "DOS_HEAP",
                                         "MANWIDTH=80", "LC_ALL=C.UTF-8"};

// What `cmake --install` and the package hold: both, or one of them alone.
enum Where { kBoth, kInstallOnly, kPackageOnly };
// Paths are relative to the prefix: the install test looks them up under its temporary prefix, the
// package test puts "./usr/" before them. Each row is checked in both directions, so a
// kPackageOnly file that turns up in the installed tree is a failure too.
const struct {
    const char* path;
    Where where;
} kFiles[] = {
    {"bin/slideshow", kBoth},
    {"bin/scrtool", kBoth},
    {"share/man/man6/slideshow.6.gz", kBoth},
    {"share/man/man1/scrtool.1.gz", kBoth},
    {"share/applications/vgashow.desktop", kBoth},
    {"share/icons/hicolor/scalable/apps/vgashow.svg", kBoth},
    {"share/doc/vgashow/README.md", kBoth},
    {"share/doc/vgashow/copyright", kBoth},
    {"share/doc/vgashow/LICENSE", kInstallOnly},   // the package's copyright names it
    {"share/doc/vgashow/changelog.Debian.gz", kPackageOnly},
    {"share/lintian/overrides/vgashow", kPackageOnly},
    {"share/vgashow/demo/sorvel1.scr", kBoth},
    {"share/vgashow/demo/sorvel.scr", kBoth},
    {"share/vgashow/demo/sorvel4.scr", kBoth},
};

// The show played from `root`'s programs on pictures its scrtool makes.
void plays_from(const std::string& root, const support::TempDir& work) {
    // The pictures go to a folder that is then the show's working directory, since slideshow gets
    // no argument. A failed ASSERT leaves this helper alone, not the calling test, but it does
    // keep the show from starting on pictures that were not made.
    const support::Run demo = support::run(root + "/bin/scrtool", {"demo", work / "pictures"}, work.path(), kClean);
    ASSERT_EQ(demo.status, 0) << demo.err;
    const support::Run show = support::run(root + "/bin/slideshow", {}, work / "pictures", kClean);
    EXPECT_EQ(show.status, 0) << show.err;
    // The leading newline ties the match to the start of an output line.
    EXPECT_NE(show.out.find("\nAlokuji:64000_bajtu"), std::string::npos);
}

class Installed : public testing::Test {
protected:
    // Installs once for all tests of the suite. The outcome is stored here and judged in SetUp, so
    // a failed install is reported by each test with cmake's output. The prefix must be made
    // first, because the command names it.
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<support::TempDir>();
        result_ = std::make_unique<support::Run>(
            support::run(CMAKE_COMMAND, {"--install", BUILD_DIR, "--prefix", prefix_->path()}, prefix_->path(), {}));
    }
    static void TearDownTestSuite() {
        result_.reset();
        prefix_.reset();
    }
    // A fatal failure in SetUp keeps the test body from running, so the tests below can take a
    // finished install for granted.
    void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->out << result_->err; }
    // Valid between SetUpTestSuite and TearDownTestSuite, while prefix_ is set.
    static std::string at(const std::string& relative) { return *prefix_ / relative; }

    // Static, because googletest builds a new fixture object for each test while the install is
    // shared. The pointers stay null until SetUpTestSuite, so nothing is made during static
    // initialization.
    static std::unique_ptr<support::TempDir> prefix_;
    static std::unique_ptr<support::Run> result_;
};
std::unique_ptr<support::TempDir> Installed::prefix_;
std::unique_ptr<support::Run> Installed::result_;

TEST_F(Installed, EveryFileIsInItsPlace) {
    for (const auto& f : kFiles) EXPECT_EQ(is_file(at(f.path)), f.where != kPackageOnly) << f.path;
}

TEST_F(Installed, ProgramsPrintTheirVersion) {
    for (const char* program : {"slideshow", "scrtool"}) {
        SCOPED_TRACE(program);
        // The output is compared whole, so a new version number has to be entered here as well as
        // in the package tests below.
        const support::Run run = support::run(at(std::string("bin/") + program), {"--version"}, "/", kClean);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, std::string(program) + " 0.1\n");
    }
}

TEST_F(Installed, ShowPlaysOnTheInstalledTools) {
    // The pictures get a folder of their own, which keeps the prefix shared by the suite as the
    // install left it.
    const support::TempDir work;
    plays_from(prefix_->path(), work);
}

TEST_F(Installed, ManualPagesRenderWithoutWarnings) {
    const struct {
        const char* page;
        std::vector<std::string> says;
    } cases[] = {
        {"share/man/man6/slideshow.6.gz",
         {"SLIDESHOW(6)", "VGA_CLOCK", "VGA_RECORD", "FILE.mp4", "DOS_HEAP", "Alt+Enter", "Ctrl+F5", "143"}},
        {"share/man/man1/scrtool.1.gz", {"SCRTOOL(1)", "to-scr", "to-png", "info", "list", "demo", "64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        // With -l, man reads the named file instead of searching its manual path, so a page
        // already on the system cannot stand in for this one. Warnings go to stderr, hence the
        // check that it is empty besides the status.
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
    // The validator can print warnings or hints and still exit with 0, so its output must be empty
    // too.
    EXPECT_EQ(check.out + check.err, "");

    std::string text;
    for (std::uint8_t b : support::read_file(entry)) text += static_cast<char>(b);
    // The newlines on both sides make the whole line match: the absolute path under this prefix,
    // with no argument after it.
    EXPECT_NE(text.find("\nExec=" + at("bin/slideshow") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=" + at("share/vgashow/demo") + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=vgashow\n"), std::string::npos) << text;
    // Does by hand what the entry asks of a desktop: runs the Exec program with Path as its
    // working directory.
    const support::Run show = support::run(at("bin/slideshow"), {}, at("share/vgashow/demo"), kClean);
    EXPECT_EQ(show.status, 0) << show.err;
}

// cpack -G DEB in the build tree, once for the suite.
class DebianPackage : public testing::Test {
protected:
    // cpack runs in the build tree, where it finds its configuration, while -B sends the package
    // to the temporary folder. As with the install, the result is judged in SetUp.
    static void SetUpTestSuite() {
        out_ = std::make_unique<support::TempDir>();
        pack_ = std::make_unique<support::Run>(
            support::run(CPACK_COMMAND, {"-G", "DEB", "-B", out_->path()}, BUILD_DIR, {}));
        for (const auto& e : std::filesystem::directory_iterator(out_->path()))
            if (e.path().extension() == ".deb") deb_ = e.path().string();
    }
    static void TearDownTestSuite() {
        pack_.reset();
        out_.reset();
    }
    void SetUp() override {
        ASSERT_EQ(pack_->status, 0) << pack_->out << pack_->err;
        // Reached when cpack reported success, so an empty path here means that no .deb lay
        // directly in the output folder.
        ASSERT_FALSE(deb_.empty()) << pack_->out;
    }
    static support::Run dpkg_deb(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/dpkg-deb"};
        argv.insert(argv.end(), args.begin(), args.end());
        return support::run(argv);
    }

    static std::unique_ptr<support::TempDir> out_;
    static std::unique_ptr<support::Run> pack_;
    // Full path of the package; empty until SetUpTestSuite finds one.
    static std::string deb_;
};
std::unique_ptr<support::TempDir> DebianPackage::out_;
std::unique_ptr<support::Run> DebianPackage::pack_;
std::string DebianPackage::deb_;

// The control data, with the dependencies dpkg-shlibdeps finds in the binaries.
TEST_F(DebianPackage, ControlNamesTheMaintainerSetAndTheLibrariesLinked) {
    EXPECT_EQ(std::filesystem::path(deb_).filename().string(), "vgashow_0.1-1_amd64.deb");
    const support::Run info = dpkg_deb({"-I", deb_});
    ASSERT_EQ(info.status, 0) << info.err;
    // dpkg-deb -I indents the control fields by one space, hence the leading blank. A closing "\n"
    // pins the whole value; Description has none, so its synopsis may go on after these words.
    for (const std::string field :
         {" Package: vgashow\n", " Version: 0.1-1\n", " Section: graphics\n", " Architecture: amd64\n",
          " Maintainer: " VGA_PACKAGE_MAINTAINER "\n", " Description: VGA slide show"})
        EXPECT_NE(info.out.find(field), std::string::npos) << field << "\n" << info.out;
    const auto depends_at = info.out.find(" Depends: ");
    ASSERT_NE(depends_at, std::string::npos) << info.out;
    // Cuts out the Depends line alone, so a library named in the description does not count. The
    // names below match as beginnings: "libpng" also finds a package such as libpng16-16.
    const std::string depends = info.out.substr(depends_at, info.out.find('\n', depends_at) - depends_at);
    for (const char* lib : {"libc6", "libavcodec", "libavformat", "libsdl2", "libpng", "libimagequant"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " in" << depends;
}

// Its files, its changelog made for this version, and its programs extracted.
TEST_F(DebianPackage, HoldsItsFilesAndItsProgramsRun) {
    // The listing ends each regular file's line with its path, so bin/slideshow is sought as "
    // ./usr/bin/slideshow" plus a newline; a longer path that merely begins the same does not
    // match.
    const support::Run contents = dpkg_deb({"-c", deb_});
    ASSERT_EQ(contents.status, 0) << contents.err;
    for (const auto& f : kFiles)
        EXPECT_EQ(contents.out.find(" ./usr/" + std::string(f.path) + "\n") != std::string::npos, f.where != kInstallOnly)
            << f.path;

    const support::TempDir root;
    // Extraction unpacks the files without installing the package: it needs no root and runs no
    // maintainer scripts.
    const support::Run extract = dpkg_deb({"-x", deb_, root.path()});
    ASSERT_EQ(extract.status, 0) << extract.err;
    const support::Run version = dpkg_deb({"-f", deb_, "Version"});
    const support::Run changelog =
        support::command("gzip -dc " + support::shell_quote(root / "usr/share/doc/vgashow/changelog.Debian.gz"));
    ASSERT_EQ(changelog.status, 0) << changelog.err;
    // The Version field is printed with a newline, which is cut off: 0.1-1 gives "vgashow (0.1-1)
    // " as the required start of the changelog.
    EXPECT_TRUE(changelog.out.starts_with("vgashow (" + version.out.substr(0, version.out.find('\n')) + ") "))
        << changelog.out;
    // In a Debian changelog's closing line two spaces part the maintainer from the date, so the
    // match covers the maintainer's full text.
    EXPECT_NE(changelog.out.find("\n -- " VGA_PACKAGE_MAINTAINER "  "), std::string::npos) << changelog.out;

    const support::TempDir work;
    // The extracted usr folder takes the place of an install prefix, with bin/ directly under it.
    plays_from(root / "usr", work);
}

// Debian's checker finds no error and no warning, nor a note on what is ours to
// mend: sections dh_strip removes, a second licence, a short description, and
// in a hardened (Release) tree a binary hardened less than Debian's own.
TEST_F(DebianPackage, LintianFindsNoErrorNorWarning) {
    if (!is_file("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed (apt-get install lintian)";
    // --display-info adds the notes searched for below, which do not affect the exit status;
    // --fail-on makes errors and warnings do so.
    const support::Run lint = support::run({"/usr/bin/lintian", "--display-info", "--fail-on", "error,warning", deb_});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    std::istringstream lines(lint.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
    std::vector<std::string> notes{"binary-has-unneeded-section", "extra-license-file",
                                   "extended-description-is-probably-too-short"};
    // The hardening tags count as failures just in a hardened tree; in others lintian may report
    // them and the test still passes.
    if (HARDENED)
        notes.insert(notes.end(),
                     {"hardening-no-bindnow", "hardening-no-fortify-functions", "hardening-no-pie", "hardening-no-relro"});
    for (const std::string& tag : notes) EXPECT_EQ(lint.out.find(tag), std::string::npos) << tag << "\n" << lint.out;
}

}  // namespace
