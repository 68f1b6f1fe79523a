// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/web/web.h"

#include <emscripten.h>

#include <vector>

#include "host/colour.h"

namespace display {
namespace {

// The page object: Module.vgaPage, made by the page script (page.js) before
// the program starts. The page script owns the layout; these functions only
// draw, read keys and pace.
EM_JS(void, js_graphics, (int on), { Module.vgaPage.graphics(!!on); });
EM_JS(void, js_cursor, (int visible), { Module.vgaPage.cursor(!!visible); });
EM_JS(void, js_draw, (const void* rgba, double refresh, int changed), {
    Module.vgaPage.draw(HEAPU8.subarray(rgba, rgba + 320 * 200 * 4), refresh, !!changed);
});
// A key from the page: >= 0 a character (a Unicode code point, 13 for Enter
// and for a click or tap), or kNavBase + 4 * NavKey + KeyMod; -1: none.
EM_JS(int, js_take_key, (), {
    const k = Module.vgaPage.keys.shift();
    return k === undefined ? -1 : k;
});
EM_ASYNC_JS(double, js_next_frame, (double due), { return await Module.vgaPage.nextFrame(due); });

constexpr int kNavBase = 0x200000;

DosKey dos_key(int code) {
    if (code >= kNavBase) {
        const int n = code - kNavBase;
        const auto key = static_cast<NavKey>(n / 4);
        const auto mod = static_cast<KeyMod>(n % 4);
        return DosKey::extended(dos_scan_code(key, mod));
    }
    return DosKey::character(cp437_from_unicode(static_cast<char32_t>(code)));
}

class WebDisplay final : public Display {
public:
    const char* name() const override { return "web"; }
    void open() override { js_graphics(1); }
    void close() override { js_graphics(0); }

    void present(const Frame& frame) override {
        const bool changed = frame.changed();
        if (changed) {
            const auto colours = host::to_pixels(frame.colours, 0, 8, 16, 0xFF000000u);   // RGBA in memory
            for (int i = 0; i < kScreenBytes; ++i) rgba_[i] = colours[frame.pixels[i]];
        }
        js_draw(rgba_.data(), static_cast<double>(frame.refresh), changed ? 1 : 0);
    }

    void set_cursor_visible(bool visible) override { js_cursor(visible ? 1 : 0); }

    bool has_keyboard() const override { return true; }

    void pump(Input& input) override {
        while (input.left() > 0) {
            const int code = js_take_key();
            if (code < 0) break;
            const DosKey key = dos_key(code);
            if (key.length > input.left()) break;   // the buffer is full: the key is lost, as on the machine
            input.keys.push_back(key);
        }
    }

    // The page's own wait: the browser runs while the program waits.
    void wait_events(std::chrono::microseconds timeout, int) override {
        emscripten_sleep(static_cast<unsigned>(timeout.count() / 1000));
    }

private:
    std::vector<std::uint32_t> rgba_ = std::vector<std::uint32_t>(kScreenBytes);
};

}  // namespace

std::unique_ptr<Display> make_web_display() { return std::make_unique<WebDisplay>(); }

double page_now_ms() { return emscripten_get_now(); }

double page_next_frame(std::int64_t due) { return js_next_frame(static_cast<double>(due)); }

}  // namespace display
