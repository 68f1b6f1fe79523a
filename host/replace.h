// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file without ever leaving it half written: the new contents go
// into a work file in the target's folder, which is renamed over the target
// once complete. A target that is a symbolic link is followed, and the file it
// names is the one replaced (in its own folder). Until the commit, and after
// any failure, the target is as it was and no work file is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace host {

enum class Durability {
    synced,   // flushed to the disk before the rename: a crash leaves the old file or the new one
    plain,    // no fsync: files that nothing older depends on (frames of a new recording)
};

class Replacement {
public:
    Replacement() = default;
    ~Replacement() { discard(); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // Opens a work file for `target`. Refuses a target that is not a regular
    // file or that the user may not open for writing; a new file gets the
    // usual mode (0666 less the umask), an existing one keeps its mode.
    // False, and the reason in *error, on failure.
    bool open(const std::string& target, std::string* error, Durability durability = Durability::synced);
    int fd() const { return fd_; }
    const std::string& work_path() const { return work_; }

    // Writes all of it; false (and the work file gone) on failure.
    bool write(const void* data, std::size_t size, std::string* error);
    // Flushes and closes the work file; a commit then only renames it. Files
    // replaced together are all finished before the first is committed.
    bool finish(std::string* error);
    // Finishes (unless finished) and renames the work file over the target.
    bool commit(std::string* error);
    // Removes the work file; the target stays as it was. Safe to call at any time.
    void discard() noexcept;

private:
    // Discards the work file; false, with the reason `e` gives (left in errno).
    bool discard_failing(std::string* error, int e);

    int fd_ = -1;
    std::string target_, work_;
    Durability durability_ = Durability::synced;
};

// Files replaced together: each written whole and finished before the first
// is renamed, so that a failure before the renames leaves every old one. On
// failure, *failed names the file and *error the reason.
bool replace_files(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files, std::string* failed,
                   std::string* error);

// The whole of `data` as the new contents of `target`.
bool replace_file(const std::string& target, const void* data, std::size_t size, std::string* error,
                  Durability durability = Durability::synced);

}  // namespace host
