// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/dosfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/fd.h"
#include "host/replace.h"
#include "machine/dosname.h"

namespace machine {
namespace {

// A "w" stream's work file, and whether a write to it failed.
struct Replacement {
    host::Replacement file;
    bool failed = false;
};

// The replacements whose streams are open, as many as DOS has file handles
// (FILES=20). A plain array: it stays readable while the process exits, when
// the streams it belongs to are flushed after everything else.
constexpr std::size_t kOpenFiles = 20;
std::mutex open_mutex;
Replacement* open_replacements[kOpenFiles] = {};

// Puts `to` in the slot that holds `from` (null: a free slot); false when none does.
bool replace_slot(Replacement* from, Replacement* to) {
    std::lock_guard lock(open_mutex);
    Replacement** slot = std::find(std::begin(open_replacements), std::end(open_replacements), from);
    if (slot == std::end(open_replacements)) return false;
    *slot = to;
    return true;
}

ssize_t replacement_read(void* cookie, char* buf, size_t size) {
    return ::read(static_cast<Replacement*>(cookie)->file.fd(), buf, size);
}

ssize_t replacement_write(void* cookie, const char* buf, size_t size) {
    auto* r = static_cast<Replacement*>(cookie);
    std::size_t done = 0;
    if (!host::write_all(r->file.fd(), buf, size, &done)) {
        r->failed = true;
        return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    return static_cast<ssize_t>(done);
}

int replacement_seek(void* cookie, off64_t* offset, int whence) {
    const off64_t at = ::lseek64(static_cast<Replacement*>(cookie)->file.fd(), *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

int replacement_close(void* cookie) {
    std::unique_ptr<Replacement> r(static_cast<Replacement*>(cookie));
    replace_slot(r.get(), nullptr);
    if (r->failed || !r->file.commit(nullptr)) {
        r->file.discard();
        return -1;
    }
    return 0;
}

std::FILE* open_replacement(const std::string& target, const char* mode) {
    auto r = std::make_unique<Replacement>();
    if (!r->file.open(target, nullptr)) return nullptr;
    const cookie_io_functions_t io{replacement_read, replacement_write, replacement_seek, replacement_close};
    std::FILE* f = replace_slot(nullptr, r.get()) ? ::fopencookie(r.get(), mode, io) : nullptr;
    if (!f) {
        replace_slot(r.get(), nullptr);
        errno = EMFILE;
        return nullptr;   // the work file goes with r
    }
    r.release();   // owned by the stream from here on
    return f;
}

// Opens a regular file only: a FIFO must not block the open, a directory or
// device fails as a missing file does.
std::FILE* open_existing(const std::string& path, const char* mode, int flags) {
    host::UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = ENOENT;
        return nullptr;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd.get(), mode);
    if (f) fd.release();   // the stream's from here on
    return f;
}

}  // namespace

void discard_pending_replacements() {
    std::lock_guard lock(open_mutex);
    for (Replacement* r : open_replacements)
        if (r) {
            r->failed = true;   // a later close replaces nothing
            r->file.discard();
        }
}

std::FILE* open_dos_file(const char* name, const char* mode, const std::string& base) {
    if (!name || !mode || !*name) {
        errno = ENOENT;
        return nullptr;
    }
    const std::string path = resolve_dos_path(name, base);
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        return open_existing(path, mode, update ? O_RDWR : O_RDONLY);
    case 'w':
        return open_replacement(path, mode);
    case 'a': {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) {
            const host::UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (!made) return nullptr;
        }
        return open_existing(path, mode, (update ? O_RDWR : O_WRONLY) | O_APPEND);
    }
    default:
        errno = EINVAL;
        return nullptr;
    }
}

}  // namespace machine
