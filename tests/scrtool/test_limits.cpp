// SPDX-License-Identifier: GPL-3.0-or-later
// What scrtool takes as input (regular files of bounded size, declaring
// bounded, non-empty images) and how it leaves its outputs when it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>
#include <zlib.h>

#include "support/scr.h"
#include "tools/scrtool/image_io.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

// A PNG whose header declares w x h RGB pixels; its image data is one stored
// deflate block of a few zero bytes, far too little for a large image.
Bytes png_declaring(std::uint32_t w, std::uint32_t h) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, w);
    put32(ihdr, h);
    for (std::uint8_t v : {8, 2, 0, 0, 0}) ihdr.push_back(v);
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x01});
    chunk(out, "IEND", {});
    return out;
}

void append(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// A small baseline JPEG with the size in its frame header changed to w x h.
Bytes jpeg_declaring(unsigned w, unsigned h) {
    const support::Image image = support::make_image(16, 8);
    Bytes out;
    EXPECT_NE(stbi_write_jpg_to_func(append, &out, image.width, image.height, 3, image.data.data(), 90), 0);
    for (std::size_t i = 2; i + 9 < out.size(); ++i)
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            out[i + 5] = static_cast<std::uint8_t>(h >> 8);
            out[i + 6] = static_cast<std::uint8_t>(h);
            out[i + 7] = static_cast<std::uint8_t>(w >> 8);
            out[i + 8] = static_cast<std::uint8_t>(w);
            return out;
        }
    ADD_FAILURE() << "no frame header";
    return out;
}

// A 24-bit BMP header (no pixels) declaring w x h.
Bytes bmp_declaring(std::int32_t w, std::int32_t h) {
    Bytes b(54, 0);
    const auto le32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    le32(2, 54);
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<std::uint32_t>(w));
    le32(22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

unsigned mode_of(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct DeclaredCase {
    const char* name;
    Bytes bytes;
    const char* error;   // exact
};

void PrintTo(const DeclaredCase& c, std::ostream* os) { *os << c.name; }

class Declared : public testing::TestWithParam<DeclaredCase> {};

// Refused from the header, before any pixel is decoded.
TEST_P(Declared, EmptyOrOversizedImagesAreRefused) {
    scrtool::SourceImage image;
    std::string error;
    EXPECT_FALSE(scrtool::decode_image(GetParam().bytes, &image, &error));
    EXPECT_EQ(error, GetParam().error);
    EXPECT_FALSE(image.data);
}

constexpr const char* kTooLarge26k = "the image is too large (26000 x 26000 pixels; at most 100 megapixels)";

INSTANTIATE_TEST_SUITE_P(
    Headers, Declared,
    testing::Values(
        DeclaredCase{"pgm_no_rows", text("P5\n24 0\n255\n"), "the image is empty (24 x 0 pixels)"},
        DeclaredCase{"ppm_no_rows", text("P6\n320 0\n255\n"), "the image is empty (320 x 0 pixels)"},
        DeclaredCase{"ppm_no_columns", text("P6\n0 200\n255\n"), "the image is empty (0 x 200 pixels)"},
        // stb_image reads 16-bit samples past its buffer and lets long numbers overflow.
        DeclaredCase{"pgm_16_bit", text("P5\n# two bytes a sample\n2 2\n65535\n01234567"), "16-bit PNM images are not supported"},
        DeclaredCase{"ppm_long_number", text("P6\n1 0000000001\n255\n123"),
                     "not a readable image (a number in the PNM header is too long)"},
        DeclaredCase{"ppm_huge", text("P6\n100000 1001\n255\n"),
                     "the image is too large (100000 x 1001 pixels; at most 100 megapixels)"},
        DeclaredCase{"png_no_rows", png_declaring(24, 0), "cannot decode the image (Invalid IHDR data: Image height is zero in IHDR)"},
        DeclaredCase{"png_huge", png_declaring(26000, 26000), kTooLarge26k},
        DeclaredCase{"jpeg_huge", jpeg_declaring(26000, 26000), kTooLarge26k},
        DeclaredCase{"jpeg_no_rows", jpeg_declaring(16, 0), "cannot decode the image (Empty JPEG image (DNL not supported))"},
        DeclaredCase{"bmp_huge", bmp_declaring(26000, 26000), kTooLarge26k}),
    [](const testing::TestParamInfo<DeclaredCase>& info) { return std::string(info.param.name); });

// Just inside the limit is decoded, just outside is not; the limit is the caller's.
TEST(Declared, TheLimitIsInclusive) {
    const support::Image image = support::make_image(10, 10);
    const Bytes bmp = [&] {
        Bytes out;
        EXPECT_NE(stbi_write_bmp_to_func(append, &out, 10, 10, 3, image.data.data()), 0);
        return out;
    }();
    scrtool::SourceImage decoded;
    std::string error;
    EXPECT_TRUE(scrtool::decode_image(bmp, &decoded, &error, 100)) << error;
    EXPECT_FALSE(scrtool::decode_image(bmp, &decoded, &error, 99));
    EXPECT_EQ(error, "the image is too large (10 x 10 pixels; at most 9.9e-05 megapixels)");
}

// Huffman tables whose code counts add up past 256 codes: a decoder that does
// not check writes past its tables (under the sanitizers, a report).
TEST(Declared, BogusJpegHuffmanTablesAreRefused) {
    Bytes jpeg = jpeg_declaring(16, 8);
    std::size_t tables = 0;
    for (std::size_t i = 2; i + 4 + 17 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC4) {
            for (std::size_t k = 0; k < 16; ++k) jpeg[i + 5 + k] = 0x40;   // 16 x 64 = 1024 codes
            ++tables;
        }
    ASSERT_GT(tables, 0u);
    scrtool::SourceImage image;
    std::string error;
    EXPECT_FALSE(scrtool::decode_image(jpeg, &image, &error));
    EXPECT_EQ(error, "cannot decode the image (Bogus Huffman table definition)");
}

// Opens `fifo` for writing once a reader waits on it, and closes it again: a
// reader that blocked gets an empty read instead of waiting for ever.
class FifoRelease {
public:
    explicit FifoRelease(std::string fifo) : fifo_(std::move(fifo)), thread_([this] { run(); }) {}
    ~FifoRelease() {
        stop_ = true;
        thread_.join();
    }
    bool released() const { return released_; }

private:
    void run() {
        using namespace std::chrono_literals;
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                released_ = true;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string fifo_;
    std::atomic<bool> stop_{false}, released_{false};
    std::thread thread_;
};

TEST(Inputs, OnlyRegularFilesOfBoundedSizeAreRead) {
    support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0644), 0);
    {
        // 3 GiB that take no room: refused from the size, not read.
        const int fd = ::open((dir / "sparse.png").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
        ::close(fd);
    }
    support::write_file(dir / "huge.png", png_declaring(26000, 26000));
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"to-scr", "/dev/zero", "out.scr"}, "cannot read /dev/zero: not a regular file"},
        {{"info", "/dev/zero"}, "cannot read /dev/zero: not a regular file"},
        {{"to-scr", "pipe.png", "out.scr"}, "cannot read pipe.png: not a regular file"},
        {{"info", "pipe.png"}, "cannot read pipe.png: not a regular file"},
        {{"to-png", "pipe.png", "out.png"}, "cannot read pipe.png: not a regular file"},
        {{"to-scr", "sparse.png", "out.scr"}, "cannot read sparse.png: file too large (3221225472 bytes; at most 268435456)"},
        {{"to-scr", "huge.png", "out.scr"}, std::string("cannot read huge.png: ") + kTooLarge26k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        FifoRelease release(dir / "pipe.png");
        const support::Run r = support::scrtool(c.args, dir.path());
        EXPECT_FALSE(release.released()) << "scrtool waited on the FIFO";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "scrtool: " + c.error + "\n");
        EXPECT_FALSE(fs::exists(dir / "out.scr"));
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
}

// scrtool under resource limits: prlimit's options, in bytes.
support::Run limited(const std::string& limit, std::vector<std::string> args, const std::string& cwd) {
    args.insert(args.begin(), {"prlimit", limit, SCRTOOL_PATH});
    return support::run(args, support::in(cwd));
}

// ---------------------------------------------------------------- memory

// The sanitizers reserve far more address space than these limits allow.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "the sanitizers reserve more address space than the limit"
#else
#define SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif

// A zlib stream of n zero bytes, deflated a block at a time.
Bytes deflated_zeros(std::size_t n) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 9), Z_OK);
    const Bytes zeros(1 << 20, 0);
    Bytes out;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        const std::size_t take = std::min(n, zeros.size());
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(take);
        n -= take;
        do {
            std::uint8_t buf[1 << 16];
            z.next_out = buf;
            z.avail_out = sizeof buf;
            status = deflate(&z, n == 0 ? Z_FINISH : Z_NO_FLUSH);
            out.insert(out.end(), buf, buf + sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// A PNG of one row of `width` black grey pixels.
Bytes black_line_png(std::uint32_t width) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put32(ihdr, width);
    put32(ihdr, 1);
    for (std::uint8_t v : {8, 0, 0, 0, 0}) ihdr.push_back(v);   // 8-bit grey
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", deflated_zeros(std::size_t{width} + 1));   // the row's filter byte, then its pixels
    chunk(out, "IEND", {});
    return out;
}

// The resampler reads the source a row at a time: an image of the most pixels
// as one long line needs its pixels and little more, whichever way it is placed.
TEST(Memory, TheLongestLineConvertsWithinTheLimit) {
    SKIP_UNDER_SANITIZERS();
    support::TempDir dir;
    support::write_file(dir / "line.png", black_line_png(scrtool::kMaxImagePixels));
    for (const char* mode : {"--stretch", "--fit"}) {
        SCOPED_TRACE(mode);
        const support::Run r = limited("--as=" + std::to_string(std::uint64_t{1536} << 20),
                                       {"to-scr", "line.png", "out.scr", mode}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(fs::file_size(dir / "out.scr"), 64784u);
        fs::remove(dir / "out.scr");
    }
}

TEST(Memory, RunningOutIsOneLine) {
    SKIP_UNDER_SANITIZERS();
    support::TempDir dir;
    fs::resize_file((support::write_file(dir / "big.bmp", {'B', 'M'}), dir / "big.bmp"), 250 << 20);   // sparse
    const support::Run r = limited("--as=" + std::to_string(400 << 20), {"to-scr", "big.bmp", "out.scr"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scrtool: out of memory\n");
    EXPECT_FALSE(fs::exists(dir / "out.scr"));
}

// ---------------------------------------------------------------- outputs

class Outputs : public testing::Test {
protected:
    void SetUp() override {
        support::write_png(dir_ / "in.png", support::make_image(8, 6));
        std::array<support::Rgb, 256> palette{};
        for (int i = 0; i < 256; ++i) palette[i] = {static_cast<std::uint8_t>(i % 64), 7, 9};
        std::vector<std::uint8_t> pixels(64000);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31 / 7);
        support::write_file(dir_ / "pic.scr", support::scr_bytes(palette, pixels));
    }
    support::TempDir dir_;
    const Bytes old_ = Bytes(5000, 42);
};

// The case of the full disk: the good file from before stays whole.
TEST_F(Outputs, AFullDiskLeavesTheOldOutput) {
    support::SmallFilesystem disk(48 << 10);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small filesystem here";
    const struct {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"to-png", "pic.scr", disk / "out.png", "--aspect"}, "out.png"},   // 1600 x 1200: some 60 KB
        {{"to-scr", "in.png", disk / "out.scr"}, "out.scr"},                // 64784 bytes
        {{"demo", disk.path()}, "sorvel1.scr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        support::write_file(disk / c.output, old_);
        const support::Run r = support::scrtool(c.args, dir_.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("cannot write " + disk / c.output + ": No space left on device"), std::string::npos) << r.err;
        EXPECT_EQ(support::read_file(disk / c.output), old_);
        EXPECT_EQ(support::list_dir(disk.path()), std::vector<std::string>{c.output});   // no work file
        fs::remove(disk / c.output);
    }
}

// What a user could not overwrite with "> file", scrtool does not replace either.
TEST_F(Outputs, AReadOnlyOutputIsRefused) {
    ::chmod(dir_.path().c_str(), 0777);
    ::chmod((dir_ / "in.png").c_str(), 0644);
    ::chmod((dir_ / "pic.scr").c_str(), 0644);
    const support::ReachableCopy scrtool(SCRTOOL_PATH);
    for (const char* name : {"ro.scr", "ro.png"}) {
        SCOPED_TRACE(name);
        const std::string target = dir_ / name;
        support::write_file(target, old_);
        ::chmod(target.c_str(), 0444);
        const bool scr = std::string(name).ends_with(".scr");
        const std::vector<std::string> args =
            scr ? std::vector<std::string>{"to-scr", "in.png", target} : std::vector<std::string>{"to-png", "pic.scr", target};
        const int answer = support::as_unprivileged([&] {
            const support::Run r = support::run(scrtool.path(), args, dir_.path(), {"VGA_RECORD"});
            if (r.status != 1) return 1;
            return r.err == "scrtool: cannot write " + target + ": Permission denied\n" ? 0 : 2;
        });
        EXPECT_EQ(answer, 0) << "1: not refused, 2: another message, 126: could not become nobody";
        EXPECT_EQ(support::read_file(target), old_);
        EXPECT_EQ(mode_of(target), 0444u);
    }
}

TEST_F(Outputs, ALinkedOutputStaysALinkAndTheModeIsKept) {
    fs::create_directory(dir_ / "store");
    support::write_file(dir_ / "store/pic.png", old_);
    ::chmod((dir_ / "store/pic.png").c_str(), 0640);
    fs::create_symlink("store/pic.png", dir_ / "link.png");
    const support::Run r = support::scrtool({"to-png", "pic.scr", "link.png"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.png"));
    EXPECT_EQ(support::read_png(dir_ / "store/pic.png").width, 320);
    EXPECT_EQ(mode_of(dir_ / "store/pic.png"), 0640u);
    EXPECT_EQ(support::list_dir(dir_ / "store"), std::vector<std::string>{"pic.png"});
}

// A file-size limit makes a write fail (File too large) instead of killing the
// tool: the old file stays, and no work file is left.
TEST_F(Outputs, AFileSizeLimitLeavesTheOldOutput) {
    const std::vector<std::string> five = {"in.png", "in.png", "in.png", "in.png", "in.png"};
    struct Case {
        std::vector<std::string> args;
        const char* output;   // in out/
    };
    const Case cases[] = {
        {{"to-png", "pic.scr", "out/out.png", "--aspect"}, "out.png"},
        {{"to-scr", "in.png", "out/out.scr"}, "out.scr"},
        {{"to-scr", "in.png", "out/out.scr", "--dump-resampled", "out/dump.ppm"}, "dump.ppm"},
        {{"demo", "out"}, "sorvel1.scr"},
        {{"set", "out", "in.png", "in.png", "in.png", "in.png", "in.png"}, "sorvel1.scr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        fs::create_directory(dir_ / "out");
        const std::string output = "out/" + std::string(c.output);
        support::write_file(dir_ / output, old_);
        const support::Run r = limited("--fsize=16384", c.args, dir_.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "scrtool: cannot write " + output + ": File too large\n");
        EXPECT_EQ(support::read_file(dir_ / output), old_);
        EXPECT_EQ(support::list_dir(dir_ / "out"), std::vector<std::string>{c.output});
        fs::remove_all(dir_ / "out");
    }
}

}  // namespace
