// SPDX-License-Identifier: GPL-3.0-or-later
// How the displays are chosen and set up: typed settings, read from the
// environment once by the machine, and what they need to know of the host session.
#pragma once

#include <optional>
#include <string>

namespace display {

enum class Choice { Automatic, None, Window, Terminal, Web };   // VGA_DISPLAY (web: in the page only)
enum class Scaling { Sharp, Nearest };                     // VGA_SCALE
enum class Renderer { Automatic, Gpu, Cpu };               // VGA_RENDER
enum class TermColours { Truecolor, Indexed256, Indexed16 };
// VGA_RECORD, by the name's ending: a folder, or a video file.
enum class RecordFormat { Folder, Matroska, Mp4 };

struct WindowOptions {
    Scaling scaling = Scaling::Sharp;
    Renderer renderer = Renderer::Automatic;
    bool vsync = false;        // VGA_VSYNC
    bool fullscreen = false;   // VGA_FULLSCREEN
    // Where Ctrl+F5 writes (display/window/window.h, pictures_folder).
    std::string pictures_dir;   // XDG_PICTURES_DIR
    std::string config_home;    // XDG_CONFIG_HOME, for its user-dirs.dirs
    std::string home;           // HOME
};

struct TerminalOptions {
    std::optional<TermColours> colours;   // VGA_TERM_COLORS; none: from the session
};

// The graphical and terminal session the program runs in.
struct Session {
    bool x11 = false;          // DISPLAY is set
    bool wayland = false;      // WAYLAND_DISPLAY is set
    bool sdl_driver = false;   // SDL_VIDEODRIVER names SDL's video driver
    std::string term;          // TERM
    std::string colorterm;     // COLORTERM
    bool graphical() const { return x11 || wayland; }
};

struct Options {
    Choice choice = Choice::Automatic;
    WindowOptions window;
    TerminalOptions terminal;
    Session session;
};

}  // namespace display
