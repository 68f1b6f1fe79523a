// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a large JPEG for the to-scr benchmark: value noise summed over many
// octaves (detail at every scale, as in a photograph) in three channels, and grain.
//   make_photo FILE.jpg [WIDTH HEIGHT]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

// Smoothly interpolated lattice noise, 0 ... 1.
class Noise {
public:
    explicit Noise(unsigned seed) : values_(kSize * kSize) {
        std::mt19937 rng(seed);
        // The fixed seed and fill order give a channel the same lattice on each run with the same
        // standard library.
        for (float& v : values_) v = std::uniform_real_distribution<float>(0, 1)(rng);
    }
    float at(float x, float y) const {
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float fx = smooth(x - x0), fy = smooth(y - y0);
        const float a = get(x0, y0), b = get(x0 + 1, y0), c = get(x0, y0 + 1), d = get(x0 + 1, y0 + 1);
        return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
    }

private:
    static constexpr int kSize = 256;
    // The slope is zero at 0 and 1, so neighbouring cells join without a visible crease; 0.25
    // becomes about 0.156.
    static float smooth(float t) { return t * t * (3 - 2 * t); }
    // The mask wraps coordinates round the lattice, 256 to 0 and -1 to 255, which works only while
    // kSize is a power of two.
    float get(int x, int y) const { return values_[((y & (kSize - 1)) * kSize) + (x & (kSize - 1))]; }
    std::vector<float> values_;
};

}  // namespace

int main(int argc, char** argv) {
    const int w = argc == 4 ? std::atoi(argv[2]) : 4000, h = argc == 4 ? std::atoi(argv[3]) : 3000;
    // atoi turns a non-number into 0, so this rejects it too, as well as a width without a height.
    if ((argc != 2 && argc != 4) || w <= 0 || h <= 0) {
        std::fprintf(stderr, "usage: make_photo FILE.jpg [WIDTH HEIGHT], each size positive\n");
        return 64;
    }
    const Noise noise[3] = {Noise(1), Noise(2), Noise(3)};
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    std::uint32_t grain = 12345;   // sensor grain: a little noise in every pixel
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The first octave spans 4 lattice cells across the width and the ninth 1024,
                // under 4 pixels a cell at 4000.
                float v = 0, amplitude = 0.5f, scale = 4.0f / w;
                for (int octave = 0; octave < 9; ++octave, amplitude *= 0.55f, scale *= 2)
                    v += amplitude * noise[c].at(x * scale + 17 * octave, y * scale + 5 * octave);
                // One state runs through all pixels and channels, so the loop order shapes the
                // grain; unsigned overflow wraps by definition.
                grain = grain * 1664525u + 1013904223u;
                // The top 24 bits fit a float exactly and give grain within 0.025 either way.
                v += (static_cast<float>(grain >> 8) / 16777216.0f - 0.5f) * 0.05f;
                // The octave amplitudes add up to about 1.1, so v can pass 1; the clamp must come
                // before the narrowing to a byte.
                rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(std::fmin(1.0f, std::fmax(0.0f, v * 1.1f - 0.05f)) * 255));
            }
    if (!stbi_write_jpg(argv[1], w, h, 3, rgb.data(), 90)) {
        std::fprintf(stderr, "make_photo: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
