// SPDX-License-Identifier: BSD-3-Clause
// AVX2 steps of the accurate RGB rows. RGB565 (the Words steps): the
// arithmetic of the SSE2 steps with sixteen pixels per vector, pixels 0-7
// in the low 128-bit half and 8-15 in the high one, so that every in-lane
// unpack, pmaddwd and pack keeps pixel order and only the final bytes need a
// permute. The byte layouts: see Pairs below.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tekoj {
namespace {
namespace avx2::acc {

struct Rgb16 {
    __m256i r, g, b;
};

inline __m256i widen5(__m256i f) { return _mm256_or_si256(_mm256_slli_epi16(f, 3), _mm256_srli_epi16(f, 2)); }
inline __m256i widen6(__m256i f) { return _mm256_or_si256(_mm256_slli_epi16(f, 2), _mm256_srli_epi16(f, 4)); }

// Sixteen RGB565 pixels as channel vectors.
inline Rgb16 load16(const uint8_t* p) {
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

// Sixteen Cb and Cr from chroma columns 0-3 | 4-7 (a) and 8-11 | 12-15 (b):
// the packs leave dwords Cb 0-3, 8-11, Cr 0-3, 8-11 | Cb 4-7, 12-15, Cr
// 4-7, 12-15.
inline void store_chroma(uint8_t* cb, uint8_t* cr, __m256i b0, __m256i b1, __m256i r0, __m256i r1) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(b0, b1), _mm256_packs_epi32(r0, r1));
    store_split(cb, cr, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

struct WordsLuma {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        store16(r.y, luma16(load16(r.src)));
    }
};

struct Words444 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const Rgb16 c = load16(r.src);
        store16(r.y, luma16(c));
        const __m256i dr = _mm256_sub_epi16(c.r, c.g), db = _mm256_sub_epi16(c.b, c.g);
        const __m256i lo = _mm256_unpacklo_epi16(dr, db), hi = _mm256_unpackhi_epi16(dr, db);
        const __m256i b16 = _mm256_packs_epi32(cb8<0>(lo), cb8<0>(hi)), r16 = _mm256_packs_epi32(cr8<0>(lo), cr8<0>(hi));
        // Bytes Cb 0-7, Cr 0-7 | Cb 8-15, Cr 8-15: Cb to the low half.
        store_split(r.cb, r.cr, _mm256_permute4x64_epi64(_mm256_packus_epi16(b16, r16), _MM_SHUFFLE(3, 1, 2, 0)));
    }
};

struct Words422 {
    static constexpr uint32_t kUnits = 32, kReach = 32;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i d[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 c = load16(r.src + 32 * h);
            store16(r.y + 16 * h, luma16(c));
            d[h] = pair_sums(_mm256_sub_epi16(c.r, c.g), _mm256_sub_epi16(c.b, c.g));
        }
        store_chroma(r.cb, r.cr, cb8<1>(d[0]), cb8<1>(d[1]), cr8<1>(d[0]), cr8<1>(d[1]));
    }
};

struct Words420 {
    static constexpr uint32_t kUnits = 32, kReach = 32;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i d[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 u = load16(r.upper + 32 * h), l = load16(r.lower + 32 * h);
            store16(r.y0 + 16 * h, luma16(u));
            store16(r.y1 + 16 * h, luma16(l));
            d[h] = pair_sums(_mm256_add_epi16(_mm256_sub_epi16(u.r, u.g), _mm256_sub_epi16(l.r, l.g)),
                             _mm256_add_epi16(_mm256_sub_epi16(u.b, u.g), _mm256_sub_epi16(l.b, l.g)));
        }
        store_chroma(r.cb, r.cr, cb8<2>(d[0]), cb8<2>(d[1]), cr8<2>(d[0]), cr8<2>(d[1]));
    }
};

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

// 32 pixels of a byte layout, as two sets of sixteen in two groups each.
template <int L>
struct PairSteps {
    static constexpr uint32_t kUnits = 32, kReach = 32;
    PairMasks<L> m;
    PairWeights wt;
};

template <int L>
struct PairsLuma : PairSteps<L> {
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i l[2];
        for (int h = 0; h < 2; ++h) {
            Pairs g0, g1;
            pairs16<L>(r.src + 16 * h * kBpp<L>, this->m, g0, g1);
            l[h] = luma16(g0, g1, this->wt);
        }
        store32(r.y, l[0], l[1]);
    }
};

template <int L>
struct Pairs444 : PairSteps<L> {
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i l[2], b[2], c[2];
        for (int h = 0; h < 2; ++h) {
            Pairs g0, g1;
            pairs16<L>(r.src + 16 * h * kBpp<L>, this->m, g0, g1);
            l[h] = luma16(g0, g1, this->wt);
            __m256i b0, c0, b1, c1;
            chroma8<0>(g0, this->wt, b0, c0);
            chroma8<0>(g1, this->wt, b1, c1);
            b[h] = _mm256_packs_epi32(b0, b1);
            c[h] = _mm256_packs_epi32(c0, c1);
        }
        store32(r.y, l[0], l[1]);
        store32(r.cb, b[0], b[1]);
        store32(r.cr, c[0], c[1]);
    }
};

template <int L>
struct Pairs422 : PairSteps<L> {
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i l[2], b[2], c[2];
        for (int h = 0; h < 2; ++h) {
            Pairs g0, g1;
            pairs16<L>(r.src + 16 * h * kBpp<L>, this->m, g0, g1);
            l[h] = luma16(g0, g1, this->wt);
            chroma8<1>(pair_add(g0, g1), this->wt, b[h], c[h]);
        }
        store32(r.y, l[0], l[1]);
        store_chroma(r.cb, r.cr, b[0], b[1], c[0], c[1]);
    }
};

template <int L>
struct Pairs420 : PairSteps<L> {
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i lu[2], ll[2], b[2], c[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = 16 * h * kBpp<L>;
            Pairs u0, u1, d0, d1;
            pairs16<L>(r.upper + at, this->m, u0, u1);
            pairs16<L>(r.lower + at, this->m, d0, d1);
            lu[h] = luma16(u0, u1, this->wt);
            ll[h] = luma16(d0, d1, this->wt);
            chroma8<2>(pair_add(u0 + d0, u1 + d1), this->wt, b[h], c[h]);
        }
        store32(r.y0, lu[0], lu[1]);
        store32(r.y1, ll[0], ll[1]);
        store_chroma(r.cb, r.cr, b[0], b[1], c[0], c[1]);
    }
};

// Each slot's step: the Words ones for RGB565, the Pairs ones otherwise.
template <int L>
using Luma = std::conditional_t<L == kRgb565, WordsLuma, PairsLuma<L>>;
template <int L>
using Row444 = std::conditional_t<L == kRgb565, Words444, Pairs444<L>>;
template <int L>
using Row422 = std::conditional_t<L == kRgb565, Words422, Pairs422<L>>;
template <int L>
using Row420 = std::conditional_t<L == kRgb565, Words420, Pairs420<L>>;

}  // namespace avx2::acc
}  // namespace
}  // namespace tekoj
