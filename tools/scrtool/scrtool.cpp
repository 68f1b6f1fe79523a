// SPDX-License-Identifier: GPL-3.0-or-later
// scrtool: makes, views and checks SCR pictures.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VGA/SOUBORY.h"
#include "host/colour.h"
#include "host/fd.h"
#include "host/png.h"
#include "host/replace.h"
#include "host/warn.h"
#include "tools/demo/demo_pictures.h"
#include "tools/scrtool/scr_info.h"
#include "tools/scrtool/show_set.h"   // and the image side it builds on
#include "tools/scrtool/terminal_text.h"
#include "version.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Failure = std::runtime_error;   // one line on standard error, status 1; thrown, so work files go on the way out
// Declared ahead because UsageError and Args point to a command, while its definition has to wait
// for the functions the table names.
struct Command;

// A usage error, in the command it was made in (none: before one was named).
struct UsageError : std::runtime_error {
    // `c` is kept as a pointer and read in main after the stack has unwound, so it must point to
    // something lasting, such as an entry of kCommands, or be null.
    UsageError(const std::string& why, const Command* c) : std::runtime_error(why), command(c) {}
    const Command* command;
};

// One command's words after its name: positionals and options, in any order; "--" ends the options.
struct Args {
    const Command* command;
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;

    // Null means the option was not given. An option without a value yields a pointer to an empty
    // string, so the pointer alone answers whether a flag such as --aspect is present. It points
    // into `options` and lasts as long as they stay unchanged.
    const std::string* option(std::string_view name) const {   // the last one given
        const auto named = [&](const auto& given) { return given.first == name; };
        const auto o = std::find_if(options.rbegin(), options.rend(), named);
        return o == options.rend() ? nullptr : &o->second;
    }
};

// Both bounds are inclusive. Whole numbers go through double as well, so "1e2" is accepted as 100
// and "2.5" is refused by the floor test.
template <typename T>
T parse_number(const Args& a, const std::string& name, const std::string& text, T least, T most) {
    // strtod sets errno on a range error but does not clear it on success, so an older value would
    // look like a failure here.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    const bool whole = std::is_integral_v<T>;
    // The empty text needs its own test: strtod stops at its terminator and returns 0, which the
    // end test would accept. The range is tested before the cast below, since converting a double
    // that does not fit an int is undefined.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < least || v > most ||
        (whole && v != std::floor(v))) {
        char range[64];
        std::snprintf(range, sizeof range, " from %g to %g", static_cast<double>(least), static_cast<double>(most));
        throw UsageError(name + " wants a " + (whole ? "whole number" : "number") + range + ", not \"" + text + "\"",
                         a.command);
    }
    return static_cast<T>(v);
}

// --fit, --fill or --stretch, and --dither.
std::pair<scrtool::FitMode, float> conversion(const Args& a) {
    std::pair<scrtool::FitMode, float> c{scrtool::FitMode::fit, 1.0f};
    std::string_view chosen;
    // Walks the options as given, not through option(), so a conflict between two modes is seen
    // and each --dither value is checked, even one that a later --dither overrides.
    for (const auto& [name, value] : a.options) {
        if (name == "--dither") c.second = parse_number(a, name, value, 0.0f, 1.0f);
        if (name != "--fit" && name != "--fill" && name != "--stretch") continue;
        // Repeating the same mode is allowed; only two different ones conflict.
        if (!chosen.empty() && chosen != name) throw UsageError("choose one of --fit, --fill, --stretch", a.command);
        chosen = name;
        c.first = name == "--fill" ? scrtool::FitMode::fill : name == "--stretch" ? scrtool::FitMode::stretch
                                                                                  : scrtool::FitMode::fit;
    }
    return c;
}

void make_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // What counts is whether the directory is there afterwards, not whether this call made it, so
    // an existing one passes. `ec` only supplies the reason.
    if (!std::filesystem::is_directory(dir))
        throw Failure("cannot create directory " + dir.string() + ": " + (ec ? ec.message() : "not a directory"));
}

// A read or write that failed: one line with the path and the reason.
void check(bool done, const char* doing, const std::string& path, const std::string& error) {
    // `path` and `error` are references on purpose: callers pass strings that the call in the
    // first argument fills. Arguments may be evaluated in any order, so copies could be taken
    // before the text is there.
    if (!done) throw Failure(std::string("cannot ") + doing + " " + path + ": " + error);
}

void write_together(const std::vector<std::pair<std::string, Bytes>>& files) {
    std::string failed, error;
    // replace_files names the file it failed on through `failed`, so the message gives that path
    // and not the whole list.
    check(host::replace_files(files, &failed, &error), "write", failed, error);
}

Bytes scr_of(const scrtool::Indexed& indexed) { return scrtool::scr_bytes(indexed.pixels.data(), indexed.palette); }

// An image file placed on the screen and resampled onto it; the decoded image goes on return.
scrtool::ShowImage screen_of(const std::string& path, scrtool::FitMode mode) {
    scrtool::SourceImage image;
    std::string error;
    check(scrtool::load_image(path, &image, &error), "read", path, error);
    const scrtool::Placement placement = scrtool::place(image.width, image.height, mode);
    // The placement travels with the pixels because quantising needs it too.
    return {scrtool::resample(image, placement), placement};
}

// An SCR file's first bytes (a picture's worth and one more) and what they hold.
scrtool::ScrReport analyse(const std::string& input, Bytes* head) {
    // The limit bounds the memory for a huge file, while `size` is filled separately and is what
    // the report's missing and extra counts are based on.
    std::uint64_t size = 0;
    std::string error;
    check(scrtool::read_file(input, head, &error, scrtool::kScrBytes + 1, &size), "read", input, error);
    return scrtool::analyse_scr(*head, size);
}

// A name as a shell takes it.
std::string quoted(const std::string& s) {
    // Characters outside this list force quotes, and so does an empty name, which would otherwise
    // vanish from the command line.
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+,:@%-") ==
                          std::string::npos)
        return s;
    std::string q = "'";
    // A single-quoted string cannot contain an apostrophe, so it is closed, an escaped one added
    // and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int command_demo(const Args& a) {
    const std::filesystem::path dir = a.positional[0];
    make_directory(dir);
    std::vector<std::pair<std::string, Bytes>> files;
    // Narrows a 16-bit palette component to its low 8 bits.
    const auto byte = [](std::int16_t v) { return static_cast<std::uint8_t>(v); };
    for (const DemoPicture& picture : demo_pictures()) {
        std::array<scrtool::Dac, 256> palette{};
        for (std::size_t i = 0; i < palette.size(); ++i)
            palette[i] = {byte(picture.palette[i].R), byte(picture.palette[i].G), byte(picture.palette[i].B)};
        files.emplace_back((dir / picture.file).string(), scrtool::scr_bytes(picture.pixels.data(), palette));
    }
    // Written only after the last picture is built, so all of them go out in one call.
    write_together(files);
    return 0;
}

int command_set(const Args& a) {
    const auto [mode, dither] = conversion(a);
    const std::string* colours = a.option("--title-colours");
    const int title_colours = colours ? parse_number(a, "--title-colours", *colours, scrtool::kLeastTitleColours,
                                                     scrtool::kMostTitleColours)
                                      : scrtool::kDefaultTitleColours;
    const std::filesystem::path dir = a.positional[0];
    std::array<scrtool::ShowImage, 5> images;
    // Word 0 is DIR, so image k is word k + 1, with TITLE as word 4. split has already made sure
    // there are exactly six words.
    for (std::size_t k = 0; k < images.size(); ++k) images[k] = screen_of(a.positional[k + 1], mode);
    std::array<scrtool::Indexed, 5> set;
    std::string error;
    if (!scrtool::make_show_set(images, title_colours, dither, &set, &error)) throw Failure(error);
    // Made only once the images have been read and quantised, so an unreadable picture does not
    // leave a new directory behind.
    make_directory(dir);
    std::vector<std::pair<std::string, Bytes>> files;
    for (std::size_t k = 0; k < set.size(); ++k)
        files.emplace_back((dir / scrtool::kShowFiles[k]).string(), scr_of(set[k]));
    write_together(files);
    // The first name sets the column width; a shorter one, such as sorvel.scr, is padded to it,
    // and a longer one would not be cut.
    const int name_width = static_cast<int>(files[0].first.size());
    for (std::size_t k = 0; k < set.size(); ++k) {
        std::printf("%-*s from %s", name_width, files[k].first.c_str(), a.positional[k + 1].c_str());
        if (k == scrtool::kTitleSlot)
            std::printf(", the title card: %d colours on palette entries 0 ... %d, shared by all five", set[k].colours,
                        set[k].colours - 1);
        std::printf("\n");
    }
    std::printf("play it: slideshow %s\n", quoted(dir.string()).c_str());
    return 0;
}

int command_to_scr(const Args& a) {
    const auto [mode, dither] = conversion(a);
    const std::string *dump = a.option("--dump-resampled"), &input = a.positional[0], &output = a.positional[1];
    // An empty name can arrive as "--dump-resampled=", which split accepts as a value. Refused
    // here, before the image is read.
    if (dump && dump->empty()) throw UsageError("--dump-resampled needs a file name", a.command);
    const auto [screen, placement] = screen_of(input, mode);
    std::string error;
    if (dump) {
        // Written before quantising, so the dump exists even when a later step fails.
        const bool written = scrtool::write_ppm(*dump, scrtool::kWidth, scrtool::kHeight, screen.rgb.data(), &error);
        check(written, "write", *dump, error);
    }
    scrtool::Indexed indexed;
    if (!scrtool::quantize(screen, placement, dither, &indexed, &error)) throw Failure(error);
    const Bytes bytes = scr_of(indexed);
    check(host::replace_file(output, bytes.data(), bytes.size(), &error), "write", output, error);
    return 0;
}

int command_to_png(const Args& a) {
    const std::string &input = a.positional[0], &output = a.positional[1];
    Bytes scr;
    // An exact size is required, not just a complete picture. That keeps the palette and pixel
    // indexing below within `scr`.
    if (const scrtool::ScrReport report = analyse(input, &scr); !report.well_formed())
        throw Failure("cannot read " + input + ": not a well-formed SCR picture (" + std::to_string(report.size) +
                      " bytes; a picture is " + std::to_string(scrtool::kScrBytes) + ")");
    // The DAC keeps the low 6 bits of each byte; the display widens them to 8.
    std::array<host::Rgb8, 256> palette{};
    for (std::size_t i = 0; i < palette.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c) palette[i][c] = host::dac_to_8bit(scr[scrtool::kPaletteOffset + 3 * i + c]);
    const std::uint8_t* pixels = scr.data() + scrtool::kPixelOffset;
    const bool aspect = a.option("--aspect");   // each pixel a block of 5 x 6
    // 5 x 6 blocks turn 320 x 200 into 1600 x 1200, which is 4:3 with square pixels.
    const int w = scrtool::kWidth * (aspect ? 5 : 1), h = scrtool::kHeight * (aspect ? 6 : 1);
    Bytes shown(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        // Multiplying before dividing picks the stored row: with h = 1200, y 0 ... 5 give row 0, y
        // 6 gives row 1 and y 1199 gives row 199. With h = 200 it is y itself. Columns work the
        // same way.
        const std::uint8_t* row = pixels + (y * scrtool::kHeight / h) * scrtool::kWidth;
        for (int x = 0; x < w; ++x) shown[static_cast<std::size_t>(y) * w + x] = row[x * scrtool::kWidth / w];
    }
    std::string error;
    check(host::write_indexed_png(output, w, h, shown.data(), palette, !aspect, &error), "write", output, error);
    return 0;
}

int command_info(const Args& a) {
    Bytes head;
    const scrtool::ScrReport report = analyse(a.positional[0], &head);
    std::fputs(scrtool::format_report(a.positional[0], report).c_str(), stdout);
    // A damaged file is a result, not an error: its report is printed in full and only the status
    // differs. Only a failed read throws and ends with 1.
    return report.well_formed() ? 0 : 65;
}

int command_list(const Args& a) {
    // Without a word the mask is *.scr; the status is 0 whatever the mask matches.
    Dialog_soubor(a.positional.empty() ? "*.scr" : a.positional[0].c_str());
    return 0;
}

// A command: its usage after "scrtool ", what --help tells, the options it takes
// (a trailing '=' for one that takes a value), how many words besides, what does it.
struct Command {
    // The table below fills the fields by position, so their order here must match it.
    std::string_view name, usage, help;
    // Spelled with their dashes, as split compares them; help also looks for "--fit" here to
    // decide whether to explain the placement options.
    std::vector<std::string_view> options;
    // Inclusive bounds on the positional words. The command functions index `positional` without
    // checking, so these bounds must cover the words they use.
    std::size_t least, most;
    int (*run)(const Args&);
};

constexpr std::string_view kPlacement =
    "  --fit       the whole image on the 4:3 screen, black borders (default)\n"
    "  --fill      the image cropped to fill the screen\n"
    "  --stretch   the whole image stretched over the screen\n"
    "  --dither X  Floyd-Steinberg dithering level, 0 ... 1 (default 1)\n";

constexpr std::string_view kStatuses =
    "Exit statuses: 0 done; 1 a file could not be read or written, or memory ran out\n"
    "(said on standard error with the reason); 64 a usage error; 65 (info) the file is\n"
    "not a well-formed SCR picture (not 64784 bytes).\n"
    "On a terminal, standard output and standard error show control characters but\n"
    "the newline, and bytes that are not UTF-8, as \\xHH and a backslash as \\\\; into\n"
    "a pipe or a file the bytes go as they are.\n";

// The usage line when no command is known. Its list of names is separate text, so a command added
// to the table has to be added here too.
constexpr std::string_view kAnyCommand =
    "COMMAND ..., a COMMAND of demo, set, to-scr, to-png, info, list (scrtool --help tells more)";

// Args and UsageError keep pointers to these entries, which last for the whole run. run compares
// names exactly, so each must be unique to be reachable.
const Command kCommands[] = {
    {"demo", "demo DIR", "Writes the five demo pictures of the show into DIR (created if missing).\n", {}, 1, 1,
     command_demo},
    {"set",
     "set DIR PICTURE1 PICTURE2 PICTURE3 TITLE PICTURE4 [--title-colours N] [--fit|--fill|--stretch] [--dither X]",
     "Makes a show in DIR (created if missing): sorvel1.scr ... sorvel3.scr from\n"
     "PICTURE1 ... 3, sorvel.scr from TITLE (the card between the pictures) and\n"
     "sorvel4.scr from PICTURE4, replacing those in DIR together or not at all. The\n"
     "show draws the card in its neighbours' palettes, so it gets N colours (the\n"
     "border's black among them) on entries all five palettes share, up to three\n"
     "quarters of them chosen for the four pictures together; each picture has the\n"
     "other 256 - N for itself. Prints the files made and the command that plays them.\n"
     "  --title-colours N  2 ... 128 (default 32)\n",
     {"--title-colours=", "--fit", "--fill", "--stretch", "--dither="}, 6, 6, command_set},
    {"to-scr", "to-scr IMAGE FILE.scr [--fit|--fill|--stretch] [--dither X] [--dump-resampled FILE.ppm]",
     "Converts a PNG, JPEG, BMP, GIF, TGA or PNM image to an SCR picture: the 4:3\n"
     "picture the VGA shows, resampled in linear light, 256 colours on the DAC's 64\n"
     "levels.\n"
     "  --dump-resampled FILE.ppm  also write the 320 x 200 picture before\n"
     "              quantisation (binary PPM), e.g. to measure the quantiser\n",
     {"--fit", "--fill", "--stretch", "--dither=", "--dump-resampled="}, 2, 2, command_to_scr},
    {"to-png", "to-png FILE.scr IMAGE.png [--aspect]",
     "Writes a well-formed SCR picture as an indexed PNG, 320 x 200 with 5:6 pixels.\n"
     "  --aspect    1600 x 1200 with square pixels instead\n",
     {"--aspect"}, 2, 2, command_to_png},
    {"info", "info FILE.scr",
     "Reports an SCR file's size, completeness and palette, the verdict last. Exit\n"
     "status 0 for a well-formed picture (64784 bytes), 65 for any other file.\n",
     {}, 1, 1, command_info},
    {"list", "list [MASK]",
     "Lists the files matching MASK (DOS wildcards, any case; default *.scr) in the\n"
     "machine's name order (ascending, case-insensitive).\n",
     {}, 0, 1, command_list},
};

// Null asks for the help of the whole tool; otherwise it covers that one command.
std::string help(const Command* only) {
    std::string s = "usage: scrtool ";
    if (only) {
        // Only commands that take --fit get the placement text; the general help prints it once,
        // under set and to-scr.
        const bool places = std::find(only->options.begin(), only->options.end(), "--fit") != only->options.end();
        s.append(only->usage).append("\n\n").append(only->help).append(places ? kPlacement : "");
        return s.append("\n").append(kStatuses);
    }
    s += "COMMAND ...\n";
    for (const Command& c : kCommands) s.append("       scrtool ").append(c.usage) += '\n';
    s += "       scrtool COMMAND --help | --help | --version\n";
    for (const Command& c : kCommands) s.append("\n").append(c.name).append(":\n").append(c.help);
    return s.append("\nset, to-scr:\n").append(kPlacement).append("\n").append(kStatuses);
}

// Checks the words against the command's entry, so a command function sees only options it lists
// and a permitted number of positionals. The values themselves are left for the command to check.
Args split(const Command& c, int argc, char** argv) {
    Args a{&c, {}, {}};
    bool options_done = false;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i], value;
        // A lone "-" or an empty word is positional. A word such as "-1" counts as an option
        // unless it follows "--" or is taken as an option's value.
        if (options_done || word.size() < 2 || word[0] != '-') {
            a.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        // Only long options are split at "=", and at the first one, so "--dump-resampled=a=b" has
        // the value "a=b".
        const auto eq = word.find('=');
        const bool has_value = eq != std::string::npos && word.starts_with("--");
        if (has_value) {
            value = word.substr(eq + 1);
            word.resize(eq);
        }
        // `word` has lost its value by now: "--dither=0.5" is compared as "--dither" and matches
        // the entry "--dither=".
        const auto takes = [&](std::string_view o) { return o == word || o == word + "="; };
        const auto o = std::find_if(c.options.begin(), c.options.end(), takes);
        if (o == c.options.end()) throw UsageError("unknown option " + word, &c);
        if (o->ends_with('=') && !has_value) {
            // The next word is taken as the value whatever it looks like: "--title-colours --fit"
            // gives the value "--fit", which parse_number then refuses.
            if (i + 1 >= argc) throw UsageError(word + " needs a value", &c);
            value = argv[++i];
        } else if (!o->ends_with('=') && has_value) {
            throw UsageError(word + " takes no value", &c);
        }
        a.options.emplace_back(word, value);
    }
    // Counted after the loop, so an unknown option is reported before a wrong number of words.
    if (a.positional.size() < c.least || a.positional.size() > c.most)
        throw UsageError("wrong number of arguments for " + std::string(c.name), &c);
    return a;
}

// Help or the version, on standard output.
int print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return 0;
}

int run(int argc, char** argv) {
    const auto is_help = [](std::string_view w) { return w == "--help" || w == "-h"; };
    // These errors carry no command, so main shows the general usage line.
    if (argc < 2) throw UsageError("no command", nullptr);
    const std::string_view word = argv[1];
    if (is_help(word) || word == "help") return print(help(nullptr));
    if (word == "--version") return print(std::string("scrtool ") + VGA_VERSION + "\n");
    for (const Command& c : kCommands) {
        if (word != c.name) continue;
        // Looked for before split, so "scrtool set --help" works without the six words set needs.
        // The search stops at "--", after which --help is an ordinary name.
        for (int i = 2; i < argc && std::string_view(argv[i]) != "--"; ++i)
            if (is_help(argv[i])) return print(help(&c));
        return c.run(split(c, argc, argv));
    }
    throw UsageError("unknown command \"" + std::string(word) + "\"", nullptr);
}

// Standard output and standard error, where they are terminals, show their
// text through TerminalText; the stream's writes take no memory, as stdio may
// call them with none left.
void show_terminal_text_safely() {
    struct Shown {
        int fd;
        scrtool::TerminalText text;
    };
    // Static because the replaced streams keep pointers to these entries, and stdio may still
    // write through them after this function has returned.
    static Shown shown[2] = {{STDOUT_FILENO, {}}, {STDERR_FILENO, {}}};
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        auto* s = static_cast<Shown*>(cookie);
        char buf[4096];
        std::size_t n = 0;
        bool ok = true;
        s->text.filter({data, size}, [&](std::string_view t) {
            if (n + t.size() > sizeof buf) ok = ok && host::write_all(s->fd, buf, std::exchange(n, 0));
            std::memcpy(buf + n, t.data(), t.size());
            n += t.size();
        });
        // On success the count is of bytes taken in, not of bytes sent: a control byte goes out as
        // four characters, and stdio compares the count with what it handed over.
        return ok && host::write_all(s->fd, buf, n) ? static_cast<ssize_t>(size) : -1;
    };
    // Each pair holds the address of the stream pointer so that it can be swapped. A stream that
    // is not a terminal, or whose replacement cannot be opened, stays as it was.
    for (auto [stream, s] : {std::pair{&stdout, &shown[0]}, {&stderr, &shown[1]}})
        if (std::FILE* f = ::isatty(s->fd) ? fopencookie(s, "w", io) : nullptr) {
            *stream = f;
            // Line buffering sends a finished line to the terminal at its newline, for both
            // streams.
            std::setvbuf(f, nullptr, _IOLBF, BUFSIZ);
        }
}

}  // namespace

int main(int argc, char** argv) {
    host::set_program_name("scrtool");
    std::signal(SIGXFSZ, SIG_IGN);   // a file-size limit fails the write (EFBIG) instead of killing the tool
    // Has to come before run, so that its output and the warnings in the handlers pass through the
    // filter.
    show_terminal_text_safely();
    try {
        const int status = run(argc, argv);
        // Output may still sit in the buffer when run returns. Flushing inside the try turns a
        // failed write, such as one to a full disk, into a message and status 1, where a flush at
        // exit would lose it.
        if (std::fflush(stdout) != 0) throw Failure(std::string("standard output: ") + std::strerror(errno));
        return status;
    } catch (const UsageError& e) {
        host::warn("%s", e.what());
        const std::string_view usage = e.command ? e.command->usage : kAnyCommand;
        // A string_view need not end in a zero byte, so its length is passed along.
        host::warn("usage: scrtool %.*s", static_cast<int>(usage.size()), usage.data());
        return 64;
    } catch (const std::bad_alloc&) {
        host::warn("out of memory");
    } catch (const std::exception& e) {
        // Failure arrives here, as do the library's own exceptions. Like the handler for memory,
        // it falls through to status 1.
        host::warn("%s", e.what());
    }
    return 1;
}
