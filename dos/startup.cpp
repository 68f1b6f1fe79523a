// SPDX-License-Identifier: GPL-3.0-or-later
// The slide show's start-up code. As a DOS C run-time's start-up reads the
// command tail before main, this hands the command line to the machine, which
// reads it at boot. Linked into the slide show only: its main takes no arguments.
#include "machine/command_line.h"

namespace {

constexpr machine::Program kSlideshow{
    "slideshow",
    "usage: slideshow [DIR]\n"
    "       slideshow --help | --version",
    "\n"
    "Plays the slide show of the VGA's 320 x 200, 256-colour mode: five SCR\n"
    "pictures from DIR (default: the current folder; names are found in any case):\n"
    "sorvel1.scr, sorvel2.scr, sorvel3.scr, sorvel.scr (the title card shown between\n"
    "the others) and sorvel4.scr, with horizontal scroll transitions, then waits for\n"
    "a key and fades out. `scrtool set DIR ...` makes a show of your own images,\n"
    "`scrtool demo DIR` the demo pictures.\n"
    "\n"
    "Keys:\n"
    "  any key      after the last picture: fade out and end\n"
    "  Alt+Enter    (window) full screen on and off\n"
    "  Ctrl+F5      (window) save what is shown as vgaNNNN.png in the current folder\n"
    "  Ctrl+C       (terminal) end at once (status 130)\n",
    "the show needs sorvel1.scr, sorvel2.scr, sorvel3.scr, sorvel.scr and sorvel4.scr "
    "there (names in any case); `scrtool demo DIR` writes the demo pictures, "
    "`scrtool set DIR PICTURE1 PICTURE2 PICTURE3 TITLE PICTURE4` makes them from your own images",
    "a picture is 64784 bytes: a 16-byte header, 768 bytes of palette and 64000 of pixels",
};

void take_command_line(int argc, char** argv, char**) { machine::set_command_line(kSlideshow, argc, argv); }

// glibc calls the functions of .init_array with argc, argv and envp.
[[gnu::section(".init_array"), gnu::used]] void (*const command_line_entry)(int, char**, char**) = take_command_line;

}  // namespace
