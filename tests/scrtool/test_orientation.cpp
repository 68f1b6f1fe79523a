// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG files turned upright by their Exif orientation.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "support/scr.h"
#include "tools/scrtool/image_io.h"

namespace {

std::vector<std::uint8_t> jpeg(const support::Image& image) {
    std::vector<std::uint8_t> out;
    auto append = [](void* context, void* data, int size) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(context);
        v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    };
    EXPECT_NE(stbi_write_jpg_to_func(append, &out, image.width, image.height, 3, image.data.data(), 95), 0);
    return out;
}

void append(std::vector<std::uint8_t>& v, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) v.push_back(b);
}

void put16(std::vector<std::uint8_t>& v, unsigned x, bool big) {
    if (big) {
        v.push_back(static_cast<std::uint8_t>(x >> 8));
        v.push_back(static_cast<std::uint8_t>(x));
    } else {
        v.push_back(static_cast<std::uint8_t>(x));
        v.push_back(static_cast<std::uint8_t>(x >> 8));
    }
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x, bool big) {
    put16(v, big ? x >> 16 : x & 0xFFFF, big);
    put16(v, big ? x & 0xFFFF : x >> 16, big);
}

// A TIFF block with IFD0 holding one unrelated tag and then `tag`.
std::vector<std::uint8_t> tiff(bool big, unsigned tag, unsigned type, std::uint32_t count, unsigned value,
                               std::uint32_t ifd = 8) {
    std::vector<std::uint8_t> t;
    if (big)
        append(t, {'M', 'M', 0, 42});
    else
        append(t, {'I', 'I', 42, 0});
    put32(t, ifd, big);
    put16(t, 2, big);
    for (unsigned k = 0; k < 2; ++k) {
        put16(t, k ? tag : 0x010F, big);   // 0x010F: the camera's make
        put16(t, k ? type : 2, big);
        put32(t, k ? count : 4, big);
        put16(t, k ? value : 0x4142, big);
        put16(t, 0, big);
    }
    put32(t, 0, big);
    return t;
}

// The JPEG with an APP1 Exif segment holding `block` right after its SOI.
std::vector<std::uint8_t> with_exif(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> segment{0xFF, 0xE1};
    put16(segment, static_cast<unsigned>(block.size() + 8), true);
    append(segment, {'E', 'x', 'i', 'f', 0, 0});
    segment.insert(segment.end(), block.begin(), block.end());
    std::vector<std::uint8_t> out;
    out.reserve(file.size() + segment.size());
    out.push_back(file.at(0));
    out.push_back(file.at(1));
    for (std::uint8_t b : segment) out.push_back(b);
    for (std::size_t i = 2; i < file.size(); ++i) out.push_back(file[i]);
    return out;
}

scrtool::SourceImage decode(const std::vector<std::uint8_t>& bytes) {
    scrtool::SourceImage image;
    std::string error;
    EXPECT_TRUE(scrtool::decode_image(bytes, &image, &error)) << error;
    return image;
}

std::array<std::uint8_t, 3> pixel(const scrtool::SourceImage& image, int x, int y) {
    const std::uint8_t* p = image.data.get() + (static_cast<std::size_t>(y) * image.width + x) * image.channels;
    return {p[0], p[1], p[2]};
}

class Orientation : public testing::TestWithParam<int> {};

// Where upright pixel (x, y) lies in the stored picture, read off the Exif
// meaning of each value: which side the stored top row and left column show on.
std::pair<int, int> stored(int orientation, int x, int y, int w, int h) {
    switch (orientation) {
    case 2: return {w - 1 - x, y};            // top row at the top, left column at the right
    case 3: return {w - 1 - x, h - 1 - y};    // top row at the bottom
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};                    // top row on the left, left column at the top
    case 6: return {y, h - 1 - x};            // top row on the right, left column at the top
    case 7: return {w - 1 - y, h - 1 - x};    // top row on the right, left column at the bottom
    case 8: return {w - 1 - y, x};            // top row on the left, left column at the bottom
    default: return {x, y};
    }
}

TEST_P(Orientation, TurnsThePictureUpright) {
    const int o = GetParam();
    support::Image image = support::make_image(48, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = static_cast<std::uint8_t>(x * 5);
            p[1] = static_cast<std::uint8_t>(y * 7);
            p[2] = x < 8 && y < 8 ? 255 : 0;   // a mark in the stored top left corner
        }
    const std::vector<std::uint8_t> plain = jpeg(image);
    const scrtool::SourceImage as_stored = decode(plain);
    for (bool big : {false, true}) {
        const std::vector<std::uint8_t> bytes = with_exif(plain, tiff(big, 0x0112, 3, 1, static_cast<unsigned>(o)));
        EXPECT_EQ(scrtool::jpeg_orientation(bytes), o);
        const scrtool::SourceImage upright = decode(bytes);
        ASSERT_EQ(upright.width, o >= 5 ? 32 : 48);
        ASSERT_EQ(upright.height, o >= 5 ? 48 : 32);
        for (int y = 0; y < upright.height; ++y)
            for (int x = 0; x < upright.width; ++x) {
                const auto [sx, sy] = stored(o, x, y, 48, 32);
                ASSERT_EQ(pixel(upright, x, y), pixel(as_stored, sx, sy)) << x << "," << y << (big ? " MM" : " II");
            }
    }
}

// The Exif value and where it says the stored picture's first row and column are.
std::string orientation_name(const testing::TestParamInfo<int>& info) {
    static const char* const kNames[] = {"",            "1_top_left",    "2_top_right",    "3_bottom_right",
                                         "4_bottom_left", "5_left_top",  "6_right_top",    "7_right_bottom",
                                         "8_left_bottom"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Values, Orientation, testing::Range(1, 9), orientation_name);

// Damaged or odd Exif blocks leave the picture as stored.
TEST(Orientation, OddTagsReadAsStored) {
    const std::vector<std::uint8_t> plain = jpeg(support::make_image(16, 8));
    EXPECT_EQ(scrtool::jpeg_orientation(plain), 1);
    const std::vector<std::vector<std::uint8_t>> blocks = {
        tiff(false, 0x0112, 3, 1, 9),               // no such orientation
        tiff(false, 0x0112, 3, 1, 0),
        tiff(true, 0x0112, 4, 1, 6),                // a LONG, not a SHORT
        tiff(true, 0x0112, 3, 2, 6),                // two values
        tiff(false, 0x0113, 3, 1, 6),               // another tag
        tiff(false, 0x0112, 3, 1, 6, 0x7FFFFFF0),   // IFD far past the end
        tiff(true, 0x0112, 3, 1, 6, 40),            // IFD past the end
        {'X', 'X', 42, 0, 8, 0, 0, 0},              // no byte order
        {'I', 'I'},                                 // cut short
    };
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::vector<std::uint8_t> bytes = with_exif(plain, blocks[k]);
        EXPECT_EQ(scrtool::jpeg_orientation(bytes), 1) << "block " << k;
        const scrtool::SourceImage image = decode(bytes);
        EXPECT_EQ(image.width, 16) << "block " << k;
    }
    // A segment whose length runs past the end of the file.
    std::vector<std::uint8_t> cut = with_exif(plain, tiff(false, 0x0112, 3, 1, 6));
    cut.resize(30);
    EXPECT_EQ(scrtool::jpeg_orientation(cut), 1);
    // Not a JPEG at all.
    EXPECT_EQ(scrtool::jpeg_orientation({'I', 'I', 42, 0}), 1);
    EXPECT_EQ(scrtool::jpeg_orientation({}), 1);
}

// A camera's upright portrait comes out tall on the screen: black on both sides.
TEST(Orientation, PortraitPhotoIsPlacedUpright) {
    support::TempDir dir;
    std::vector<std::uint8_t> white(400 * 300 * 3, 255);
    support::Image bright = support::make_image(400, 300);
    bright.data = white;
    support::write_file(dir / "photo.jpg", with_exif(jpeg(bright), tiff(true, 0x0112, 3, 1, 6)));
    const support::Run r = support::scrtool({"to-scr", "photo.jpg", "out.scr"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const support::Scr scr = support::read_scr(dir / "out.scr");
    // 3:4 upright: 180 columns in the middle.
    EXPECT_EQ(scr.colour(69, 100), (support::Rgb{0, 0, 0}));
    EXPECT_EQ(scr.colour(70, 100), (support::Rgb{255, 255, 255}));
    EXPECT_EQ(scr.colour(249, 100), (support::Rgb{255, 255, 255}));
    EXPECT_EQ(scr.colour(250, 100), (support::Rgb{0, 0, 0}));
    EXPECT_EQ(scr.colour(160, 0), (support::Rgb{255, 255, 255}));
    EXPECT_EQ(scr.colour(160, 199), (support::Rgb{255, 255, 255}));
}

}  // namespace
