// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/dosname.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "host/ascii.h"

namespace machine {
namespace {

// Runs without recursion. Case folding goes through host::ascii_lower, and a dot is an ordinary
// character here: the special reading of a trailing ".*" is left to dos_wildcard_match.
bool glob(std::string_view m, std::string_view n) {
    // Iterative match with one back-track point for the last '*'.
    std::size_t mi = 0, ni = 0, star = std::string_view::npos, resume = 0;
    while (ni < n.size()) {
        if (mi < m.size() && (m[mi] == '?' || host::ascii_lower(m[mi]) == host::ascii_lower(n[ni]))) {
            ++mi;
            ++ni;
        } else if (mi < m.size() && m[mi] == '*') {
            star = mi++;
            resume = ni;
        } else if (star != std::string_view::npos) {
            // Lets the last '*' swallow one more character and tries again. "a*c" on "abcbc" first
            // takes the 'c' at index 2, finds name left over, and returns here until the 'c' at
            // index 4 ends both.
            mi = star + 1;
            ni = ++resume;
        } else {
            return false;
        }
    }
    while (mi < m.size() && m[mi] == '*') ++mi;
    // The name is used up, so the mask must be too: "ab*" matches "ab", "ab?" does not.
    return mi == m.size();
}

// lstat, so a dangling link counts as present and its name is kept as written.
bool exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// stat follows links: a link to a directory is a Directory, a dangling one is neither kind.
bool is_kind(const std::string& path, DosPathEnd kind) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return false;
    return kind == DosPathEnd::Directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// "\" and "/" both separate directories; the result uses "/".
std::string dos_separators(std::string_view path) {
    std::string s(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

bool dos_wildcard_match(std::string_view mask, std::string_view name) {
    if (glob(mask, name)) return true;
    // "*.*" on "README" fails in glob for want of a dot, then matches as "*".
    if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" && name.find('.') == std::string_view::npos)
        return glob(mask.substr(0, mask.size() - 2), name);
    return false;
}

bool dos_name_before(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Compared as DOS keeps names, in upper case: "_" comes after the letters.
    const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    for (std::size_t i = 0; i < n; ++i) {
        const char x = upper(a[i]), y = upper(b[i]);
        // Unsigned, so that bytes from 0x80 up sort after ASCII whether or not char is signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    if (a.size() != b.size()) return a.size() < b.size();
    // Equal but for case: "README" comes before "ReadMe". Distinct names never tie, so the choice
    // in resolve_dos_path does not depend on readdir's order.
    return a < b;
}

std::string resolve_dos_path(std::string_view path_in, const std::string& base, DosPathEnd end_kind) {
    const std::string path = dos_separators(path_in);
    auto join = [](const std::string& dir, const std::string& name) {
        if (dir.empty()) return name;
        return dir.back() == '/' ? dir + name : dir + "/" + name;
    };
    // An absolute path ignores `base`. "." becomes empty so that join() adds no "./" prefix.
    std::string out = path.starts_with('/') ? "/" : (base == "." ? "" : base);
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t end = std::min(path.find('/', pos), path.size());
        const std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        // Trailing separators do not count: in "a/b/" the last component is "b", and end_kind
        // applies to it.
        const bool last = path.find_first_not_of('/', pos) == std::string::npos || pos > path.size();
        const DosPathEnd want = last ? end_kind : DosPathEnd::Directory;
        std::string next = join(out, part);
        if (part != "." && part != ".." && !exists(next)) {
            // Every case variant: one of the kind wanted first, then the name order.
            std::string best;
            bool best_fits = false;
            // If the directory cannot be opened, the loop finds nothing and the component stays as
            // written.
            const std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(out.empty() ? "." : out.c_str()), closedir);
            while (const dirent* e = d ? readdir(d.get()) : nullptr) {
                if (!host::equal_ignoring_case(e->d_name, part)) continue;
                const bool fits = is_kind(join(out, e->d_name), want);
                if (best.empty() || (fits && !best_fits) || (fits == best_fits && dos_name_before(e->d_name, best))) {
                    best = e->d_name;
                    best_fits = fits;
                }
            }
            if (!best.empty()) next = join(out, best);
        }
        out = std::move(next);
    }
    // Empty when `base` is "." and the path has no components.
    return out.empty() ? std::string(".") : out;
}

std::pair<std::string, std::string> split_dos_path(std::string_view path_in) {
    const std::string path = dos_separators(path_in);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    // "\FILE" gives "/" and "FILE"; "A\B\" gives "A/B" and an empty name.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace machine
