// SPDX-License-Identifier: GPL-3.0-or-later
#include "dir.h"

#include <cstring>
#include <string>

#include "machine/dirsearch.h"
#include "machine/machine.h"
#include "machine/settings.h"

// The DOS names of the attributes are the machine's.
static_assert(FA_RDONLY == machine::kAttrReadOnly && FA_HIDDEN == machine::kAttrHidden &&
              FA_DIREC == machine::kAttrDirectory && FA_ARCH == machine::kAttrArchive);

namespace {

// Copies the value with its terminating zero, or refuses and leaves the field untouched: a
// 256-byte field takes at most 255 characters.
template <std::size_t N>
bool copy_field(char (&field)[N], const std::string& value) {
    if (value.size() >= N) return false;
    std::memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// Rebuilds the search from the record, takes one step and stores its place back even when nothing
// matched, so what a search needs between calls lives in the caller's ffblk.
int search(ffblk* f) {
    machine::DirSearch s{f->ff_reserved_dir, f->ff_reserved_mask, f->ff_reserved_attrib, f->ff_reserved_pos,
                         f->ff_reserved_listing};
    const auto entry = machine::next_dir_entry(s, sizeof f->ff_name - 1);
    f->ff_reserved_pos = s.position;
    f->ff_reserved_listing = s.listing;
    if (!entry) return -1;
    copy_field(f->ff_name, entry->name);
    f->ff_attrib = static_cast<char>(entry->attrib);
    f->ff_fsize = entry->size;
    return 0;
}

}  // namespace

int findfirst(const char* pathname, struct ffblk* ffblk, int attrib) {
    machine::Machine& m = machine::get().enter();
    *ffblk = {};
    const machine::DirSearch s = machine::start_dir_search(pathname, attrib, m.settings().directory);
    // A directory or mask too long for its field ends the search as "no match" instead of
    // searching under a shortened name.
    if (!copy_field(ffblk->ff_reserved_dir, s.dir) || !copy_field(ffblk->ff_reserved_mask, s.mask)) return -1;
    ffblk->ff_reserved_attrib = attrib;
    return search(ffblk);
}

int findnext(struct ffblk* ffblk) {
    machine::get().enter();
    return search(ffblk);
}
