// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/dirsearch.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine/dosname.h"

namespace machine {
namespace {

constexpr std::size_t kMaxListings = 8;
constexpr long kEnded = LONG_MAX;   // a search's position once it has found its last match

// The entry, if it qualifies under the attribute: ordinary files always; hidden
// (dot) names and directories only when asked for; never anything that is
// neither a regular file nor a directory.
std::optional<DirEntry> qualifying(const std::string& dir, const char* name, int attrib) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return std::nullopt;
    const bool hidden = name[0] == '.';
    if (hidden && !(attrib & kAttrHidden)) return std::nullopt;
    struct stat st{};
    if (stat((dir + "/" + name).c_str(), &st) != 0) return std::nullopt;
    const bool directory = S_ISDIR(st.st_mode);
    if (directory && !(attrib & kAttrDirectory)) return std::nullopt;
    if (!directory && !S_ISREG(st.st_mode)) return std::nullopt;
    const int found = (directory ? kAttrDirectory : kAttrArchive) | (hidden ? kAttrHidden : 0) |
                      ((st.st_mode & S_IWUSR) ? 0 : kAttrReadOnly);
    return DirEntry{name, static_cast<std::uint8_t>(found), static_cast<long>(st.st_size)};
}

}  // namespace

DirSearch start_dir_search(const char* pathname, int attrib, const std::string& base) {
    auto [dir, mask] = split_dos_path(pathname);
    return DirSearch{resolve_dos_path(dir, base, DosPathEnd::Directory), mask, attrib, 0};
}

std::optional<DirEntry> next_dir_entry(DirSearch& f, std::size_t max_name) {
    // A host directory has no order a DOS user would know: the matches come in
    // the machine's name order, and the search's place is a count in that order.
    struct Listing {
        unsigned long number;
        std::vector<std::string> names;
    };
    static std::deque<Listing> kept;   // the latest searches'
    static unsigned long numbered = 0;
    if (f.position == kEnded) return std::nullopt;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Listing& l) { return l.number == f.listing; });
    if (it == kept.end()) {
        std::vector<std::string> names;
        if (const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(f.dir.c_str()), closedir); d)
            while (const dirent* e = readdir(d.get()))
                if (std::strlen(e->d_name) <= max_name && dos_wildcard_match(f.mask, e->d_name))
                    names.emplace_back(e->d_name);
        std::sort(names.begin(), names.end(), dos_name_before);
        if (kept.size() == kMaxListings) kept.pop_front();
        f.listing = ++numbered;
        it = kept.insert(kept.end(), Listing{f.listing, std::move(names)});
    }
    while (f.position < static_cast<long>(it->names.size()))
        if (auto entry = qualifying(f.dir, it->names[f.position++].c_str(), f.attrib)) return entry;
    kept.erase(it);   // the search is over
    f.position = kEnded;
    return std::nullopt;
}

}  // namespace machine
