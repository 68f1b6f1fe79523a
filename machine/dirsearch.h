// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS directory search. Like DOS, a search keeps its place with the
// caller (in the DTA: DirSearch). The folder is read and sorted once, at the
// search's first call; the machine keeps the listings of the latest few
// searches, and one whose listing was dropped reads its folder again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace machine {

// DOS file attributes, as the search reports and selects them.
inline constexpr int kAttrReadOnly = 0x01;
inline constexpr int kAttrHidden = 0x02;   // names starting with a dot
inline constexpr int kAttrDirectory = 0x10;
inline constexpr int kAttrArchive = 0x20;

struct DirSearch {
    std::string dir;    // host directory searched
    std::string mask;   // DOS wildcards
    int attrib = 0;     // hidden files and directories only when asked for
    long position = 0;  // names passed so far in the listing
    unsigned long listing = 0;   // the listing's number; 0 before the first call
};

struct DirEntry {
    std::string name;   // as the directory has it
    std::uint8_t attrib = 0;
    long size = 0;
};

// A search of the directory a DOS path names, for the mask it ends with; a
// relative path starts from the host directory `base` (the DOS current directory).
DirSearch start_dir_search(const char* pathname, int attrib, const std::string& base);

// The next matching entry in dos_name_before order, and the search moved past
// it; none when there is no more. Names longer than `max_name` bytes are passed over.
std::optional<DirEntry> next_dir_entry(DirSearch& search, std::size_t max_name);

}  // namespace machine
