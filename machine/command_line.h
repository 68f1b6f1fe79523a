// SPDX-License-Identifier: GPL-3.0-or-later
// The command line, as a DOS program's start-up code hands it over: the
// machine reads it once, at boot, with the settings.
#pragma once

#include <string>
#include <vector>

namespace machine {

// What a program's start-up code says about the program.
struct Program {
    const char* name;    // "slideshow": in --version and in the lines on standard error
    const char* usage;   // the first line of --help, e.g. "usage: slideshow [DIR]"
    const char* about;   // what the program is and its keys, for --help
    // What it needs, said on standard error when it ends with status 1 after a
    // file it wanted to read could not be opened; null: nothing is said.
    const char* needs;
    // What a file it reads holds, said when it ends with status 2 (a file read
    // short); null: nothing is said.
    const char* file_holds;
};

// Called by the start-up code before main; argv lives as long as the process.
void set_command_line(const Program& program, int argc, char** argv);

// The program the start-up code named, or null (no start-up code: no command line).
const Program* program();

struct CommandLine {
    enum class Action { Run, Help, Version } action = Action::Run;
    std::string directory = ".";   // DIR: the DOS current directory
};

// The words after the program name: "[DIR]", "--help", "--version"; "--" ends
// the options. False and one line in *error for a usage error.
bool parse_command_line(const std::vector<std::string>& args, CommandLine* out, std::string* error);

// The whole --help text: the program's lines, then the settings and the exit statuses.
std::string help_text(const Program& program);

// At boot: the command line handed over, parsed. --help and --version print
// and end the program with 0; a usage error ends it with one line on standard
// error and kUsageStatus.
CommandLine command_line_at_boot();
inline constexpr int kUsageStatus = 64;

}  // namespace machine
