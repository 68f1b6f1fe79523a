// SPDX-License-Identifier: GPL-3.0-or-later
// Host keys as getch codes: the terminal's byte sequences, the window's SDL
// keys and text, code page 437, whole keys into the type-ahead buffer.
#include <SDL.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "display/geometry.h"
#include "display/keys.h"
#include "display/terminal/key_decoder.h"
#include "display/terminal/terminal.h"
#include "display/window/scaler.h"
#include "display/window/window.h"
#include "display/window/window_keys.h"
#include "machine/keyboard.h"
#include "support/params.h"

namespace {

using display::DosKey;
using display::TerminalKeyDecoder;
using namespace std::chrono_literals;

// Short forms for the expected values below: ch(13) is a key of one byte, ext(72) a key of two, a
// 0 and then the scan code.
DosKey ch(unsigned char c) { return DosKey::character(c); }
DosKey ext(unsigned char scan) { return DosKey::extended(scan); }

// Turns a list of keys into text, so that two lists compare as strings and a failure prints
// readable codes. Esc and then Up, {ch(27), ext(72)}, becomes "27 0,72 "; an empty list becomes
// the empty string.
std::string show(const std::vector<DosKey>& keys) {
    std::string s;
    for (const DosKey& k : keys) {
        // The "0," keeps an extended key apart from a character of the same number: ext(72) gives
        // "0,72", the letter H gives "72".
        s += k.length == 2 ? "0," + std::to_string(k.bytes[1]) : std::to_string(k.bytes[0]);
        s += ' ';
    }
    return s;
}

// ---------------------------------------------------------------------------

struct SequenceCase {
    // Also the source of the test's name, through support::test_name below. GoogleTest needs the
    // names within one instantiation to differ, so two rows must not share a text.
    const char* what;
    // A std::string and not a char pointer, because the length must count NUL bytes: the Ctrl+@
    // row is one byte of value 0.
    std::string bytes;
    std::vector<DosKey> keys;
};

// The bytes on one line: printable ASCII as it is, the rest as \xHH.
std::string escaped(const std::string& bytes) {
    std::string s;
    // Taken as unsigned, since a plain char may be signed: 0xC3 would then be negative, and b >> 4
    // would index before the start of kHex.
    for (const unsigned char b : bytes) {
        // The backslash itself goes out as \x5C, so a backslash in the result can only be the
        // start of an escape.
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            s += static_cast<char>(b);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            // High half first: 0x1B gives kHex[1] and kHex[11], which prints as \x1B.
            s += {'\\', 'x', kHex[b >> 4], kHex[b & 15]};
        }
    }
    return s;
}

// GoogleTest finds this by the argument's type when it prints a parameter, so it has to stay in
// the same namespace as SequenceCase.
void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.what << ": \"" << escaped(c.bytes) << "\" -> " << show(c.keys);
}

class TerminalSequence : public testing::TestWithParam<SequenceCase> {};

// Feeds a row's bytes in one read and then lets the timeout pass. Time is an argument of the
// decoder's calls, so the test picks the moments itself and never sleeps.
TEST_P(TerminalSequence, DecodesToGetchCodes) {
    const SequenceCase& c = GetParam();
    TerminalKeyDecoder d;
    const auto t = TerminalKeyDecoder::TimePoint{} + 1s;
    auto keys = d.feed(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), t);
    // What only the timeout completes (a trailing lone ESC) comes after it.
    for (const DosKey& k : d.expire(t + TerminalKeyDecoder::kEscTimeout)) keys.push_back(k);
    // The keys from feed and from expire are judged as one list, so a row does not say which of
    // the two calls brought a key.
    EXPECT_EQ(show(keys), show(c.keys)) << c.what;
    // A deadline exists while bytes wait for more input; one left over here would mean that the
    // timeout did not clear them.
    EXPECT_FALSE(d.deadline().has_value()) << c.what << ": the decoder is left mid-sequence";
}

// In the CSI rows the number after the semicolon is the modifier: 2 Shift, 3 Alt, 5 Ctrl, so ESC
// [1;5D is Ctrl+Left, 115. The numbers before ~ have gaps, F5 being 15 and F6 17, F10 21 and F11
// 23. The broken UTF-8 row is written as two literals because a hex escape takes in every hex
// digit that follows, and the a would become part of it. In that row the a must still arrive as a
// key after the question mark.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalSequence,
    testing::Values(
        SequenceCase{"letters", "aZ5 ", {ch('a'), ch('Z'), ch('5'), ch(' ')}},
        SequenceCase{"Enter is CR, no longer translated", "\r", {ch(13)}},
        SequenceCase{"Ctrl+J", "\n", {ch(10)}},
        SequenceCase{"Backspace sends DEL", "\x7f", {ch(8)}},
        SequenceCase{"Ctrl+H", "\b", {ch(8)}},
        SequenceCase{"Tab", "\t", {ch(9)}},
        SequenceCase{"Ctrl+A, Ctrl+Z", "\x01\x1a", {ch(1), ch(26)}},
        SequenceCase{"Ctrl+@", std::string(1, '\0'), {ext(3)}},
        SequenceCase{"lone ESC", "\x1b", {ch(27)}},
        SequenceCase{"Esc twice", "\x1b\x1b", {ch(27), ch(27)}},
        SequenceCase{"Esc, then an arrow", "\x1b\x1b[A", {ch(27), ext(72)}},
        SequenceCase{"arrows (normal mode)", "\x1b[A\x1b[B\x1b[D\x1b[C", {ext(72), ext(80), ext(75), ext(77)}},
        SequenceCase{"arrows (application mode)", "\x1bOA\x1bOB\x1bOD\x1bOC", {ext(72), ext(80), ext(75), ext(77)}},
        SequenceCase{"Home End, both forms", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                     {ext(71), ext(79), ext(71), ext(79), ext(71), ext(79), ext(71), ext(79)}},
        SequenceCase{"Insert Delete PgUp PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
        SequenceCase{"F1 ... F4 (SS3)", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
        SequenceCase{"F1 ... F5 (VT220)", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
                     {ext(59), ext(60), ext(61), ext(62), ext(63)}},
        SequenceCase{"F6 ... F12", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
                     {ext(64), ext(65), ext(66), ext(67), ext(68), ext(133), ext(134)}},
        SequenceCase{"F1 ... F5 (Linux console)", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
                     {ext(59), ext(60), ext(61), ext(62), ext(63)}},
        SequenceCase{"Shift, Ctrl, Alt with F1 (xterm)", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {ext(84), ext(94), ext(104)}},
        SequenceCase{"Shift+F5, Ctrl+F10, Alt+F12", "\x1b[15;2~\x1b[21;5~\x1b[24;3~", {ext(88), ext(103), ext(140)}},
        SequenceCase{"Ctrl with cursor keys", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~",
                     {ext(115), ext(116), ext(119), ext(117), ext(132), ext(118)}},
        SequenceCase{"Shift with an arrow is the arrow", "\x1b[1;2A", {ext(72)}},
        SequenceCase{"Shift+Tab", "\x1b[Z", {ext(15)}},
        SequenceCase{"Alt+key is the key", "\x1bx\x1b\x7f", {ch('x'), ch(8)}},
        SequenceCase{"keypad in application mode", "\x1bOM\x1bOp\x1bOy", {ch(13), ch('0'), ch('9')}},
        SequenceCase{"UTF-8 through code page 437", "\xc3\xa9\xc3\x84\xe2\x96\x88", {ch(130), ch(142), ch(219)}},
        SequenceCase{"a character code page 437 lacks", "\xc4\x9b", {ch('?')}},
        SequenceCase{"broken UTF-8, and the byte after it", "\xc3" "a", {ch('?'), ch('a')}},
        SequenceCase{"stray continuation byte", "\x80", {ch('?')}},
        SequenceCase{"bracketed paste marks are no keys", "\x1b[200~hi\x1b[201~", {ch('h'), ch('i')}},
        SequenceCase{"mouse and focus reports are no keys", "\x1b[<0;10;5M\x1b[I\x1b[O", {}},
        SequenceCase{"an unknown final is dropped whole", "\x1b[99~q", {ch('q')}},
        SequenceCase{"an overlong sequence is dropped", "\x1b[111111111111111111111111111111Aq", {ch('q')}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return support::test_name(info.param.what); });

TEST(TerminalKeyDecoder, AnEscapeSequenceMaySpanReads) {
    TerminalKeyDecoder d;
    const auto t = TerminalKeyDecoder::TimePoint{} + 1s;
    const unsigned char esc = 0x1b, rest[] = {'[', '1', '5', '~'};
    // An ESC at the end of a read may be the Esc key or the start of a sequence, so no key comes
    // out yet.
    EXPECT_TRUE(d.feed(&esc, 1, t).empty());
    ASSERT_TRUE(d.deadline().has_value());
    // The wait counts from the time passed with the ESC, which tells the caller when to call
    // expire.
    EXPECT_EQ(*d.deadline(), t + TerminalKeyDecoder::kEscTimeout);
    EXPECT_TRUE(d.expire(t + TerminalKeyDecoder::kEscTimeout - 1ms).empty()) << "decided before its time";
    // The 10 ms have to lie within kEscTimeout for these bytes to join the waiting ESC; together
    // they are ESC [15~, which is F5.
    EXPECT_EQ(show(d.feed(rest, sizeof rest, t + 10ms)), show({ext(63)}));
    EXPECT_FALSE(d.deadline().has_value());
}

// No call to expire comes between the two reads here: feed must notice by its own time argument
// that the ESC has run out.
TEST(TerminalKeyDecoder, EscWithNothingAfterItIsEscOnceTheTimeoutPasses) {
    TerminalKeyDecoder d;
    const auto t = TerminalKeyDecoder::TimePoint{} + 1s;
    const unsigned char esc = 0x1b, a = 'a';
    EXPECT_TRUE(d.feed(&esc, 1, t).empty());
    // A key long after the ESC: the ESC was Esc, not Alt.
    EXPECT_EQ(show(d.feed(&a, 1, t + 200ms)), show({ch(27), ch('a')}));
}

// Unlike a lone ESC, a sequence that has begun gives no key when it runs out: neither Esc nor the
// [ and 1 already read.
TEST(TerminalKeyDecoder, AnUnfinishedSequenceIsDroppedAtTheTimeout) {
    TerminalKeyDecoder d;
    const auto t = TerminalKeyDecoder::TimePoint{} + 1s;
    const unsigned char part[] = {0x1b, '[', '1'};
    EXPECT_TRUE(d.feed(part, sizeof part, t).empty());
    EXPECT_TRUE(d.expire(t + TerminalKeyDecoder::kEscTimeout).empty());
    EXPECT_FALSE(d.deadline().has_value());
    const unsigned char b = 'b';
    // The b alone shows that nothing of the dropped part is left to swallow or change the next
    // key.
    EXPECT_EQ(show(d.feed(&b, 1, t + 1s)), show({ch('b')}));
}

// ---------------------------------------------------------------------------

TEST(DosScanCodes, FunctionAndCursorKeysWithTheirModifiers) {
    using display::KeyMod;
    using display::NavKey;
    struct Row {
        NavKey key;
        // F1 to F10 lie at fixed distances from the plain code, 25 for Shift, 35 for Ctrl and 45
        // for Alt: F9 is 67, 92, 102, 112. F11 and F12 have a block of their own in steps of 2,
        // and for the cursor keys Shift changes nothing.
        int none, shift, ctrl, alt;
    };
    // The BIOS's codes (enhanced keyboard), as getch gives them after the 0.
    const Row rows[] = {
        {NavKey::F1, 59, 84, 94, 104},   {NavKey::F2, 60, 85, 95, 105},    {NavKey::F9, 67, 92, 102, 112},
        {NavKey::F10, 68, 93, 103, 113}, {NavKey::F11, 133, 135, 137, 139}, {NavKey::F12, 134, 136, 138, 140},
        {NavKey::Up, 72, 72, 141, 152},  {NavKey::Down, 80, 80, 145, 160},  {NavKey::Left, 75, 75, 115, 155},
        {NavKey::Right, 77, 77, 116, 157}, {NavKey::Home, 71, 71, 119, 151}, {NavKey::End, 79, 79, 117, 159},
        {NavKey::PageUp, 73, 73, 132, 153}, {NavKey::PageDown, 81, 81, 118, 161},
        {NavKey::Insert, 82, 82, 146, 162}, {NavKey::Delete, 83, 83, 147, 163},
    };
    for (const Row& r : rows) {
        // Names the failing row by the key's number, since the four checks below look alike in a
        // failure.
        SCOPED_TRACE(static_cast<int>(r.key));
        EXPECT_EQ(display::dos_scan_code(r.key, KeyMod::None), r.none);
        EXPECT_EQ(display::dos_scan_code(r.key, KeyMod::Shift), r.shift);
        EXPECT_EQ(display::dos_scan_code(r.key, KeyMod::Ctrl), r.ctrl);
        EXPECT_EQ(display::dos_scan_code(r.key, KeyMod::Alt), r.alt);
    }
}

// Against the C library's own code page 437 table.
TEST(CodePage437, EveryUpperHalfCharacterMapsBack) {
    // Naming the byte order keeps iconv from writing a byte order mark first. The four bytes then
    // are the code point itself when read as a char32_t on a little-endian machine.
    iconv_t cd = iconv_open("UTF-32LE", "CP437");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no CP437 in iconv";
    for (int b = 0x80; b < 0x100; ++b) {
        char in = static_cast<char>(b);
        char32_t out = 0;
        // iconv moves both pointers and counts both sizes down, so they are set afresh for every
        // byte.
        char* inp = &in;
        char* outp = reinterpret_cast<char*>(&out);
        std::size_t inleft = 1, outleft = sizeof out;
        ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), static_cast<std::size_t>(-1));
        // The round trip for 0x82: iconv gives U+00E9, and that must lead back to 130.
        EXPECT_EQ(display::cp437_from_unicode(out), b) << "U+" << std::hex << static_cast<unsigned>(out);
    }
    iconv_close(cd);
    EXPECT_EQ(display::cp437_from_unicode(U'A'), 'A');
    EXPECT_EQ(display::cp437_from_unicode(0x011B), '?');   // e with caron: not in the code page
    EXPECT_EQ(display::cp437_from_unicode(0x20AC), '?');   // euro sign
}

TEST(PushKey, AnExtendedKeyGoesInWholeOrNotAtAll) {
    machine::Keyboard kb;
    // Fills the buffer up to its last slot.
    for (std::size_t i = 0; i + 1 < machine::Keyboard::kTypeAhead; ++i) ASSERT_TRUE(machine::push_key(kb, ch('x')));
    EXPECT_FALSE(machine::push_key(kb, ext(59))) << "one slot left: a lone 0 would reach getch";
    // The refused key must leave the count as it was, with neither of its two bytes stored.
    EXPECT_EQ(kb.pending(), machine::Keyboard::kTypeAhead - 1);
    // The last slot is still good for a key of one byte.
    EXPECT_TRUE(machine::push_key(kb, ch('y')));
    EXPECT_FALSE(machine::push_key(kb, ch('z'))) << "a full buffer drops the key";
    // Keys come out in the order they went in, and neither refused key turns up among them.
    for (std::size_t i = 0; i + 1 < machine::Keyboard::kTypeAhead; ++i) EXPECT_EQ(kb.pop(), 'x');
    EXPECT_EQ(kb.pop(), 'y');
    EXPECT_FALSE(kb.pop().has_value());
}

// ---------------------------------------------------------------------------

struct WindowKeyCase {
    const char* what;
    SDL_Keycode sym;
    // SDL has separate bits for the left and right modifier keys; the rows use some of each, so
    // that a check for one side alone would fail.
    Uint16 mod;
    std::vector<DosKey> keys;   // empty: nothing from the key press (text input brings the character)
};

void PrintTo(const WindowKeyCase& c, std::ostream* os) { *os << c.what << " -> " << show(c.keys); }

class WindowKey : public testing::TestWithParam<WindowKeyCase> {};

TEST_P(WindowKey, IsTheGetchCode) {
    const WindowKeyCase& c = GetParam();
    const auto key = display::window_key(c.sym, c.mod);
    // The result may be empty, so it becomes a list of no key or one, and show can compare it with
    // a row whose list is empty.
    std::vector<DosKey> got;
    if (key) got.push_back(*key);
    EXPECT_EQ(show(got), show(c.keys)) << c.what;
}

// A press and its text event both reach the program, so a key that brings text must give nothing
// here, or it would count twice. That is why keypad 8 is Up without Num Lock and empty with it.
// Ctrl with a letter gives its place in the alphabet, a being 1 and z 26. Alt+F4 is an ordinary
// key, 62 + 45 = 107.
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowKey,
    testing::Values(
        WindowKeyCase{"Enter", SDLK_RETURN, KMOD_NONE, {ch(13)}},
        WindowKeyCase{"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, {ch(13)}},
        WindowKeyCase{"Ctrl+Enter", SDLK_RETURN, KMOD_LCTRL, {ch(10)}},
        WindowKeyCase{"Esc", SDLK_ESCAPE, KMOD_NONE, {ch(27)}},
        WindowKeyCase{"Backspace", SDLK_BACKSPACE, KMOD_NONE, {ch(8)}},
        WindowKeyCase{"Tab", SDLK_TAB, KMOD_NONE, {ch(9)}},
        WindowKeyCase{"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, {ext(15)}},
        WindowKeyCase{"F1", SDLK_F1, KMOD_NONE, {ext(59)}},
        WindowKeyCase{"F12", SDLK_F12, KMOD_NONE, {ext(134)}},
        WindowKeyCase{"Shift+F1", SDLK_F1, KMOD_RSHIFT, {ext(84)}},
        WindowKeyCase{"Alt+F4", SDLK_F4, KMOD_LALT, {ext(107)}},
        WindowKeyCase{"arrows", SDLK_UP, KMOD_NONE, {ext(72)}},
        WindowKeyCase{"down", SDLK_DOWN, KMOD_NONE, {ext(80)}},
        WindowKeyCase{"left", SDLK_LEFT, KMOD_NONE, {ext(75)}},
        WindowKeyCase{"right", SDLK_RIGHT, KMOD_NONE, {ext(77)}},
        WindowKeyCase{"Ctrl+Right", SDLK_RIGHT, KMOD_LCTRL, {ext(116)}},
        WindowKeyCase{"Delete", SDLK_DELETE, KMOD_NONE, {ext(83)}},
        WindowKeyCase{"Ctrl+A", SDLK_a, KMOD_LCTRL, {ch(1)}},
        WindowKeyCase{"Ctrl+Z", SDLK_z, KMOD_RCTRL, {ch(26)}},
        WindowKeyCase{"Ctrl+[", SDLK_LEFTBRACKET, KMOD_LCTRL, {ch(27)}},
        WindowKeyCase{"a letter comes as text", SDLK_a, KMOD_NONE, {}},
        WindowKeyCase{"Shift+letter comes as text", SDLK_a, KMOD_LSHIFT, {}},
        WindowKeyCase{"space comes as text", SDLK_SPACE, KMOD_NONE, {}},
        WindowKeyCase{"keypad 8 without Num Lock", SDLK_KP_8, KMOD_NONE, {ext(72)}},
        WindowKeyCase{"keypad 8 with Num Lock comes as text", SDLK_KP_8, KMOD_NUM, {}},
        WindowKeyCase{"keypad . without Num Lock", SDLK_KP_PERIOD, KMOD_NONE, {ext(83)}},
        WindowKeyCase{"a modifier alone", SDLK_LSHIFT, KMOD_LSHIFT, {}}),
    [](const testing::TestParamInfo<WindowKeyCase>& info) { return support::test_name(info.param.what); });

TEST(WindowText, CharactersAsCodePage437) {
    EXPECT_EQ(show(display::window_text("aZ ")), show({ch('a'), ch('Z'), ch(' ')}));
    // C3 A9 is U+00E9, 130 in the code page, and C3 BC is U+00FC, 129.
    EXPECT_EQ(show(display::window_text("\xc3\xa9\xc3\xbc")), show({ch(130), ch(129)}));
    // One question mark for a character, not one for each of its three bytes; the next check asks
    // the same of four bytes.
    EXPECT_EQ(show(display::window_text("\xe2\x82\xac")), show({ch('?')}));
    EXPECT_EQ(show(display::window_text("\xf0\x9f\x98\x80")), show({ch('?')}));
    EXPECT_EQ(show(display::window_text("\x01\x7f")), show({})) << "controls come as key presses";
    // Text that ends inside a character still gives a question mark. There is no waiting for the
    // rest, as the terminal's decoder does with a split escape sequence.
    EXPECT_EQ(show(display::window_text("\xc3")), show({ch('?')}));
}

}  // namespace
