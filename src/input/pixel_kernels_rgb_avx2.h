// SPDX-License-Identifier: BSD-3-Clause
// AVX2 steps of the picking RGB rows: the arithmetic of the SSE2 ones (one
// pixel per 32-bit lane, exact pmaddwd sums) on twice the width, with the
// in-lane packs put back in pixel order by one permute. The exact 4:4:4,
// 4:2:2 and luma rows and the RGB565 blocks stay with SSE2: they are bound
// by the conversion's pmaddwd count, not by register width.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace tekoj {
namespace {
namespace avx2 {

struct Dot {
    __m256i w02, w1;
};

struct Weights {
    Dot y, cb, cr;
};

inline Weights weights_for(bool bgr) {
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
// load reads 4 bytes beyond the eighth pixel, which the steps' reach keeps
// inside the row.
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
template <int L>
inline constexpr uint32_t kSpan32 = L == kRgb888 ? 34 : 32;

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

// Picking rows: 32 pixels, chroma of the even ones.
template <int L>
struct PickUpper {
    static constexpr uint32_t kUnits = 32, kReach = kSpan32<L>;
    Weights wt = weights_for(L == kBgra8888);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        Split s[4];
        for (int i = 0; i < 4; ++i) s[i] = split(pixels8<kBpp<L>>(r.src + 8 * i * kBpp<L>));
        const __m256i lum = pack32(luma8(s[0], wt), luma8(s[1], wt), luma8(s[2], wt), luma8(s[3], wt));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y), lum);
        const __m256i lo0 = evens(s[0].lo, s[1].lo), lo1 = evens(s[2].lo, s[3].lo);
        const __m256i hi0 = evens(s[0].hi, s[1].hi), hi1 = evens(s[2].hi, s[3].hi);
        store_chroma(chroma8(lo0, hi0, wt.cb), chroma8(lo1, hi1, wt.cb), chroma8(lo0, hi0, wt.cr),
                     chroma8(lo1, hi1, wt.cr), r.cb, r.cr);
    }
};

template <int L>
struct PickLower {
    static constexpr uint32_t kUnits = 32, kReach = kSpan32<L>;
    Weights wt = weights_for(L == kBgra8888);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i l[4];
        for (int i = 0; i < 4; ++i) l[i] = luma8(split(pixels8<kBpp<L>>(r.src + 8 * i * kBpp<L>)), wt);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y), pack32(l[0], l[1], l[2], l[3]));
    }
};

}  // namespace avx2
}  // namespace
}  // namespace tekoj
