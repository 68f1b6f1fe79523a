// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/window/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VGA_WIDE_VECTORS 1
#endif

namespace display {

int default_window_scale(int usable_width, int usable_height) {
    return std::clamp(std::min(usable_width / kScreenWidth, usable_height / 240), 1, 4);
}

std::vector<FrameScaler::Tap> FrameScaler::taps(int out_size, int in_size, bool sharp) {
    std::vector<Tap> taps(static_cast<std::size_t>(std::max(out_size, 0)));
    if (out_size <= 0) return taps;
    if (!sharp) {
        for (int i = 0; i < out_size; ++i) {
            const auto a = static_cast<std::uint16_t>(std::min<long>(in_size - 1, (2L * i + 1) * in_size / (2L * out_size)));
            taps[static_cast<std::size_t>(i)] = {a, a, 0};
        }
        return taps;
    }
    // Texel t of the whole multiple (m texels a source pixel) sampled linearly at its centres.
    const int m = std::max(1, (out_size + in_size - 1) / in_size);
    const long texels = static_cast<long>(in_size) * m;
    for (int i = 0; i < out_size; ++i) {
        const double u = (i + 0.5) * static_cast<double>(texels) / out_size - 0.5;
        long t0 = static_cast<long>(std::floor(u));
        double f = u - static_cast<double>(t0);
        if (t0 < 0) t0 = 0, f = 0;
        if (t0 >= texels - 1) t0 = texels - 1, f = 0;
        const auto a = static_cast<std::uint16_t>(t0 / m);
        const auto b = static_cast<std::uint16_t>(std::min(t0 + 1, texels - 1) / m);
        auto w = static_cast<std::uint16_t>(std::lround(f * 256));
        Tap tap{a, b, w};
        if (a == b || w == 0) tap = {a, a, 0};
        else if (w == 256) tap = {b, b, 0};
        taps[static_cast<std::size_t>(i)] = tap;
    }
    return taps;
}

bool FrameScaler::supported(Vectors v) {
#if defined(VGA_WIDE_VECTORS)
    __builtin_cpu_init();   // from a static constructor, before libgcc's own has filled in the features
#endif
    switch (v) {
    case Vectors::portable: return true;
#if defined(VGA_WIDE_VECTORS)
    case Vectors::avx2: return __builtin_cpu_supports("avx2");
    case Vectors::avx512: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    default: return false;
#endif
    }
    return false;
}

FrameScaler::Vectors FrameScaler::widest() {
    static const Vectors v = supported(Vectors::avx512) ? Vectors::avx512
                             : supported(Vectors::avx2) ? Vectors::avx2
                                                        : Vectors::portable;
    return v;
}

void FrameScaler::resize(int width, int height, bool sharp) {
    if (width == width_ && height == height_ && sharp == sharp_) return;
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    sharp_ = sharp;
    cols_ = taps(width_, kScreenWidth, sharp);
    rows_ = taps(height_, kScreenHeight, sharp);
    lines_.assign(static_cast<std::size_t>(width_) * 2, 0);
    distinct_.clear();
    distinct_of_.clear();
    for (const Tap& r : rows_) {   // alike rows are neighbours: the taps go down in order
        if (distinct_.empty() || !(distinct_.back() == r)) distinct_.push_back(r);
        distinct_of_.push_back(static_cast<int>(distinct_.size()) - 1);
    }
    spans_.clear();
    for (const Tap& c : cols_) {
        if (!spans_.empty() && spans_.back().tap == c) ++spans_.back().count;
        else spans_.push_back({c, 1});
    }
    // Whole copies of each source pixel across, no blends: the common case, done without the spans.
    repeat_ = spans_.size() == static_cast<std::size_t>(kScreenWidth) ? spans_[0].count : 0;
    for (std::size_t i = 0; i < spans_.size() && repeat_ > 0; ++i)
        if (spans_[i].tap != Tap{static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i), 0} ||
            spans_[i].count != repeat_)
            repeat_ = 0;
    repeat_lanes_.clear();
    for (int r = 0; r < repeat_; ++r)
        for (int i = 0; i < 16; ++i) repeat_lanes_.push_back(static_cast<std::uint32_t>((r + i) / repeat_));
}

namespace {

// The window's rows are written once and read by the X server, not by this
// process: stores that go around the cache leave it the lines it reads itself
// and spare reading in each line of the window's memory before writing it.
#if defined(__SSE2__)
inline void put(std::uint32_t* p, std::uint32_t v) { _mm_stream_si32(reinterpret_cast<int*>(p), static_cast<int>(v)); }
inline void put4(std::uint32_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
inline bool aligned(const std::uint32_t* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0; }
inline void stores_done() { _mm_sfence(); }
#else
inline void put(std::uint32_t* p, std::uint32_t v) { *p = v; }
inline void stores_done() {}
#endif

void copy_row(std::uint32_t* dst, const std::uint32_t* src, std::size_t n) {
#if defined(__SSE2__)
    std::size_t x = 0;
    for (; x < n && !aligned(dst + x); ++x) put(dst + x, src[x]);
    for (; x + 16 <= n; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 8));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 12));
        put4(dst + x, a);
        put4(dst + x + 4, b);
        put4(dst + x + 8, c);
        put4(dst + x + 12, d);
    }
    for (; x + 4 <= n; x += 4) put4(dst + x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
    for (; x < n; ++x) put(dst + x, src[x]);
#else
    std::memcpy(dst, src, n * sizeof *dst);
#endif
}

// b weighing w / 256 over a, each 8-bit channel alone.
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t lo = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const std::uint32_t hi = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    return lo | hi << 8;
}

// blend() over whole rows, sixteen channels at a time: a channel's
// a * (256 - w) + b * w stays below 65536.
#if defined(__SSE2__)
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* dst, std::size_t n) {
    std::size_t x = 0;
    for (; x < n && !aligned(dst + x); ++x) put(dst + x, blend(a[x], b[x], w));
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w)), wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= n; x += 4) {
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), wa),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wb));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wa),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wb));
        put4(dst + x, _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
    for (; x < n; ++x) put(dst + x, blend(a[x], b[x], w));
}
#else
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* dst, std::size_t n) {
    typedef std::uint8_t Bytes __attribute__((vector_size(16)));
    typedef std::uint16_t Wide __attribute__((vector_size(32)));
    const auto wa = static_cast<std::uint16_t>(256 - w), wb = static_cast<std::uint16_t>(w);
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4) {
        Bytes pa, pb;
        std::memcpy(&pa, a + x, sizeof pa);
        std::memcpy(&pb, b + x, sizeof pb);
        const Wide mix = (__builtin_convertvector(pa, Wide) * wa + __builtin_convertvector(pb, Wide) * wb) >> 8;
        const Bytes out = __builtin_convertvector(mix, Bytes);
        std::memcpy(dst + x, &out, sizeof out);
    }
    for (; x < n; ++x) put(dst + x, blend(a[x], b[x], w));
}
#endif

#if defined(VGA_WIDE_VECTORS)
// The same, a whole cache line a store (AVX-512) or half of one (AVX2): the
// write-combining buffers fill and go to memory sooner.
__attribute__((target("avx2"))) void copy_row_avx2(std::uint32_t* dst, const std::uint32_t* src, std::size_t n) {
    std::size_t x = 0;
    for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & 31); ++x) put(dst + x, src[x]);
    for (; x + 8 <= n; x += 8)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
    for (; x < n; ++x) put(dst + x, src[x]);
}

__attribute__((target("avx2"))) void blend_row_avx2(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w,
                                                    std::uint32_t* dst, std::size_t n) {
    std::size_t x = 0;
    for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & 31); ++x) put(dst + x, blend(a[x], b[x], w));
    const __m256i wa = _mm256_set1_epi16(static_cast<short>(256 - w)), wb = _mm256_set1_epi16(static_cast<short>(w));
    const __m256i zero = _mm256_setzero_si256();
    for (; x + 8 <= n; x += 8) {
        // Unpacking and packing both go by 128-bit lanes: the pixels stay in order.
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpacklo_epi8(pb, zero), wb));
        const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpackhi_epi8(pb, zero), wb));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
    }
    for (; x < n; ++x) put(dst + x, blend(a[x], b[x], w));
}

__attribute__((target("avx512f,avx512bw"))) void copy_row_avx512(std::uint32_t* dst, const std::uint32_t* src,
                                                                 std::size_t n) {
    std::size_t x = 0;
    for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & 63); ++x) put(dst + x, src[x]);
    for (; x + 16 <= n; x += 16) _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + x), _mm512_loadu_si512(src + x));
    for (; x < n; ++x) put(dst + x, src[x]);
}

__attribute__((target("avx512f,avx512bw"))) void blend_row_avx512(const std::uint32_t* a, const std::uint32_t* b,
                                                                  std::uint32_t w, std::uint32_t* dst, std::size_t n) {
    std::size_t x = 0;
    for (; x < n && (reinterpret_cast<std::uintptr_t>(dst + x) & 63); ++x) put(dst + x, blend(a[x], b[x], w));
    const __m512i wa = _mm512_set1_epi16(static_cast<short>(256 - w)), wb = _mm512_set1_epi16(static_cast<short>(w));
    const __m512i zero = _mm512_setzero_si512();
    for (; x + 16 <= n; x += 16) {
        const __m512i pa = _mm512_loadu_si512(a + x), pb = _mm512_loadu_si512(b + x);
        const __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(pa, zero), wa),
                                            _mm512_mullo_epi16(_mm512_unpacklo_epi8(pb, zero), wb));
        const __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(pa, zero), wa),
                                            _mm512_mullo_epi16(_mm512_unpackhi_epi8(pb, zero), wb));
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + x),
                            _mm512_packus_epi16(_mm512_srli_epi16(lo, 8), _mm512_srli_epi16(hi, 8)));
    }
    for (; x < n; ++x) put(dst + x, blend(a[x], b[x], w));
}
#endif

#if defined(VGA_WIDE_VECTORS)
// Whole copies across, straight from a source row's pixel values: a blend
// of two rows is the blend of their values, repeated (the same pixels, the
// same weight), so a quarter of the work at 4x, and no expanded line to
// write and read again. `values` holds kScreenWidth pixel values and a
// vector's lanes after; lanes[r * 16 + i] is lane i's source past the first,
// (r + i) / k, for a stretch of lanes that starts r pixels into a source
// pixel. `dst` is aligned to the vector.

__attribute__((target("avx2"))) void mix_avx2(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w,
                                              std::uint32_t* dst) {
    const __m256i wa = _mm256_set1_epi16(static_cast<short>(256 - w)), wb = _mm256_set1_epi16(static_cast<short>(w));
    const __m256i zero = _mm256_setzero_si256();
    for (int x = 0; x < kScreenWidth; x += 8) {
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpacklo_epi8(pb, zero), wb));
        const __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, zero), wa),
                                            _mm256_mullo_epi16(_mm256_unpackhi_epi8(pb, zero), wb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
    }
}

__attribute__((target("avx2"))) void repeat_avx2(const std::uint32_t* values, int k, const std::uint32_t* lanes,
                                                 std::uint32_t* dst) {
    const int whole = 8 / k, rest = 8 % k;
    int first = 0, r = 0;
    for (int o = 0; o < kScreenWidth * k; o += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + first));
        const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + r * 16));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_permutevar8x32_epi32(v, pick));
        first += whole;
        r += rest;
        if (r >= k) r -= k, ++first;
    }
}

__attribute__((target("avx512f,avx512bw"))) void mix_avx512(const std::uint32_t* a, const std::uint32_t* b,
                                                            std::uint32_t w, std::uint32_t* dst) {
    const __m512i wa = _mm512_set1_epi16(static_cast<short>(256 - w)), wb = _mm512_set1_epi16(static_cast<short>(w));
    const __m512i zero = _mm512_setzero_si512();
    for (int x = 0; x < kScreenWidth; x += 16) {
        const __m512i pa = _mm512_loadu_si512(a + x), pb = _mm512_loadu_si512(b + x);
        const __m512i lo = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpacklo_epi8(pa, zero), wa),
                                            _mm512_mullo_epi16(_mm512_unpacklo_epi8(pb, zero), wb));
        const __m512i hi = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_unpackhi_epi8(pa, zero), wa),
                                            _mm512_mullo_epi16(_mm512_unpackhi_epi8(pb, zero), wb));
        _mm512_storeu_si512(dst + x, _mm512_packus_epi16(_mm512_srli_epi16(lo, 8), _mm512_srli_epi16(hi, 8)));
    }
}

__attribute__((target("avx512f,avx512bw"))) void repeat_avx512(const std::uint32_t* values, int k,
                                                               const std::uint32_t* lanes, std::uint32_t* dst) {
    const int whole = 16 / k, rest = 16 % k;
    int first = 0, r = 0;
    for (int o = 0; o < kScreenWidth * k; o += 16) {
        // The masked form: GCC 12 takes the other's undefined start for uninitialised.
        const __m512i pick = _mm512_maskz_permutexvar_epi32(0xFFFF, _mm512_loadu_si512(lanes + r * 16),
                                                            _mm512_loadu_si512(values + first));
        _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + o), pick);
        first += whole;
        r += rest;
        if (r >= k) r -= k, ++first;
    }
}

// table[src[x]] for a row, sixteen at a time: the table's 256 values held in
// 16 registers, each lookup picked from two of them by bits 0-4 of its
// index and among the eight pairs by bits 5-7.
__attribute__((target("avx512f,avx512bw"))) void look_up_avx512(const std::uint8_t* src,
                                                                const std::uint32_t* table, std::uint32_t* out) {
    __m512i t[16];
    for (int i = 0; i < 16; ++i) t[i] = _mm512_loadu_si512(table + 16 * i);
    for (int x = 0; x < kScreenWidth; x += 16) {
        const __m512i index =
            _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
        __m512i pair[8];
        for (int i = 0; i < 8; ++i) pair[i] = _mm512_permutex2var_epi32(t[2 * i], index, t[2 * i + 1]);
        const __mmask16 b5 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(32));
        const __mmask16 b6 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(64));
        const __mmask16 b7 = _mm512_test_epi32_mask(index, _mm512_set1_epi32(128));
        __m512i quad[4];
        for (int i = 0; i < 4; ++i) quad[i] = _mm512_mask_blend_epi32(b5, pair[2 * i], pair[2 * i + 1]);
        const __m512i lo = _mm512_mask_blend_epi32(b6, quad[0], quad[1]);
        const __m512i hi = _mm512_mask_blend_epi32(b6, quad[2], quad[3]);
        _mm512_storeu_si512(out + x, _mm512_mask_blend_epi32(b7, lo, hi));
    }
}
#endif

struct RowKernels {
    void (*copy)(std::uint32_t* dst, const std::uint32_t* src, std::size_t n);
    void (*blend)(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* dst, std::size_t n);
    // Whole copies across from source values, when dst is aligned to `align` bytes; none without vectors.
    void (*mix)(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* dst);
    void (*repeat)(const std::uint32_t* values, int k, const std::uint32_t* lanes, std::uint32_t* dst);
    std::uintptr_t align;
};

RowKernels kernels(FrameScaler::Vectors v) {
#if defined(VGA_WIDE_VECTORS)
    if (v == FrameScaler::Vectors::avx512)
        return {copy_row_avx512, blend_row_avx512, mix_avx512, repeat_avx512, 64};
    if (v == FrameScaler::Vectors::avx2) return {copy_row_avx2, blend_row_avx2, mix_avx2, repeat_avx2, 32};
#else
    (void)v;
#endif
    return {copy_row, blend_row, nullptr, nullptr, 0};
}

// Each source pixel k times across.
template <int K>
void repeat_across(const std::uint8_t* src, const std::uint32_t* table, std::uint32_t* out) {
    for (int x = 0; x < kScreenWidth; ++x, out += K) {
        const std::uint32_t v = table[src[x]];
        for (int j = 0; j < K; ++j) out[j] = v;
    }
}

void repeat_across(const std::uint8_t* src, const std::uint32_t* table, std::uint32_t* out, int k) {
    switch (k) {
    case 1: return repeat_across<1>(src, table, out);
    case 2: return repeat_across<2>(src, table, out);
    case 3: return repeat_across<3>(src, table, out);
    case 4: return repeat_across<4>(src, table, out);
    case 5: return repeat_across<5>(src, table, out);
    case 6: return repeat_across<6>(src, table, out);
    default:
        for (int x = 0; x < kScreenWidth; ++x) out = std::fill_n(out, k, table[src[x]]);
    }
}

}  // namespace

// The output rows go down the frame in order, and the two source rows each
// takes are the same or neighbours: a source row is expanded across when the
// first output row needs it, into the one of two lines its parity picks, and
// stays there while the rows below need it.
const std::uint32_t* FrameScaler::line(const std::uint8_t* pixels, const std::uint32_t* table, int y) {
    const auto slot = static_cast<std::size_t>(y & 1);
    std::uint32_t* line = lines_.data() + slot * static_cast<std::size_t>(width_);
    if (line_rows_[slot] == y) return line;
    line_rows_[slot] = y;
    const std::uint8_t* src = pixels + y * kScreenWidth;
    if (repeat_ > 0) {
        repeat_across(src, table, line, repeat_);
        return line;
    }
    std::uint32_t row[kScreenWidth];
    for (int x = 0; x < kScreenWidth; ++x) row[x] = table[src[x]];
    std::uint32_t* out = line;
    for (const Span& c : spans_) {
        const std::uint32_t v = c.tap.w == 0 ? row[c.tap.a] : blend(row[c.tap.a], row[c.tap.b], c.tap.w);
        out = std::fill_n(out, c.count, v);
    }
    return line;
}

// A source row's pixel values, as line() keeps its lines.
const std::uint32_t* FrameScaler::values(const std::uint8_t* pixels, const std::uint32_t* table, int y) {
    const auto slot = static_cast<std::size_t>(y & 1);
    std::uint32_t* v = values_[slot];
    if (value_rows_[slot] == y) return v;
    value_rows_[slot] = y;
    const std::uint8_t* src = pixels + y * kScreenWidth;
#if defined(VGA_WIDE_VECTORS)
    if (vectors_ == Vectors::avx512) {
        look_up_avx512(src, table, v);
        return v;
    }
#endif
    for (int x = 0; x < kScreenWidth; ++x) v[x] = table[src[x]];
    return v;
}

void FrameScaler::scale_row(const std::uint8_t* pixels, const std::uint32_t* table, const Tap& r, std::uint32_t* dst) {
    const auto w = static_cast<std::size_t>(width_);
    const RowKernels k = kernels(vectors_);
    if (repeat_ > 0 && k.repeat && (reinterpret_cast<std::uintptr_t>(dst) & (k.align - 1)) == 0) {
        const std::uint32_t* a = values(pixels, table, r.a);
        if (r.w != 0) {
            k.mix(a, values(pixels, table, r.b), r.w, mixed_);
            a = mixed_;
        }
        k.repeat(a, repeat_, repeat_lanes_.data(), dst);
        return;
    }
    const std::uint32_t* a = line(pixels, table, r.a);
    if (r.w == 0) k.copy(dst, a, w);
    else k.blend(a, line(pixels, table, r.b), r.w, dst, w);
}

void FrameScaler::scale(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out, int pitch) {
    if (width_ == 0 || height_ == 0) return;
    line_rows_[0] = line_rows_[1] = value_rows_[0] = value_rows_[1] = -1;   // a new frame, or new colours
    for (int y = 0; y < height_; ++y)
        scale_row(pixels, table, rows_[static_cast<std::size_t>(y)], out + static_cast<std::ptrdiff_t>(y) * pitch);
    stores_done();
}

const std::vector<FrameScaler::RowRun>& FrameScaler::scale_changed(const std::uint8_t* pixels,
                                                                   const std::uint32_t* table, std::uint32_t* out,
                                                                   int pitch, const SourceRows& changed) {
    runs_.clear();
    if (width_ == 0 || height_ == 0) return runs_;
    line_rows_[0] = line_rows_[1] = value_rows_[0] = value_rows_[1] = -1;
    for (int y = 0; y < height_; ++y) {
        const Tap& r = rows_[static_cast<std::size_t>(y)];
        if (!changed[r.a] && !changed[r.b]) continue;
        scale_row(pixels, table, r, out + static_cast<std::ptrdiff_t>(y) * pitch);
        if (!runs_.empty() && runs_.back().second == y) ++runs_.back().second;
        else runs_.push_back({y, y + 1});
    }
    stores_done();
    return runs_;
}

void FrameScaler::scale_distinct(const std::uint8_t* pixels, const std::uint32_t* table, std::uint32_t* out,
                                 int pitch) {
    if (width_ == 0 || height_ == 0) return;
    line_rows_[0] = line_rows_[1] = value_rows_[0] = value_rows_[1] = -1;
    for (std::size_t i = 0; i < distinct_.size(); ++i)
        scale_row(pixels, table, distinct_[i], out + static_cast<std::ptrdiff_t>(i) * pitch);
    stores_done();
}

const std::vector<FrameScaler::RowRun>& FrameScaler::scale_distinct_changed(const std::uint8_t* pixels,
                                                                            const std::uint32_t* table,
                                                                            std::uint32_t* out, int pitch,
                                                                            const SourceRows& changed) {
    runs_.clear();
    if (width_ == 0 || height_ == 0) return runs_;
    line_rows_[0] = line_rows_[1] = value_rows_[0] = value_rows_[1] = -1;
    for (std::size_t i = 0; i < distinct_.size(); ++i) {
        const Tap& r = distinct_[i];
        if (changed[r.a] || changed[r.b]) scale_row(pixels, table, r, out + static_cast<std::ptrdiff_t>(i) * pitch);
    }
    stores_done();
    for (int y = 0; y < height_; ++y) {
        const Tap& r = rows_[static_cast<std::size_t>(y)];
        if (!changed[r.a] && !changed[r.b]) continue;
        if (!runs_.empty() && runs_.back().second == y) ++runs_.back().second;
        else runs_.push_back({y, y + 1});
    }
    return runs_;
}

Prescale sharp_prescale(int picture_width, int picture_height, int max_texture_width, int max_texture_height) {
    auto axis = [](int size, int unit, int max) {
        const int limit = max > 0 ? std::max(1, max / unit) : 64;
        return std::clamp((size + unit - 1) / unit, 1, limit);
    };
    return {axis(picture_width, kScreenWidth, max_texture_width),
            axis(picture_height, kScreenHeight, max_texture_height)};
}

}  // namespace display
