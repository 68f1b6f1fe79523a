// SPDX-License-Identifier: GPL-3.0-or-later
// Directory search with DOS wildcards (* and ?), case-insensitive.
#pragma once

enum {
    FA_RDONLY = 0x01,
    FA_HIDDEN = 0x02,   // names starting with a dot
    FA_SYSTEM = 0x04,
    FA_LABEL = 0x08,
    FA_DIREC = 0x10,
    FA_ARCH = 0x20,
};

// The search record. ff_name holds the match's name as the directory has it;
// the reserved part keeps the search's place, as DOS keeps it in the DTA.
struct ffblk {
    char ff_reserved_dir[4096];
    char ff_reserved_mask[256];
    long ff_reserved_pos;
    unsigned long ff_reserved_listing;
    int ff_reserved_attrib;
    char ff_attrib;
    long ff_fsize;
    char ff_name[256];
};

// 0 when a match was found, -1 when there is none (more).
int findfirst(const char* pathname, struct ffblk* ffblk, int attrib);
int findnext(struct ffblk* ffblk);
