// SPDX-License-Identifier: GPL-3.0-or-later
#include "scr_helpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

#include "host/png.h"
#include "tools/scrtool/image_io.h"

// Runs programs with their output captured, and makes and reads the picture files that tests pass
// to them. A run forks a child whose output goes to temporary files, waits for it, then reads both
// files back. Images share one in-memory form, rows top first, which the TGA and PNG writers
// consume and the loader and the SCR conversion produce. Problems are recorded as test failures
// here, so callers need not check for them, but they may get an empty or blank result.
extern char** environ;

namespace scrtest {

namespace {

struct FileClose {
    // unique_ptr skips the deleter for null, so a failed tmpfile() does not reach fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::string slurp(std::FILE* f) {
    std::string s;
    // The child shares this file's offset and leaves it at the end of what it wrote; without the
    // rewind nothing would be read.
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    return s;
}

}  // namespace

// The output goes to files and not pipes, so the child cannot block on a full pipe while the
// parent waits. argv must hold at least the program, as a path, because execve does not search
// PATH. A relative path is resolved after the change to cwd.
Result run(const std::vector<std::string>& argv, const std::string& cwd) {
    Result r;
    File out(std::tmpfile()), err(std::tmpfile());
    if (!out || !err) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return r;
    }
    std::vector<std::string> env_strings;
    // The "=" is part of the 11 characters compared, so a variable whose name merely starts with
    // VGA_RECORD is kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VGA_RECORD=", 11) != 0) env_strings.emplace_back(*e);
    std::vector<char*> envp, args;
    // The pointers are taken only once env_strings is complete: growing the vector could move the
    // strings and leave them dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_strings = argv;
    for (auto& s : arg_strings) args.push_back(s.data());
    args.push_back(nullptr);

    // Empties the stdio buffers before the fork, so that the child does not inherit a copy of
    // unwritten text.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        // The child leaves through _exit so that it does not run the parent's exit handlers.
        // Status 125 means the redirection failed, 126 the directory change and 127 the exec; a
        // program that itself returns one of these looks the same.
        if (null < 0 || dup2(null, 0) < 0 || dup2(fileno(out.get()), 1) < 0 || dup2(fileno(err.get()), 2) < 0)
            _exit(125);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 11 gives 128 + 11 = 139.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out.get());
    r.err = slurp(err.get());
    return r;
}

Result scrtool(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{SCRTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd);
}

const std::string& convert_program() {
    static const std::string found = []() -> std::string {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            const std::string path = std::string(dir) + "convert";
            // Checks the version text as well, so another program named convert is passed over and
            // the search goes on.
            if (access(path.c_str(), X_OK) == 0 && run({path, "-version"}).out.find("ImageMagick") != std::string::npos)
                return path;
        }
        return {};
    }();
    return found;
}

std::uint8_t shown(std::uint8_t dac) {
    // Drops the two high bits, as the value has six. The top two of those are then repeated at the
    // bottom: 21 gives 84 | 1 = 85.
    dac &= 63;
    return static_cast<std::uint8_t>((dac << 2) | (dac >> 4));
}

Rgb Scr::colour(int x, int y) const {
    const Rgb& c = palette[pixels[static_cast<std::size_t>(y) * 320 + x]];
    return Rgb{shown(c[0]), shown(c[1]), shown(c[2])};
}

Scr read_scr(const std::string& path) {
    Scr scr;
    const std::vector<std::uint8_t> bytes = support::read_file(path);
    scr.size = bytes.size();
    // 64784 is 16 header bytes, 768 palette bytes and 64000 pixels. Longer files pass, and the
    // surplus is ignored.
    if (bytes.size() < 64784) {
        ADD_FAILURE() << path << " has " << bytes.size() << " bytes, not a complete SCR";
        scr.pixels.assign(64000, 0);
        return scr;
    }
    scr.header.assign(bytes.begin(), bytes.begin() + 16);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) scr.palette[i][c] = bytes[16 + 3 * i + c];
    scr.pixels.assign(bytes.begin() + 784, bytes.begin() + 64784);
    return scr;
}

std::vector<std::uint8_t> scr_bytes(const std::array<Rgb, 256>& palette, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> bytes(16, 0);
    for (const Rgb& c : palette) bytes.insert(bytes.end(), c.begin(), c.end());
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

Image make_image(int width, int height, int channels) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    // The cast comes first so that the product is computed in size_t and not in int.
    image.data.assign(static_cast<std::size_t>(width) * height * channels, 0);
    return image;
}

std::vector<std::uint8_t> tga_bytes(const Image& image) {
    std::vector<std::uint8_t> b(18, 0);
    b[2] = 2;   // uncompressed true colour
    // Sizes are stored low byte first: a width of 320 (0x140) becomes 0x40, 0x01. A side must fit
    // in 16 bits.
    b[12] = static_cast<std::uint8_t>(image.width & 0xFF);
    b[13] = static_cast<std::uint8_t>(image.width >> 8);
    b[14] = static_cast<std::uint8_t>(image.height & 0xFF);
    b[15] = static_cast<std::uint8_t>(image.height >> 8);
    b[16] = static_cast<std::uint8_t>(8 * image.channels);
    b[17] = static_cast<std::uint8_t>(0x20 | (image.channels == 4 ? 8 : 0));   // top-left origin
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            // TGA stores blue, green, red, then alpha.
            b.push_back(p[2]);
            b.push_back(p[1]);
            b.push_back(p[0]);
            if (image.channels == 4) b.push_back(p[3]);
        }
    return b;
}

void write_tga(const std::string& path, const Image& image) { support::write_file(path, tga_bytes(image)); }

// Builds the palette in order of first appearance, so the top left pixel has index 0. Alpha is not
// looked at. A failed ASSERT returns from this function only, and the calling test goes on.
void write_png(const std::string& path, const Image& image) {
    std::map<Rgb, std::uint8_t> index;
    std::array<host::Rgb8, 256> palette{};
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.at(x, y);
            const Rgb c{p[0], p[1], p[2]};
            auto it = index.find(c);
            if (it == index.end()) {
                // Tested before the insertion, so that the new index is at most 255 and fits its
                // byte.
                ASSERT_LT(index.size(), 256u) << "too many colours for an indexed PNG";
                it = index.emplace(c, static_cast<std::uint8_t>(index.size())).first;
                palette[it->second] = c;
            }
            pixels.push_back(it->second);
        }
    std::string error;
    ASSERT_TRUE(host::write_indexed_png(path, image.width, image.height, pixels.data(), palette, false, &error))
        << error;
}

Image load_rgb(const std::string& path) {
    scrtool::SourceImage source;
    std::string error;
    if (!scrtool::load_image(path, &source, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return Image{};
    }
    Image image = make_image(source.width, source.height, 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(source.width) * source.height; ++i)
        for (int c = 0; c < 3; ++c) image.data[3 * i + c] = source.data.get()[source.channels * i + c];
    return image;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    // Stops at the shorter input, so a size mismatch is reported without reading past the end.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Also avoids the division by zero below, and covers two empty inputs.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // The peak squared over the mean squared error: if every component is off by 1, the mean is 1
    // and the result about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

Image shown_image(const Scr& scr) {
    Image image = make_image(320, 200, 3);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const Rgb c = scr.colour(x, y);
            std::copy(c.begin(), c.end(), image.at(x, y));
        }
    return image;
}

}  // namespace scrtest
