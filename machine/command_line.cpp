// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "host/warn.h"
#include "version.h"

namespace machine {
namespace {

// Handed over before main; plain values, so they are in place before any constructor runs.
const Program* given_program = nullptr;
int given_argc = 0;
char** given_argv = nullptr;

// Follows the program's own lines in help_text(). The 64 in the text is written out by hand and
// has to stay equal to kUsageStatus.
constexpr const char* kMachineHelp =
    "\n"
    "Settings (environment variables, read once at start; a value not listed\n"
    "stops the program with one line and status 64; unset or empty: the default;\n"
    "words in any case; yes/no settings take 1, 0, yes, no, true, false, on, off):\n"
    "  VGA_CLOCK=real|virtual       real (default): the host's clock; virtual: time\n"
    "                               moves only while the program waits\n"
    "  VGA_DISPLAY=window|terminal|none\n"
    "                               default: a window when DISPLAY or WAYLAND_DISPLAY\n"
    "                               is set, else the terminal when standard output is\n"
    "                               one, else none\n"
    "  VGA_RECORD=FOLDER|FILE.mkv|FILE.mp4\n"
    "                               record every changed frame: as FOLDER/frameNNNNN.png\n"
    "                               listed in FOLDER/frames.tsv, or as a lossless (.mkv)\n"
    "                               or H.264 (.mp4) video; another extension (a dot, a\n"
    "                               letter, 1 to 3 more letters or digits) is refused;\n"
    "                               a name ending in / is a folder (default: none)\n"
    "  DOS_HEAP=BYTES[K]            bytes (K: KiB) of far heap, at most 4294967295\n"
    "                               (default 557056, 544 KiB)\n"
    "  VGA_KEY_AFTER=SECONDS        press a key for the user that long after the\n"
    "                               program starts waiting for one (e.g. 3 or 0.5;\n"
    "                               an earlier key still counts; default: never)\n"
    "  VGA_SCALE=sharp|nearest      the window's scaling (default sharp)\n"
    "  VGA_RENDER=gpu|cpu           the window's renderer (default: the GPU when\n"
    "                               accelerated)\n"
    "  VGA_VSYNC=yes|no             present on the host's vsync (default no)\n"
    "  VGA_FULLSCREEN=yes|no        start full screen (default no)\n"
    "  VGA_TERM_COLORS=16|256|truecolor|24bit\n"
    "                               the terminal's colours (default: from COLORTERM\n"
    "                               and TERM)\n"
    "  XDG_PICTURES_DIR, XDG_CONFIG_HOME, HOME\n"
    "                               the window's Ctrl+F5 pictures go to the first\n"
    "                               folder there of XDG_PICTURES_DIR, the one\n"
    "                               XDG_CONFIG_HOME/user-dirs.dirs (default\n"
    "                               HOME/.config) names, HOME/Pictures and HOME\n"
    "\n"
    "Exit statuses:\n"
    "  0    a normal end, or the window was closed\n"
    "  1    a buffer could not be allocated, a copy had no target, a file could not\n"
    "       be opened or closed (with the program's own message)\n"
    "  2    a picture's pixel block was short or could not be written (no message)\n"
    "  64   a usage error, or a setting has a value it does not take\n"
    "  69   the display VGA_DISPLAY names cannot be had, or the window was lost:\n"
    "       its X server went away or does not answer, or it was destroyed from\n"
    "       outside (one line says which)\n"
    "  73   a recording cannot be made\n"
    "  74   a recording failed midway\n"
    "  129, 130, 131, 143  hung up (SIGHUP), interrupted (SIGINT), quit (SIGQUIT),\n"
    "       terminated (SIGTERM)\n";

// Does not return, so command_line_at_boot() can go on after a call without checking again. The
// hint names the program as set_command_line() gave it to the host.
[[noreturn]] void usage_error(const std::string& why) {
    host::warn("%s (%s --help tells more)", why.c_str(), host::program_name());
    std::exit(kUsageStatus);
}

}  // namespace

// Only the addresses are kept, nothing of the program or the arguments is copied: the Program must
// live as long as program() or the boot code may use it. The name goes to the host at once, so
// that warnings before the command line is parsed already carry it.
void set_command_line(const Program& program, int argc, char** argv) {
    given_program = &program;
    host::set_program_name(program.name);
    given_argc = argc;
    given_argv = argv;
}

const Program* program() { return given_program; }

// Goes through the words once, filling a local CommandLine that is moved to *out only at the end:
// after a refusal *out is as it was. The first word that does not fit decides the message, and
// error may be null.
bool parse_command_line(const std::vector<std::string>& args, CommandLine* out, std::string* error) {
    CommandLine c;
    bool options_done = false, have_directory = false;
    const auto refuse = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    for (const std::string& word : args) {
        // Only the first "--" is swallowed. After it each word is a folder name, even one with a
        // dash: "-- -x" gives the directory "-x".
        if (!options_done && word == "--") {
            // The size test lets a lone "-" through as a folder name.
            options_done = true;
        } else if (!options_done && word.size() > 1 && word[0] == '-') {
            if (word == "--help" || word == "-h") {
                c.action = CommandLine::Action::Help;
            } else if (word == "--version") {
                // Help wins over version in either order: "--help --version" and "--version
                // --help" both end as Help.
                if (c.action != CommandLine::Action::Help) c.action = CommandLine::Action::Version;
            } else {
                // Refused even after --help, since the action is carried out only once all the
                // words have been parsed.
                return refuse("unknown option " + word);
            }
        } else if (have_directory) {
            return refuse("one folder only, not also " + word);
        } else if (word.empty()) {
            // An empty word is an error and does not stand for the default ".", which applies only
            // when no folder is given.
            return refuse("an empty folder name");
        } else {
            c.directory = word;
            have_directory = true;
        }
    }
    *out = std::move(c);
    return true;
}

// The usage line gets its newline here; kMachineHelp opens with one of its own, so none is added
// after the about text.
std::string help_text(const Program& program) {
    return std::string(program.usage) + "\n" + program.about + kMachineHelp;
}

// Returns only for Action::Run; help, version and usage errors end the process here.
CommandLine command_line_at_boot() {
    CommandLine c;
    // Without start-up code the defaults hold: run, in the current directory.
    if (!given_program) return c;
    std::vector<std::string> args;
    // Starts at 1 to skip the program's name, and stops at argc or at a null pointer, whichever
    // comes first.
    for (int i = 1; i < given_argc && given_argv && given_argv[i]; ++i) args.emplace_back(given_argv[i]);
    std::string error;
    if (!parse_command_line(args, &c, &error)) usage_error(error);
    struct stat st{};
    // Only something that exists and is not a folder is refused here; a path that stat() cannot
    // reach passes. Help and version skip the test, so they print whatever folder is named with
    // them.
    if (c.action == CommandLine::Action::Run && stat(c.directory.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        usage_error(c.directory + " is not a folder");
    if (c.action == CommandLine::Action::Help) std::fputs(help_text(*given_program).c_str(), stdout);
    if (c.action == CommandLine::Action::Version) std::printf("%s %s\n", given_program->name, VGA_VERSION);
    // Flushed here because the exit status depends on it: output that cannot be written, to a full
    // disk for example, may show up only at the flush, and then gives 1 instead of 0.
    if (c.action != CommandLine::Action::Run) std::exit(std::fflush(stdout) == 0 ? 0 : 1);
    return c;
}

}  // namespace machine
