// SPDX-License-Identifier: GPL-3.0-or-later
// Files and folders for tests: temporary folders, whole files, descriptors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

// A folder of its own under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A small tmpfs mounted on a temporary directory for its lifetime: a disk that
// fills up. Mounting needs privilege; where this process has none, mounted()
// is false (tests then skip).
class SmallFilesystem {
public:
    explicit SmallFilesystem(std::size_t bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

private:
    TempDir dir_;
    bool mounted_ = false;
};

// Runs `body` in a child process as a user without privileges: as `nobody`
// when this process is root, as this user otherwise. The child's answer is
// body's return value (0 ... 125); 126 when it could not become `nobody`.
// A program it runs must lie where `nobody` can reach it: see ReachableCopy.
int as_unprivileged(const std::function<int()>& body);

// A copy of a program in a folder every user may enter (mode 0755, removed
// with it), for as_unprivileged: the build tree may lie where `nobody` cannot
// go, as in a home folder of mode 0700.
class ReachableCopy {
public:
    explicit ReachableCopy(const std::string& program);
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
};

// Works in a temporary folder for its lifetime.
class InTempDir : public TempDir {
public:
    InTempDir();
    ~InTempDir();

private:
    std::string previous_;
};

// The names in a folder, sorted.
std::vector<std::string> list_dir(const std::string& dir = ".");

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);
std::string read_text(const std::string& path);

// A file descriptor owned.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace support
