// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal display: the picture in the terminal on standard output, drawn
// by libchafa as half-block cells; keys from the terminal on standard input.
//
// present() only hands the newest frame to a worker thread, which draws the
// cells that changed and drops the frames it had no time for, so the show
// keeps its pace on a slow terminal. While the picture is up, standard output
// is a pipe the worker reads: console text is drawn over the picture at the
// console's own cursor, until the picture next changes, as it was on the DOS
// screen.
#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "machine/display_backends.h"
#include "machine/display_keys.h"
#include "machine/keyboard.h"

namespace machine {

// ---------------------------------------------------------------------------
// Keys

namespace {

// The parameter is one more than a bit set, so the 1 comes off first. 6 gives 5, Shift and Ctrl
// together, and the test order makes that Ctrl. 0 and 1 both mean no modifier.
KeyMod xterm_modifier(int param) {
    // xterm: 1 + (Shift 1 | Alt 2 | Ctrl 4)
    const int bits = param > 1 ? param - 1 : 0;
    if (bits & 4) return KeyMod::Ctrl;
    if (bits & 2) return KeyMod::Alt;
    if (bits & 1) return KeyMod::Shift;
    return KeyMod::None;
}

// Plain arithmetic on the enumerators, so F1 to F12 must stay consecutive and in order in NavKey.
// The callers keep the offset in range by the cases they match.
NavKey nav_offset(NavKey first, int offset) {
    return static_cast<NavKey>(static_cast<int>(first) + offset);
}

}  // namespace

// expire() runs first, so a sequence that went stale before this read is settled before the new
// bytes could be taken as its continuation. The state outlives the call, so a sequence may be
// split across reads.
std::vector<DosKey> TerminalKeyDecoder::feed(const unsigned char* data, std::size_t size, TimePoint now) {
    std::vector<DosKey> out = expire(now);
    // ground() stamps started_ from this, so all bytes of one read share one arrival time.
    now_ = now;
    for (std::size_t i = 0; i < size; ++i) byte(data[i], out);
    return out;
}

// Time counts from the first byte of the unfinished sequence. At 49 ms nothing happens yet, at 50
// ms it is decided. A lone ESC and a broken character give a key; the other states hold only part
// of a sequence and give none.
std::vector<DosKey> TerminalKeyDecoder::expire(TimePoint now) {
    std::vector<DosKey> out;
    if (state_ == State::Ground || now - started_ < kEscTimeout) return out;
    if (state_ == State::Escape) out.push_back(DosKey::character(27));
    if (state_ == State::Utf8) out.push_back(DosKey::character('?'));
    state_ = State::Ground;   // an unfinished sequence is dropped
    return out;
}

// wait_events() shortens its wait to this moment, because a lone ESC is followed by no further
// input that would end the wait.
std::optional<TerminalKeyDecoder::TimePoint> TerminalKeyDecoder::deadline() const {
    if (state_ == State::Ground) return std::nullopt;
    return started_ + kEscTimeout;
}

void TerminalKeyDecoder::ground(unsigned char b, std::vector<DosKey>& out) {
    if (b == 0x1B) {
        state_ = State::Escape;
        started_ = now_;
    } else if (b == 0x7F) {
        out.push_back(DosKey::character(8));   // Backspace sends DEL
    } else if (b == 0) {
        // A zero byte must become the two-byte extended form: as a plain character it would read
        // as the prefix of an extended key.
        out.push_back(DosKey::extended(3));    // Ctrl+@
    } else if (b < 0x80) {
        out.push_back(DosKey::character(b));
    } else if ((b & 0xE0) == 0xC0 || (b & 0xF0) == 0xE0 || (b & 0xF8) == 0xF0) {
        // The lead byte tells how many continuation bytes follow, and the mask keeps its payload
        // bits: 0x1F for one, 0x0F for two, 0x07 for three. 0xC3 leaves 3 with one byte to come.
        utf8_left_ = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
        utf8_value_ = b & (0x3F >> utf8_left_);
        state_ = State::Utf8;
        started_ = now_;
    } else {
        // A continuation byte with no lead before it, or a byte from 0xF8 up, gives one '?' and
        // leaves the state at Ground.
        out.push_back(DosKey::character('?'));
    }
}

// One step of the state machine. Where a byte does not fit the sequence under way, the state goes
// back to Ground before the byte is decoded again, so the nested call ends after one level.
void TerminalKeyDecoder::byte(unsigned char b, std::vector<DosKey>& out) {
    switch (state_) {
    case State::Ground:
        ground(b, out);
        return;
    case State::Escape:
        if (b == '[') {
            state_ = State::Csi;
            params_.clear();
        } else if (b == 'O') {
            state_ = State::Ss3;
        } else if (b == 0x1B) {
            out.push_back(DosKey::character(27));   // Esc, and a new sequence begins
            started_ = now_;
        } else {
            // ESC before a key is Alt with it: the key alone, as the window gives it.
            state_ = State::Ground;
            // A control byte after ESC counts as two keys, Esc and then the control key. From 0x20
            // up the ESC is swallowed and the key stands alone.
            if (b < 0x20) out.push_back(DosKey::character(27));
            ground(b, out);
        }
        return;
    case State::Csi:
        // Only a '[' directly after ESC [ selects the Linux console form. After a parameter it is
        // an ordinary final byte.
        if (params_.empty() && b == '[') {
            state_ = State::CsiBracket;
        } else if (b >= 0x20 && b <= 0x3F) {
            // An overlong sequence is no key: it is kept from going on as text, and dropped at its end.
            if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
            else params_[0] = '!';
        } else if (b >= 0x40 && b <= 0x7E) {
            state_ = State::Ground;
            csi_final(b, out);
        } else {
            state_ = State::Ground;   // not a sequence after all: drop it, the byte starts anew
            byte(b, out);
        }
        return;
    case State::CsiBracket:   // Linux console F1 ... F5: ESC [ [ A ... E
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') out.push_back(DosKey::extended(dos_scan_code(nav_offset(NavKey::F1, b - 'A'), KeyMod::None)));
        else if (b < 0x20) byte(b, out);
        return;
    case State::Ss3:
        state_ = State::Ground;
        switch (b) {
        case 'A': out.push_back(DosKey::extended(dos_scan_code(NavKey::Up, KeyMod::None))); return;
        case 'B': out.push_back(DosKey::extended(dos_scan_code(NavKey::Down, KeyMod::None))); return;
        case 'C': out.push_back(DosKey::extended(dos_scan_code(NavKey::Right, KeyMod::None))); return;
        case 'D': out.push_back(DosKey::extended(dos_scan_code(NavKey::Left, KeyMod::None))); return;
        case 'H': out.push_back(DosKey::extended(dos_scan_code(NavKey::Home, KeyMod::None))); return;
        case 'F': out.push_back(DosKey::extended(dos_scan_code(NavKey::End, KeyMod::None))); return;
        case 'P': case 'Q': case 'R': case 'S':
            out.push_back(DosKey::extended(dos_scan_code(nav_offset(NavKey::F1, b - 'P'), KeyMod::None)));
            return;
        case 'M': out.push_back(DosKey::character(13)); return;   // keypad Enter
        default:
            // The keypad in application mode sends 'p' to 'y' for the digits, so 'r' gives '0' +
            // 2, the character '2'.
            if (b >= 'p' && b <= 'y') out.push_back(DosKey::character(static_cast<unsigned char>('0' + b - 'p')));
            else if (b < 0x20) byte(b, out);
            return;
        }
    case State::Utf8:
        if ((b & 0xC0) == 0x80) {
            // Each continuation byte adds six bits. 0xC3 0xA9 goes from 3 to (3 << 6) | 0x29 =
            // 0xE9, which is then looked up in code page 437.
            utf8_value_ = (utf8_value_ << 6) | (b & 0x3F);
            if (--utf8_left_ == 0) {
                state_ = State::Ground;
                out.push_back(DosKey::character(cp437_from_unicode(utf8_value_)));
            }
        } else {
            // The character was cut short: '?' stands for what was lost, and the byte that broke
            // it is decoded from Ground, so a key or ESC following it still counts.
            state_ = State::Ground;
            out.push_back(DosKey::character('?'));
            byte(b, out);
        }
        return;
    }
}

// Reads up to two numbers from params_ and maps them with the final byte to a key. The second
// number is the modifier; in "1;5" before 'A' the 5 makes it Ctrl+Up. Unknown combinations give no
// key.
void TerminalKeyDecoder::csi_final(unsigned char final, std::vector<DosKey>& out) {
    // This also rejects overlong sequences, whose first character byte() replaced with '!', which
    // sorts below '0'.
    if (!params_.empty() && (params_[0] < '0' || params_[0] > ';')) return;   // private: reports, not keys
    // The defaults cover absent parameters: key number 0 matches no '~' case, and modifier 1 means
    // none.
    int p[2] = {0, 1};
    int n = 0;
    for (char c : params_) {
        if (c == ';') {
            // A third parameter and what follows it are ignored; p has room for two.
            if (++n == 2) break;
            p[n] = 0;
        } else if (c >= '0' && c <= '9') {
            // The cap keeps a long run of digits from overflowing. 1000 lies beyond the key
            // numbers matched below.
            p[n] = std::min(p[n] * 10 + (c - '0'), 1000);
        } else {
            return;
        }
    }
    const KeyMod mod = xterm_modifier(p[1]);
    auto nav = [&](NavKey k) { out.push_back(DosKey::extended(dos_scan_code(k, mod))); };
    switch (final) {
    case 'A': nav(NavKey::Up); return;
    case 'B': nav(NavKey::Down); return;
    case 'C': nav(NavKey::Right); return;
    case 'D': nav(NavKey::Left); return;
    case 'H': nav(NavKey::Home); return;
    case 'F': nav(NavKey::End); return;
    case 'P': case 'Q': case 'R': case 'S': nav(nav_offset(NavKey::F1, final - 'P')); return;
    case 'Z': out.push_back(DosKey::extended(kScanShiftTab)); return;
    case '~':
        switch (p[0]) {
        case 1: case 7: nav(NavKey::Home); return;
        case 2: nav(NavKey::Insert); return;
        case 3: nav(NavKey::Delete); return;
        case 4: case 8: nav(NavKey::End); return;
        case 5: nav(NavKey::PageUp); return;
        case 6: nav(NavKey::PageDown); return;
        // The numbering has gaps, at 16 and 22, so the function keys need separate ranges. 15 is
        // F5, 17 is F6, and 20 is F6 + 3 = F9.
        case 11: case 12: case 13: case 14: case 15: nav(nav_offset(NavKey::F1, p[0] - 11)); return;
        case 17: case 18: case 19: case 20: case 21: nav(nav_offset(NavKey::F6, p[0] - 17)); return;
        case 23: nav(NavKey::F11); return;
        case 24: nav(NavKey::F12); return;
        default: return;
        }
    default:
        return;
    }
}

// ---------------------------------------------------------------------------
// Geometry and colours

PictureRect fit_terminal(int cols, int rows) {
    // An empty rectangle tells Painter to do without a canvas, so a size reported as zero is no
    // error.
    if (cols <= 0 || rows <= 0) return {};
    // w cells of 1 by h cells of 2 make 4:3 when w = 8h/3.
    const int h = std::min(rows, cols * 3 / 8);
    // The + 1 rounds 8h/3 to the nearest whole cell. 80 x 24 gives h = min(24, 30) = 24 and w =
    // 193 / 3 = 64, so x is 8 and y is 0. Below 3 columns h comes to 0 and nothing fits.
    const int w = std::min(cols, (8 * h + 1) / 3);
    if (h < 1 || w < 1) return {};
    return {(cols - w) / 2, (rows - h) / 2, w, h};
}

// The first match wins: the forced value, then COLORTERM, then TERM. Null pointers count as empty
// strings. An unknown forced value sets the warning and falls through to the same detection as no
// value.
TermColours choose_term_colours(const char* forced, const char* colorterm, const char* term,
                                std::string* warning) {
    const std::string_view f = forced ? forced : "";
    if (f == "16") return TermColours::Indexed16;
    if (f == "256") return TermColours::Indexed256;
    if (f == "truecolor" || f == "24bit") return TermColours::Truecolor;
    if (!f.empty() && warning) *warning = "VGA_TERM_COLORS=" + std::string(f) + " is not 16, 256 or truecolor; ignored";
    const std::string_view ct = colorterm ? colorterm : "";
    const std::string_view t = term ? term : "";
    if (ct == "truecolor" || ct == "24bit" || t.find("direct") != std::string_view::npos) return TermColours::Truecolor;
    if (t.find("256col") != std::string_view::npos) return TermColours::Indexed256;
    // With no promise of more, sixteen colours is the choice that asks least of the terminal.
    return TermColours::Indexed16;
}

namespace {

// ---------------------------------------------------------------------------
// Host resources

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    // The source is left at -1, so its destructor does not close the descriptor that moved here.
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held before taking the new one. Without an argument it just closes,
    // and a second call then does nothing.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// The flags apply to both ends, so a caller wanting one blocking end must clear O_NONBLOCK there
// afterwards. On failure r and w keep what they held, and errno tells why.
bool make_pipe(UniqueFd& r, UniqueFd& w, int flags) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0) return false;
    r.reset(fds[0]);
    w.reset(fds[1]);
    return true;
}

// The descriptor must be non-blocking: the loop ends when read() finds the pipe empty and returns
// an error, where a blocking one would hang.
void drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The chafa objects are reference counted, so this gives up one reference. One overload per type
// lets ChafaPtr use the same deleter for all three.
struct ChafaUnref {
    void operator()(ChafaCanvas* p) const { chafa_canvas_unref(p); }
    void operator()(ChafaCanvasConfig* p) const { chafa_canvas_config_unref(p); }
    void operator()(ChafaSymbolMap* p) const { chafa_symbol_map_unref(p); }
};
template <class T>
using ChafaPtr = std::unique_ptr<T, ChafaUnref>;

// Takes the alternate screen, so the shell's text survives underneath, hides the cursor, resets
// the colours and clears.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[2J";
// CAN first: it ends any sequence a cut-short write (or a tty flush on Ctrl+C) left open.
constexpr std::string_view kLeaveScreen = "\x18\x1b[?2026l\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";
constexpr std::string_view kBeginUpdate = "\x1b[?2026h";   // synchronised update, where the terminal has it
// Resets the colours before closing the update, so what is written next does not inherit the last
// cell's.
constexpr std::string_view kEndUpdate = "\x1b[0m\x1b[?2026l";

void append_number(std::string& out, long v) {
    char buf[24];
    // A 64-bit long takes at most 20 characters with its sign, so 24 suffice and the error code
    // needs no test.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Standard UTF-8, one to four bytes by range. The upper half block U+2580 becomes 0xE2 0x96 0x80.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Columns and rows count from 0 here and from 1 in the terminal's sequence, which takes the row
// first: column 8, row 0 is sent as 1;9.
void append_cursor_to(std::string& out, int col, int row) {
    out += "\x1b[";
    append_number(out, row + 1);
    out += ';';
    append_number(out, col + 1);
    out += 'H';
}

// ---------------------------------------------------------------------------
// The picture as terminal cells

class Painter {
public:
    explicit Painter(TermColours colours) : colours_(colours), rgba_(kScreenBytes) {}

    // The terminal's size; true when it changed, and then everything is to be drawn anew.
    bool resize(int cols, int rows) {
        if (cols == cols_ && rows == rows_) return false;
        cols_ = cols;
        rows_ = rows;
        rect_ = fit_terminal(cols, rows);
        // Dropped before the size test, so a terminal too small for a picture leaves no canvas and
        // paint() returns at once.
        canvas_.reset();
        if (rect_.w > 0) canvas_.reset(make_canvas(rect_.w, rect_.h));
        cells_.assign(static_cast<std::size_t>(rect_.w * rect_.h), Cell{});
        // Both grids need the same size because paint() swaps them.
        shown_ = cells_;
        invalidate();
        return true;
    }
    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // What the terminal shows of the picture is unknown: the next paint draws
    // every cell, after clearing the screen when asked (text in the bars).
    void invalidate(bool clear_screen = false) {
        shown_valid_ = false;
        // A clear once asked for stays pending until a paint carries it out; a later call without
        // it does not cancel it.
        clear_ = clear_ || clear_screen;
    }

    // Appends what turns the cells shown into this picture's; nothing when no cell changes.
    void paint(const std::uint8_t* pixels, const Dac6& colours, std::string& out) {
        if (!canvas_) return;
        // The colours are converted once per byte value, not per pixel. Red sits in the low byte
        // and alpha in the high one, which on a little-endian host is the R, G, B, A order chafa
        // is told to expect.
        std::uint32_t table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<std::uint32_t>(dac_to_8bit(colours[i][0])) |
                       static_cast<std::uint32_t>(dac_to_8bit(colours[i][1])) << 8 |
                       static_cast<std::uint32_t>(dac_to_8bit(colours[i][2])) << 16 | 0xFF000000u;
        for (int i = 0; i < kScreenBytes; ++i) rgba_[i] = table[pixels[i]];
        chafa_canvas_draw_all_pixels(canvas_.get(), CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                     reinterpret_cast<const guint8*>(rgba_.data()), kScreenWidth, kScreenHeight,
                                     kScreenWidth * 4);
        for (int y = 0; y < rect_.h; ++y)
            for (int x = 0; x < rect_.w; ++x) cells_[index(x, y)] = read_cell(x, y);

        // start and empty mark the output before and after the opening sequence. If no row added
        // anything, the output is cut back to start, and an unchanged picture costs the terminal
        // no bytes.
        const std::size_t start = out.size();
        out += kBeginUpdate;
        const std::size_t empty = out.size();
        if (clear_) out += "\x1b[0m\x1b[2J";
        clear_ = false;
        // The colours in force are unknown at this point, since the last update or console text
        // reset them. Forgetting the pen makes the first cell drawn set its own.
        pen_fg_ = pen_bg_ = kUnknown;
        for (int y = 0; y < rect_.h; ++y) paint_row(y, out);
        if (out.size() == empty) out.resize(start);
        else out += kEndUpdate;
        // What was just drawn becomes the reference for the next paint. The old grid goes to
        // cells_, where the next paint overwrites every cell before comparing.
        std::swap(cells_, shown_);
        shown_valid_ = true;
    }

private:
    // A cell as drawn: a space in bg, or an upper half block in fg over bg.
    struct Cell {
        char32_t ch = ' ';
        std::int32_t fg = 0, bg = 0;
        bool operator==(const Cell&) const = default;
    };
    // read_cell() stores no negative colour, so this differs from every real one and forces the
    // first colour to be sent.
    static constexpr std::int32_t kUnknown = -2;
    static constexpr char32_t kUpperHalf = 0x2580, kLowerHalf = 0x2584, kFullBlock = 0x2588;
    static constexpr int kBridge = 6;   // unchanged cells cheaper to redraw than to move past

    // Returns a new canvas that the caller owns. The symbol map and the configuration are released
    // on return. Limiting the symbols to halves, space and solid gives two stacked pixels per
    // cell.
    ChafaCanvas* make_canvas(int w, int h) const {
        ChafaPtr<ChafaSymbolMap> symbols(chafa_symbol_map_new());
        chafa_symbol_map_add_by_tags(symbols.get(), static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_VHALF |
                                                                                 CHAFA_SYMBOL_TAG_SPACE |
                                                                                 CHAFA_SYMBOL_TAG_SOLID));
        ChafaPtr<ChafaCanvasConfig> config(chafa_canvas_config_new());
        chafa_canvas_config_set_geometry(config.get(), w, h);
        chafa_canvas_config_set_symbol_map(config.get(), symbols.get());
        chafa_canvas_config_set_preprocessing_enabled(config.get(), FALSE);
        // Chafa trades quality for speed here; a low value suits pictures that follow each other
        // quickly.
        chafa_canvas_config_set_work_factor(config.get(), 0.2f);
        switch (colours_) {
        case TermColours::Truecolor:
            chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_TRUECOLOR);
            break;
        case TermColours::Indexed256:
            // 240: the 16 colours a user may have redefined are left alone. Ordered
            // dithering keeps gradients smooth and still pictures still.
            chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_INDEXED_240);
            chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_ORDERED);
            chafa_canvas_config_set_dither_grain_size(config.get(), 4, 4);
            break;
        case TermColours::Indexed16:
            // Sixteen colours need chafa's contrast and saturation boost to keep a
            // picture recognisable. (Its perceptual colour space would match hues
            // better, at three times the cost: too slow to keep up.)
            chafa_canvas_config_set_canvas_mode(config.get(), CHAFA_CANVAS_MODE_INDEXED_16);
            chafa_canvas_config_set_preprocessing_enabled(config.get(), TRUE);
            chafa_canvas_config_set_dither_mode(config.get(), CHAFA_DITHER_MODE_ORDERED);
            chafa_canvas_config_set_dither_grain_size(config.get(), 4, 4);
            break;
        }
        return chafa_canvas_new(config.get());
    }

    std::size_t index(int x, int y) const { return static_cast<std::size_t>(y * rect_.w + x); }

    // Black in the numbering of the canvas mode: index 16 where the first sixteen colours are
    // avoided, otherwise 0.
    std::int32_t black() const { return colours_ == TermColours::Indexed256 ? 16 : 0; }

    // Brings each cell to one form, since cells that look alike could come as different symbols
    // and colours and would then be redrawn for nothing. Chafa's negative value for a transparent
    // colour becomes black.
    Cell read_cell(int x, int y) const {
        Cell c;
        c.ch = chafa_canvas_get_char_at(canvas_.get(), x, y);
        gint fg = 0, bg = 0;
        chafa_canvas_get_raw_colors_at(canvas_.get(), x, y, &fg, &bg);
        if (fg < 0) fg = black();
        if (bg < 0) bg = black();
        c.fg = fg;
        c.bg = bg;
        switch (c.ch) {
        case ' ':
            // The foreground of a space is invisible, so it is fixed at 0 and cannot make two
            // cells differ.
            c.fg = 0;
            break;
        case kFullBlock:
            c = {' ', 0, fg};
            break;
        case kLowerHalf:
            // A lower half in fg over bg looks the same as an upper half in bg over fg, so the two
            // colours change places.
            c = {kUpperHalf, bg, fg};
            [[fallthrough]];
        case kUpperHalf:
            if (c.fg == c.bg) c = {' ', 0, c.bg};
            break;
        default:
            break;
        }
        return c;
    }

    // With shown_valid_ false every cell counts as changed, which is how invalidate() brings about
    // a full redraw.
    bool changed(std::size_t i) const { return !shown_valid_ || !(cells_[i] == shown_[i]); }

    // Draws runs of changed cells, with one cursor move for each run.
    void paint_row(int y, std::string& out) {
        int x = 0;
        while (x < rect_.w) {
            if (!changed(index(x, y))) {
                ++x;
                continue;
            }
            int last = x;
            // A short gap is drawn over, as a cursor move would cost more bytes. With kBridge at
            // 6, changes at columns 3 and 9 make one run; at 3 and 10 they make two.
            for (int e = x + 1; e < rect_.w && e - last <= kBridge; ++e)
                if (changed(index(e, y))) last = e;
            append_cursor_to(out, rect_.x + x, rect_.y + y);
            for (int i = x; i <= last; ++i) paint_cell(cells_[index(i, y)], out);
            x = last + 1;
        }
    }

    // Sends a colour only when it differs from the one in force. A space shows no foreground, so
    // its fg is not sent and pen_fg_ keeps its value for a later half block.
    void paint_cell(const Cell& c, std::string& out) {
        const bool need_fg = c.ch != ' ' && c.fg != pen_fg_;
        const bool need_bg = c.bg != pen_bg_;
        if (need_fg || need_bg) {
            out += "\x1b[";
            if (need_fg) append_colour(out, true, c.fg);
            if (need_fg && need_bg) out += ';';
            if (need_bg) append_colour(out, false, c.bg);
            out += 'm';
            if (need_fg) pen_fg_ = c.fg;
            pen_bg_ = c.bg;
        }
        append_utf8(out, c.ch);
    }

    void append_colour(std::string& out, bool fg, std::int32_t c) const {
        switch (colours_) {
        case TermColours::Truecolor:
            out += fg ? "38;2;" : "48;2;";
            append_number(out, (c >> 16) & 0xFF);
            out += ';';
            append_number(out, (c >> 8) & 0xFF);
            out += ';';
            append_number(out, c & 0xFF);
            return;
        case TermColours::Indexed256:
            out += fg ? "38;5;" : "48;5;";
            append_number(out, c & 0xFF);
            return;
        case TermColours::Indexed16:
            // The codes run 30 to 37 and 40 to 47 for the dark colours, 90 to 97 and 100 to 107
            // for the bright ones. Foreground 9 gives 90 + 1 = 91, background 3 gives 43.
            append_number(out, (c & 15) < 8 ? (fg ? 30 : 40) + (c & 7) : (fg ? 90 : 100) + (c & 7));
            return;
        }
    }

    TermColours colours_;
    int cols_ = -1, rows_ = -1;
    PictureRect rect_;
    ChafaPtr<ChafaCanvas> canvas_;
    std::vector<std::uint32_t> rgba_;
    std::vector<Cell> cells_, shown_;
    bool shown_valid_ = false;
    bool clear_ = false;
    std::int32_t pen_fg_ = kUnknown, pen_bg_ = kUnknown;
};

// Console text over the picture, from the console's cursor on, as the BIOS
// wrote it into the frame buffer.
class ConsoleText {
public:
    void reset() { col_ = row_ = 0; }

    void draw(std::string_view text, int cols, int rows, std::string& out) {
        if (cols <= 0 || rows <= 0) return;
        // The terminal may have shrunk since the last text, so the kept position is brought back
        // inside. col_ may equal cols, which means the row is full and the wrap is still to come.
        row_ = std::min(row_, rows - 1);
        col_ = std::min(col_, cols);
        out += "\x1b[0m";
        append_cursor_to(out, std::min(col_, cols - 1), row_);
        if (col_ == cols) out += "\x1b[C";   // the wrap still pending at the right edge
        for (char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            switch (b) {
            case '\n':
                out += "\r\n";
                col_ = 0;
                // On the last row the terminal scrolls and the cursor stays there, so row_ stays
                // too.
                row_ = std::min(row_ + 1, rows - 1);
                break;
            case '\r':
                out += '\r';
                col_ = 0;
                break;
            case '\t':
                // The next multiple of 8, held within the row: column 3 goes to 8, column 8 to 16.
                // In 80 columns, 75 would give 80 and stops at 79.
                col_ = std::min((col_ / 8 + 1) * 8, cols - 1);
                append_cursor_to(out, col_, row_);
                break;
            case '\b':
                if (col_ > 0) {
                    --col_;
                    out += '\b';
                }
                break;
            default:
                if (b < 0x20 || b == 0x7F) break;   // other controls would take the terminal's state from us
                // UTF-8 continuation bytes are passed on without moving the column, so a character
                // of several bytes counts as one cell.
                if ((b & 0xC0) != 0x80) {
                    // The row changes when the next character comes, not when the last column is
                    // filled, as the terminal itself does it. A newline after a full row therefore
                    // leaves no blank line.
                    if (col_ >= cols) {
                        col_ = 0;
                        row_ = std::min(row_ + 1, rows - 1);
                    }
                    ++col_;
                }
                out += ch;
                break;
            }
        }
    }

private:
    int col_ = 0, row_ = 0;
};

// ---------------------------------------------------------------------------

class TerminalDisplay final : public Display {
public:
    explicit TerminalDisplay(TermColours colours)
        : colours_(colours), pending_pixels_(kScreenBytes), submitted_pixels_(kScreenBytes) {}
    ~TerminalDisplay() override { close(); }
    TerminalDisplay(const TerminalDisplay&) = delete;
    TerminalDisplay& operator=(const TerminalDisplay&) = delete;

    const char* name() const override { return "terminal"; }

    void open() override {
        if (open_) return;
        // Text still buffered belongs on the normal screen, so it goes out before descriptor 1 is
        // redirected.
        std::fflush(stdout);
        if (!line_buffered_) {
            // Decided now, while standard output is still the terminal: the pipe
            // would make it fully buffered, and the text would come late.
            std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
            line_buffered_ = true;
        }
        UniqueFd console_w;
        // A duplicate of the terminal, numbered 3 or higher, stays usable when descriptor 1
        // becomes the pipe.
        term_.reset(fcntl(1, F_DUPFD_CLOEXEC, 3));
        if (!term_ || !make_pipe(console_r_, console_w, O_NONBLOCK) || !make_pipe(wake_r_, wake_w_, O_NONBLOCK)) {
            std::fprintf(stderr, "machine: terminal display: %s\n", std::strerror(errno));
            // open_ stays false here, so present(), pump() and close() do nothing and the program
            // carries on without a picture.
            term_.reset();
            return;
        }
        // Only the read end is non-blocking: the program's writes wait when the pipe is full.
        fcntl(console_w.get(), F_SETFL, fcntl(console_w.get(), F_GETFL) & ~O_NONBLOCK);

        input_ = false;
        if (isatty(0) == 1 && tcgetattr(0, &saved_input_) == 0) {
            termios raw = saved_input_;
            raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
            raw.c_lflag |= ISIG;                    // Ctrl+C stays SIGINT
            raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR));   // Ctrl+S, Enter as 13
            // With both at 0 a read returns at once even when no key waits, which pump() relies on
            // to stay non-blocking.
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            raw.c_cc[VSUSP] = _POSIX_VDISABLE;     // Ctrl+Z is a key: no stopping with the screen taken
            input_ = tcsetattr(0, TCSANOW, &raw) == 0;
        }
        decoder_ = TerminalKeyDecoder{};

        write_plain(kEnterScreen);
        // From here printf writes into the pipe. console_w closes at the end of this function,
        // leaving descriptor 1 as this process's write end.
        dup2(console_w.get(), 1);
        // Makes the first present() go through even when its picture equals the last one shown
        // before close().
        submitted_ = false;
        stop_ = false;
        open_ = true;
        start_worker();
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        // Done while the worker still reads the pipe, since a flush into a full pipe nobody
        // empties would block.
        std::fflush(stdout);
        // The flag is set before the wake, so the worker finds it set when its poll returns.
        stop_ = true;
        wake();
        if (worker_.joinable()) worker_.join();
        dup2(term_.get(), 1);   // the console pipe's last writer is gone with this

        std::string rest;
        char buf[4096];
        // Text the worker did not get to is collected here and printed after the normal screen is
        // back, so it stays visible.
        for (ssize_t n; (n = read(console_r_.get(), buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
        write_plain(kLeaveScreen);
        write_plain(rest);
        // Done last, so the terminal keeps its raw settings until the screen has been handed back.
        if (input_) tcsetattr(0, TCSANOW, &saved_input_);
        input_ = false;
        console_r_.reset();
        wake_r_.reset();
        wake_w_.reset();
        term_.reset();
    }

    void present(const Frame& frame) override {
        if (!open_) return;
        // A repeated picture stops here, without the lock or a wake. submitted_ belongs to the
        // main thread, so the comparison cannot race with the worker.
        if (submitted_ && frame.colours == submitted_colours_ &&
            std::memcmp(frame.pixels, submitted_pixels_.data(), kScreenBytes) == 0)
            return;
        std::memcpy(submitted_pixels_.data(), frame.pixels, kScreenBytes);
        submitted_colours_ = frame.colours;
        submitted_ = true;
        {
            std::lock_guard lock(mutex_);
            std::memcpy(pending_pixels_.data(), frame.pixels, kScreenBytes);
            pending_colours_ = frame.colours;
            // The worker compares this count with the last it took. Two frames before it looks
            // raise the count by 2, but it finds one picture, the newest.
            ++pending_generation_;
        }
        wake();
    }

    bool has_keyboard() const override { return open_ && input_; }
    bool owns_stdin() const override { return open_ && input_; }

    // POSIX lets a signal handler call write and tcsetattr. The worker is not joined and
    // descriptor 1 is not put back, since the program is about to end.
    void emergency_restore() noexcept override {
        if (!open_) return;
        if (term_) [[maybe_unused]] const ssize_t n = write(term_.get(), kLeaveScreen.data(), kLeaveScreen.size());
        if (input_) tcsetattr(0, TCSANOW, &saved_input_);
    }

    void pump(Keyboard& keyboard) override {
        if (!open_ || !input_) return;
        const auto now = std::chrono::steady_clock::now();
        // A lone ESC becomes a key here even when no further byte arrives.
        for (const DosKey& k : decoder_.expire(now)) push_key(keyboard, k);
        // Only while there is room: the rest waits in the terminal, as the keyboard leaves it in stdin.
        while (keyboard.pending() < Keyboard::kTypeAhead) {
            unsigned char buf[64];
            const ssize_t n = read(0, buf, sizeof buf);
            if (n <= 0) break;
            for (const DosKey& k : decoder_.feed(buf, static_cast<std::size_t>(n), now)) push_key(keyboard, k);
            // A read that did not fill the buffer took what was there, so another call is spared.
            if (n < static_cast<ssize_t>(sizeof buf)) break;
        }
    }

    // Returns early when a key arrives, so the wait does not delay it. Without terminal input it
    // falls back to plain sleeping.
    void wait_events(std::chrono::microseconds timeout) override {
        if (!open_ || !input_) return Display::wait_events(timeout);
        // Rounded up, as poll() counts whole milliseconds: 300 microseconds would otherwise become
        // 0 and the caller would spin.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout);
        if (auto d = decoder_.deadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - std::chrono::steady_clock::now());
            // A deadline already past gives 0, and one further off than the timeout does not
            // lengthen the wait.
            ms = std::clamp(left, std::chrono::milliseconds(0), ms);
        }
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(ms.count())) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            Display::wait_events(timeout);   // a terminal gone: no busy loop
    }

private:
    // One byte in the wake pipe ends the worker's poll, both in run() and in the middle of
    // write_frame().
    void wake() {
        if (wake_w_) {
            const char b = 1;
            [[maybe_unused]] const ssize_t n = write(wake_w_.get(), &b, 1);   // full: a wake is pending anyway
        }
    }

    // Blocking, from the main thread while the worker is not running; gives up
    // on a terminal that takes nothing for a second.
    void write_plain(std::string_view s) {
        while (!s.empty()) {
            pollfd p{term_.get(), POLLOUT, 0};
            const int r = poll(&p, 1, 1000);
            if (r == 0 || (r < 0 && errno != EINTR)) return;
            if (r < 0) continue;
            // Written in pieces of at most 4096 bytes, with a poll before each, so the one-second
            // limit applies to each piece and not to the whole text.
            const ssize_t n = write(term_.get(), s.data(), std::min<std::size_t>(s.size(), 4096));
            if (n < 0 && errno != EINTR && errno != EAGAIN) return;
            if (n > 0) s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // From the worker; false when stopped before all was written.
    bool write_frame(std::string_view s) {
        while (!s.empty()) {
            pollfd p[2] = {{term_.get(), POLLOUT, 0}, {wake_r_.get(), POLLIN, 0}};
            if (poll(p, 2, -1) < 0 && errno != EINTR) return false;
            if (stop_) return false;
            // The byte has to be removed or the next poll would return at once, over and over. A
            // frame announced by it is not lost, as run() finds it by its count.
            if (p[1].revents & POLLIN) drain(wake_r_.get());
            if (!(p[0].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
            const ssize_t n = write(term_.get(), s.data(), std::min<std::size_t>(s.size(), 4096));
            if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (n > 0) s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    void start_worker() {
        // The machine's signal handlers are for the main thread.
        sigset_t all, old;
        sigfillset(&all);
        // A new thread inherits the signal mask of its creator, so the signals are blocked before
        // the thread exists and the old mask comes back right after.
        pthread_sigmask(SIG_SETMASK, &all, &old);
        worker_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    // Each round takes up a new size, then the newest frame, then console text, and sends it all
    // in one write_frame(). Text comes after the picture so that it lies on top.
    void run() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kHealEvery = std::chrono::seconds(2);
        Painter painter(colours_);
        ConsoleText text;
        std::vector<std::uint8_t> pixels(kScreenBytes);
        Dac6 colours{};
        bool have_frame = false;
        std::uint64_t taken = 0;
        auto last_full = Clock::now();
        std::string out;
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            pollfd p[2] = {{wake_r_.get(), POLLIN, 0}, {console_r_.get(), POLLIN, 0}};
            // The 100 ms limit matters when nothing wakes the worker: it is how a changed terminal
            // size gets noticed.
            poll(p, 2, 100);
            if (stop_) break;
            // Emptied before the frame is looked at, so a wake that comes later stays in the pipe
            // and starts another round.
            drain(wake_r_.get());
            out.clear();
            bool repaint = false;
            winsize ws{};
            if (ioctl(term_.get(), TIOCGWINSZ, &ws) == 0 && painter.resize(ws.ws_col, ws.ws_row)) {
                out += "\x1b[0m\x1b[2J";
                repaint = true;
                last_full = Clock::now();
            }
            {
                std::lock_guard lock(mutex_);
                if (pending_generation_ != taken) {
                    // The lock covers just the copy. Drawing and the slow write happen outside it,
                    // so present() does not wait for the terminal.
                    taken = pending_generation_;
                    std::memcpy(pixels.data(), pending_pixels_.data(), kScreenBytes);
                    colours = pending_colours_;
                    have_frame = repaint = true;
                }
            }
            if (have_frame && repaint) {
                // Now and then every cell, for whatever reached the terminal behind our back (stderr).
                if (Clock::now() - last_full > kHealEvery) {
                    painter.invalidate();
                    last_full = Clock::now();
                }
                painter.paint(pixels.data(), colours, out);
            }
            for (ssize_t n; (n = read(console_r_.get(), buf.data(), buf.size())) > 0;) {
                text.draw(std::string_view(buf.data(), static_cast<std::size_t>(n)), painter.cols(), painter.rows(),
                          out);
                // This takes effect at the next paint, which clears and redraws everything.
                // repaint is left alone, so the text stays until a new frame or size comes.
                painter.invalidate(true);   // the text covers cells, and may have scrolled the screen
                last_full = Clock::now();
                if (n < static_cast<ssize_t>(buf.size())) break;
            }
            // False means stopped or a failed terminal; either way the worker ends and close()
            // joins it.
            if (!out.empty() && !write_frame(out)) break;
        }
    }

    TermColours colours_;
    bool open_ = false;
    bool line_buffered_ = false;
    UniqueFd term_;        // the terminal: standard output as it was
    UniqueFd console_r_;   // standard output while the picture is up
    UniqueFd wake_r_, wake_w_;
    bool input_ = false;   // standard input is a terminal this display reads
    // Holds meaningful settings while input_ is true, which is the test before each restore.
    termios saved_input_{};
    TerminalKeyDecoder decoder_;

    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // These three are shared with the worker and are touched under mutex_ alone.
    std::vector<std::uint8_t> pending_pixels_;
    Dac6 pending_colours_{};
    std::uint64_t pending_generation_ = 0;

    // The main thread's own copy of the last frame handed over, kept apart so that present() can
    // compare without the lock.
    std::vector<std::uint8_t> submitted_pixels_;
    Dac6 submitted_colours_{};
    bool submitted_ = false;
};

}  // namespace

// Checks and chooses colours without touching the screen, which waits for open(). A null why is
// allowed, and a missing TERM is not refused: it just promises no colours.
std::unique_ptr<Display> make_terminal_display(std::string* why) {
    if (isatty(1) != 1) {
        if (why) *why = "standard output is not a terminal";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb") {
        if (why) *why = "the terminal (TERM=dumb) cannot draw";
        return nullptr;
    }
    std::string warning;
    const TermColours colours =
        choose_term_colours(std::getenv("VGA_TERM_COLORS"), std::getenv("COLORTERM"), term, &warning);
    if (!warning.empty()) std::fprintf(stderr, "machine: %s\n", warning.c_str());
    return std::make_unique<TerminalDisplay>(colours);
}

}  // namespace machine
