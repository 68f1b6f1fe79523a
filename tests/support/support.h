// SPDX-License-Identifier: GPL-3.0-or-later
// Shared test helpers: a freshly booted machine, temporary directories,
// captured console output, recordings read back.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace support {

using Env = std::initializer_list<std::pair<const char*, const char*>>;

// Sets the environment (VGA_CLOCK=virtual, VGA_DISPLAY=none, no VGA_RECORD and
// no DOS_HEAP unless given) and boots a new machine on next use.
void boot(Env env = {});

// A directory of its own under the system's temporary directory, removed with its contents.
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
int as_unprivileged(const std::function<int()>& body);

// Works in a temporary directory for its lifetime.
class InTempDir : public TempDir {
public:
    InTempDir();
    ~InTempDir();

private:
    std::string previous_;
};

// What `body` printed on standard output.
std::string capture_stdout(const std::function<void()>& body);

// For death tests: from here on standard output goes where standard error goes,
// so the death test's matcher sees the console messages.
void console_to_stderr();

// The names in a directory, sorted.
std::vector<std::string> list_dir(const std::string& dir = ".");

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::string& path);

struct IndexLine {
    long frame;
    long long refresh;
    std::string ms;
    std::string file;
};
std::vector<IndexLine> read_index(const std::string& dir);

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;                        // palette indices
    std::vector<std::array<std::uint8_t, 3>> palette;
    bool has_phys = false;
    unsigned phys_x = 0, phys_y = 0;
};
Png read_png(const std::string& path);

// A program run to its end: exit status (128 + signal when killed), output.
struct Run {
    int status = -1;
    std::string out, err;
};
// Runs `exe` in `cwd` with standard input from `input` (empty: /dev/null) and
// the environment changed by `env` ("NAME=value"; "NAME" alone removes it).
Run run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env, const std::string& input = {});

// A machine booted per test: virtual clock, no display.
class MachineTest : public testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override;
};

}  // namespace support
