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

namespace {

constexpr int kUsageStatus = 64;

constexpr const char* kUsage =
    "usage: scrtool demo DIR\n"
    "       scrtool to-scr IMAGE FILE.scr [--fit|--fill|--stretch] [--dither X] [--dump-resampled FILE.ppm]\n"
    "       scrtool to-png FILE.scr IMAGE.png [--aspect]\n"
    "       scrtool info FILE.scr\n"
    "       scrtool list [MASK]\n"
    "       scrtool --help\n";

constexpr const char* kHelp =
    "\n"
    "  demo     write the five demo pictures into DIR (created if missing)\n"
    "  to-scr   convert a PNG, JPEG, BMP, GIF, TGA or PNM image to an SCR picture:\n"
    "             --fit      the whole image on the 4:3 screen, black borders (default)\n"
    "             --fill     the image cropped to fill the screen\n"
    "             --stretch  the whole image stretched over the screen\n"
    "             --dither X Floyd-Steinberg dithering level, 0 ... 1 (default 1)\n"
    "             --dump-resampled FILE.ppm  also write the 320 x 200 picture before\n"
    "                        quantisation\n"
    "  to-png   write an SCR picture as an indexed PNG, 320 x 200 with 5:6 pixels;\n"
    "             --aspect   1600 x 1200 with square pixels instead\n"
    "  info     report an SCR file's size, completeness and palette\n"
    "  list     list the files matching MASK (DOS wildcards, default *.scr)\n";

[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "scrtool: %s\n%s", why.c_str(), kUsage);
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

float parse_dither(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0f || v > 1.0f)
        usage_error("--dither wants a number from 0 to 1, not \"" + text + "\"");
    return v;
}

// The library's colours as the bytes of an SCR palette.
std::array<std::array<std::uint8_t, 3>, 256> dac_palette(const std::array<Color, 256>& colours) {
    std::array<std::array<std::uint8_t, 3>, 256> out{};
    for (std::size_t i = 0; i < colours.size(); ++i)
        out[i] = {static_cast<std::uint8_t>(colours[i].R & 0xFF), static_cast<std::uint8_t>(colours[i].G & 0xFF),
                  static_cast<std::uint8_t>(colours[i].B & 0xFF)};
    return out;
}

int command_demo(const Args& a) {
    expect_positionals(a, 1, 1, "demo");
    if (!a.options.empty()) usage_error("unknown option " + a.options.front().first);
    const std::filesystem::path dir = a.positional[0];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        failure("cannot create directory " + dir.string() + ": " +
                (ec ? ec.message() : std::string("not a directory")));
    for (const DemoPicture& picture : demo_pictures()) {
        const std::string path = (dir / picture.file).string();
        std::string error;
        if (!scrtool::write_scr(path, picture.pixels.data(), dac_palette(picture.palette), &error))
            failure("cannot write " + path + ": " + error);
    }
    return 0;
}

int command_to_scr(const Args& a) {
    expect_positionals(a, 2, 2, "to-scr");
    std::optional<scrtool::FitMode> mode;
    float dither = 1.0f;
    std::string dump;
    for (const auto& [name, value] : a.options) {
        std::optional<scrtool::FitMode> m;
        if (name == "--fit") m = scrtool::FitMode::fit;
        else if (name == "--fill") m = scrtool::FitMode::fill;
        else if (name == "--stretch") m = scrtool::FitMode::stretch;
        else if (name == "--dither") dither = parse_dither(*value);
        else if (name == "--dump-resampled") {
            if (value->empty()) usage_error("--dump-resampled needs a file name");
            dump = *value;
        }
        else usage_error("unknown option " + name);
        if (m) {
            if (mode && *mode != *m) usage_error("choose one of --fit, --fill, --stretch");
            mode = m;
        }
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
    if (!scrtool::write_scr(output, indexed.pixels.data(), indexed.palette, &error))
        failure("cannot write " + output + ": " + error);
    return 0;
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
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    std::string error;
    if (!scrtool::read_file(input, &head, &error, scrtool::kScrBytes, &size))
        failure("cannot read " + input + ": " + error);
    if (const scrtool::ScrReport report = scrtool::analyse_scr(head, size); !report.complete())
        failure("cannot read " + input + ": not a whole SCR picture (" + std::to_string(size) + " bytes, " +
                std::to_string(scrtool::kScrBytes) + " needed)");

    std::vector<BYTE> pixels(scrtool::kPixelBytes);
    std::array<Color, 256> colors{};
    Nacti_scr(input.c_str(), pixels.data(), colors.data());

    // The DAC keeps the low 6 bits of each byte; the display widens them to 8.
    std::array<host::Rgb8, 256> palette{};
    for (int i = 0; i < 256; ++i) {
        const auto widen = [](std::int16_t v) {
            return host::dac_to_8bit(static_cast<std::uint8_t>(v & 63));
        };
        palette[i] = host::Rgb8{widen(colors[i].R), widen(colors[i].G), widen(colors[i].B)};
    }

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

int command_info(const Args& a) {
    expect_positionals(a, 1, 1, "info");
    if (!a.options.empty()) usage_error("unknown option " + a.options.front().first);
    const std::string& input = a.positional[0];
    std::vector<std::uint8_t> head;
    std::uint64_t size = 0;
    std::string error;
    if (!scrtool::read_file(input, &head, &error, scrtool::kScrBytes, &size))
        failure("cannot read " + input + ": " + error);
    const std::string report = scrtool::format_report(input, scrtool::analyse_scr(head, size));
    std::fputs(report.c_str(), stdout);
    return 0;
}

int command_list(const Args& a) {
    expect_positionals(a, 0, 1, "list");
    if (!a.options.empty()) usage_error("unknown option " + a.options.front().first);
    const std::string mask = a.positional.empty() ? "*.scr" : a.positional[0];
    Dialog_soubor(mask.c_str());
    return 0;
}

int run(int argc, char** argv) {
    if (argc < 2) usage_error("no command");
    const std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == "demo") return command_demo(split(argc, argv, 2, {}));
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
