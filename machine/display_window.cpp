// SPDX-License-Identifier: GPL-3.0-or-later
// The window display: the picture in an SDL2 window at 4:3 (320 x 200 shown
// as 320 x 240, the VGA's tall pixels), letterboxed, sharply scaled.
//
// Sharp scaling: the frame goes nearest-neighbour to the smallest whole
// multiple of 320 x 200 that covers the picture's size, and from there
// linearly to the picture's size. Pixels stay crisp and all rows are equally
// tall; only the edges between them are blended.
//
// Two ways to the screen: with a hardware renderer, a streaming texture, a
// render target for the multiple and the renderer's linear filter; with a
// software one (llvmpipe under Xvfb, say), where every pass costs a full-window
// fill, the same arithmetic on the CPU straight into the window's own
// framebuffer (shared memory on X11).
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "machine/display_backends.h"
#include "machine/display_keys.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/png.h"

namespace machine {

// Gives the largest centred 4:3 rectangle inside width x height. 1920 x 1080 is wider than 4:3, so
// the height stays and w = 4321 / 3 = 1440, with x = 240 and y = 0. 600 x 800 is narrower, so h =
// 1802 / 4 = 450 and y = 175. A side of zero or less gives the empty rectangle, which the render
// functions have to cope with.
PictureRect fit_4_3(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    int w = width, h = height;
    // The added 1 here and 2 below round to the nearest pixel instead of down: a height of 200
    // gives 801 / 3 = 267, where 266.67 would otherwise be cut to 266.
    if (static_cast<long>(width) * 3 >= static_cast<long>(height) * 4) w = std::min(width, (height * 4 + 1) / 3);
    else h = std::min(height, (width * 3 + 2) / 4);
    if (w < 1 || h < 1) return {};
    return {(width - w) / 2, (height - h) / 2, w, h};
}

// The tighter axis decides: 1920 x 700 allows 6 across but only 2 down, so 2. The result stays
// within 1 to 4, so on a very small display the window can be larger than the usable area.
int default_window_scale(int usable_width, int usable_height) {
    return std::clamp(std::min(usable_width / kScreenWidth, usable_height / 240), 1, 4);
}

// For each output pixel, gives the two source positions a and b it mixes and the weight w of b in
// 256ths; w == 0 means a alone. Columns and rows are independent, so the same function serves
// both.
std::vector<FrameScaler::Tap> FrameScaler::taps(int out_size, int in_size, bool sharp) {
    std::vector<Tap> taps(static_cast<std::size_t>(std::max(out_size, 0)));
    if (out_size <= 0) return taps;
    if (!sharp) {
        for (int i = 0; i < out_size; ++i) {
            // The centre of output pixel i, (i + 0.5) / out_size, is mapped to the source in
            // integers by doubling both sides. With 200 rows shown as 240, i = 2 gives 1000 / 480
            // = 2 and i = 3 gives 1400 / 480 = 2, so row 2 appears twice. The long arithmetic
            // keeps the product from overflowing.
            const auto a = static_cast<std::uint16_t>(std::min<long>(in_size - 1, (2L * i + 1) * in_size / (2L * out_size)));
            taps[static_cast<std::size_t>(i)] = {a, a, 0};
        }
        return taps;
    }
    // Texel t of the whole multiple (m texels a source pixel) sampled linearly at its centres.
    const int m = std::max(1, (out_size + in_size - 1) / in_size);
    // With 200 rows shown as 720, m is 4 and there are 800 texels. Output row 3 lands at u = 3.5 *
    // 800 / 720 - 0.5 = 3.39, between texel 3 (source row 0) and texel 4 (source row 1), and gets
    // w = 100. Row 1 lands at 1.17, between two texels of source row 0, so nothing is blended.
    const long texels = static_cast<long>(in_size) * m;
    for (int i = 0; i < out_size; ++i) {
        const double u = (i + 0.5) * static_cast<double>(texels) / out_size - 0.5;
        long t0 = static_cast<long>(std::floor(u));
        double f = u - static_cast<double>(t0);
        // The first and last texels have no neighbour outside the picture. Clamping with f = 0
        // takes the edge texel alone and keeps a and b valid indices.
        if (t0 < 0) t0 = 0, f = 0;
        if (t0 >= texels - 1) t0 = texels - 1, f = 0;
        const auto a = static_cast<std::uint16_t>(t0 / m);
        const auto b = static_cast<std::uint16_t>(std::min(t0 + 1, texels - 1) / m);
        // Rounding can reach 256 itself, meaning b alone, so the weight does not fit in 8 bits.
        auto w = static_cast<std::uint16_t>(std::lround(f * 256));
        Tap tap{a, b, w};
        // Reducing these cases to a single source lets scale() look up or copy instead of
        // blending, and keeps it from preparing a source row that would count for nothing.
        if (a == b || w == 0) tap = {a, a, 0};
        else if (w == 256) tap = {b, b, 0};
        taps[static_cast<std::size_t>(i)] = tap;
    }
    return taps;
}

// Has to run before scale(), which relies on the tap tables and on lines_ having this width.
// Calling it for every frame is cheap, because an unchanged size and mode returns at once.
void FrameScaler::resize(int width, int height, bool sharp) {
    if (width == width_ && height == height_ && sharp == sharp_) return;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    sharp_ = sharp;
    cols_ = taps(width_, kScreenWidth, sharp);
    rows_ = taps(height_, kScreenHeight, sharp);
    // One line per source row, already stretched to the output width: the result of the horizontal
    // pass, waiting for the vertical one.
    lines_.assign(static_cast<std::size_t>(width_) * kScreenHeight, 0);
}

namespace {

// b weighing w / 256 over a, each 8-bit channel alone.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    // The two weights add up to 256, so w must not exceed 256 or this wraps round.
    const std::uint32_t v = 256 - w;
    // Two channels are computed in one multiplication, each with 8 free bits above it. The largest
    // sum is 255 * 256 = 0xFF00, which fits in 16 bits, so nothing carries into the neighbouring
    // channel. Blending 0 and 255 at w = 100 gives 25500 >> 8 = 99.
    const std::uint32_t lo = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    // The other two channels are shifted down first so that they have the same headroom, and go
    // back up in the return.
    const std::uint32_t hi = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    return lo | hi << 8;
}

}  // namespace

// Works in two passes: each needed source row is stretched across into lines_, then the output
// rows are mixed from those lines. Colours are looked up before blending, since a mix of two
// palette indices means nothing. out is the picture's top left pixel, and pitch counts pixels, not
// bytes.
void FrameScaler::scale(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out, int pitch) {
    if (width_ == 0 || height_ == 0) return;
    const auto w = static_cast<std::size_t>(width_);
    // A picture lower than 200 rows may skip some of them: at 120 rows without sharp scaling, the
    // first taps are 0, 2, 4 and 5, so rows 1 and 3 are never stretched.
    std::vector<bool> needed(kScreenHeight, false);
    for (const Tap& r : rows_) needed[r.a] = needed[r.b] = true;
    for (int y = 0; y < kScreenHeight; ++y) {
        if (!needed[static_cast<std::size_t>(y)]) continue;
        const std::uint8_t* src = pixels + y * kScreenWidth;
        std::uint32_t* line = lines_.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const Tap& c = cols_[x];
            line[x] = c.w == 0 ? table[src[c.a]] : blend(table[src[c.a]], table[src[c.b]], c.w);
        }
    }
    for (int y = 0; y < height_; ++y) {
        const Tap& r = rows_[static_cast<std::size_t>(y)];
        std::uint32_t* dst = out + static_cast<std::ptrdiff_t>(y) * pitch;
        const std::uint32_t* a = lines_.data() + static_cast<std::size_t>(r.a) * w;
        // A row with a single source is copied whole, which is much cheaper than blending each
        // pixel.
        if (r.w == 0) {
            std::memcpy(dst, a, w * sizeof *dst);
        } else {
            const std::uint32_t* b = lines_.data() + static_cast<std::size_t>(r.b) * w;
            for (std::size_t x = 0; x < w; ++x) dst[x] = blend(a[x], b[x], r.w);
        }
    }
}

// Each axis gets its own multiple, rounded up so that the second step shrinks the picture: 1440 x
// 1080 gives 5 and 6, a 1600 x 1200 target. If the texture limit forces a smaller multiple, the
// second step enlarges instead.
Prescale sharp_prescale(int picture_width, int picture_height, int max_texture_width, int max_texture_height) {
    auto axis = [](int size, int unit, int max) {
        // A limit of zero means the renderer named none, and 64 caps the multiple then. The inner
        // max keeps the limit at 1 or more, because std::clamp needs its lower bound not to exceed
        // its upper.
        const int limit = max > 0 ? std::max(1, max / unit) : 64;
        return std::clamp((size + unit - 1) / unit, 1, limit);
    };
    return {axis(picture_width, kScreenWidth, max_texture_width),
            axis(picture_height, kScreenHeight, max_texture_height)};
}

// Translates a key press that produces no text. An empty result means the press itself delivers
// nothing; a printable character arrives separately through window_text(), so returning it here as
// well would enter it twice.
std::optional<DosKey> window_key(std::int32_t sym, std::uint16_t mod) {
    const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT, shift = mod & KMOD_SHIFT;
    // Only one modifier counts, in the order Ctrl, Alt, Shift: Ctrl+Shift+Left is treated as
    // Ctrl+Left.
    const KeyMod m = ctrl ? KeyMod::Ctrl : alt ? KeyMod::Alt : shift ? KeyMod::Shift : KeyMod::None;
    auto nav = [&](NavKey k) { return DosKey::extended(dos_scan_code(k, m)); };
    // The keypad without Num Lock; with it, the digits come as text.
    auto keypad = [&](NavKey k) -> std::optional<DosKey> {
        if (mod & KMOD_NUM) return std::nullopt;
        return nav(k);
    };
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return DosKey::character(ctrl ? 10 : 13);
    case SDLK_ESCAPE: return DosKey::character(27);
    case SDLK_BACKSPACE: return DosKey::character(ctrl ? 127 : 8);
    case SDLK_TAB: return shift ? DosKey::extended(kScanShiftTab) : DosKey::character(9);
    case SDLK_UP: return nav(NavKey::Up);
    case SDLK_DOWN: return nav(NavKey::Down);
    case SDLK_LEFT: return nav(NavKey::Left);
    case SDLK_RIGHT: return nav(NavKey::Right);
    case SDLK_HOME: return nav(NavKey::Home);
    case SDLK_END: return nav(NavKey::End);
    case SDLK_PAGEUP: return nav(NavKey::PageUp);
    case SDLK_PAGEDOWN: return nav(NavKey::PageDown);
    case SDLK_INSERT: return nav(NavKey::Insert);
    case SDLK_DELETE: return nav(NavKey::Delete);
    case SDLK_KP_8: return keypad(NavKey::Up);
    case SDLK_KP_2: return keypad(NavKey::Down);
    case SDLK_KP_4: return keypad(NavKey::Left);
    case SDLK_KP_6: return keypad(NavKey::Right);
    case SDLK_KP_7: return keypad(NavKey::Home);
    case SDLK_KP_1: return keypad(NavKey::End);
    case SDLK_KP_9: return keypad(NavKey::PageUp);
    case SDLK_KP_3: return keypad(NavKey::PageDown);
    case SDLK_KP_0: return keypad(NavKey::Insert);
    case SDLK_KP_PERIOD: return keypad(NavKey::Delete);
    default: break;
    }
    // Relies on both sequences being contiguous: SDLK_F1 to SDLK_F12 become the NavKey values 0 to
    // 11, so NavKey has to keep its function keys first and in order.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return nav(static_cast<NavKey>(sym - SDLK_F1));
    // Control characters: SDL sends no text for them.
    if (ctrl && !alt) {
        // Ctrl+A to Ctrl+Z become 1 to 26, so Ctrl+C is 3. With Alt held as well, the press falls
        // through to the empty result.
        if (sym >= SDLK_a && sym <= SDLK_z) return DosKey::character(static_cast<unsigned char>(sym - SDLK_a + 1));
        if (sym == SDLK_LEFTBRACKET) return DosKey::character(27);
        if (sym == SDLK_BACKSLASH) return DosKey::character(28);
        if (sym == SDLK_RIGHTBRACKET) return DosKey::character(29);
    }
    return std::nullopt;   // a character: it comes as text input
}

// Decodes zero-terminated UTF-8 into one key per code point. Malformed input never stops it: a bad
// sequence becomes a question mark and decoding goes on with the next byte.
std::vector<DosKey> window_text(const char* utf8) {
    std::vector<DosKey> keys;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    while (*s) {
        char32_t c = *s++;
        int more = 0;
        // The lead byte tells how many bytes follow and holds the top bits. C3 A9 starts with c =
        // 3 and more = 1, and the loop below makes it (3 << 6) | 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) more = 1, c &= 0x1F;
        else if ((c & 0xF0) == 0xE0) more = 2, c &= 0x0F;
        else if ((c & 0xF8) == 0xF0) more = 3, c &= 0x07;
        else if (c >= 0x80) c = '?';
        // Stops at the first byte that is not a continuation, including the terminating zero, so a
        // sequence cut short cannot run past the end of the string.
        for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
        // Bytes still missing: the whole partial sequence counts as one question mark, and the
        // byte that broke it is decoded afresh.
        if (more > 0) c = '?';
        // Enter, Tab, Backspace and the like already come from window_key(), so control characters
        // in the text are dropped.
        if (c < 0x20 || c == 0x7F) continue;
        keys.push_back(DosKey::character(cp437_from_unicode(c)));
    }
    return keys;
}

namespace {

// Whether something acts on a request to go full screen: false only for an X11
// session without a window manager (a bare Xvfb, a kiosk's xinit). At the end
// of this file, where Xlib's macros can do no harm.
bool window_manager_present(SDL_Window* window);

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer reports at exit what the OpenGL driver allocated; an unloaded
// driver leaves nothing to name or suppress. Kept loaded, its leftovers are
// reachable or suppressed below, and ours still count.
void keep_libraries_loaded();
#endif

// One deleter for all three SDL types, with overloading picking the right call. std::unique_ptr
// does not invoke it for a null pointer.
struct SdlDestroy {
    void operator()(SDL_Window* p) const { SDL_DestroyWindow(p); }
    void operator()(SDL_Renderer* p) const { SDL_DestroyRenderer(p); }
    void operator()(SDL_Texture* p) const { SDL_DestroyTexture(p); }
};
template <class T>
using SdlPtr = std::unique_ptr<T, SdlDestroy>;

// SDL's video subsystem, for the display's lifetime.
class SdlVideo {
public:
    SdlVideo() = default;
    SdlVideo(const SdlVideo&) = delete;
    SdlVideo& operator=(const SdlVideo&) = delete;
    // The subsystem is released only if start() managed to raise it, while SDL_Quit runs in either
    // case.
    ~SdlVideo() {
        if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    bool start(std::string* why) {
        // SIGINT and SIGTERM belong to the machine.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // A window of the graphical session, not SDL's offscreen fallback; a
        // driver the user names in SDL_VIDEODRIVER is theirs.
        if (!std::getenv("SDL_VIDEODRIVER")) {
            // With no driver named, at least one display variable must be set and not empty;
            // otherwise start() fails before SDL is initialised.
            const bool x11 = session("DISPLAY"), wayland = session("WAYLAND_DISPLAY");
            if (!x11 && !wayland) {
                if (why) *why = "no graphical session (DISPLAY and WAYLAND_DISPLAY are not set)";
                return false;
            }
            // SDL tries the listed drivers in order, so X11 is preferred when both are on offer.
            // The hint has to be set before the video subsystem starts.
            SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "x11,wayland" : x11 ? "x11" : "wayland");
        }
        started_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!started_ && why) *why = SDL_GetError();
        return started_;
    }

private:
    static bool session(const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    }
    bool started_ = false;
};

// Makes an unset variable and an empty one look the same to the callers.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An OpenGL renderer that rasterises on the CPU: every pass over the window is a full fill.
bool software_gl(const SDL_RendererInfo& info) {
    // Also matches SDL's OpenGL ES renderers, whose names contain the same text. SDL's own
    // software flag does not cover this case: to SDL, an OpenGL driver running on the CPU is an
    // ordinary OpenGL renderer.
    if (std::string_view(info.name).find("opengl") == std::string_view::npos) return false;
    using GetString = const unsigned char* (*)(unsigned);
    // Fetched through SDL, so the program needs no link to an OpenGL library. glGetString needs a
    // current context, which is why this is called right after the renderer is created.
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get) return false;
    const auto* r = reinterpret_cast<const char*>(get(0x1F01));   // GL_RENDERER
    if (!r) return false;
    const std::string_view name(r);
    for (std::string_view soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (name.find(soft) != std::string_view::npos) return true;
    return false;
}

// Keeps the last frame in pixels_ and colours_. present() stores a changed frame, upload()
// prepares it for the chosen path, and render() draws it. Whether renderer_ is set selects the
// path everywhere: a texture with it, the window's framebuffer without. dirty_ asks for a redraw
// of the stored frame when only the window has changed. start() must succeed before anything else
// is called, since the other methods use window_ without checking it.
class WindowDisplay final : public Display {
public:
    WindowDisplay() : pixels_(kScreenBytes) {}
    ~WindowDisplay() override { close(); }
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

    // Reads the settings, creates the hidden window and settles on a way to draw. On failure, what
    // has been created so far stays in the members and goes with the object.
    bool start(std::string* why) {
        const std::string scale = env("VGA_SCALE");
        if (!scale.empty() && scale != "sharp" && scale != "nearest")
            std::fprintf(stderr, "machine: VGA_SCALE=%s is neither sharp nor nearest, using sharp\n", scale.c_str());
        sharp_ = scale != "nearest";
        std::string render = env("VGA_RENDER");
        if (!render.empty() && render != "gpu" && render != "cpu") {
            std::fprintf(stderr, "machine: VGA_RENDER=%s is neither gpu nor cpu, choosing\n", render.c_str());
            render.clear();
        }
        const bool vsync = env("VGA_VSYNC") == "1";
        // Has to come before the renderer is chosen, because "cpu" there means that none is
        // created at first.
        if (vsync && render == "cpu") {
            std::fprintf(stderr, "machine: VGA_VSYNC=1 needs the renderer, using VGA_RENDER=gpu\n");
            render = "gpu";
        }

        if (!video_.start(why)) return false;
        // Reads SDL's error text, so it must be called straight after the failing call, before
        // another one replaces the message.
        auto fail = [&](const char* what) {
            if (why) *why = std::string(what) + ": " + SDL_GetError();
            return false;
        };
        // Starting values for when SDL cannot tell the usable area: 1280 / 320 and 960 / 240 both
        // give scale 4.
        SDL_Rect usable{0, 0, 1280, 960};
        SDL_GetDisplayUsableBounds(0, &usable);
        const int s = default_window_scale(usable.w, usable.h);
        // Hidden until open() shows it. With high DPI allowed, the drawable area can have more
        // pixels than the window's nominal size, so the render functions ask for the real size
        // each time.
        const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        window_.reset(SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       kScreenWidth * s, 240 * s, flags));
        if (!window_) return fail("SDL_CreateWindow");
        SDL_SetWindowMinimumSize(window_.get(), kScreenWidth / 2, 120);
        start_fullscreen_ = env("VGA_FULLSCREEN") == "1";   // once the window is up

        if (render != "cpu") {
            SDL_SetHint(SDL_HINT_RENDER_VSYNC, vsync ? "1" : "0");
            renderer_.reset(SDL_CreateRenderer(window_.get(), -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
#if defined(__SANITIZE_ADDRESS__)
            // After the renderer is created, because only then is the OpenGL driver loaded and
            // there to be pinned.
            keep_libraries_loaded();
#endif
            if (renderer_) {
                SDL_RendererInfo info{};
                SDL_GetRendererInfo(renderer_.get(), &info);
                const bool software = (info.flags & SDL_RENDERER_SOFTWARE) || software_gl(info);
                // Without an explicit choice, a software renderer is given up here and the
                // framebuffer block below takes over. With VGA_RENDER=gpu it is kept.
                if (render.empty() && software) renderer_.reset();
                else if (!start_renderer(info)) return fail("SDL_CreateTexture");
            } else if (render == "gpu") {
                // Fatal only when a renderer was demanded; otherwise the framebuffer is tried
                // next.
                return fail("SDL_CreateRenderer");
            }
        }
        if (!renderer_) {
            // The window's own framebuffer: on X11 a shared-memory image, no texture upload.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
            // The scaler writes whole 32-bit pixels, so no other pixel size can be used.
            if (surface && surface->format->BytesPerPixel != 4) {
                if (why) *why = "the window's framebuffer is not 32-bit";
                return false;
            }
            // None to be had (not every video driver has one): the renderer after all.
            if (!surface) {
                // Saved first, because the fallback's own SDL calls may replace the message.
                const std::string error = SDL_GetError();
                if (render == "cpu" || !fallback_renderer(vsync)) {
                    if (why) *why = "no framebuffer: " + error;
                    return false;
                }
            }
        }
        upload();   // black until the first frame
        return true;
    }

    const char* name() const override { return "window"; }

    // The window is shown before it goes full screen, and the request from the environment is used
    // up, so a later close and reopen does not force it again. The final render draws the stored
    // frame without waiting for a new one.
    void open() override {
        if (open_) return;
        open_ = true;
        SDL_ShowWindow(window_.get());
        SDL_RaiseWindow(window_.get());
        if (start_fullscreen_) set_fullscreen(true);
        start_fullscreen_ = false;
        SDL_ShowCursor(cursor_visible_ ? SDL_ENABLE : SDL_DISABLE);
        render();
    }

    // Only hides the window, so open() can show it again. Events are pumped once so that the
    // hiding takes effect even if nobody pumps afterwards. A second call does nothing, which lets
    // the destructor call it regardless.
    void close() override {
        if (!open_) return;
        open_ = false;
        SDL_HideWindow(window_.get());
        SDL_PumpEvents();
    }

    // An identical frame costs one comparison and no drawing, unless the window needs a repaint. A
    // change of palette alone counts as a new frame. While closed, the frame is dropped, not
    // stored.
    void present(const Frame& frame) override {
        if (!open_) return;
        const bool same = frame.colours == colours_ && std::memcmp(frame.pixels, pixels_.data(), kScreenBytes) == 0;
        if (!same) {
            std::memcpy(pixels_.data(), frame.pixels, kScreenBytes);
            colours_ = frame.colours;
            upload();
        }
        if (!same || dirty_) render();
    }

    // Remembered as well as applied, because open() sets the cursor again from this value.
    void set_cursor_visible(bool visible) override {
        cursor_visible_ = visible;
        SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    bool has_keyboard() const override { return true; }

    // Empties the whole event queue. Window events merely set dirty_, so a burst of them during a
    // resize ends in a single redraw after the loop.
    void pump(Keyboard& keyboard) override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT:
                request_exit(kWindowClosedStatus);
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) request_exit(kWindowClosedStatus);
                else dirty_ = true;
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                // The texture's contents may be lost after a reset, so they are written again from
                // pixels_. The scaling target needs no such care, since render_gpu() refills it
                // whenever it uses it.
                upload();
                dirty_ = true;
                break;
            case SDL_KEYDOWN:
                key_down(e.key, keyboard);
                break;
            case SDL_TEXTINPUT:
                for (const DosKey& k : window_text(e.text.text)) push_key(keyboard, k);
                break;
            default:
                break;
            }
        }
        if (dirty_ && open_) render();
    }

    // In slices, not SDL_WaitEventTimeout: that one leaves SDL a window to wake
    // by a message from its second X connection, which (SDL 2.26) may be sent to
    // the window after it is gone, and Xlib ends the program for that.
    void wait_events(std::chrono::microseconds timeout) override {
        // A steady clock, so that a change of the system time cannot stretch or cut the wait.
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            SDL_PumpEvents();
            // Peeking without a buffer only counts the events and leaves them queued for pump().
            // Because the check comes before the time test, a timeout of zero still looks once.
            if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            // The last slice is cut to the time left, so the sleep does not run past the deadline
            // by a whole slice.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kEventSlice));
        }
    }

private:
    static constexpr std::chrono::milliseconds kEventSlice{2};

    // Takes whatever renderer SDL offers, software included, as there is no framebuffer to prefer.
    // If the texture fails, the renderer is reset, because render() would otherwise take the
    // renderer's path without a texture.
    bool fallback_renderer(bool vsync) {
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
        if (!renderer_) return false;
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(renderer_.get(), &info);
        if (start_renderer(info)) return true;
        renderer_.reset();
        return false;
    }

    bool start_renderer(const SDL_RendererInfo& info) {
        max_texture_w_ = info.max_texture_width;
        max_texture_h_ = info.max_texture_height;
        // Sharp scaling draws into an intermediate texture first. Without render targets the
        // display carries on with nearest scaling instead of failing.
        if (sharp_ && !SDL_RenderTargetSupported(renderer_.get())) {
            std::fprintf(stderr, "machine: renderer %s has no render targets, scaling nearest\n", info.name);
            sharp_ = false;
        }
        // Streaming, because upload() locks and rewrites it for each new frame. The pixel format
        // must match the way upload() packs its colours.
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         kScreenWidth, kScreenHeight));
        if (!texture_) return false;
        // Nearest, because the step up to the whole multiple must only repeat pixels; the blending
        // is left to the target's linear filter.
        SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
        return true;
    }

    void key_down(const SDL_KeyboardEvent& k, Keyboard& keyboard) {
        const SDL_Keycode sym = k.keysym.sym;
        const Uint16 mod = k.keysym.mod;
        // The machine's own keys.
        if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT) && !(mod & KMOD_CTRL)) {
            // Auto-repeat is swallowed, so holding the keys does not flip the window back and
            // forth, and the program in the machine never sees the combination.
            if (!k.repeat) toggle_fullscreen();
            return;
        }
        if (sym == SDLK_F5 && (mod & KMOD_CTRL) && !(mod & KMOD_ALT)) {
            if (!k.repeat) screenshot();
            return;
        }
        if (auto key = window_key(sym, mod)) push_key(keyboard, *key);
    }

    void toggle_fullscreen() { set_fullscreen(!fullscreen()); }

    // SDL's flag knows nothing of a window that was stretched over the display by hand, so that
    // state is tracked apart.
    bool fullscreen() const {
        return manual_fullscreen_ || (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN);
    }

    void set_fullscreen(bool on) {
        dirty_ = true;
        if (window_manager_present(window_.get())) {
            // The desktop variant keeps the display's mode and merely covers the screen; the
            // picture is scaled to whatever size results.
            SDL_SetWindowFullscreen(window_.get(), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            return;
        }
        // Nobody to ask: the window covers its display itself, and goes back where it was.
        if (on == manual_fullscreen_) return;
        if (on) {
            // Position and size are saved before anything changes, as they are what leaving full
            // screen restores.
            SDL_GetWindowPosition(window_.get(), &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window_.get(), &windowed_.w, &windowed_.h);
            SDL_Rect bounds{};
            // Leaves before the window is touched and before manual_fullscreen_ is set, so a
            // failure here keeps the windowed state consistent. An unknown display index counts as
            // display 0.
            if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window_.get())), &bounds) != 0) return;
            SDL_SetWindowBordered(window_.get(), SDL_FALSE);
            SDL_SetWindowPosition(window_.get(), bounds.x, bounds.y);
            SDL_SetWindowSize(window_.get(), bounds.w, bounds.h);
        } else {
            SDL_SetWindowBordered(window_.get(), SDL_TRUE);
            SDL_SetWindowSize(window_.get(), windowed_.w, windowed_.h);
            SDL_SetWindowPosition(window_.get(), windowed_.x, windowed_.y);
        }
        manual_fullscreen_ = on;
    }

    // Saves the stored 320 x 200 frame with its palette, not the scaled picture, so the size of
    // the window makes no difference to the image.
    void screenshot() {
        std::string name;
        for (int n = 0; n < 10000 && name.empty(); ++n) {
            char candidate[16];
            std::snprintf(candidate, sizeof candidate, "vga%04d.png", n);
            std::error_code ec;
            // A name counts as free only if the check itself succeeded. In a directory that cannot
            // be examined, every candidate is passed over.
            if (!std::filesystem::exists(candidate, ec) && !ec) name = candidate;
        }
        if (name.empty()) {
            std::fprintf(stderr, "machine: no screenshot, vga0000.png ... vga9999.png all exist\n");
            return;
        }
        std::array<Rgb8, 256> palette;
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c) palette[i][c] = dac_to_8bit(colours_[i][c]);
        std::string error;
        if (write_indexed_png(name, kScreenWidth, kScreenHeight, pixels_.data(), palette, true, &error))
            std::fprintf(stderr, "machine: screenshot %s\n", name.c_str());
        else
            std::fprintf(stderr, "machine: screenshot %s failed: %s\n", name.c_str(), error.c_str());
    }

    // The frame into the texture, or the colour table for the framebuffer.
    void upload() {
        // The framebuffer's pixel format can change along with the surface, so the colour table is
        // only marked stale here and rebuilt by render_cpu().
        if (!renderer_) {
            table_format_ = SDL_PIXELFORMAT_UNKNOWN;   // made for the framebuffer's format at the next render
            return;
        }
        // Converting the 256 colours once leaves a plain lookup for each of the 64000 pixels.
        Uint32 table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = 0xFF000000u | static_cast<Uint32>(dac_to_8bit(colours_[i][0])) << 16 |
                       static_cast<Uint32>(dac_to_8bit(colours_[i][1])) << 8 | dac_to_8bit(colours_[i][2]);
        void* dst = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_.get(), nullptr, &dst, &pitch) != 0) return;
        for (int y = 0; y < kScreenHeight; ++y) {
            // The pitch is in bytes and may exceed 320 * 4, so rows are stepped in bytes before
            // the cast.
            auto* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(dst) + static_cast<std::ptrdiff_t>(y) * pitch);
            const std::uint8_t* src = pixels_.data() + y * kScreenWidth;
            for (int x = 0; x < kScreenWidth; ++x) row[x] = table[src[x]];
        }
        SDL_UnlockTexture(texture_.get());
    }

    void render() {
        dirty_ = false;
        if (renderer_) render_gpu();
        else render_cpu();
    }

    // The render target for sharp scaling, at this size.
    SDL_Texture* target(int w, int h) {
        // Reused until the size changes, so redraws at a steady window size create no texture. If
        // creation fails, target_ is left null, the next redraw tries again, and the caller draws
        // from the unscaled texture meanwhile.
        if (!target_ || target_w_ != w || target_h_ != h) {
            target_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
            if (!target_) return nullptr;
            SDL_SetTextureScaleMode(target_.get(), SDL_ScaleModeLinear);
            target_w_ = w;
            target_h_ = h;
        }
        return target_.get();
    }

    // For an output of 1920 x 1080 the picture is 1440 x 1080: the frame is copied up to a 1600 x
    // 1200 target, which is then shrunk linearly into place between two bars 240 pixels wide.
    void render_gpu() {
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(renderer_.get(), &ow, &oh);
        const PictureRect r = fit_4_3(ow, oh);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_Texture* source = texture_.get();
        if (sharp_ && r.w > 0) {
            const Prescale p = sharp_prescale(r.w, r.h, max_texture_w_, max_texture_h_);
            const int tw = kScreenWidth * p.x, th = kScreenHeight * p.y;
            // A picture that is itself a whole multiple, such as 1600 x 1200, needs no blending
            // and is drawn straight from the texture.
            if (tw != r.w || th != r.h) {
                if (SDL_Texture* t = target(tw, th)) {
                    SDL_SetRenderTarget(renderer_.get(), t);
                    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
                    // Drawing has to be switched back to the window before the clear and the final
                    // copy, or they would land in the target.
                    SDL_SetRenderTarget(renderer_.get(), nullptr);
                    source = t;
                }
            }
        }
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        // The bars only; when the picture covers the output there are none.
        if (r.x > 0 || r.y > 0 || r.w < ow || r.h < oh) SDL_RenderClear(renderer_.get());
        if (r.w > 0) SDL_RenderCopy(renderer_.get(), source, nullptr, &dst);
        SDL_RenderPresent(renderer_.get());
    }

    void render_cpu() {
        SDL_Surface* surface = SDL_GetWindowSurface(window_.get());   // anew after a resize
        // Without a usable surface this redraw is skipped; the frame stays in pixels_ for the next
        // one.
        if (!surface || surface->format->BytesPerPixel != 4) return;
        // Rebuilt after upload() has marked it stale, or when the surface comes back in another
        // format.
        if (table_format_ != surface->format->format) {
            for (int i = 0; i < 256; ++i)
                table_[i] = SDL_MapRGB(surface->format, dac_to_8bit(colours_[i][0]), dac_to_8bit(colours_[i][1]),
                                       dac_to_8bit(colours_[i][2]));
            table_format_ = surface->format->format;
        }
        const PictureRect r = fit_4_3(surface->w, surface->h);
        scaler_.resize(r.w, r.h, sharp_);
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        // SDL gives the pitch in bytes, while the scaler counts 32-bit pixels.
        const int pitch = surface->pitch / 4;
        auto* base = static_cast<std::uint32_t*>(surface->pixels);
        scaler_.scale(pixels_.data(), table_, base + static_cast<std::ptrdiff_t>(r.y) * pitch + r.x, pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
        // Top, bottom, left and right; the side bars span only the picture's height, so none
        // overlap. At 1920 x 1080 only the sides remain, at x = 0 and x = 1680. For an empty
        // picture the second bar covers the whole surface.
        const SDL_Rect bars[4] = {{0, 0, surface->w, r.y},
                                  {0, r.y + r.h, surface->w, surface->h - r.y - r.h},
                                  {0, r.y, r.x, r.h},
                                  {r.x + r.w, r.y, surface->w - r.x - r.w, r.h}};
        for (const SDL_Rect& bar : bars)
            if (bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, black);
        SDL_UpdateWindowSurface(window_.get());
    }

    SdlVideo video_;   // first in, last out
    SdlPtr<SDL_Window> window_;
    SdlPtr<SDL_Renderer> renderer_;   // none: the CPU draws into the window's framebuffer
    SdlPtr<SDL_Texture> texture_;
    SdlPtr<SDL_Texture> target_;
    int target_w_ = 0, target_h_ = 0;
    int max_texture_w_ = 0, max_texture_h_ = 0;
    FrameScaler scaler_;
    std::uint32_t table_[256] = {};
    Uint32 table_format_ = SDL_PIXELFORMAT_UNKNOWN;
    bool sharp_ = true;
    bool open_ = false;
    // Starts true, so the first frame is drawn even if it equals the initial black one.
    bool dirty_ = true;
    bool manual_fullscreen_ = false;
    bool start_fullscreen_ = false;
    SDL_Rect windowed_{};   // where the window was before it covered the display by hand
    bool cursor_visible_ = false;
    // The last frame as palette indices, with its colours in colours_. Redraws, texture resets and
    // screenshots all read from this copy, so the caller's frame need not outlive present().
    std::vector<std::uint8_t> pixels_;
    Dac6 colours_{};
};

}  // namespace

// Returns null if the display cannot be started, with the reason in why when the caller passed
// one. The half-built object is destroyed on the way out.
std::unique_ptr<Display> make_window_display(std::string* why) {
    auto d = std::make_unique<WindowDisplay>();
    if (!d->start(why)) return nullptr;
    return d;
}

// ---------------------------------------------------------------------------
// Xlib, through the library SDL has loaded already.

}  // namespace machine

#include <SDL_syswm.h>
#include <dlfcn.h>
#include <link.h>

namespace machine {
namespace {

// Answers true whenever it cannot tell, so that the ordinary full screen request is used. Only an
// X11 session that can be questioned and shows no window manager gives false.
bool window_manager_present(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL compares this version with its own before filling in the structure, so it must be set
    // before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;   // a compositor
    struct Close {
        void operator()(void* lib) const { dlclose(lib); }
    };
    // RTLD_NOLOAD yields a handle only if the library is already in the process. The handle still
    // counts as a reference, which Close gives back on every return.
    const std::unique_ptr<void, Close> lib(dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD));
    if (!lib) return true;
    using InternAtom = Atom (*)(::Display*, const char*, Bool);
    using DefaultRoot = Window (*)(::Display*);
    using GetProperty = int (*)(::Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                                unsigned long*, unsigned char**);
    using Free = int (*)(void*);
    const auto intern = reinterpret_cast<InternAtom>(dlsym(lib.get(), "XInternAtom"));
    const auto root = reinterpret_cast<DefaultRoot>(dlsym(lib.get(), "XDefaultRootWindow"));
    const auto get = reinterpret_cast<GetProperty>(dlsym(lib.get(), "XGetWindowProperty"));
    const auto xfree = reinterpret_cast<Free>(dlsym(lib.get(), "XFree"));
    if (!intern || !root || !get || !xfree) return true;
    ::Display* d = info.info.x11.display;
    // An EWMH window manager names its check window on the root.
    const Atom check = intern(d, "_NET_SUPPORTING_WM_CHECK", True);
    // The atom was looked up without creating it, so zero means that nothing on this server has
    // ever used the name.
    if (check == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Asks for a single item of type window from the root's property. A missing property is not an
    // error: the call succeeds with a type of zero, so the return below checks more than the
    // status.
    const int status = get(d, root(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data);
    // Xlib allocates the buffer and can do so even when there are no items, so it is freed
    // whatever the outcome.
    if (data) xfree(data);
    return status == Success && type == XA_WINDOW && items == 1;
}

#if defined(__SANITIZE_ADDRESS__)
void keep_libraries_loaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            // The main program is listed with an empty name and is skipped. Reopening a loaded
            // library with RTLD_NODELETE keeps it mapped even after its other users have closed
            // it.
            if (info->dlpi_name && *info->dlpi_name)
                dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);   // a reference kept for good
            // Zero tells dl_iterate_phdr to go on to the next library.
            return 0;
        },
        nullptr);
}
#endif

}  // namespace
}  // namespace machine

#if defined(__SANITIZE_ADDRESS__)
// The desktop's libraries keep some memory until the process ends: D-Bus (SDL's
// screen saver and input method support), the OpenGL driver and its compiler.
extern "C" const char* __lsan_default_suppressions() {
    // Each pattern is matched as a substring against the functions, source files and modules in a
    // leak's stack, so a part of a library's path is enough.
    return "leak:libdbus-1.so\n"
           "leak:/dri/\n"
           "leak:libGLX_mesa.so\n"
           "leak:libglapi.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n";
}
// Quietly: the program's standard error is its own.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
