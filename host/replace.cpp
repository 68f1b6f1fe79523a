// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "host/fd.h"

namespace host {
namespace {

// Writes new contents to a temporary file beside the target and renames it into place, so a reader
// finds the old file or the new one, not a mixture. A Replacement goes through open, write, finish
// and commit; commit calls finish itself when the descriptor is still open. When writing, closing
// or renaming fails, the temporary file is removed and errno tells why.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// The reason errno, or `e` put into it, gives: the DOS files take errno.
bool fail_errno(std::string* error, int e = errno) {
    errno = e;
    return fail(error, std::strerror(e));
}

// "a.scr" gives ".", "/a.scr" gives "/" and "/x/a.scr" gives "/x".
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once its symbolic links are followed (the path itself
// when it is not a link; a dangling link gives the path it points to).
// False, with the reason, for a loop of links.
bool follow_links(const std::string& path, std::string* target, std::string* error) {
    std::string at = path;
    // The limit on hops is what ends a circular chain of links.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st{};
        // A failed lstat also ends the walk with success; open then stats the same path and
        // decides whether the error matters.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = at;
            return true;
        }
        char buf[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf - 1);
        if (n < 0) return fail_errno(error);
        std::string next(buf, static_cast<std::size_t>(n));
        if (next.empty()) return fail(error, "empty symbolic link");
        // A relative link counts from the folder that holds it: /x/a pointing to b leads to /x/b.
        at = next[0] == '/' ? next : folder_of(at) + "/" + next;
    }
    return fail_errno(error, ELOOP);
}

}  // namespace

bool Replacement::open(const std::string& target, std::string* error, Durability durability) {
    // Drops the unfinished work of an earlier open, so one object can serve several files in turn.
    discard();
    durability_ = durability;
    if (target.empty()) return fail_errno(error, ENOENT);
    // rename would replace a link itself, so the work is aimed at the file behind it.
    if (!follow_links(target, &target_, error)) return false;

    struct stat st{};
    const bool existing = ::stat(target_.c_str(), &st) == 0;
    if (existing) {
        if (S_ISDIR(st.st_mode)) return fail_errno(error, EISDIR);
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return fail(error, "not a regular file");
        }
        // The test a shell's "> file" makes: may this user write this file?
        // Opening without truncating changes nothing.
        UniqueFd probe(::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!probe) return fail_errno(error);
    } else if (errno != ENOENT) {
        // Only a missing target may pass, as that file is about to be created.
        return fail_errno(error);
    }

    // ".NAME.PID.N.tmp", the name cut short where that would pass the longest name a folder takes.
    static std::atomic<unsigned> serial{0};
    const std::string name = name_of(target_);
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char tail[48];
        std::snprintf(tail, sizeof tail, ".%ld.%u.tmp", static_cast<long>(::getpid()), serial++);
        // The same folder keeps the rename within one file system. With a NAME_MAX of 255 and a
        // tail of 12 characters, 242 of the name stay: dot, name and tail make 255.
        std::string work = folder_of(target_) + "/." + name.substr(0, NAME_MAX - 1 - std::strlen(tail)) + tail;
        // O_EXCL refuses a name already in use, so no other file is overwritten; EEXIST leads to
        // the next serial number.
        fd_ = ::open(work.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ >= 0)
            work_ = std::move(work);
        else if (errno != EEXIST)
            return fail_errno(error);
    }
    if (fd_ < 0) return fail_errno(error);
    // The new file got its mode from 0666 and the umask; this gives it the permission bits of the
    // file it replaces.
    if (existing && ::fchmod(fd_, st.st_mode & 07777) != 0) return discard_failing(error, errno);
    return true;
}

bool Replacement::write(const void* data, std::size_t size, std::string* error) {
    if (fd_ < 0) return fail(error, std::strerror(EBADF));
    return write_all(fd_, data, size) || discard_failing(error, errno);
}

bool Replacement::finish(std::string* error) {
    if (fd_ < 0) return fail(error, std::strerror(EBADF));
    int e = 0;
    if (durability_ == Durability::synced && ::fsync(fd_) != 0) e = errno;
    // The descriptor is closed even after a failed fsync, whose error is kept as the first one.
    // fd_ is cleared whatever close returns, so it is not closed twice.
    if (::close(std::exchange(fd_, -1)) != 0 && e == 0) e = errno;
    return e == 0 || discard_failing(error, e);
}

bool Replacement::commit(std::string* error) {
    if (fd_ >= 0 && !finish(error)) return false;
    // Empty when nothing was opened, after a discard, or when the commit has already been made.
    if (work_.empty()) return fail(error, std::strerror(EBADF));
    if (::rename(work_.c_str(), target_.c_str()) != 0) return discard_failing(error, errno);
    // The temporary name is gone after the rename, so a later discard must not try to unlink it.
    work_.clear();
    if (durability_ == Durability::synced) {
        // The rename itself reaches the disk with the folder.
        UniqueFd dir(::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // The new file is already in place, so a failure to sync the folder does not undo the
        // success.
        if (dir) ::fsync(dir.get());
    }
    return true;
}

bool Replacement::discard_failing(std::string* error, int e) {
    // Closing and unlinking may change errno, which is why the caller passes in the original
    // value.
    discard();
    return fail_errno(error, e);
}

void Replacement::discard() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!work_.empty()) {
        ::unlink(work_.c_str());
        work_.clear();
    }
}

bool replace_files(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files, std::string* failed,
                   std::string* error) {
    std::vector<Replacement> work(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto& [path, bytes] = files[k];
        *failed = path;
        // Every file is written and closed before the first rename, so a full disk is met while
        // all the targets are still untouched.
        if (!work[k].open(path, error) || !work[k].write(bytes.data(), bytes.size(), error) || !work[k].finish(error))
            return false;
    }
    // The renames go one by one: if the third fails, the first two files are already replaced and
    // *failed names the third.
    for (std::size_t k = 0; k < files.size(); ++k)
        if (*failed = files[k].first; !work[k].commit(error)) return false;
    return true;
}

bool replace_file(const std::string& target, const void* data, std::size_t size, std::string* error,
                  Durability durability) {
    Replacement r;
    return r.open(target, error, durability) && r.write(data, size, error) && r.commit(error);
}

}  // namespace host
