// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding images and the allocator stb_image uses.
#include <gtest/gtest.h>

#include <cstring>

#include <stb/stb_image_write.h>

#include "support/scr.h"
#include "tools/scrtool/image_io.h"

namespace {

// Growing and shrinking keep the bytes, across the boundary between heap and
// mapped blocks in both directions.
TEST(StbAlloc, ReallocKeepsTheContentsAcrossSizes) {
    // Sizes run so that each kind of step occurs: 1 to 1000 grows a small block, 1000 to 3 MiB and
    // 100 to 5 MiB go from small to large, 3 MiB to 100 and 4 MiB to 7 come back, and 5 to 4 MiB
    // shrinks between two large sizes.
    const std::size_t sizes[] = {1, 1000, std::size_t{3} << 20, 100, std::size_t{5} << 20, std::size_t{4} << 20, 7};
    // A null pointer makes this a plain allocation, as with the standard realloc.
    void* p = scrtool::stb_realloc(nullptr, sizes[0]);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, sizes[0]);
    std::size_t filled = sizes[0];
    for (std::size_t k = 1; k < std::size(sizes); ++k) {
        p = scrtool::stb_realloc(p, sizes[k]);
        ASSERT_NE(p, nullptr);
        const auto* bytes = static_cast<const unsigned char*>(p);
        // Only the bytes both blocks have in common are defined: going from 100 bytes to 5 MiB
        // checks 100 of them, going from 5 to 4 MiB checks all 4 MiB.
        const std::size_t kept = std::min(filled, sizes[k]);
        for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(bytes[i], 0x5A) << "size " << sizes[k] << " byte " << i;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
        // Refilling the whole block shows that it is writable to its last byte and gives the next
        // round known contents to look for.
        std::memset(p, 0x5A, sizes[k]);
        filled = sizes[k];
    }
    scrtool::stb_free(p);
    scrtool::stb_free(nullptr);
}

struct ChannelCase {
    const char* name;
    int channels;        // in the TGA
    int want_channels;   // as decoded
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) {
    *os << c.name << ": " << c.channels << " channels stored, " << c.want_channels << " decoded";
}

// The parameterised tests register as Channels/Decode, so the plain TEST(Decode, ...) below can
// share the name without a fixture clash.
class Decode : public testing::TestWithParam<ChannelCase> {};

TEST_P(Decode, KeepsAlphaOnlyWhenThereIsSome) {
    support::Image image = support::make_image(5, 3, GetParam().channels);
    // 11 is odd, so the bytes differ from one another even after wrapping at 256. In the rgba case
    // the first alpha is 33, so alpha is plainly not all opaque.
    for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i * 11);
    scrtool::SourceImage source;
    std::string error;
    ASSERT_TRUE(scrtool::decode_image(support::tga_bytes(image), &source, &error)) << error;
    EXPECT_EQ(source.width, 5);
    EXPECT_EQ(source.height, 3);
    // Fatal on a mismatch, because the comparison below reads image.data.size() bytes and fewer
    // channels would mean a shorter buffer.
    ASSERT_EQ(source.channels, GetParam().want_channels);
    EXPECT_EQ(std::vector<std::uint8_t>(source.data.get(), source.data.get() + image.data.size()), image.data);
}

INSTANTIATE_TEST_SUITE_P(Channels, Decode,
                         testing::Values(ChannelCase{"rgb", 3, 3}, ChannelCase{"rgba", 4, 4}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// A BMP stored top row first says so with a negative height; it reads as the
// same picture stored bottom row first.
TEST(Decode, ABmpStoredTopDownReadsAsTheSamePicture) {
    support::Image image = support::make_image(5, 3);
    for (std::size_t i = 0; i < image.data.size(); ++i) image.data[i] = static_cast<std::uint8_t>(i * 11);
    std::vector<std::uint8_t> bottom_up;
    ASSERT_NE(stbi_write_bmp_to_func(
                  [](void* out, void* data, int size) {
                      // The writer may hand over its output in several pieces, so each call
                      // appends.
                      auto* b = static_cast<std::uint8_t*>(data);
                      static_cast<std::vector<std::uint8_t>*>(out)->insert(static_cast<std::vector<std::uint8_t>*>(out)->end(), b, b + size);
                  },
                  &bottom_up, 5, 3, 3, image.data.data()),
              0);
    std::vector<std::uint8_t> top_down = bottom_up;
    // The header keeps the offset of the pixels at byte 10, low byte first. A row has 15 bytes of
    // colour padded to a multiple of 4: (15 + 3) / 4 * 4 = 16.
    const std::size_t start = bottom_up[10] | bottom_up[11] << 8, row = (5 * 3 + 3) / 4 * 4;
    ASSERT_EQ(bottom_up.size(), start + 3 * row);
    // Rows 0 and 2 change places and row 1 stays. Reading from the untouched copy avoids
    // overwriting a row still needed.
    for (std::size_t y = 0; y < 3; ++y)
        std::memcpy(&top_down[start + y * row], &bottom_up[start + (2 - y) * row], row);
    // As 32 bits this is 0xFFFFFFFD, stored as FD FF FF FF in the height field at bytes 22 to 25.
    const std::uint32_t minus_three = static_cast<std::uint32_t>(-3);
    for (int k = 0; k < 4; ++k) top_down[22 + k] = static_cast<std::uint8_t>(minus_three >> (8 * k));
    for (const auto* bytes : {&bottom_up, &top_down}) {
        SCOPED_TRACE(bytes == &top_down ? "top down" : "bottom up");
        scrtool::SourceImage source;
        std::string error;
        ASSERT_TRUE(scrtool::decode_image(*bytes, &source, &error)) << error;
        EXPECT_EQ(source.width, 5);
        ASSERT_EQ(source.height, 3);
        EXPECT_EQ(std::vector<std::uint8_t>(source.data.get(), source.data.get() + image.data.size()), image.data);
    }
}

TEST(WritePpm, WritesAReadableDumpAndReportsFailure) {
    support::TempDir dir;
    std::vector<std::uint8_t> rgb(4 * 2 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 10);
    std::string error;
    ASSERT_TRUE(scrtool::write_ppm(dir / "a.ppm", 4, 2, rgb.data(), &error)) << error;
    const support::Image back = support::load_rgb(dir / "a.ppm");
    EXPECT_EQ(back.width, 4);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.data, rgb);
    // The directory "none" does not exist and write_ppm must not create it; the error is the
    // system's text alone, without the path.
    EXPECT_FALSE(scrtool::write_ppm(dir / "none/a.ppm", 4, 2, rgb.data(), &error));
    EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
