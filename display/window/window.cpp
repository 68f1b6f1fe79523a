// SPDX-License-Identifier: GPL-3.0-or-later
// The window display. Two ways to the screen: with a hardware renderer, a
// streaming texture, a render target for the multiple and the renderer's
// linear filter; with a software one (llvmpipe under Xvfb, say), where every
// pass costs a full-window fill, the same arithmetic on the CPU. On X11 with
// shared memory that goes into an image of the window's own, each distinct
// row once, and the X server puts each window row from the one it shows;
// elsewhere straight into SDL's framebuffer for the window.
#include "display/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "display/geometry.h"
#include "display/window/scaler.h"
#include "display/window/window_keys.h"
#include "display/window/x11.h"
#include "host/png.h"
#include "host/warn.h"

namespace display {
namespace {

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
    ~SdlVideo() {
        if (abandoned_) return;
        if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }
    // Lost: SDL_Quit would wait on the dead connection for ever.
    void abandon() { abandoned_ = true; }
    // False, and the reason in *why, when video does not start; `silent` when
    // the X server took the connection and did not answer.
    bool start(const Session& session, std::string* why, bool& silent) {
        // SIGINT and SIGTERM belong to the machine.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // A window of the graphical session, not SDL's offscreen fallback; a
        // driver the user names in SDL_VIDEODRIVER is theirs.
        if (!session.sdl_driver) {
            if (!session.graphical()) {
                if (why) *why = "no graphical session (DISPLAY and WAYLAND_DISPLAY are not set)";
                return false;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER,
                        session.x11 && session.wayland ? "x11,wayland" : session.x11 ? "x11" : "wayland");
            // Xlib waits for the server's answer for ever, deaf to signals.
            silent = session.x11 && !x11_server_answers(kAnswer);
            if (silent) return false;
        }
        started_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!started_ && why) *why = SDL_GetError();
        return started_;
    }

private:
    static constexpr std::chrono::milliseconds kAnswer{800};
    bool started_ = false, abandoned_ = false;
};

// The name of a renderer that rasterises on the CPU, where every pass over the
// window is a full fill (SDL's own, an OpenGL like llvmpipe); empty for one that does not.
std::string software_renderer(const SDL_RendererInfo& info) {
    if (info.flags & SDL_RENDERER_SOFTWARE) return info.name;
    if (std::string_view(info.name).find("opengl") == std::string_view::npos) return {};
    using GetString = const unsigned char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get) return {};
    const auto* r = reinterpret_cast<const char*>(get(0x1F01));   // GL_RENDERER
    const std::string_view name = r ? r : "";
    for (std::string_view soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (name.find(soft) != std::string_view::npos) return std::string(name);
    return {};
}

// XDG_PICTURES_DIR of the user-dirs.dirs at `path`: the last line's
// "$HOME/..." or absolute path in double quotes, backslashes escaping.
std::string user_pictures_dir(const std::string& path, const std::string& home) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || std::filesystem::file_size(path, ec) > 65536) return {};
    std::ifstream in(path);
    std::string found;
    for (std::string line; std::getline(in, line);) {
        std::string_view v = line;
        v.remove_prefix(std::min(v.size(), v.find_first_not_of(" \t")));
        constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
        if (!v.starts_with(key)) continue;
        std::string value;
        std::size_t i = key.size();
        for (; i < v.size() && v[i] != '"'; ++i) value += v[i] == '\\' && i + 1 < v.size() ? v[++i] : v[i];
        if (i == v.size()) continue;   // not closed
        if (!home.empty() && (value == "$HOME" || value.starts_with("$HOME/"))) value.replace(0, 5, home);
        if (value.starts_with('/')) found = value;
    }
    return found;
}

class WindowDisplay final : public Display {
public:
    WindowDisplay() = default;
    ~WindowDisplay() override { close(); }
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

    bool start(const WindowOptions& options, const Session& session, std::string* why) {
        sharp_ = options.scaling == Scaling::Sharp;
        options_ = options;
        Renderer render = options.renderer;
        const bool vsync = options.vsync;
        if (vsync && render == Renderer::Cpu) {
            host::warn("VGA_VSYNC=1 needs the renderer, using VGA_RENDER=gpu");
            render = Renderer::Gpu;
        }

        bool silent = false;
        if (!video_.start(session, why, silent)) {
            if (!silent) return false;
            // A display all the same, lost from the start: the program ends as for any lost display.
            lose(X11Loss::silent);
            return true;
        }
        auto fail = [&](const char* what) {
            if (why) *why = std::string(what) + ": " + SDL_GetError();
            return false;
        };
        SDL_Rect usable{0, 0, 1280, 960};
        SDL_GetDisplayUsableBounds(0, &usable);
        const int s = default_window_scale(usable.w, usable.h);
        const Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        window_.reset(SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       kScreenWidth * s, 240 * s, flags));
        if (!window_) return fail("SDL_CreateWindow");
        SDL_SetWindowMinimumSize(window_.get(), kScreenWidth / 2, 120);
        start_fullscreen_ = options.fullscreen;   // once the window is up

        if (render != Renderer::Cpu) {
            SDL_SetHint(SDL_HINT_RENDER_VSYNC, vsync ? "1" : "0");
            const std::string software = start_renderer(vsync, render == Renderer::Gpu);
            if (!renderer_ && render == Renderer::Gpu) return fail("SDL_CreateRenderer");
            if (renderer_ && !software.empty())
                host::warn("VGA_RENDER=gpu: %s renders on the CPU, at many times the cost of VGA_RENDER=cpu",
                           software.c_str());
        }
        if (!renderer_) {
            // Should SDL's framebuffer be needed: its own memory (on X11 shared with the server), no texture upload.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            x11_ = X11Picture::make(window_.get());
        }
        if (!renderer_ && !x11_) {
            SDL_Surface* surface = SDL_GetWindowSurface(window_.get());
            if (surface && surface->format->BytesPerPixel != 4) {
                if (why) *why = "the window's framebuffer is not 32-bit";
                return false;
            }
            // None to be had (not every video driver has one): the renderer after all.
            const std::string error = surface ? "" : SDL_GetError();
            if (!surface && (render == Renderer::Cpu || (start_renderer(vsync, true), !renderer_))) {
                if (why) *why = "no framebuffer: " + error;
                return false;
            }
        }
        watch_.watch(window_.get());   // the window as it stays: a renderer may have made it anew
        upload();   // black until the first frame
        return true;
    }

    const char* name() const override { return "window"; }

    void open() override {
        if (open_ || lost()) return;
        open_ = true;
        SDL_ShowWindow(window_.get());
        SDL_RaiseWindow(window_.get());
        if (start_fullscreen_) set_fullscreen(true);
        start_fullscreen_ = false;
        SDL_ShowCursor(cursor_visible_ ? SDL_ENABLE : SDL_DISABLE);
        render();
    }

    void close() override {
        if (!open_ || lost()) return;
        open_ = false;
        SDL_HideWindow(window_.get());
        SDL_PumpEvents();
    }

    void present(const Frame& frame) override {
        if (!open_ || lost()) return;
        FrameScaler::SourceRows changed = frame.rows_changed;
        if (frame.colours_changed) {
            changed.set();
            colours_ = frame.colours;
            table_format_ = SDL_PIXELFORMAT_UNKNOWN;   // the framebuffer's table, made anew at the next render
        }
        if (changed.any()) {
            std::memcpy(pixels_.data(), frame.pixels, kScreenBytes);
            if (renderer_) upload();
        }
        if (dirty_) render();
        else if (changed.any()) render(&changed);
    }

    void set_cursor_visible(bool visible) override {
        cursor_visible_ = visible;
        if (!lost()) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    bool has_keyboard() const override { return true; }

    void pump(Input& input) override {
        SDL_Event e;
        while (!lost() && SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT: input.quit = true; break;
            case SDL_WINDOWEVENT: (e.window.event == SDL_WINDOWEVENT_CLOSE ? input.quit : dirty_) = true; break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET: upload(), dirty_ = true; break;
            case SDL_KEYDOWN: key_down(e.key, input); break;
            case SDL_TEXTINPUT:
                for (const DosKey& k : window_text(e.text.text)) input.keys.push_back(k);
                break;
            default: break;
            }
        }
        if (dirty_ && open_ && !lost()) render();
        if (lost()) input.quit = input.lost = true;
    }

    // Not SDL_WaitEventTimeout: that one leaves SDL a window to wake by a
    // message from its second X connection, which (SDL 2.26) may be sent to
    // the window after it is gone, and Xlib ends the program for that. On X11
    // it waits on the connection itself, elsewhere in slices. Returns after
    // one wait: the caller looks at what came (a signal too) and waits again.
    void wait_events(std::chrono::microseconds timeout, int also) override {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!lost()) {
            SDL_PumpEvents();
            if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (wait_for_x11_input(window_.get(), static_cast<int>(ms), also)) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kEventSlice));
        }
    }

private:
    static constexpr std::chrono::milliseconds kEventSlice{2};

    // Whether the X server or the window is gone. The first time it says so,
    // and lets go of SDL's objects without a word to the server: nothing
    // waits on the dead connection, and the program ends as it would.
    bool lost() {
        if (lost_ == X11Loss::none) lose(watch_.loss());
        return lost_ != X11Loss::none;
    }

    void lose(X11Loss what) {
        if (what == X11Loss::none || lost_ != X11Loss::none) return;
        lost_ = what;
        const std::string server = x11_display_name();
        if (what == X11Loss::window) host::warn("the window was destroyed from outside");
        else if (what == X11Loss::connection) host::warn("lost the connection to the X server %s", server.c_str());
        else host::warn("the X server %s took the connection and does not answer", server.c_str());
        if (x11_) x11_->abandon();
        x11_.reset();
        // SDL's still, and gone with the process.
        (void)texture_.release(), (void)target_.release(), (void)renderer_.release(), (void)window_.release();
        video_.abandon();
        open_ = false;
    }

    // The renderer and its streaming texture, or neither: none on the CPU
    // unless `any`. The name of a renderer that draws on the CPU.
    std::string start_renderer(bool vsync, bool any) {
        renderer_.reset(SDL_CreateRenderer(window_.get(), -1, vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
        SDL_RendererInfo info{};
        if (!renderer_ || SDL_GetRendererInfo(renderer_.get(), &info) != 0) return renderer_.reset(), "";
        const std::string software = software_renderer(info);
        if (!software.empty() && !any) return renderer_.reset(), software;
        max_texture_w_ = info.max_texture_width;
        max_texture_h_ = info.max_texture_height;
        if (sharp_ && !SDL_RenderTargetSupported(renderer_.get())) {
            host::warn("renderer %s has no render targets, scaling nearest", info.name);
            sharp_ = false;
        }
        texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         kScreenWidth, kScreenHeight));
        if (!texture_) return renderer_.reset(), "";
        SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
        return software;
    }

    void key_down(const SDL_KeyboardEvent& k, Input& input) {
        const SDL_Keycode sym = k.keysym.sym;
        const Uint16 mod = k.keysym.mod;
        // The machine's own keys.
        if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT) && !(mod & KMOD_CTRL)) {
            if (!k.repeat) toggle_fullscreen();
            return;
        }
        if (sym == SDLK_F5 && (mod & KMOD_CTRL) && !(mod & KMOD_ALT)) {
            if (!k.repeat) screenshot();
            return;
        }
        if (auto key = window_key(sym, mod)) input.keys.push_back(*key);
    }

    void toggle_fullscreen() {
        set_fullscreen(!manual_fullscreen_ && !(SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN));
    }

    void set_fullscreen(bool on) {
        dirty_ = true;
        if (window_manager_present(window_.get())) {
            SDL_SetWindowFullscreen(window_.get(), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            return;
        }
        // Nobody to ask: the window covers its display itself, and goes back where it was.
        if (on == manual_fullscreen_) return;
        if (on) {
            SDL_GetWindowPosition(window_.get(), &windowed_.x, &windowed_.y);
            SDL_GetWindowSize(window_.get(), &windowed_.w, &windowed_.h);
            SDL_Rect bounds{};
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

    // A new file named by the date and time, in the pictures folder.
    void screenshot() {
        const std::string folder = pictures_folder(options_);
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        char stamp[32] = "vga";
        if (localtime_r(&now, &t)) std::strftime(stamp, sizeof stamp, "vga-%Y-%m-%d-%H-%M-%S", &t);
        std::string name, error = "a thousand pictures of this second there already";
        for (int n = 1; n < 1000 && name.empty(); ++n) {
            char file[48];
            std::snprintf(file, sizeof file, n > 1 ? "%s-%d.png" : "%s.png", stamp, n);
            std::error_code ec;
            if (!std::filesystem::exists(folder + "/" + file, ec) && !ec) name = folder + "/" + file;
        }
        // A new file, replacing nothing: no fsync to hold up the show.
        if (!name.empty() && host::write_indexed_png(name, kScreenWidth, kScreenHeight, pixels_.data(),
                                                     host::to_rgb8(colours_), true, &error, host::PngPacking::small,
                                                     host::Durability::plain))
            host::warn("screenshot %s", name.c_str());
        else
            host::warn("no screenshot in %s: %s", folder.c_str(), error.c_str());
    }

    // The frame into the texture, or the colour table for the framebuffer.
    void upload() {
        table_format_ = SDL_PIXELFORMAT_UNKNOWN;   // the framebuffer's, made for its format at the next render
        void* dst = nullptr;
        int pitch = 0;
        if (!renderer_ || SDL_LockTexture(texture_.get(), nullptr, &dst, &pitch) != 0) return;
        scaler_.resize(kScreenWidth, kScreenHeight, false);   // through the colour table, one to one
        scaler_.scale(pixels_.data(), host::to_pixels(colours_, 16, 8, 0, 0xFF000000u).data(),   // ARGB8888
                      static_cast<std::uint32_t*>(dst), pitch / 4, FrameScaler::every_row);
        SDL_UnlockTexture(texture_.get());
    }

    // All of it, or only what takes the source rows that changed.
    void render(const FrameScaler::SourceRows* changed = nullptr) {
        dirty_ = false;
        if (renderer_) render_gpu();
        else render_cpu(changed);
    }

    void render_gpu() {
        int ow = 0, oh = 0;
        SDL_GetRendererOutputSize(renderer_.get(), &ow, &oh);
        const PictureRect r = fit_4_3(ow, oh);
        const SDL_Rect dst{r.x, r.y, r.w, r.h};
        SDL_Texture* source = texture_.get();
        if (sharp_ && r.w > 0) {
            const Prescale p = sharp_prescale(r.w, r.h, max_texture_w_, max_texture_h_);
            const int tw = kScreenWidth * p.x, th = kScreenHeight * p.y;
            if (tw != r.w || th != r.h) {
                if (!target_ || target_w_ != tw || target_h_ != th) {   // the render target for the multiple
                    target_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                                    SDL_TEXTUREACCESS_TARGET, tw, th));
                    if (target_) SDL_SetTextureScaleMode(target_.get(), SDL_ScaleModeLinear);
                    target_w_ = tw, target_h_ = th;
                }
                if (target_) {
                    SDL_SetRenderTarget(renderer_.get(), target_.get());
                    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
                    SDL_SetRenderTarget(renderer_.get(), nullptr);
                    source = target_.get();
                }
            }
        }
        SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
        // The bars only; when the picture covers the output there are none.
        if (r.x > 0 || r.y > 0 || r.w < ow || r.h < oh) SDL_RenderClear(renderer_.get());
        if (r.w > 0) SDL_RenderCopy(renderer_.get(), source, nullptr, &dst);
        SDL_RenderPresent(renderer_.get());
    }

    // The CPU's arithmetic into the shared image, each distinct row once and
    // each window row put from the one it shows, or into SDL's framebuffer.
    // The window keeps what was put into it: only the rows that take a
    // changed row go again, unless something may have changed its size or
    // lost its contents (a window event still queued, a framebuffer made anew).
    void render_cpu(const FrameScaler::SourceRows* changed) {
        SDL_Surface* surface = x11_ ? nullptr : SDL_GetWindowSurface(window_.get());   // anew after a resize
        if (!x11_ && (!surface || surface->format->BytesPerPixel != 4)) return;
        Drawn now{surface, surface ? surface->pixels : nullptr};
        if (surface) now.w = surface->w, now.h = surface->h;
        else SDL_GetWindowSizeInPixels(window_.get(), &now.w, &now.h);
        const PictureRect r = now.picture = fit_4_3(now.w, now.h);
        bool whole = !changed || !(now == drawn_) ||
                     SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0;
        drawn_ = {};
        const Uint32 format = surface ? surface->format->format : x11_->format();
        if (table_format_ != format) {
            SDL_PixelFormat* f = SDL_AllocFormat(format);
            if (!f) return;
            table_ = host::to_pixels(colours_, f->Rshift, f->Gshift, f->Bshift, f->Amask);   // 8 bits a channel
            black_ = f->Amask;
            SDL_FreeFormat(f);
            table_format_ = format;
            whole = true;
        }
        scaler_.resize(r.w, r.h, sharp_);
        bool made = false;
        if (x11_ && r.w > 0 && r.h > 0 && !x11_->resize(r.w, r.h, made)) {
            x11_.reset();   // no image to be had: SDL's framebuffer from now on
            table_format_ = SDL_PIXELFORMAT_UNKNOWN;
            return render_cpu(nullptr);
        }
        whole = whole || made;
        if (surface && SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        const int pitch = surface ? surface->pitch / 4 : x11_->pitch();
        std::uint32_t* out = surface ? static_cast<std::uint32_t*>(surface->pixels) + r.y * pitch + r.x : x11_->pixels();
        const auto& runs = scaler_.scale(pixels_.data(), table_.data(), out, pitch, whole ? FrameScaler::every_row : *changed, !surface);
        const SDL_Rect bars[4] = {{0, 0, now.w, r.y},
                                  {0, r.y + r.h, now.w, now.h - r.y - r.h},
                                  {0, r.y, r.x, r.h},
                                  {r.x + r.w, r.y, now.w - r.x - r.w, r.h}};
        if (surface) {
            if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
            rects_.clear();
            for (const auto& [first, end] : runs) rects_.push_back({r.x, r.y + first, r.w, end - first});
            for (const SDL_Rect& bar : bars)
                if (whole && bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, black_);
            if (whole) SDL_UpdateWindowSurface(window_.get());
            else if (!rects_.empty()) SDL_UpdateWindowSurfaceRects(window_.get(), rects_.data(), static_cast<int>(rects_.size()));
        } else {
            // One request for each stretch of window rows that shows image rows one after the other.
            for (const auto& [first, end] : runs)
                for (int y = first, n = 1; y < end; y += n, n = 1) {
                    const int from = scaler_.distinct_row(y);
                    while (y + n < end && scaler_.distinct_row(y + n) == from + n) ++n;
                    x11_->put(from, n, r.x, r.y + y, r.w);
                }
            for (const SDL_Rect& bar : bars)
                if (whole) x11_->fill(bar.x, bar.y, bar.w, bar.h, black_);
            x11_->sync();
        }
        drawn_ = now;
    }

    SdlVideo video_;   // first in, last out
    X11Watch watch_;   // then the window's X11 connection, until SDL closes it
    X11Loss lost_ = X11Loss::none;
    WindowOptions options_;
    SdlPtr<SDL_Window> window_;
    SdlPtr<SDL_Renderer> renderer_;   // none: the CPU draws into the window's framebuffer
    std::unique_ptr<X11Picture> x11_;   // or into an image of its own, on X11
    Uint32 black_ = 0;
    SdlPtr<SDL_Texture> texture_;
    SdlPtr<SDL_Texture> target_;
    int target_w_ = 0, target_h_ = 0;
    int max_texture_w_ = 0, max_texture_h_ = 0;
    FrameScaler scaler_;
    struct Drawn {   // where the last frame went: SDL's framebuffer, the window's size, the picture in it
        const SDL_Surface* surface = nullptr;
        const void* pixels = nullptr;
        int w = 0, h = 0;
        PictureRect picture{};
        bool operator==(const Drawn&) const = default;
    } drawn_;
    std::vector<SDL_Rect> rects_;   // the rows drawn anew
    std::array<std::uint32_t, 256> table_{};
    Uint32 table_format_ = SDL_PIXELFORMAT_UNKNOWN;
    bool sharp_ = true;
    bool open_ = false;
    bool dirty_ = true;
    bool manual_fullscreen_ = false;
    bool start_fullscreen_ = false;
    SDL_Rect windowed_{};   // where the window was before it covered the display by hand
    bool cursor_visible_ = false;
    std::array<std::uint8_t, kScreenBytes> pixels_{};
    Dac6 colours_{};
};

}  // namespace

std::string pictures_folder(const WindowOptions& o) {
    const std::string config = o.config_home.starts_with('/') ? o.config_home : o.home.empty() ? "" : o.home + "/.config";
    const std::string candidates[] = {o.pictures_dir,
                                      config.empty() ? "" : user_pictures_dir(config + "/user-dirs.dirs", o.home),
                                      o.home.empty() ? "" : o.home + "/Pictures", o.home};
    for (const std::string& c : candidates) {
        std::error_code ec;
        if (!c.empty() && std::filesystem::is_directory(c, ec)) return c;
    }
    return ".";
}

std::unique_ptr<Display> make_window_display(const WindowOptions& options, const Session& session,
                                             std::string* why) {
    auto d = std::make_unique<WindowDisplay>();
    if (!d->start(options, session, why)) return nullptr;
    return d;
}

}  // namespace display
