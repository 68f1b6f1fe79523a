// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "host/ascii.h"
#include "host/warn.h"

namespace machine {
namespace {

// Turns environment variables into a typed Settings. Each value goes through a Reader, whose typed
// getters give the fallback for an unset or empty variable and hand an unusable one to fail(),
// which keeps the first complaint. parse_settings() reads on after a failure but fills the
// caller's Settings only when every value was good. settings_from_environment() runs it on the
// process environment and ends the program on a bad value.
struct Reader {
    const Environment& env;
    std::string* error;
    bool ok = true;   // false after the first bad setting, the one reported

    // The value; empty when unset.
    std::string_view text(const char* name) const {
        // Null and "" become the same empty view, so an empty variable counts as unset everywhere.
        // The view does not own its characters; values that are kept are copied into a
        // std::string.
        const char* v = env(name);
        return v ? v : "";
    }
    bool is_set(const char* name) const { return !text(name).empty(); }

    // One of the words `choices` names (case-insensitive); `fallback` when empty.
    template <class T>
    T pick(const char* name, T fallback, std::initializer_list<std::pair<const char*, T>> choices) {
        const std::string_view v = text(name);
        if (v.empty()) return fallback;
        // Collects the words passed over, so that when none matches the message lists them all, as
        // in "VGA_SCALE=x is not one of: sharp, nearest".
        std::string accepted;
        for (const auto& [word, value] : choices) {
            if (host::equal_ignoring_case(v, word)) return value;
            accepted += accepted.empty() ? "" : ", ";
            accepted += word;
        }
        fail(name, v, "is not one of: " + accepted);
        return fallback;
    }

    bool flag(const char* name) {
        return pick<bool>(name, false,
                          {{"1", true}, {"0", false}, {"yes", true}, {"no", false}, {"true", true},
                           {"false", false}, {"on", true}, {"off", false}});
    }

    // Bytes: digits, optionally followed by K (KiB), at most 4294967295 in all.
    unsigned long bytes(const char* name, unsigned long fallback) {
        const std::string_view v = text(name);
        if (v.empty()) return fallback;
        const bool kib = v.back() == 'K' || v.back() == 'k';
        // kib counts as 1 here and drops the suffix. A lone "K" leaves no digits, which from_chars
        // reports as an error.
        const std::string_view digits = v.substr(0, v.size() - kib);
        const unsigned long long unit = kib ? 1024 : 1;
        constexpr unsigned long long kMost = 0xFFFF'FFFFULL;
        unsigned long long n = 0;
        const char* end = digits.data() + digits.size();
        const auto [stop, status] = std::from_chars(digits.data(), end, n);   // no sign, no space
        // Dividing the limit keeps the product below from exceeding it: with K the largest n is
        // 4194303, so 4194303K passes and 4194304K is refused. stop != end catches trailing
        // characters, as in "12x".
        if (status != std::errc{} || stop != end || n > kMost / unit) {
            fail(name, v, "is not a byte count (digits, optionally followed by K for KiB; at most 4294967295 bytes)");
            return fallback;
        }
        return static_cast<unsigned long>(n * unit);
    }

    // Seconds, with a decimal fraction if wanted, at most a day: in dot-clock ticks.
    Ticks seconds(const char* name, Ticks fallback) {
        const std::string_view v = text(name);
        if (v.empty()) return fallback;
        constexpr long long kMost = 86'400;
        long long whole = 0, fraction = 0, scale = 1;
        // A lone or trailing point is refused, while ".5" is accepted as half a second.
        bool point = false, good = v != "." && v.back() != '.';
        for (char c : v) {
            if (c == '.' && !point) {
                // A second point falls through to the next branch and is refused as a non-digit.
                point = true;
            } else if (c < '0' || c > '9' || whole > kMost) {
                // Once whole is past the limit no more digits are added, so it stays at or below
                // 864009 however long the text is.
                good = false;
            } else if (!point) {
                whole = whole * 10 + (c - '0');
            } else if (scale < 1'000'000'000) {   // nanoseconds are finer than the dot clock
                // For "1.25" this ends with fraction 25 and scale 100. After nine decimals further
                // digits are still checked but no longer counted.
                fraction = fraction * 10 + (c - '0');
                scale *= 10;
            }
        }
        if (!good || whole > kMost || (whole == kMost && fraction > 0)) {
            fail(name, v, "is not a number of seconds (digits, optionally with a decimal point; at most 86400)");
            return fallback;
        }
        // Adding half of scale rounds the fractional part to the nearest tick instead of cutting
        // it off.
        return whole * kDotClockHz + (fraction * kDotClockHz + scale / 2) / scale;
    }

    void fail(const char* name, std::string_view value, const std::string& why) {
        // Later failures leave the first message in place. A null error is allowed: ok still turns
        // false.
        if (ok && error) *error = std::string(name) + "=" + std::string(value) + " " + why;
        ok = false;
    }
};

// NAME.mkv or NAME.mp4 (any case) is a video file. A last part that ends in
// another extension (a dot, then 2 to 4 letters and digits, a letter first)
// names no folder we make; anything else (or a name ending in /) is a folder.
std::optional<display::RecordFormat> record_format(std::string_view path) {
    if (path.ends_with('/')) return display::RecordFormat::Folder;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    // A name that starts with its only dot, such as ".mkv", is no video; the extension test below
    // then refuses it.
    const bool video = dot > 0 && dot != std::string_view::npos;
    if (video && host::equal_ignoring_case(ext, "mkv")) return display::RecordFormat::Matroska;
    if (video && host::equal_ignoring_case(ext, "mp4")) return display::RecordFormat::Mp4;
    const auto letter = [](char c) { return host::ascii_lower(c) >= 'a' && host::ascii_lower(c) <= 'z'; };
    const auto alnum = [&](char c) { return letter(c) || (c >= '0' && c <= '9'); };
    // "clip.avi" is refused, so a mistyped or unsupported file type does not become a folder.
    // "run.1" and "take.7z" pass as folders, because their endings do not start with a letter.
    if (ext.size() >= 2 && ext.size() <= 4 && letter(ext[0]) && std::all_of(ext.begin(), ext.end(), alnum))
        return std::nullopt;
    return display::RecordFormat::Folder;
}

}  // namespace

bool parse_settings(const Environment& env, Settings* out, std::string* error) {
    using namespace display;
    Reader r{env, error};
    Settings s;
#if VGA_WEB
    // The page has no real-time sleep: its clock is the page's.
    s.clock = r.pick("VGA_CLOCK", ClockKind::Page, {{"page", ClockKind::Page}, {"virtual", ClockKind::Virtual}});
#else
    s.clock = r.pick("VGA_CLOCK", ClockKind::Real, {{"real", ClockKind::Real}, {"virtual", ClockKind::Virtual}});
#endif
    s.record = std::string(r.text("VGA_RECORD"));
    // An empty name comes out as Folder, so leaving VGA_RECORD unset is no error.
    if (const auto format = record_format(s.record))
        s.record_format = *format;
    else
        r.fail("VGA_RECORD", s.record, "is not a folder, FILE.mkv or FILE.mp4 (a folder's name ends in no extension)");
    s.heap_bytes = r.bytes("DOS_HEAP", kDefaultHeapBytes);
    // The fallback -1 cannot be typed in, since seconds() refuses a minus sign.
    s.key_after = r.seconds("VGA_KEY_AFTER", -1);
    Options& d = s.display;
#if VGA_WEB
    d.choice = r.pick("VGA_DISPLAY", Choice::Automatic, {{"web", Choice::Web}, {"none", Choice::None}});
#else
    // Automatic is only the fallback: it is not among the words, so it is chosen by leaving the
    // variable unset or empty.
    d.choice = r.pick("VGA_DISPLAY", Choice::Automatic,
                      {{"window", Choice::Window}, {"terminal", Choice::Terminal}, {"none", Choice::None}});
#endif
    d.window.scaling = r.pick("VGA_SCALE", Scaling::Sharp, {{"sharp", Scaling::Sharp}, {"nearest", Scaling::Nearest}});
    d.window.renderer =
        r.pick("VGA_RENDER", Renderer::Automatic, {{"gpu", Renderer::Gpu}, {"cpu", Renderer::Cpu}});
    d.window.vsync = r.flag("VGA_VSYNC");
    d.window.fullscreen = r.flag("VGA_FULLSCREEN");
    d.window.pictures_dir = std::string(r.text("XDG_PICTURES_DIR"));
    d.window.config_home = std::string(r.text("XDG_CONFIG_HOME"));
    d.window.home = std::string(r.text("HOME"));
    // The template type is spelled out so that nullopt can stand for "not given", apart from every
    // real colour mode.
    d.terminal.colours = r.pick<std::optional<TermColours>>(
        "VGA_TERM_COLORS", std::nullopt,
        {{"16", TermColours::Indexed16}, {"256", TermColours::Indexed256}, {"truecolor", TermColours::Truecolor},
         {"24bit", TermColours::Truecolor}});
    // For these three only presence matters; the value itself is not kept.
    d.session.x11 = r.is_set("DISPLAY");
    d.session.wayland = r.is_set("WAYLAND_DISPLAY");
    d.session.sdl_driver = r.is_set("SDL_VIDEODRIVER");
    d.session.term = std::string(r.text("TERM"));
    d.session.colorterm = std::string(r.text("COLORTERM"));
    // On failure *out is left as the caller had it.
    if (!r.ok) return false;
    *out = std::move(s);
    return true;
}

Settings settings_from_environment() {
    Settings s;
    std::string error;
    if (!parse_settings([](const char* name) { return std::getenv(name); }, &s, &error)) {
        // The message contains the user's own text, so it goes through "%s": a percent sign in it
        // is not taken as a format.
        host::warn("%s", error.c_str());
        std::exit(kBadSettingStatus);
    }
    return s;
}

}  // namespace machine
