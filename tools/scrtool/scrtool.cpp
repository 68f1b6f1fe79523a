// SPDX-License-Identifier: GPL-3.0-or-later
// scrtool: makes, views and checks SCR pictures.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VGA/SCR.h"
#include "VGA/SOUBORY.h"
#include "VGA/TYPY.h"
#include "host/colour.h"
#include "host/png.h"
#include "tools/demo/demo_pictures.h"
#include "tools/scrtool/image_io.h"
#include "tools/scrtool/quantize.h"
#include "tools/scrtool/resample.h"
#include "tools/scrtool/scr_info.h"
#include "tools/scrtool/show_set.h"
#include "version.h"

namespace {

constexpr int kUsageStatus = 64;
constexpr int kUnplayableStatus = 65;   // info: the show could not play the picture

// Each command: its usage line and what --help tells about it.
struct Command {
    const char* name;
    const char* usage;
    const char* help;
};

constexpr const char* kPlacement =
    "  --fit       the whole image on the 4:3 screen, black borders (default)\n"
    "  --fill      the image cropped to fill the screen\n"
    "  --stretch   the whole image stretched over the screen\n"
    "  --dither X  Floyd-Steinberg dithering level, 0 ... 1 (default 1)\n";

const Command kCommands[] = {
    {"demo", "scrtool demo DIR", "Writes the five demo pictures of the show into DIR (created if missing).\n"},
    {"set", "scrtool set DIR PICTURE1 PICTURE2 PICTURE3 TITLE PICTURE4 [--title-colours N] [--fit|--fill|--stretch] [--dither X]",
     "Makes a slide show of five images in DIR (created if missing): sorvel1.scr,\n"
     "sorvel2.scr, sorvel3.scr from PICTURE1 ... 3, sorvel.scr from TITLE (the title\n"
     "card shown between the pictures) and sorvel4.scr from PICTURE4. The show draws\n"
     "the title card in its neighbours' palettes, so the card gets N colours (the\n"
     "border's black among them) on entries that all five palettes share; each\n"
     "picture has the other 256 - N entries for itself and may use the shared ones.\n"
     "Up to three quarters of the N are chosen for the four pictures together, the\n"
     "rest (at least 8) for the card; the card uses them all where they fit it.\n"
     "  --title-colours N  1 ... 128 (default 32)\n"},
    {"to-scr", "scrtool to-scr IMAGE FILE.scr [--fit|--fill|--stretch] [--dither X] [--dump-resampled FILE.ppm]",
     "Converts a PNG, JPEG, BMP, GIF, TGA or PNM image to an SCR picture: the 4:3\n"
     "picture the VGA shows, resampled in linear light, 256 colours on the DAC's 64\n"
     "levels.\n"
     "  --dump-resampled FILE.ppm  also write the 320 x 200 picture before\n"
     "              quantisation (binary PPM), e.g. to measure the quantiser\n"},
    {"to-png", "scrtool to-png FILE.scr IMAGE.png [--aspect]",
     "Writes an SCR picture as an indexed PNG, 320 x 200 with 5:6 pixels.\n"
     "  --aspect    1600 x 1200 with square pixels instead\n"},
    {"info", "scrtool info FILE.scr",
     "Reports an SCR file's size, completeness and palette, the verdict last.\n"
     "Exit status 0 when the show can play the picture, 65 when it cannot (short).\n"},
    {"list", "scrtool list [MASK]",
     "Lists the files matching MASK (DOS wildcards, any case; default *.scr) in the\n"
     "machine's name order (ascending, case-insensitive).\n"},
};

std::string usage_text() {
    std::string s;
    for (const Command& c : kCommands) s += std::string(s.empty() ? "usage: " : "       ") + c.usage + "\n";
    return s + "       scrtool COMMAND --help | --help | --version\n";
}

bool places(std::string_view command) { return command == "set" || command == "to-scr"; }

std::string help_text() {
    std::string s = usage_text();
    for (const Command& c : kCommands) {
        s += '\n';
        s += c.name;
        s += ":\n";
        s += c.help;
    }
    return s + "\nset, to-scr:\n" + kPlacement +
           "\nExit statuses: 0 done; 1 a file could not be read or written; 2 an SCR file\n"
           "was short or its pixels could not be written; 64 a usage error; 65 (info) the\n"
           "show could not play the picture.\n";
}

[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "scrtool: %s\n%s", why.c_str(), usage_text().c_str());
    std::exit(kUsageStatus);
}

[[noreturn]] void failure(const std::string& what) {
    std::fprintf(stderr, "scrtool: %s\n", what.c_str());
    std::exit(1);
}

// One command's words after the command name: positionals and options, in any
// order; "--" ends the options.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::optional<std::string>>> options;
};

Args split(int argc, char** argv, int first, const std::vector<std::string_view>& valued) {
    Args a;
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        std::string word = argv[i];
        if (options_done || word.size() < 2 || word[0] != '-') {
            a.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        std::optional<std::string> value;
        if (const auto eq = word.find('='); eq != std::string::npos && word.starts_with("--")) {
            value = word.substr(eq + 1);
            word.resize(eq);
        }
        bool takes_value = false;
        for (auto v : valued) takes_value = takes_value || word == v;
        if (takes_value && !value) {
            if (i + 1 >= argc) usage_error(word + " needs a value");
            value = argv[++i];
        } else if (!takes_value && value) {
            usage_error(word + " takes no value");
        }
        a.options.emplace_back(word, value);
    }
    return a;
}

void expect_positionals(const Args& a, std::size_t least, std::size_t most, const char* command) {
    if (a.positional.size() < least || a.positional.size() > most)
        usage_error(std::string("wrong number of arguments for ") + command);
}

int parse_title_colours(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 1 || v > scrtool::kMostTitleColours)
        usage_error("--title-colours wants a whole number from 1 to " + std::to_string(scrtool::kMostTitleColours) +
                    ", not \"" + text + "\"");
    return static_cast<int>(v);
}

float parse_dither(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0f || v > 1.0f)
        usage_error("--dither wants a number from 0 to 1, not \"" + text + "\"");
    return v;
}

void make_directory(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        failure("cannot create directory " + dir.string() + ": " +
                (ec ? ec.message() : std::string("not a directory")));
}

// The library's colours as the bytes of an SCR palette.
std::array<std::array<std::uint8_t, 3>, 256> dac_palette(const Color* colours) {
    std::array<std::array<std::uint8_t, 3>, 256> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = {static_cast<std::uint8_t>(colours[i].R & 0xFF), static_cast<std::uint8_t>(colours[i].G & 0xFF),
                  static_cast<std::uint8_t>(colours[i].B & 0xFF)};
    return out;
}

// The tool writes its SCR files itself, the bytes the library's writer puts out,
// so that a failure is named in English with the path and the reason.
void save_scr(const BYTE* pixels, const Color* palette, const std::string& path) {
    std::string error;
    if (!scrtool::write_scr(path, pixels, dac_palette(palette), &error)) failure("cannot write " + path + ": " + error);
}

void save_scr(const scrtool::Indexed& indexed, const std::string& path) {
    std::string error;
    if (!scrtool::write_scr(path, indexed.pixels.data(), indexed.palette, &error))
        failure("cannot write " + path + ": " + error);
}

int command_demo(const Args& a) {
    expect_positionals(a, 1, 1, "demo");
    if (!a.options.empty()) usage_error("unknown option " + a.options.front().first);
    const std::filesystem::path dir = a.positional[0];
    make_directory(dir);
    for (const DemoPicture& picture : demo_pictures())
        save_scr(picture.pixels.data(), picture.palette.data(), (dir / picture.file).string());
    return 0;
}

// --fit, --fill or --stretch into mode; false for any other option.
bool take_fit_option(const std::string& name, std::optional<scrtool::FitMode>& mode) {
    std::optional<scrtool::FitMode> m;
    if (name == "--fit") m = scrtool::FitMode::fit;
    else if (name == "--fill") m = scrtool::FitMode::fill;
    else if (name == "--stretch") m = scrtool::FitMode::stretch;
    else return false;
    if (mode && *mode != *m) usage_error("choose one of --fit, --fill, --stretch");
    mode = m;
    return true;
}

int command_to_scr(const Args& a) {
    expect_positionals(a, 2, 2, "to-scr");
    std::optional<scrtool::FitMode> mode;
    float dither = 1.0f;
    std::string dump;
    for (const auto& [name, value] : a.options) {
        if (take_fit_option(name, mode)) continue;
        if (name == "--dither") dither = parse_dither(*value);
        else if (name == "--dump-resampled") {
            if (value->empty()) usage_error("--dump-resampled needs a file name");
            dump = *value;
        }
        else usage_error("unknown option " + name);
    }
    const std::string& input = a.positional[0];
    const std::string& output = a.positional[1];

    scrtool::SourceImage image;
    std::string error;
    if (!scrtool::load_image(input, &image, &error)) failure("cannot read " + input + ": " + error);

    const scrtool::Placement placement =
        scrtool::place(image.width, image.height, mode.value_or(scrtool::FitMode::fit));
    const scrtool::ScreenImage screen = scrtool::resample(image, placement);
    image.data.reset();
    if (!dump.empty() &&
        !scrtool::write_ppm(dump, scrtool::kWidth, scrtool::kHeight, screen.rgb.data(), &error))
        failure("cannot write " + dump + ": " + error);

    scrtool::Indexed indexed;
    if (!scrtool::quantize(screen, placement, dither, &indexed, &error)) failure(error);
    save_scr(indexed, output);
    return 0;
}

// What an SCR file holds, read from its first bytes; a file that cannot be read ends the tool.
scrtool::ScrReport analyse_input(const std::string& input) {
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    std::string error;
    if (!scrtool::read_file(input, &head, &error, scrtool::kScrBytes, &size))
        failure("cannot read " + input + ": " + error);
    return scrtool::analyse_scr(head, size);
}

int command_to_png(const Args& a) {
    expect_positionals(a, 2, 2, "to-png");
    bool aspect = false;
    for (const auto& [name, value] : a.options) {
        if (name == "--aspect") aspect = true;
        else usage_error("unknown option " + name);
    }
    const std::string& input = a.positional[0];
    const std::string& output = a.positional[1];

    // The library's reader stops the program without a word on a short file:
    // the file is checked here first, and read by the library after.
    if (const scrtool::ScrReport report = analyse_input(input); !report.complete())
        failure("cannot read " + input + ": not a whole SCR picture (" + std::to_string(report.size) + " bytes, " +
                std::to_string(scrtool::kScrBytes) + " needed)");

    std::vector<BYTE> pixels(scrtool::kPixelBytes);
    std::array<Color, 256> colors{};
    Nacti_scr(input.c_str(), pixels.data(), colors.data());

    // The DAC keeps the low 6 bits of each byte; the display widens them to 8.
    std::array<host::Rgb8, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        const auto widen = [](std::int16_t v) { return host::dac_to_8bit(static_cast<std::uint8_t>(v)); };
        palette[i] = host::Rgb8{widen(colors[i].R), widen(colors[i].G), widen(colors[i].B)};
    }

    std::string error;
    bool ok;
    if (aspect) {
        constexpr int kScaleX = 5, kScaleY = 6;
        constexpr int w = scrtool::kWidth * kScaleX, h = scrtool::kHeight * kScaleY;
        std::vector<std::uint8_t> big(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                big[static_cast<std::size_t>(y) * w + x] =
                    pixels[static_cast<std::size_t>(y / kScaleY) * scrtool::kWidth + x / kScaleX];
        ok = host::write_indexed_png(output, w, h, big.data(), palette, false, &error);
    } else {
        ok = host::write_indexed_png(output, scrtool::kWidth, scrtool::kHeight, pixels.data(), palette,
                                        true, &error);
    }
    if (!ok) failure("cannot write " + output + ": " + error);
    return 0;
}

int command_set(const Args& a) {
    expect_positionals(a, 6, 6, "set");
    std::optional<scrtool::FitMode> mode;
    float dither = 1.0f;
    int title_colours = scrtool::kDefaultTitleColours;
    for (const auto& [name, value] : a.options) {
        if (take_fit_option(name, mode)) continue;
        if (name == "--dither") dither = parse_dither(*value);
        else if (name == "--title-colours") title_colours = parse_title_colours(*value);
        else usage_error("unknown option " + name);
    }
    const std::filesystem::path dir = a.positional[0];
    std::array<scrtool::ShowImage, 5> images;
    for (std::size_t k = 0; k < images.size(); ++k) {
        const std::string& input = a.positional[k + 1];
        scrtool::SourceImage image;
        std::string error;
        if (!scrtool::load_image(input, &image, &error)) failure("cannot read " + input + ": " + error);
        images[k].placement = scrtool::place(image.width, image.height, mode.value_or(scrtool::FitMode::fit));
        images[k].screen = scrtool::resample(image, images[k].placement);
    }
    std::array<scrtool::Indexed, 5> set;
    std::string error;
    if (!scrtool::make_show_set(images, title_colours, dither, &set, &error)) failure(error);
    make_directory(dir);
    for (std::size_t k = 0; k < set.size(); ++k)
        save_scr(set[k], (dir / scrtool::kShowFiles[k]).string());
    return 0;
}

int command_info(const Args& a) {
    expect_positionals(a, 1, 1, "info");
    if (!a.options.empty()) usage_error("unknown option " + a.options.front().first);
    const std::string& input = a.positional[0];
    const scrtool::ScrReport analysis = analyse_input(input);
    std::fputs(scrtool::format_report(input, analysis).c_str(), stdout);
    return analysis.complete() ? 0 : kUnplayableStatus;
}

int command_list(const Args& a) {
    expect_positionals(a, 0, 1, "list");
    if (!a.options.empty()) usage_error("unknown option " + a.options.front().first);
    const std::string mask = a.positional.empty() ? "*.scr" : a.positional[0];
    Dialog_soubor(mask.c_str());
    return 0;
}

// "scrtool COMMAND --help": the command's usage and help.
bool command_help(int argc, char** argv) {
    const std::string_view command = argv[1];
    bool asked = false;
    for (int i = 2; i < argc && std::string_view(argv[i]) != "--"; ++i)
        asked = asked || std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h";
    if (!asked) return false;
    for (const Command& c : kCommands)
        if (command == c.name) {
            std::printf("usage: %s\n\n%s%s", c.usage, c.help, places(command) ? kPlacement : "");
            return true;
        }
    return false;
}

int run(int argc, char** argv) {
    if (argc < 2) usage_error("no command");
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("scrtool %s\n", VGA_VERSION);
        return 0;
    }
    if (command_help(argc, argv)) return 0;
    if (command == "demo") return command_demo(split(argc, argv, 2, {}));
    if (command == "set") return command_set(split(argc, argv, 2, {"--dither", "--title-colours"}));
    if (command == "to-scr") return command_to_scr(split(argc, argv, 2, {"--dither", "--dump-resampled"}));
    if (command == "to-png") return command_to_png(split(argc, argv, 2, {}));
    if (command == "info") return command_info(split(argc, argv, 2, {}));
    if (command == "list") return command_list(split(argc, argv, 2, {}));
    usage_error("unknown command \"" + std::string(command) + "\"");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int status = run(argc, argv);
        if (std::fflush(stdout) != 0) failure(std::string("standard output: ") + std::strerror(errno));
        return status;
    } catch (const std::exception& e) {
        failure(e.what());
    }
}
