// SPDX-License-Identifier: GPL-3.0-or-later
// findfirst/findnext. Like DOS, the search keeps its place in the record: the
// directory, the mask and how many entries were passed; nothing is held open
// between calls.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "machine/dir.h"
#include "machine/dosname.h"
#include "machine/machine.h"

namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

template <std::size_t N>
bool copy_field(char (&field)[N], const std::string& value) {
    if (value.size() >= N) return false;
    std::memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// Does the entry qualify under the attribute? Ordinary files always; hidden
// (dot) names and directories only when asked for; never anything that is
// neither a regular file nor a directory.
bool qualifies(const std::string& dir, const char* name, int attrib, ffblk* out) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    const bool hidden = name[0] == '.';
    if (hidden && !(attrib & FA_HIDDEN)) return false;
    struct stat st{};
    if (stat((dir + "/" + name).c_str(), &st) != 0) return false;
    const bool directory = S_ISDIR(st.st_mode);
    if (directory && !(attrib & FA_DIREC)) return false;
    if (!directory && !S_ISREG(st.st_mode)) return false;
    out->ff_attrib = static_cast<char>((directory ? FA_DIREC : FA_ARCH) | (hidden ? FA_HIDDEN : 0) |
                                       ((st.st_mode & S_IWUSR) ? 0 : FA_RDONLY));
    out->ff_fsize = static_cast<long>(st.st_size);
    return true;
}

int search(ffblk* f) {
    std::unique_ptr<DIR, DirCloser> d(opendir(f->ff_reserved_dir));
    if (!d) return -1;
    long index = 0;
    while (const dirent* e = readdir(d.get())) {
        if (index++ < f->ff_reserved_pos) continue;
        if (!machine::dos_wildcard_match(f->ff_reserved_mask, e->d_name)) continue;
        if (!qualifies(f->ff_reserved_dir, e->d_name, f->ff_reserved_attrib, f)) continue;
        if (!copy_field(f->ff_name, e->d_name)) continue;
        f->ff_reserved_pos = index;
        return 0;
    }
    f->ff_reserved_pos = index;
    return -1;
}

}  // namespace

int findfirst(const char* pathname, struct ffblk* ffblk, int attrib) {
    machine::get().enter();
    *ffblk = {};
    auto [dir, mask] = machine::split_dos_path(pathname);
    if (!copy_field(ffblk->ff_reserved_dir, machine::resolve_dos_path(dir)) ||
        !copy_field(ffblk->ff_reserved_mask, mask))
        return -1;
    ffblk->ff_reserved_attrib = attrib;
    return search(ffblk);
}

int findnext(struct ffblk* ffblk) {
    machine::get().enter();
    return search(ffblk);
}
