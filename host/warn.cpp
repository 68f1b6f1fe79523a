// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/warn.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace host {
namespace {

// A function's static: set_program_name runs from .init_array, before the globals of this file may be made.
std::string& name() {
#if defined(__EMSCRIPTEN__)
    static std::string n = "slideshow";
#else
    static std::string n = program_invocation_short_name;
#endif
    return n;
}

}  // namespace

void set_program_name(const char* n) { name() = n; }
const char* program_name() { return name().c_str(); }

void warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::fprintf(stderr, "%s: %s\n", name().c_str(), buf);   // one write: glibc buffers an unbuffered stream's line
}

}  // namespace host
