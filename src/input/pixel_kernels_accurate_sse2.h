// SPDX-License-Identifier: BSD-3-Clause
// SSE2 steps of the accurate RGB rows (jfif:: weights, 16 fractional bits,
// rounded): eight pixels' channels as 16-bit words; luma from G and the
// differences R - G and B - G (one pmaddwd on the pair, G << 16 added);
// chroma from the differences, or from their sums over a 2x1 or 2x2 block
// (pmaddwd with ones adds each pair), as a word pair per 32-bit lane.
#pragma once

#include "input/pixel_kernels_rgb_sse2.h"

namespace tekoj {
namespace {
namespace sse2::acc {

struct Rgb16 {
    __m128i r, g, b;
};

template <int Shift>
inline __m128i byte_at(__m128i px) {
    return _mm_and_si128(_mm_srli_epi32(px, Shift), _mm_set1_epi32(0xFF));
}

// RGB565 fields widened by repeating their top bits: (f << 3) | (f >> 2)
// for 5 bits, (f << 2) | (f >> 4) for 6.
inline __m128i widen5(__m128i f) { return _mm_or_si128(_mm_slli_epi16(f, 3), _mm_srli_epi16(f, 2)); }
inline __m128i widen6(__m128i f) { return _mm_or_si128(_mm_slli_epi16(f, 2), _mm_srli_epi16(f, 4)); }

template <int L>
inline Rgb16 load8(const uint8_t* p) {
    if constexpr (L == kRgb565) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return {widen5(_mm_srli_epi16(v, 11)), widen6(_mm_and_si128(_mm_srli_epi16(v, 5), _mm_set1_epi16(63))),
                widen5(_mm_and_si128(v, _mm_set1_epi16(31)))};
    } else {
        constexpr int r = L == kBgra8888 ? 16 : 0, b = L == kBgra8888 ? 0 : 16;
        const __m128i a = pixels4<kBpp<L>>(p), c = pixels4<kBpp<L>>(p + 4 * kBpp<L>);
        return {_mm_packs_epi32(byte_at<r>(a), byte_at<r>(c)), _mm_packs_epi32(byte_at<8>(a), byte_at<8>(c)),
                _mm_packs_epi32(byte_at<b>(a), byte_at<b>(c))};
    }
}

// Pixels a block of n may span: three-byte loads read one byte beyond.
template <int L>
constexpr uint32_t span(uint32_t n) {
    return L == kRgb888 ? n + 1 : n;
}

inline __m128i luma_sum(__m128i d, __m128i g) {
    const __m128i v = _mm_add_epi32(_mm_madd_epi16(d, _mm_set1_epi32(word_pair(jfif::kYr, jfif::kYb))),
                                    _mm_slli_epi32(g, 16));
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << 15)), 16);
}

// Y of eight pixels as 16-bit words.
inline __m128i luma8(const Rgb16& c) {
    const __m128i dr = _mm_sub_epi16(c.r, c.g), db = _mm_sub_epi16(c.b, c.g), zero = _mm_setzero_si128();
    return _mm_packs_epi32(luma_sum(_mm_unpacklo_epi16(dr, db), _mm_unpacklo_epi16(c.g, zero)),
                           luma_sum(_mm_unpackhi_epi16(dr, db), _mm_unpackhi_epi16(c.g, zero)));
}

template <int N>
inline __m128i finish_chroma(__m128i v) {
    constexpr int s = 16 + N;
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32((128 << s) + (1 << (s - 1)))), s);
}

// Cb and Cr of four lanes holding (R - G, B - G) of sums of 2^N pixels.
template <int N>
inline __m128i cb4(__m128i d) {
    const __m128i v = _mm_madd_epi16(d, _mm_set1_epi32(word_pair(jfif::kCbR, 16384)));
    return finish_chroma<N>(_mm_add_epi32(v, _mm_slli_epi32(_mm_srai_epi32(d, 16), 14)));
}
template <int N>
inline __m128i cr4(__m128i d) {
    const __m128i v = _mm_madd_epi16(d, _mm_set1_epi32(word_pair(16384, jfif::kCrB)));
    return finish_chroma<N>(_mm_add_epi32(v, _mm_slli_epi32(_mm_srai_epi32(_mm_slli_epi32(d, 16), 16), 14)));
}
static_assert(jfif::kCbB == 2 * 16384 && jfif::kCrR == 2 * 16384);

// Sums of horizontal pairs of 16-bit differences, as word pairs per lane.
inline __m128i pair_sums(__m128i dr, __m128i db) {
    const __m128i ones = _mm_set1_epi16(1);
    return _mm_or_si128(_mm_and_si128(_mm_madd_epi16(dr, ones), _mm_set1_epi32(0xFFFF)),
                        _mm_slli_epi32(_mm_madd_epi16(db, ones), 16));
}

inline void store8(uint8_t* p, __m128i words) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

// Eight Cb and eight Cr from two sets of four lanes each.
inline void store_chroma(uint8_t* cb, uint8_t* cr, __m128i b0, __m128i b1, __m128i r0, __m128i r1) {
    store_halves(cb, cr, _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_packs_epi32(r0, r1)));
}

template <int L>
struct Luma {
    static constexpr uint32_t kUnits = 8, kReach = span<L>(8);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        store8(r.y, luma8(load8<L>(r.src)));
    }
};

template <int L>
struct Row444 {
    static constexpr uint32_t kUnits = 8, kReach = span<L>(8);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const Rgb16 c = load8<L>(r.src);
        store8(r.y, luma8(c));
        const __m128i dr = _mm_sub_epi16(c.r, c.g), db = _mm_sub_epi16(c.b, c.g);
        const __m128i lo = _mm_unpacklo_epi16(dr, db), hi = _mm_unpackhi_epi16(dr, db);
        store_chroma(r.cb, r.cr, cb4<0>(lo), cb4<0>(hi), cr4<0>(lo), cr4<0>(hi));
    }
};

template <int L>
struct Row422 {
    static constexpr uint32_t kUnits = 16, kReach = span<L>(16);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m128i d[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 c = load8<L>(r.src + 8 * h * kBpp<L>);
            store8(r.y + 8 * h, luma8(c));
            d[h] = pair_sums(_mm_sub_epi16(c.r, c.g), _mm_sub_epi16(c.b, c.g));
        }
        store_chroma(r.cb, r.cr, cb4<1>(d[0]), cb4<1>(d[1]), cr4<1>(d[0]), cr4<1>(d[1]));
    }
};

template <int L>
struct Row420 {
    static constexpr uint32_t kUnits = 16, kReach = span<L>(16);
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m128i d[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = 8 * h * kBpp<L>;
            const Rgb16 u = load8<L>(r.upper + at), l = load8<L>(r.lower + at);
            store8(r.y0 + 8 * h, luma8(u));
            store8(r.y1 + 8 * h, luma8(l));
            d[h] = pair_sums(_mm_add_epi16(_mm_sub_epi16(u.r, u.g), _mm_sub_epi16(l.r, l.g)),
                             _mm_add_epi16(_mm_sub_epi16(u.b, u.g), _mm_sub_epi16(l.b, l.g)));
        }
        store_chroma(r.cb, r.cr, cb4<2>(d[0]), cb4<2>(d[1]), cr4<2>(d[0]), cr4<2>(d[1]));
    }
};

}  // namespace sse2::acc
}  // namespace
}  // namespace tekoj
