// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/files.h"

#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace support {

// Holds the scratch resources tests work with: temporary folders, a small tmpfs, a program copy,
// whole-file reads and writes, and owned descriptors. The constructors acquire and the destructors
// undo, so cleanup follows scope. Here the mount covers a TempDir, and mode=0777 lets an
// unprivileged child write to it. A failed mount only leaves mounted_ false.
SmallFilesystem::SmallFilesystem(std::size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFilesystem::~SmallFilesystem() {
    // Runs before dir_ is destroyed, so the folder is uncovered when TempDir removes it;
    // MNT_DETACH works even while files are still open there.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

int as_unprivileged(const std::function<int()>& body) {
    // Anything left in stdio buffers would be copied by fork and written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            // The user id goes last: once it is dropped, setgroups and setgid would no longer be
            // permitted.
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(126);
        }
        const int answer = body();
        // _exit skips stdio's own flush, so output from body must be written out here.
        std::fflush(nullptr);
        ::_exit(answer);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ReachableCopy::ReachableCopy(const std::string& program)
    : path_(dir_ / std::filesystem::path(program).filename().string()) {
    namespace fs = std::filesystem;
    // mkdtemp makes the folder with mode 0700, which would keep `nobody` out.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(program, path_);
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so pattern must be writable.
    std::string pattern = (std::filesystem::temp_directory_path() / "vgatest.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

InTempDir::InTempDir() : previous_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(path());
}

// Leaves the folder before the base destructor deletes it.
InTempDir::~InTempDir() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
}

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace support
