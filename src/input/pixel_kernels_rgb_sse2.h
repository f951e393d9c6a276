// SPDX-License-Identifier: BSD-3-Clause
// SSE2 steps of the exact RGB kernels: the picking rows, the RGB565 blocks
// and the exact 4:4:4, 4:2:2 and luma rows. Every x86-64 processor has SSE2;
// the AVX2 level runs these steps on what its own leave of a row.
//
// Colour conversion works on one pixel per 32-bit lane: the mask 0x00FF00FF
// leaves the pixel's bytes 0 and 2 as two 16-bit words and a 16-bit shift
// leaves byte 1 (and byte 3, weighted 0), so two pmaddwd give the exact
// 32-bit sum of the three weighted channels. Nothing is rounded: the sums
// are those of the portable code, shifted the same way.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <emmintrin.h>

#include <cstring>

namespace tekoj {
namespace {
namespace sse2 {

// pmaddwd weights of one output for pixel bytes (c0, c2) and (c1, c3).
struct Dot {
    __m128i w02, w1;
};

// The three outputs' weights for a layout whose bytes 0, 1, 2 hold the
// channels with weights (a0, a1, a2) of each of Y, Cb and Cr.
struct Weights {
    Dot y, cb, cr;
};

inline Weights weights_for(bool bgr) {
    auto dot = [bgr](int32_t wr, int32_t wg, int32_t wb) {
        return Dot{_mm_set1_epi32(bgr ? word_pair(wb, wr) : word_pair(wr, wb)), _mm_set1_epi32(word_pair(wg, 0))};
    };
    return {dot(rgb::kYr, rgb::kYg, rgb::kYb), dot(rgb::kCbR, rgb::kCbG, rgb::kCbB),
            dot(rgb::kCrR, rgb::kCrG, rgb::kCrB)};
}

inline __m128i dot(__m128i lo, __m128i hi, const Dot& d) {
    return _mm_add_epi32(_mm_madd_epi16(lo, d.w02), _mm_madd_epi16(hi, d.w1));
}

// Four pixels' channel bytes 0 and 2 (lo) and 1 (hi) as 16-bit words.
struct Split {
    __m128i lo, hi;
};

inline Split split(__m128i px) { return {_mm_and_si128(px, _mm_set1_epi32(0x00FF00FF)), _mm_srli_epi16(px, 8)}; }

inline __m128i load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

// Four pixels as 32-bit lanes. Three-byte pixels are read four bytes each,
// so the fourth byte belongs to the next pixel (weighted 0); steps that use
// this reach one pixel beyond their block.
template <int Bpp>
inline __m128i pixels4(const uint8_t* p) {
    if constexpr (Bpp == 4) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        const __m128i a = _mm_unpacklo_epi32(load4(p), load4(p + 3));
        const __m128i b = _mm_unpacklo_epi32(load4(p + 6), load4(p + 9));
        return _mm_unpacklo_epi64(a, b);
    }
}

// Pixels a block of 16 may span: 16 whole pixels, plus the byte a
// three-byte load reads beyond the last one.
template <int L>
inline constexpr uint32_t kSpan16 = L == kRgb888 ? 17 : 16;

inline __m128i luma4(const Split& s, const Weights& w) { return _mm_srli_epi32(dot(s.lo, s.hi, w.y), 12); }

inline __m128i pack16(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

inline __m128i chroma4(__m128i lo, __m128i hi, const Dot& d) {
    return _mm_srli_epi32(_mm_add_epi32(dot(lo, hi, d), _mm_set1_epi32(rgb::kChromaBias)), 12);
}

// The even lanes of two four-pixel vectors, in order.
inline __m128i evens(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Eight bytes to each of two rows from the halves of one vector.
inline void store_halves(uint8_t* lo, uint8_t* hi, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lo), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(hi), _mm_srli_si128(v, 8));
}

// Picking rows: sixteen pixels, chroma of the even ones.
template <int L>
struct PickUpper {
    static constexpr uint32_t kUnits = 16, kReach = kSpan16<L>;
    Weights wt = weights_for(L == kBgra8888);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        Split s[4];
        for (int i = 0; i < 4; ++i) s[i] = split(pixels4<kBpp<L>>(r.src + 4 * i * kBpp<L>));
        store16(r.y, pack16(luma4(s[0], wt), luma4(s[1], wt), luma4(s[2], wt), luma4(s[3], wt)));
        const __m128i lo0 = evens(s[0].lo, s[1].lo), lo1 = evens(s[2].lo, s[3].lo);
        const __m128i hi0 = evens(s[0].hi, s[1].hi), hi1 = evens(s[2].hi, s[3].hi);
        const __m128i b16 = _mm_packs_epi32(chroma4(lo0, hi0, wt.cb), chroma4(lo1, hi1, wt.cb));
        const __m128i r16 = _mm_packs_epi32(chroma4(lo0, hi0, wt.cr), chroma4(lo1, hi1, wt.cr));
        store_halves(r.cb, r.cr, _mm_packus_epi16(b16, r16));
    }
};

template <int L>
struct PickLower {
    static constexpr uint32_t kUnits = 16, kReach = kSpan16<L>;
    Weights wt = weights_for(L == kBgra8888);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m128i l[4];
        for (int i = 0; i < 4; ++i) l[i] = luma4(split(pixels4<kBpp<L>>(r.src + 4 * i * kBpp<L>)), wt);
        store16(r.y, pack16(l[0], l[1], l[2], l[3]));
    }
};

// RGB565: eight pixels per vector, channels expanded in 16-bit lanes, then
// paired into 32-bit lanes for pmaddwd.
struct Channels {
    __m128i r, g, b;
};

inline Channels expand565(__m128i p) {
    const __m128i r = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(p, 8), _mm_set1_epi16(0xF8)), _mm_set1_epi16(4));
    const __m128i g = _mm_add_epi16(_mm_and_si128(_mm_srli_epi16(p, 3), _mm_set1_epi16(0xFC)), _mm_set1_epi16(2));
    const __m128i b = _mm_add_epi16(_mm_and_si128(_mm_slli_epi16(p, 3), _mm_set1_epi16(0xF8)), _mm_set1_epi16(4));
    return {r, g, b};
}

// Y of eight pixels as eight 16-bit words.
inline __m128i luma8(const Channels& c, const Weights& wt) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = dot(_mm_unpacklo_epi16(c.r, c.b), _mm_unpacklo_epi16(c.g, zero), wt.y);
    const __m128i hi = dot(_mm_unpackhi_epi16(c.r, c.b), _mm_unpackhi_epi16(c.g, zero), wt.y);
    return _mm_packs_epi32(_mm_srli_epi32(lo, 12), _mm_srli_epi32(hi, 12));
}

// Sums of horizontal pairs of a 16-bit channel, one per 32-bit lane, with
// `round` added before the division by 4.
inline __m128i pair_average(__m128i upper, __m128i lower, int16_t round) {
    const __m128i s = _mm_add_epi16(upper, lower);
    const __m128i pairs = _mm_add_epi16(s, _mm_srli_epi32(s, 16));
    return _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(pairs, _mm_set1_epi16(round)), 2), _mm_set1_epi32(0xFFFF));
}

// Eight 2x2 blocks.
struct Rgb565Blocks {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    Weights wt = weights_for(false);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        Channels u[2], l[2];
        __m128i cbv[2], crv[2];
        for (int h = 0; h < 2; ++h) {
            u[h] = expand565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.upper + 16 * h)));
            l[h] = expand565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.lower + 16 * h)));
            const __m128i ra = pair_average(u[h].r, l[h].r, 0);
            const __m128i ga = pair_average(u[h].g, l[h].g, 2);
            const __m128i ba = pair_average(u[h].b, l[h].b, 0);
            const __m128i lo = _mm_or_si128(ra, _mm_slli_epi32(ba, 16));
            cbv[h] = chroma4(lo, ga, wt.cb);
            crv[h] = chroma4(lo, ga, wt.cr);
        }
        store16(r.y0, _mm_packus_epi16(luma8(u[0], wt), luma8(u[1], wt)));
        store16(r.y1, _mm_packus_epi16(luma8(l[0], wt), luma8(l[1], wt)));
        store_halves(r.cb, r.cr, _mm_packus_epi16(_mm_packs_epi32(cbv[0], cbv[1]), _mm_packs_epi32(crv[0], crv[1])));
    }
};

// Exact RGB rows for 4:4:4, 4:2:2 and luma alone: the truncating sums of
// the picking steps for every pixel, sixteen per step; 4:2:2 chroma is the
// rounded mean of each pixel pair's bytes, which pavgw gives exactly.
struct Ycc16 {
    __m128i y, cb, cr;  // bytes of sixteen pixels
};

template <int L>
inline Ycc16 convert16(const uint8_t* p, const Weights& wt) {
    if constexpr (L == kRgb565) {
        const __m128i zero = _mm_setzero_si128();
        __m128i y[2], cb[2], cr[2];
        for (int h = 0; h < 2; ++h) {
            const Channels c = expand565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * h)));
            y[h] = luma8(c, wt);
            const __m128i rb0 = _mm_unpacklo_epi16(c.r, c.b), g0 = _mm_unpacklo_epi16(c.g, zero);
            const __m128i rb1 = _mm_unpackhi_epi16(c.r, c.b), g1 = _mm_unpackhi_epi16(c.g, zero);
            cb[h] = _mm_packs_epi32(chroma4(rb0, g0, wt.cb), chroma4(rb1, g1, wt.cb));
            cr[h] = _mm_packs_epi32(chroma4(rb0, g0, wt.cr), chroma4(rb1, g1, wt.cr));
        }
        return {_mm_packus_epi16(y[0], y[1]), _mm_packus_epi16(cb[0], cb[1]), _mm_packus_epi16(cr[0], cr[1])};
    } else {
        Split s[4];
        for (int i = 0; i < 4; ++i) s[i] = split(pixels4<kBpp<L>>(p + 4 * i * kBpp<L>));
        auto chroma = [&](const Dot& d) {
            return pack16(chroma4(s[0].lo, s[0].hi, d), chroma4(s[1].lo, s[1].hi, d), chroma4(s[2].lo, s[2].hi, d),
                          chroma4(s[3].lo, s[3].hi, d));
        };
        return {pack16(luma4(s[0], wt), luma4(s[1], wt), luma4(s[2], wt), luma4(s[3], wt)), chroma(wt.cb),
                chroma(wt.cr)};
    }
}

// (a + b + 1) >> 1 of the even and odd bytes, as eight words.
inline __m128i pair_means(__m128i bytes) {
    return _mm_avg_epu16(_mm_and_si128(bytes, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(bytes, 8));
}

template <int L>
struct Exact444 {
    static constexpr uint32_t kUnits = 16, kReach = kSpan16<L>;
    Weights wt = weights_for(L == kBgra8888);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const Ycc16 v = convert16<L>(r.src, wt);
        store16(r.y, v.y);
        store16(r.cb, v.cb);
        store16(r.cr, v.cr);
    }
};

template <int L>
struct Exact422 {
    static constexpr uint32_t kUnits = 16, kReach = kSpan16<L>;
    Weights wt = weights_for(L == kBgra8888);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const Ycc16 v = convert16<L>(r.src, wt);
        store16(r.y, v.y);
        store_halves(r.cb, r.cr, _mm_packus_epi16(pair_means(v.cb), pair_means(v.cr)));
    }
};

// RGB565 luma alone (the byte layouts' exact luma is the lower picking row).
struct ExactLuma565 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    Weights wt = weights_for(false);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        store16(r.y, convert16<kRgb565>(r.src, wt).y);
    }
};

}  // namespace sse2
}  // namespace
}  // namespace tekoj
