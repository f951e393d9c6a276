// SPDX-License-Identifier: BSD-3-Clause
// AVX2 row kernels of the input readers: the arithmetic of the SSE2 ones
// (one pixel per 32-bit lane, exact pmaddwd sums) on twice the width, with
// the in-lane packs put back in pixel order by one permute.
#include "input/pixel_kernels.h"
#include "input/rgb_rows.h"

#if TEKOJ_HAVE_AVX2

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tekoj {
namespace {

struct Dot {
    __m256i w02, w1;
};

struct Weights {
    Dot y, cb, cr;
};

Weights weights_for(bool bgr) {
    auto dot = [bgr](int32_t wr, int32_t wg, int32_t wb) {
        return Dot{_mm256_set1_epi32(bgr ? word_pair(wb, wr) : word_pair(wr, wb)), _mm256_set1_epi32(word_pair(wg, 0))};
    };
    return {dot(rgb::kYr, rgb::kYg, rgb::kYb), dot(rgb::kCbR, rgb::kCbG, rgb::kCbB),
            dot(rgb::kCrR, rgb::kCrG, rgb::kCrB)};
}

inline __m256i dot(__m256i lo, __m256i hi, const Dot& d) {
    return _mm256_add_epi32(_mm256_madd_epi16(lo, d.w02), _mm256_madd_epi16(hi, d.w1));
}

struct Split {
    __m256i lo, hi;
};

inline Split split(__m256i px) {
    return {_mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF)), _mm256_srli_epi16(px, 8)};
}

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Eight pixels as 32-bit lanes, in order. Three-byte pixels: pixels 0-3
// and 4-7 each come from a 16-byte load spread by a byte shuffle; the second
// load reads 4 bytes beyond the eighth pixel, which callers keep inside the
// row.
template <int Bpp>
inline __m256i pixels8(const uint8_t* p) {
    if constexpr (Bpp == 4) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    } else {
        const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                                5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + 12), 1),
                                   spread);
    }
}

// Pixels a block of 32 may span, counting what the last load reads beyond it.
template <int Bpp>
constexpr uint32_t kBlockSpan = Bpp == 4 ? 32 : 34;

inline __m256i luma8(const Split& s, const Weights& w) { return _mm256_srli_epi32(dot(s.lo, s.hi, w.y), 12); }

// 32 results of four 8-lane vectors as bytes in order. The packs work within
// 128-bit halves and leave 4-byte groups in the order 0 2 4 6 1 3 5 7.
inline __m256i pack32(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline __m256i chroma8(__m256i lo, __m256i hi, const Dot& d) {
    return _mm256_srli_epi32(_mm256_add_epi32(dot(lo, hi, d), _mm256_set1_epi32(rgb::kChromaBias)), 12);
}

// Lanes 0 and 2 of every 128-bit half of a and b: for pixel vectors 0-7 and
// 8-15 that is pixels 0 2 8 10 | 4 6 12 14, chroma columns 0 1 4 5 | 2 3 6 7.
inline __m256i evens(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// Stores 16 Cb and 16 Cr results given as two pairs of 8-lane vectors in
// the column order of evens(): 0 1 4 5 | 2 3 6 7 and 8 9 12 13 | 10 11 14 15.
inline void store_chroma(__m256i b0, __m256i b1, __m256i r0, __m256i r1, uint8_t* cb, uint8_t* cr) {
    // Bytes, per half: Cb 0 1 4 5 8 9 12 13, Cr likewise | Cb 2 3 6 7 10 11 14 15, Cr likewise.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b0, b1), _mm256_packs_epi32(r0, r1));
    // Cb of both halves in the low half, Cr in the high one, then the 2-byte
    // groups of each half's two quarters interleaved.
    const __m256i q = _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i ordered = _mm256_unpacklo_epi16(q, _mm256_srli_si256(q, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb), _mm256_castsi256_si128(ordered));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr), _mm256_extracti128_si256(ordered, 1));
}

template <int Bpp, bool Bgr, PickLayout Layout>
void pick_upper(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const Weights wt = weights_for(Bgr);
    uint32_t x = 0;
    for (; x + kBlockSpan<Bpp> <= w; x += 32) {
        const uint8_t* p = src + static_cast<size_t>(x) * Bpp;
        Split s[4];
        for (int i = 0; i < 4; ++i) s[i] = split(pixels8<Bpp>(p + 8 * i * Bpp));
        const __m256i lum = pack32(luma8(s[0], wt), luma8(s[1], wt), luma8(s[2], wt), luma8(s[3], wt));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), lum);
        const __m256i lo0 = evens(s[0].lo, s[1].lo), lo1 = evens(s[2].lo, s[3].lo);
        const __m256i hi0 = evens(s[0].hi, s[1].hi), hi1 = evens(s[2].hi, s[3].hi);
        store_chroma(chroma8(lo0, hi0, wt.cb), chroma8(lo1, hi1, wt.cb), chroma8(lo0, hi0, wt.cr),
                     chroma8(lo1, hi1, wt.cr), cb + x / 2, cr + x / 2);
    }
    input_kernels_sse2()->pick_upper[Layout](src + static_cast<size_t>(x) * Bpp, w - x, y + x, cb + x / 2,
                                             cr + x / 2);
}

template <int Bpp, bool Bgr, PickLayout Layout>
void pick_lower(const uint8_t* src, uint32_t w, uint8_t* y) {
    const Weights wt = weights_for(Bgr);
    uint32_t x = 0;
    for (; x + kBlockSpan<Bpp> <= w; x += 32) {
        const uint8_t* p = src + static_cast<size_t>(x) * Bpp;
        __m256i l[4];
        for (int i = 0; i < 4; ++i) l[i] = luma8(split(pixels8<Bpp>(p + 8 * i * Bpp)), wt);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), pack32(l[0], l[1], l[2], l[3]));
    }
    input_kernels_sse2()->pick_lower[Layout](src + static_cast<size_t>(x) * Bpp, w - x, y + x);
}

// Packed 4:2:2: sixteen groups (64 bytes) per step.
template <bool Uyvy>
inline __m256i luma_bytes(__m256i a) {
    return Uyvy ? _mm256_srli_epi16(a, 8) : _mm256_and_si256(a, _mm256_set1_epi16(0x00FF));
}
template <bool Uyvy>
inline __m256i chroma_bytes(__m256i a) {
    return Uyvy ? _mm256_and_si256(a, _mm256_set1_epi16(0x00FF)) : _mm256_srli_epi16(a, 8);
}

template <bool Uyvy>
void split422(const uint8_t* s, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    uint32_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k + 32));
        const __m256i lum = _mm256_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * k), _mm256_permute4x64_epi64(lum, _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256i uv = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(chroma_bytes<Uyvy>(a), chroma_bytes<Uyvy>(b)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i c = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(uv, low), _mm256_srli_epi16(uv, 8)), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + k), _mm256_castsi256_si128(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + k), _mm256_extracti128_si256(c, 1));
    }
    const InputKernels* sse2 = input_kernels_sse2();
    (Uyvy ? sse2->split_uyvy : sse2->split422)(s + 4 * k, groups - k, y + 2 * k, cb + k, cr + k);
}

template <bool Uyvy>
void luma422(const uint8_t* s, uint32_t groups, uint8_t* y) {
    uint32_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k + 32));
        const __m256i lum = _mm256_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * k), _mm256_permute4x64_epi64(lum, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    const InputKernels* sse2 = input_kernels_sse2();
    (Uyvy ? sse2->luma_uyvy : sse2->luma422)(s + 4 * k, groups - k, y + 2 * k);
}

// Halving down-scaler: the SSE2 arithmetic on eight groups per step.
void halve422(const uint8_t* s, uint32_t dw, uint32_t* start, uint32_t* finish) {
    const __m256i ones = _mm256_set1_epi16(1), uv_weights = _mm256_set1_epi32(word_pair(2048, 2));
    uint32_t i = 0;
    for (; i + 8 <= dw; i += 8) {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i y = _mm256_madd_epi16(_mm256_and_si256(g, _mm256_set1_epi16(0x00FF)), ones);
        const __m256i sum =
            _mm256_add_epi32(_mm256_slli_epi32(y, 20), _mm256_madd_epi16(_mm256_srli_epi16(g, 8), uv_weights));
        if (start != nullptr) _mm256_storeu_si256(reinterpret_cast<__m256i*>(start + i), sum);
        if (finish != nullptr) {
            __m256i* f = reinterpret_cast<__m256i*>(finish + i);
            _mm256_storeu_si256(f, _mm256_add_epi32(_mm256_loadu_si256(f), sum));
        }
    }
    input_kernels_sse2()->halve422(s + 4 * i, dw - i, start != nullptr ? start + i : nullptr,
                                   finish != nullptr ? finish + i : nullptr);
}

// The low 8 bits of words shifted right (every bit pattern of the caller's
// words gives the portable bytes).
inline __m256i top8(__m256i w, int shift) {
    return _mm256_and_si256(_mm256_srli_epi32(w, shift), _mm256_set1_epi32(0xFF));
}

// Down-scaler row writer: 32 words per step.
void yuv_row(const uint32_t* words, uint32_t count, uint8_t* y, uint8_t* u, uint8_t* v) {
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32) {
        __m256i w[4];
        for (int j = 0; j < 4; ++j) w[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i + 8 * j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i),
                            pack32(top8(w[0], 22), top8(w[1], 22), top8(w[2], 22), top8(w[3], 22)));
        if (u == nullptr) continue;
        const __m256i e0 = evens(w[0], w[1]), e1 = evens(w[2], w[3]);
        store_chroma(top8(e0, 12), top8(e1, 12), top8(e0, 2), top8(e1, 2), u + i / 2, v + i / 2);
    }
    input_kernels_sse2()->yuv_row(words + i, count - i, y + i, u != nullptr ? u + i / 2 : nullptr,
                                  v != nullptr ? v + i / 2 : nullptr);
}

// RGB565 averages 2x2 blocks across two rows; the work is in the shifts and
// pair sums, and the SSE2 kernel does it.
void rgb565_blocks(const uint8_t* upper, const uint8_t* lower, uint32_t blocks, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                   uint8_t* cr) {
    input_kernels_sse2()->rgb565_blocks(upper, lower, blocks, y0, y1, cb, cr);
}

// Accurate RGB conversion. RGB565 (the *_words kernels): the arithmetic of
// the SSE2 kernels with sixteen pixels per vector, pixels 0-7 in the low
// 128-bit half and 8-15 in the high one, so that every in-lane unpack,
// pmaddwd and pack keeps pixel order and only the final bytes need a
// permute. The byte layouts: see Pairs below.
namespace acc {

struct Rgb16 {
    __m256i r, g, b;
};

inline __m256i widen5(__m256i f) { return _mm256_or_si256(_mm256_slli_epi16(f, 3), _mm256_srli_epi16(f, 2)); }
inline __m256i widen6(__m256i f) { return _mm256_or_si256(_mm256_slli_epi16(f, 2), _mm256_srli_epi16(f, 4)); }

// Sixteen RGB565 pixels as channel vectors.
template <int L>
inline Rgb16 load16(const uint8_t* p) {
    static_assert(L == kRgb565, "the byte layouts take the Pairs kernels");
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return {widen5(_mm256_srli_epi16(v, 11)), widen6(_mm256_and_si256(_mm256_srli_epi16(v, 5), _mm256_set1_epi16(63))),
            widen5(_mm256_and_si256(v, _mm256_set1_epi16(31)))};
}

inline __m256i luma_sum(__m256i d, __m256i g) {
    const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(d, _mm256_set1_epi32(word_pair(jfif::kYr, jfif::kYb))),
                                       _mm256_slli_epi32(g, 16));
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << 15)), 16);
}

inline __m256i luma16(const Rgb16& c) {
    const __m256i dr = _mm256_sub_epi16(c.r, c.g), db = _mm256_sub_epi16(c.b, c.g), zero = _mm256_setzero_si256();
    return _mm256_packs_epi32(luma_sum(_mm256_unpacklo_epi16(dr, db), _mm256_unpacklo_epi16(c.g, zero)),
                              luma_sum(_mm256_unpackhi_epi16(dr, db), _mm256_unpackhi_epi16(c.g, zero)));
}

template <int N>
inline __m256i finish_chroma(__m256i v) {
    constexpr int s = 16 + N;
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32((128 << s) + (1 << (s - 1)))), s);
}

template <int N>
inline __m256i cb8(__m256i d) {
    const __m256i v = _mm256_madd_epi16(d, _mm256_set1_epi32(word_pair(jfif::kCbR, 16384)));
    return finish_chroma<N>(_mm256_add_epi32(v, _mm256_slli_epi32(_mm256_srai_epi32(d, 16), 14)));
}
template <int N>
inline __m256i cr8(__m256i d) {
    const __m256i v = _mm256_madd_epi16(d, _mm256_set1_epi32(word_pair(16384, jfif::kCrB)));
    return finish_chroma<N>(
        _mm256_add_epi32(v, _mm256_slli_epi32(_mm256_srai_epi32(_mm256_slli_epi32(d, 16), 16), 14)));
}

inline __m256i pair_sums(__m256i dr, __m256i db) {
    const __m256i ones = _mm256_set1_epi16(1);
    return _mm256_or_si256(_mm256_and_si256(_mm256_madd_epi16(dr, ones), _mm256_set1_epi32(0xFFFF)),
                           _mm256_slli_epi32(_mm256_madd_epi16(db, ones), 16));
}

// Sixteen words in pixel order as bytes.
inline void store16(uint8_t* p, __m256i words) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
}

inline void store_split(uint8_t* lo, uint8_t* hi, __m256i bytes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lo), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(hi), _mm256_extracti128_si256(bytes, 1));
}

template <int L>
void accurate_luma_words(const uint8_t* src, uint32_t w, uint8_t* y) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) store16(y + x, luma16(load16<L>(src + static_cast<size_t>(x) * bpp)));
    input_kernels_sse2()->accurate_luma[L](src + static_cast<size_t>(x) * bpp, w - x, y + x);
}

template <int L>
void accurate444_words(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const Rgb16 c = load16<L>(src + static_cast<size_t>(x) * bpp);
        store16(y + x, luma16(c));
        const __m256i dr = _mm256_sub_epi16(c.r, c.g), db = _mm256_sub_epi16(c.b, c.g);
        const __m256i lo = _mm256_unpacklo_epi16(dr, db), hi = _mm256_unpackhi_epi16(dr, db);
        const __m256i b16 = _mm256_packs_epi32(cb8<0>(lo), cb8<0>(hi)), r16 = _mm256_packs_epi32(cr8<0>(lo), cr8<0>(hi));
        // Bytes Cb 0-7, Cr 0-7 | Cb 8-15, Cr 8-15: Cb to the low half.
        store_split(cb + x, cr + x, _mm256_permute4x64_epi64(_mm256_packus_epi16(b16, r16), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    input_kernels_sse2()->accurate444[L](src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x, cr + x);
}

// Sixteen Cb and Cr from chroma columns 0-3 | 4-7 (a) and 8-11 | 12-15 (b):
// the packs leave dwords Cb 0-3, 8-11, Cr 0-3, 8-11 | Cb 4-7, 12-15, Cr
// 4-7, 12-15.
inline void store_chroma(uint8_t* cb, uint8_t* cr, __m256i b0, __m256i b1, __m256i r0, __m256i r1) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b0, b1), _mm256_packs_epi32(r0, r1));
    store_split(cb, cr, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

template <int L>
void accurate422_words(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i d[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 c = load16<L>(src + static_cast<size_t>(x + 16 * h) * bpp);
            store16(y + x + 16 * h, luma16(c));
            d[h] = pair_sums(_mm256_sub_epi16(c.r, c.g), _mm256_sub_epi16(c.b, c.g));
        }
        store_chroma(cb + x / 2, cr + x / 2, cb8<1>(d[0]), cb8<1>(d[1]), cr8<1>(d[0]), cr8<1>(d[1]));
    }
    input_kernels_sse2()->accurate422[L](src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x / 2, cr + x / 2);
}

template <int L>
void accurate420_words(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                 uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + 32 <= w; x += 32) {
        __m256i d[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = static_cast<size_t>(x + 16 * h) * bpp;
            const Rgb16 u = load16<L>(upper + at), l = load16<L>(lower + at);
            store16(y0 + x + 16 * h, luma16(u));
            store16(y1 + x + 16 * h, luma16(l));
            d[h] = pair_sums(_mm256_add_epi16(_mm256_sub_epi16(u.r, u.g), _mm256_sub_epi16(l.r, l.g)),
                             _mm256_add_epi16(_mm256_sub_epi16(u.b, u.g), _mm256_sub_epi16(l.b, l.g)));
        }
        store_chroma(cb + x / 2, cr + x / 2, cb8<2>(d[0]), cb8<2>(d[1]), cr8<2>(d[0]), cr8<2>(d[1]));
    }
    const size_t at = static_cast<size_t>(x) * bpp;
    input_kernels_sse2()->accurate420[L](upper + at, lower + at, w - x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
}

// The byte layouts (RGB888, RGBA8888, BGRA8888) skip the 16-bit channel
// vectors: a byte shuffle puts each pixel's (R, G) and (B, G) as word pairs
// in a 32-bit lane, and pmaddwd forms every sum straight from them.
//   Y  = (R, G).(kYr, kYg / 2) + (B, G).(kYb, kYg / 2)
//   Cb = -((R, G).(-kCbR, -kCbG) + (B, G).(-kCbB, 0))    (kCbB = 32768 only
//   Cr = -((R, G).(-kCrR, -kCrG) + (B, G).(-kCrB, 0))     fits negated)
// with R, G, B the channel sums of the pixels a chroma sample covers, so the
// integers are those of the jfif:: forms. Sixteen pixels come as two groups
// of eight: pixels 0-3 | 8-11 and 4-7 | 12-15, the 128-bit halves of two
// registers that each hold the bytes of four whole pixels per half (three-
// byte pixels: bytes 0-15 | 24-39 and 8-23 | 32-47, nothing read beyond the
// sixteenth pixel). A pack of the two groups' 32-bit results is in pixel
// order; the even and odd lanes of the two groups are the chroma columns'
// left and right pixels, in column order.
struct Pairs {
    __m256i rg, bg;
};

template <int L>
inline __m256i pair_mask(int first, int c0, int c1) {
    constexpr int bpp = L == kRgb888 ? 3 : 4;
    auto at = [&](int j, int c) { return static_cast<char>(first + bpp * j + c); };
    return _mm256_setr_epi8(at(0, c0), -1, at(0, c1), -1, at(1, c0), -1, at(1, c1), -1, at(2, c0), -1, at(2, c1), -1,
                            at(3, c0), -1, at(3, c1), -1, at(0, c0), -1, at(0, c1), -1, at(1, c0), -1, at(1, c1), -1,
                            at(2, c0), -1, at(2, c1), -1, at(3, c0), -1, at(3, c1), -1);
}

// The shuffles of one layout: where pixel 0 of each group's halves starts.
template <int L>
struct PairMasks {
    static constexpr int r = L == kBgra8888 ? 2 : 0, g = 1, b = L == kBgra8888 ? 0 : 2;
    static constexpr int second = L == kRgb888 ? 4 : 0;
    __m256i rg0 = pair_mask<L>(0, r, g), bg0 = pair_mask<L>(0, b, g);
    __m256i rg1 = pair_mask<L>(second, r, g), bg1 = pair_mask<L>(second, b, g);
};

inline __m256i load2(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hi), reinterpret_cast<const __m128i*>(lo));
}

// The caller's rows are read once, straight from memory, and the kernels
// are otherwise left waiting on their loads: each step asks for the bytes
// some 640 on (about seven steps of sixteen three-byte pixels; a prefetch
// beyond the row's end is harmless).
inline void ahead(const uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + 640), _MM_HINT_T0);
}

// Sixteen pixels at p as the two groups (asking for the bytes ahead first).
template <int L>
inline void pairs16(const uint8_t* p, const PairMasks<L>& m, Pairs& g0, Pairs& g1) {
    ahead(p);
    __m256i a, b;
    if constexpr (L == kRgb888) {
        a = load2(p, p + 24);
        b = load2(p + 8, p + 32);
    } else {
        a = load2(p, p + 32);
        b = load2(p + 16, p + 48);
    }
    g0 = {_mm256_shuffle_epi8(a, m.rg0), _mm256_shuffle_epi8(a, m.bg0)};
    g1 = {_mm256_shuffle_epi8(b, m.rg1), _mm256_shuffle_epi8(b, m.bg1)};
}

struct PairWeights {
    __m256i y_rg = _mm256_set1_epi32(word_pair(jfif::kYr, jfif::kYg / 2));
    __m256i y_bg = _mm256_set1_epi32(word_pair(jfif::kYb, jfif::kYg / 2));
    __m256i cb_rg = _mm256_set1_epi32(word_pair(-jfif::kCbR, -jfif::kCbG));
    __m256i cb_bg = _mm256_set1_epi32(word_pair(-jfif::kCbB, 0));
    __m256i cr_rg = _mm256_set1_epi32(word_pair(-jfif::kCrR, -jfif::kCrG));
    __m256i cr_bg = _mm256_set1_epi32(word_pair(-jfif::kCrB, 0));
};
static_assert(jfif::kYg % 2 == 0 && jfif::kCbB == 32768 && jfif::kCrR == 32768);

inline __m256i luma8(const Pairs& g, const PairWeights& w) {
    const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(g.rg, w.y_rg), _mm256_madd_epi16(g.bg, w.y_bg));
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << 15)), 16);
}

// Sixteen luma words of two groups in pixel order.
inline __m256i luma16(const Pairs& g0, const Pairs& g1, const PairWeights& w) {
    return _mm256_packs_epi32(luma8(g0, w), luma8(g1, w));
}

// 32 luma words (pixels 0-15, 16-31) as bytes in order.
inline void store32(uint8_t* p, __m256i a, __m256i b) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Chroma of sums over 2^N pixels: (K - negated sum) >> (16 + N).
template <int N>
inline __m256i chroma_of(__m256i neg) {
    constexpr int s = 16 + N;
    return _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32((128 << s) + (1 << (s - 1))), neg), s);
}
template <int N>
inline void chroma8(const Pairs& g, const PairWeights& w, __m256i& cb, __m256i& cr) {
    cb = chroma_of<N>(_mm256_add_epi32(_mm256_madd_epi16(g.rg, w.cb_rg), _mm256_madd_epi16(g.bg, w.cb_bg)));
    cr = chroma_of<N>(_mm256_add_epi32(_mm256_madd_epi16(g.rg, w.cr_rg), _mm256_madd_epi16(g.bg, w.cr_bg)));
}

// Sums of horizontally adjacent pixels of the two groups: eight chroma
// columns in order.
inline __m256i pair_add(__m256i g0, __m256i g1) {
    const __m256 a = _mm256_castsi256_ps(g0), b = _mm256_castsi256_ps(g1);
    return _mm256_add_epi16(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                            _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}
inline Pairs pair_add(const Pairs& g0, const Pairs& g1) { return {pair_add(g0.rg, g1.rg), pair_add(g0.bg, g1.bg)}; }
inline Pairs operator+(const Pairs& a, const Pairs& b) {
    return {_mm256_add_epi16(a.rg, b.rg), _mm256_add_epi16(a.bg, b.bg)};
}

template <int L>
void accurate_luma(const uint8_t* src, uint32_t w, uint8_t* y) {
    if constexpr (L == kRgb565) {
        accurate_luma_words<L>(src, w, y);
    } else {
        constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
        const PairMasks<L> m;
        const PairWeights wt;
        uint32_t x = 0;
        for (; x + 32 <= w; x += 32) {
            __m256i l[2];
            for (int h = 0; h < 2; ++h) {
                Pairs g0, g1;
                pairs16<L>(src + static_cast<size_t>(x + 16 * h) * bpp, m, g0, g1);
                l[h] = luma16(g0, g1, wt);
            }
            store32(y + x, l[0], l[1]);
        }
        input_kernels_sse2()->accurate_luma[L](src + static_cast<size_t>(x) * bpp, w - x, y + x);
    }
}

template <int L>
void accurate444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    if constexpr (L == kRgb565) {
        accurate444_words<L>(src, w, y, cb, cr);
    } else {
        constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
        const PairMasks<L> m;
        const PairWeights wt;
        uint32_t x = 0;
        for (; x + 32 <= w; x += 32) {
            __m256i l[2], b[2], r[2];
            for (int h = 0; h < 2; ++h) {
                Pairs g0, g1;
                pairs16<L>(src + static_cast<size_t>(x + 16 * h) * bpp, m, g0, g1);
                l[h] = luma16(g0, g1, wt);
                __m256i b0, r0, b1, r1;
                chroma8<0>(g0, wt, b0, r0);
                chroma8<0>(g1, wt, b1, r1);
                b[h] = _mm256_packs_epi32(b0, b1);
                r[h] = _mm256_packs_epi32(r0, r1);
            }
            store32(y + x, l[0], l[1]);
            store32(cb + x, b[0], b[1]);
            store32(cr + x, r[0], r[1]);
        }
        input_kernels_sse2()->accurate444[L](src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x, cr + x);
    }
}

template <int L>
void accurate422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    if constexpr (L == kRgb565) {
        accurate422_words<L>(src, w, y, cb, cr);
    } else {
        constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
        const PairMasks<L> m;
        const PairWeights wt;
        uint32_t x = 0;
        for (; x + 32 <= w; x += 32) {
            __m256i l[2], b[2], r[2];
            for (int h = 0; h < 2; ++h) {
                Pairs g0, g1;
                pairs16<L>(src + static_cast<size_t>(x + 16 * h) * bpp, m, g0, g1);
                l[h] = luma16(g0, g1, wt);
                chroma8<1>(pair_add(g0, g1), wt, b[h], r[h]);
            }
            store32(y + x, l[0], l[1]);
            store_chroma(cb + x / 2, cr + x / 2, b[0], b[1], r[0], r[1]);
        }
        input_kernels_sse2()->accurate422[L](src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x / 2,
                                             cr + x / 2);
    }
}

template <int L>
void accurate420(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                 uint8_t* cr) {
    if constexpr (L == kRgb565) {
        accurate420_words<L>(upper, lower, w, y0, y1, cb, cr);
    } else {
        constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
        const PairMasks<L> m;
        const PairWeights wt;
        uint32_t x = 0;
        for (; x + 32 <= w; x += 32) {
            __m256i lu[2], ll[2], b[2], r[2];
            for (int h = 0; h < 2; ++h) {
                const size_t at = static_cast<size_t>(x + 16 * h) * bpp;
                Pairs u0, u1, d0, d1;
                pairs16<L>(upper + at, m, u0, u1);
                pairs16<L>(lower + at, m, d0, d1);
                lu[h] = luma16(u0, u1, wt);
                ll[h] = luma16(d0, d1, wt);
                chroma8<2>(pair_add(u0 + d0, u1 + d1), wt, b[h], r[h]);
            }
            store32(y0 + x, lu[0], lu[1]);
            store32(y1 + x, ll[0], ll[1]);
            store_chroma(cb + x / 2, cr + x / 2, b[0], b[1], r[0], r[1]);
        }
        const size_t at = static_cast<size_t>(x) * bpp;
        input_kernels_sse2()->accurate420[L](upper + at, lower + at, w - x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
    }
}

}  // namespace acc

// The exact RGB rows of the SSE2 level (bound by the conversion's
// pmaddwd count, not by register width).
template <int L>
void exact444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    input_kernels_sse2()->exact444[L](src, w, y, cb, cr);
}
template <int L>
void exact422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    input_kernels_sse2()->exact422[L](src, w, y, cb, cr);
}
void exact_luma565(const uint8_t* src, uint32_t w, uint8_t* y) { input_kernels_sse2()->exact_luma[kRgb565](src, w, y); }

const InputKernels kAvx2 = {
    {pick_upper<3, false, kRgb888>, pick_upper<4, false, kRgba8888>, pick_upper<4, true, kBgra8888>},
    {pick_lower<3, false, kRgb888>, pick_lower<4, false, kRgba8888>, pick_lower<4, true, kBgra8888>},
    rgb565_blocks,
    split422<false>,
    luma422<false>,
    halve422,
    yuv_row,
    split422<true>,
    luma422<true>,
    TEKOJ_RGB_ROW(exact444),
    TEKOJ_RGB_ROW(exact422),
    {pick_lower<3, false, kRgb888>, pick_lower<4, false, kRgba8888>, pick_lower<4, true, kBgra8888>, exact_luma565},
    TEKOJ_RGB_ROW(acc::accurate444),
    TEKOJ_RGB_ROW(acc::accurate422),
    TEKOJ_RGB_ROW(acc::accurate420),
    TEKOJ_RGB_ROW(acc::accurate_luma),
};

}  // namespace

const InputKernels* input_kernels_avx2() { return &kAvx2; }

}  // namespace tekoj

#endif
