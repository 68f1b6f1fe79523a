// SPDX-License-Identifier: GPL-3.0-or-later
// The settings: read once from the environment into typed values; a value
// that cannot be taken is refused with one line naming it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "machine/settings.h"

namespace {

using Vars = std::map<std::string, std::string>;

// Runs the parser on a map in place of the process environment, so a test sees exactly the
// variables it lists and nothing set on the host. The parser asks for each setting by name through
// the lambda; its result is passed on unchanged, with the values in `s` and the refusal text in
// `error`.
bool parse(const Vars& vars, machine::Settings* s, std::string* error) {
    return machine::parse_settings(
        [&](const char* name) -> const char* {
            // A name not in the map gives a null pointer, as getenv does for an unset variable,
            // while a name mapped to "" gives a pointer to an empty string; the defaults test
            // needs both. The pointer refers to the map's own string, so it holds only while
            // `vars` lives, which covers the whole call.
            const auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        },
        s, error);
}

TEST(Settings, UnsetOrEmptyGivesTheDefaults) {
    for (const Vars& vars : {Vars{}, Vars{{"VGA_CLOCK", ""}, {"VGA_DISPLAY", ""}, {"DOS_HEAP", ""}, {"VGA_VSYNC", ""}}}) {
        machine::Settings s;
        // Starts from a value that is not the default, so the check below passes only if the
        // parser itself writes the default and does not merely leave the field alone.
        s.heap_bytes = 1;
        std::string error;
        ASSERT_TRUE(parse(vars, &s, &error)) << error;
        EXPECT_EQ(s.clock, machine::ClockKind::Real);
        EXPECT_EQ(s.heap_bytes, machine::kDefaultHeapBytes);
        EXPECT_EQ(s.display.choice, display::Choice::Automatic);
        EXPECT_EQ(s.display.window.scaling, display::Scaling::Sharp);
        EXPECT_EQ(s.display.window.renderer, display::Renderer::Automatic);
        EXPECT_FALSE(s.display.window.vsync);
        EXPECT_FALSE(s.display.terminal.colours.has_value());
        EXPECT_TRUE(s.record.empty());
    }
}

TEST(Settings, AcceptedValuesBecomeTypedValues) {
    machine::Settings s;
    std::string error;
    // One non-default value per setting, so a field the parser forgot to fill would show.
    // "Virtual" with a capital is taken like "virtual", and the two switches use different
    // spellings of true, "yes" and "1". DISPLAY and TERM end up in the session part of the display
    // settings.
    ASSERT_TRUE(parse({{"VGA_CLOCK", "Virtual"},
                       {"VGA_DISPLAY", "terminal"},
                       {"VGA_SCALE", "nearest"},
                       {"VGA_RENDER", "cpu"},
                       {"VGA_VSYNC", "yes"},
                       {"VGA_FULLSCREEN", "1"},
                       {"VGA_TERM_COLORS", "256"},
                       {"VGA_RECORD", "out"},
                       {"DOS_HEAP", "64K"},
                       {"DISPLAY", ":5"},
                       {"TERM", "xterm"}},
                      &s, &error))
        << error;
    EXPECT_EQ(s.clock, machine::ClockKind::Virtual);
    EXPECT_EQ(s.display.choice, display::Choice::Terminal);
    EXPECT_EQ(s.display.window.scaling, display::Scaling::Nearest);
    EXPECT_EQ(s.display.window.renderer, display::Renderer::Cpu);
    EXPECT_TRUE(s.display.window.vsync);
    EXPECT_TRUE(s.display.window.fullscreen);
    EXPECT_EQ(s.display.terminal.colours, display::TermColours::Indexed256);
    EXPECT_EQ(s.record, "out");
    // The K suffix counts 1024 bytes: 64 * 1024 = 65536.
    EXPECT_EQ(s.heap_bytes, 65536u);
    EXPECT_TRUE(s.display.session.x11);
    EXPECT_FALSE(s.display.session.wayland);
    EXPECT_EQ(s.display.session.term, "xterm");
}

// A folder, FILE.mkv or FILE.mp4: a last part ending in another extension (a
// dot, then 2 to 4 letters and digits, a letter first) is refused rather
// than made a folder; other names, and any name ending in /, are folders.
TEST(Settings, RecordingFormatFollowsTheNamesEnding) {
    using display::RecordFormat;
    // How the rule falls on the less obvious names: in "show.mp4.d" the last extension has one
    // letter, in "frames.2024" it starts with a digit and in "shots.backup" it has six letters, so
    // all three are folders. "show.mkv.gz" is judged by "gz" alone and refused.
    const struct {
        const char* name;
        std::optional<RecordFormat> format;   // none: refused
    } cases[] = {
        {"out", RecordFormat::Folder},
        {"show.mkv", RecordFormat::Matroska},
        {"dir/Show.MKV", RecordFormat::Matroska},
        {"show.mp4", RecordFormat::Mp4},
        {"/tmp/a.b/show.Mp4", RecordFormat::Mp4},
        {"show-2024-01-01T10:00.mkv", RecordFormat::Matroska},
        {"show.mkv/", RecordFormat::Folder},
        {"show.avi/", RecordFormat::Folder},
        {"show.mp4.d", RecordFormat::Folder},
        {"showmkv", RecordFormat::Folder},
        {"frames.2024", RecordFormat::Folder},
        {"shots.backup", RecordFormat::Folder},
        {".frames", RecordFormat::Folder},
        {"rec.d/frames", RecordFormat::Folder},
        {"show.avi", std::nullopt},
        {"show.webm", std::nullopt},
        {"show.MOV", std::nullopt},
        {"show.mkv.gz", std::nullopt},
        {".mkv", std::nullopt},   // an extension and no name
        {"dir/.mp4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine::Settings s;
        std::string error;
        // Whether a format is expected also says whether the parse must succeed.
        EXPECT_EQ(parse({{"VGA_RECORD", c.name}}, &s, &error), c.format.has_value());
        if (c.format) {
            EXPECT_EQ(s.record, c.name);
            EXPECT_EQ(s.record_format, *c.format);
        } else {
            EXPECT_EQ(error, std::string("VGA_RECORD=") + c.name +
                                 " is not a folder, FILE.mkv or FILE.mp4 (a folder's name ends in no extension)");
        }
    }
}

TEST(Settings, HeapSizesAreCheckedForOverflow) {
    // The limit is 4294967295, which is 2^32 - 1. With the suffix, 4194303K is 4294966272 and
    // fits, while 4194304K is 2^32 exactly and is one byte too many. 18014398509481984K is 2^54 *
    // 2^10 = 2^64, so a range check made only after a 64-bit multiplication would see 0 and accept
    // it. Signs, spaces and other suffixes are refused too.
    const struct {
        const char* text;
        bool taken;
        unsigned long bytes;
    } cases[] = {
        {"0", true, 0},
        {"1000", true, 1000},
        {"4294967295", true, 4294967295UL},
        {"4194303K", true, 4194303UL * 1024},
        {"4294967296", false, 0},
        {"4194304K", false, 0},
        {"18014398509481984K", false, 0},   // would wrap to 0
        {"99999999999999999999999", false, 0},
        {" 1000", false, 0},
        {"1000 ", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {"K", false, 0},
        {"12M", false, 0},
        {"lots", false, 0},
    };
    for (const auto& c : cases) {
        machine::Settings s;
        std::string error;
        EXPECT_EQ(parse({{"DOS_HEAP", c.text}}, &s, &error), c.taken) << "DOS_HEAP=" << c.text;
        // `bytes` counts only in rows that are taken; a refused row must instead give an error
        // that begins with the setting as it was written.
        if (c.taken) EXPECT_EQ(s.heap_bytes, c.bytes) << c.text;
        else EXPECT_EQ(error.find("DOS_HEAP=" + std::string(c.text)), 0u) << error;
    }
}

// VGA_KEY_AFTER: seconds, a decimal fraction allowed, in dot-clock ticks.
TEST(Settings, KeyAfterIsSecondsToTheTick) {
    // One second is 25,175,000 ticks, so 0.5 gives 12,587,500. A nanosecond is about 0.025 of a
    // tick and becomes 0; 1.0000000004 s is about 0.01 of a tick over a second and stays at
    // 25,175,000. A whole day, 86400, is still taken and half a second more is not. The digits
    // before the dot may be missing, those after it may not.
    const struct {
        const char* text;
        bool taken;
        long long ticks;
    } cases[] = {
        {"3", true, 3 * 25'175'000LL}, {"0.5", true, 12'587'500}, {".25", true, 6'293'750},
        {"0", true, 0},                {"86400", true, 86'400 * 25'175'000LL},
        {"0.000000001", true, 0},      {"1.0000000004", true, 25'175'000},
        {"86400.5", false, 0},         {"99999999999999999999", false, 0}, {"-1", false, 0},
        {"1.", false, 0},              {".", false, 0},  {"1.2.3", false, 0}, {"1e3", false, 0},
        {" 3", false, 0},              {"3s", false, 0},
    };
    for (const auto& c : cases) {
        machine::Settings s;
        std::string error;
        EXPECT_EQ(parse({{"VGA_KEY_AFTER", c.text}}, &s, &error), c.taken) << "VGA_KEY_AFTER=" << c.text;
        if (c.taken) EXPECT_EQ(s.key_after, c.ticks) << c.text;
        else EXPECT_EQ(error.find("VGA_KEY_AFTER=" + std::string(c.text) + " is not a number of seconds"), 0u) << error;
    }
    // Unset must differ from "0", which is a valid wait of no ticks, so it is kept as -1; the text
    // "-1" is refused above and cannot be mistaken for it.
    machine::Settings unset;
    std::string error;
    ASSERT_TRUE(parse({}, &unset, &error));
    EXPECT_EQ(unset.key_after, -1);
}

TEST(Settings, AnUnknownValueIsRefusedWithOneLineSayingWhatIsAccepted) {
    // `accepts` is a piece of the message, not all of it.
    const struct {
        const char *name, *value, *accepts;
    } cases[] = {
        {"VGA_CLOCK", "fast", "real, virtual"},
        {"VGA_DISPLAY", "vga", "window, terminal, none"},
        {"VGA_SCALE", "3", "sharp, nearest"},
        {"VGA_RENDER", "metal", "gpu, cpu"},
        {"VGA_VSYNC", "maybe", "1, 0, yes, no, true, false, on, off"},
        {"VGA_FULLSCREEN", "2", "1, 0, yes, no"},
        {"VGA_TERM_COLORS", "lots", "16, 256, truecolor"},
        {"DOS_HEAP", "lots", "byte count"},
    };
    for (const auto& c : cases) {
        machine::Settings s;
        std::string error;
        EXPECT_FALSE(parse({{c.name, c.value}}, &s, &error)) << c.name << "=" << c.value;
        const std::string setting = std::string(c.name) + "=" + c.value;
        // rfind from position 0 can match only at the start, so this is a prefix test. The space
        // after the value makes sure the message quotes the value whole and then goes on.
        EXPECT_EQ(error.rfind(setting + " ", 0), 0u) << error;
        EXPECT_NE(error.find(c.accepts), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

}  // namespace
