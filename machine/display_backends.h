// SPDX-License-Identifier: GPL-3.0-or-later
// The display back-ends behind make_display(), and the geometry they share
// with their tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/display.h"
#include "machine/display_keys.h"

namespace machine {

// An SDL2 window; null, and the reason in *why, when no window opens.
std::unique_ptr<Display> make_window_display(std::string* why);
// The terminal on standard output, drawn with libchafa; null, and the reason in
// *why, when standard output is not a terminal.
std::unique_ptr<Display> make_terminal_display(std::string* why);

struct PictureRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const PictureRect&) const = default;
};

// The 4:3 picture centred in an area of square pixels, as large as fits.
PictureRect fit_4_3(int width, int height);

// The window's default scale of 320 x 240: the largest whole multiple, 1 ... 4,
// that fits the usable desktop.
int default_window_scale(int usable_width, int usable_height);

// Sharp scaling: the whole multiples of 320 x 200 that nearest-neighbour
// scaling reaches before the last, linear step to the picture's size.
struct Prescale {
    int x = 1, y = 1;
    bool operator==(const Prescale&) const = default;
};
Prescale sharp_prescale(int picture_width, int picture_height, int max_texture_width,
                        int max_texture_height);

// Sharp or nearest scaling of the frame on the CPU, for windows without a
// hardware renderer: the arithmetic of the renderer's two steps (nearest to
// the whole multiple, then linear), done in one pass per axis.
class FrameScaler {
public:
    void resize(int width, int height, bool sharp);
    int width() const { return width_; }
    int height() const { return height_; }
    // Writes height() rows of width() 32-bit pixels, `pitch` pixels apart;
    // table holds the pixel value of each byte value (8 bits per channel).
    void scale(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out, int pitch);

    // One output pixel along an axis: source index a, or a blend of a and b
    // with b weighing w / 256.
    struct Tap {
        std::uint16_t a = 0, b = 0, w = 0;
        bool operator==(const Tap&) const = default;
    };
    static std::vector<Tap> taps(int out_size, int in_size, bool sharp);

private:
    std::vector<Tap> cols_, rows_;
    std::vector<std::uint32_t> lines_;   // each source row scaled across
    int width_ = 0, height_ = 0;
    bool sharp_ = true;
};

// A key pressed in the window (SDL keycode and modifier state) as getch gives it;
// none for a key whose character comes as text input, or that DOS lacks.
std::optional<DosKey> window_key(std::int32_t sdl_keycode, std::uint16_t sdl_mod);
// Text input from the window as DOS characters.
std::vector<DosKey> window_text(const char* utf8);

// The program's exit status when the window is closed: the user ended the show.
inline constexpr int kWindowClosedStatus = 0;

// The 4:3 picture in a terminal of cols x rows cells, a cell twice as tall as wide,
// centred; empty when nothing fits.
PictureRect fit_terminal(int cols, int rows);

enum class TermColours { Truecolor, Indexed256, Indexed16 };

// VGA_TERM_COLORS (16, 256, truecolor) when given, else what COLORTERM and TERM
// promise. An unknown forced value is named in *warning and ignored.
TermColours choose_term_colours(const char* forced, const char* colorterm, const char* term,
                                std::string* warning);

}  // namespace machine
