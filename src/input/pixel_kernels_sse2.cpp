// SPDX-License-Identifier: BSD-3-Clause
// SSE2 row kernels of the input readers (every x86-64 processor has SSE2).
//
// Colour conversion works on one pixel per 32-bit lane: the mask 0x00FF00FF
// leaves the pixel's bytes 0 and 2 as two 16-bit words and a 16-bit shift
// leaves byte 1 (and byte 3, weighted 0), so two pmaddwd give the exact
// 32-bit sum of the three weighted channels. Nothing is rounded: the sums
// are those of the portable code, shifted the same way.
#include "input/pixel_kernels.h"
#include "input/rgb_rows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace tekoj {
namespace {

// pmaddwd weights of one output for pixel bytes (c0, c2) and (c1, c3).
struct Dot {
    __m128i w02, w1;
};

// The three outputs' weights for a layout whose bytes 0, 1, 2 hold the
// channels with weights (a0, a1, a2) of each of Y, Cb and Cr.
struct Weights {
    Dot y, cb, cr;
};

Weights weights_for(bool bgr) {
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
// so the fourth byte belongs to the next pixel (weighted 0); callers keep
// one byte of the row beyond the block.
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
template <int Bpp>
constexpr uint32_t kBlockSpan = Bpp == 4 ? 16 : 17;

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

template <int Bpp, bool Bgr, PickLayout Layout>
void pick_upper(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const Weights wt = weights_for(Bgr);
    uint32_t x = 0;
    for (; x + kBlockSpan<Bpp> <= w; x += 16) {
        const uint8_t* p = src + static_cast<size_t>(x) * Bpp;
        Split s[4];
        for (int i = 0; i < 4; ++i) s[i] = split(pixels4<Bpp>(p + 4 * i * Bpp));
        const __m128i lum = pack16(luma4(s[0], wt), luma4(s[1], wt), luma4(s[2], wt), luma4(s[3], wt));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), lum);
        const __m128i lo0 = evens(s[0].lo, s[1].lo), lo1 = evens(s[2].lo, s[3].lo);
        const __m128i hi0 = evens(s[0].hi, s[1].hi), hi1 = evens(s[2].hi, s[3].hi);
        const __m128i b16 = _mm_packs_epi32(chroma4(lo0, hi0, wt.cb), chroma4(lo1, hi1, wt.cb));
        const __m128i r16 = _mm_packs_epi32(chroma4(lo0, hi0, wt.cr), chroma4(lo1, hi1, wt.cr));
        const __m128i c8 = _mm_packus_epi16(b16, r16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), c8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(c8, 8));
    }
    kPortableInputKernels.pick_upper[Layout](src + static_cast<size_t>(x) * Bpp, w - x, y + x, cb + x / 2, cr + x / 2);
}

template <int Bpp, bool Bgr, PickLayout Layout>
void pick_lower(const uint8_t* src, uint32_t w, uint8_t* y) {
    const Weights wt = weights_for(Bgr);
    uint32_t x = 0;
    for (; x + kBlockSpan<Bpp> <= w; x += 16) {
        const uint8_t* p = src + static_cast<size_t>(x) * Bpp;
        __m128i l[4];
        for (int i = 0; i < 4; ++i) l[i] = luma4(split(pixels4<Bpp>(p + 4 * i * Bpp)), wt);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), pack16(l[0], l[1], l[2], l[3]));
    }
    kPortableInputKernels.pick_lower[Layout](src + static_cast<size_t>(x) * Bpp, w - x, y + x);
}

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

void rgb565_blocks(const uint8_t* upper, const uint8_t* lower, uint32_t blocks, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                   uint8_t* cr) {
    const Weights wt = weights_for(false);
    uint32_t k = 0;
    for (; k + 8 <= blocks; k += 8) {
        Channels u[2], l[2];
        __m128i cbv[2], crv[2];
        for (int h = 0; h < 2; ++h) {
            u[h] = expand565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 4 * k + 16 * h)));
            l[h] = expand565(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 4 * k + 16 * h)));
            const __m128i ra = pair_average(u[h].r, l[h].r, 0);
            const __m128i ga = pair_average(u[h].g, l[h].g, 2);
            const __m128i ba = pair_average(u[h].b, l[h].b, 0);
            const __m128i lo = _mm_or_si128(ra, _mm_slli_epi32(ba, 16));
            cbv[h] = chroma4(lo, ga, wt.cb);
            crv[h] = chroma4(lo, ga, wt.cr);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * k),
                         _mm_packus_epi16(luma8(u[0], wt), luma8(u[1], wt)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * k),
                         _mm_packus_epi16(luma8(l[0], wt), luma8(l[1], wt)));
        const __m128i c8 = _mm_packus_epi16(_mm_packs_epi32(cbv[0], cbv[1]), _mm_packs_epi32(crv[0], crv[1]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + k), c8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + k), _mm_srli_si128(c8, 8));
    }
    kPortableInputKernels.rgb565_blocks(upper + 4 * k, lower + 4 * k, blocks - k, y0 + 2 * k, y1 + 2 * k, cb + k,
                                        cr + k);
}

// Packed 4:2:2: eight groups (32 bytes) per step. YUYV has Y in the even
// bytes and U and V alternating in the odd ones; UYVY the other way round.
template <bool Uyvy>
inline __m128i luma_bytes(__m128i a) {
    return Uyvy ? _mm_srli_epi16(a, 8) : _mm_and_si128(a, _mm_set1_epi16(0x00FF));
}
template <bool Uyvy>
inline __m128i chroma_bytes(__m128i a) {
    return Uyvy ? _mm_and_si128(a, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(a, 8);
}

template <bool Uyvy>
void split422(const uint8_t* s, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    uint32_t k = 0;
    for (; k + 8 <= groups; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * k),
                         _mm_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b)));
        const __m128i uv = _mm_packus_epi16(chroma_bytes<Uyvy>(a), chroma_bytes<Uyvy>(b));
        const __m128i c8 = _mm_packus_epi16(_mm_and_si128(uv, low), _mm_srli_epi16(uv, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + k), c8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + k), _mm_srli_si128(c8, 8));
    }
    (Uyvy ? kPortableInputKernels.split_uyvy : kPortableInputKernels.split422)(s + 4 * k, groups - k, y + 2 * k,
                                                                                 cb + k, cr + k);
}

template <bool Uyvy>
void luma422(const uint8_t* s, uint32_t groups, uint8_t* y) {
    uint32_t k = 0;
    for (; k + 8 <= groups; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * k + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * k),
                         _mm_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b)));
    }
    (Uyvy ? kPortableInputKernels.luma_uyvy : kPortableInputKernels.luma422)(s + 4 * k, groups - k, y + 2 * k);
}

// Halving down-scaler: four groups per 16 bytes. The words (Y0, Y1) of each
// group add by pmaddwd with (1, 1); (U, V) weighted (2048, 2) give 2U << 10
// plus 2V.
void halve422(const uint8_t* s, uint32_t dw, uint32_t* start, uint32_t* finish) {
    const __m128i ones = _mm_set1_epi16(1), uv_weights = _mm_set1_epi32(word_pair(2048, 2));
    uint32_t i = 0;
    for (; i + 4 <= dw; i += 4) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        const __m128i y = _mm_madd_epi16(_mm_and_si128(g, _mm_set1_epi16(0x00FF)), ones);
        const __m128i sum = _mm_add_epi32(_mm_slli_epi32(y, 20), _mm_madd_epi16(_mm_srli_epi16(g, 8), uv_weights));
        if (start != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(start + i), sum);
        if (finish != nullptr) {
            __m128i* f = reinterpret_cast<__m128i*>(finish + i);
            _mm_storeu_si128(f, _mm_add_epi32(_mm_loadu_si128(f), sum));
        }
    }
    kPortableInputKernels.halve422(s + 4 * i, dw - i, start != nullptr ? start + i : nullptr,
                                   finish != nullptr ? finish + i : nullptr);
}

// The low 8 bits of words shifted right: the top 8 of a 10-bit field.
inline __m128i top8(__m128i w, int shift) { return _mm_and_si128(_mm_srli_epi32(w, shift), _mm_set1_epi32(0xFF)); }

// Down-scaler row writer. The words come from the caller too, so every bit
// pattern must give the portable bytes: each value is masked, not saturated.
void yuv_row(const uint32_t* words, uint32_t count, uint8_t* y, uint8_t* u, uint8_t* v) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i w[4];
        for (int j = 0; j < 4; ++j) w[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                         pack16(top8(w[0], 22), top8(w[1], 22), top8(w[2], 22), top8(w[3], 22)));
        if (u == nullptr) continue;
        const __m128i e0 = evens(w[0], w[1]), e1 = evens(w[2], w[3]);
        const __m128i uv = pack16(top8(e0, 12), top8(e1, 12), top8(e0, 2), top8(e1, 2));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i / 2), uv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i / 2), _mm_srli_si128(uv, 8));
    }
    kPortableInputKernels.yuv_row(words + i, count - i, y + i, u != nullptr ? u + i / 2 : nullptr,
                                  v != nullptr ? v + i / 2 : nullptr);
}

// Exact RGB rows for 4:4:4, 4:2:2 and luma alone: the truncating sums of
// the picking kernels for every pixel, sixteen per step; 4:2:2 chroma is the
// rounded mean of each pixel pair's bytes, which pavgw gives exactly.
namespace exact {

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
        constexpr int bpp = L == kRgb888 ? 3 : 4;
        Split s[4];
        for (int i = 0; i < 4; ++i) s[i] = split(pixels4<bpp>(p + 4 * i * bpp));
        auto chroma = [&](const Dot& d) {
            return pack16(chroma4(s[0].lo, s[0].hi, d), chroma4(s[1].lo, s[1].hi, d), chroma4(s[2].lo, s[2].hi, d),
                          chroma4(s[3].lo, s[3].hi, d));
        };
        return {pack16(luma4(s[0], wt), luma4(s[1], wt), luma4(s[2], wt), luma4(s[3], wt)), chroma(wt.cb),
                chroma(wt.cr)};
    }
}

template <int L>
constexpr uint32_t kSpan = L == kRgb888 ? 17 : 16;

inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// (a + b + 1) >> 1 of the even and odd bytes, as eight words.
inline __m128i pair_means(__m128i bytes) {
    return _mm_avg_epu16(_mm_and_si128(bytes, _mm_set1_epi16(0x00FF)), _mm_srli_epi16(bytes, 8));
}

template <int L>
void exact444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    const Weights wt = weights_for(L == kBgra8888);
    uint32_t x = 0;
    for (; x + kSpan<L> <= w; x += 16) {
        const Ycc16 v = convert16<L>(src + static_cast<size_t>(x) * bpp, wt);
        store16(y + x, v.y);
        store16(cb + x, v.cb);
        store16(cr + x, v.cr);
    }
    rgb_rows::exact444<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x, cr + x);
}

template <int L>
void exact422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    const Weights wt = weights_for(L == kBgra8888);
    uint32_t x = 0;
    for (; x + kSpan<L> <= w; x += 16) {
        const Ycc16 v = convert16<L>(src + static_cast<size_t>(x) * bpp, wt);
        store16(y + x, v.y);
        const __m128i c8 = _mm_packus_epi16(pair_means(v.cb), pair_means(v.cr));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + x / 2), c8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + x / 2), _mm_srli_si128(c8, 8));
    }
    rgb_rows::exact422<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x / 2, cr + x / 2);
}

// RGB565 luma alone (the byte layouts have pick_lower).
void exact_luma565(const uint8_t* src, uint32_t w, uint8_t* y) {
    const Weights wt = weights_for(false);
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) store16(y + x, convert16<kRgb565>(src + 2 * static_cast<size_t>(x), wt).y);
    rgb_rows::exact_luma<kRgb565>(src + 2 * static_cast<size_t>(x), w - x, y + x);
}

}  // namespace exact

// Accurate RGB conversion (jfif:: weights, 16 fractional bits, rounded):
// eight pixels' channels as 16-bit words; luma from G and the differences
// R - G and B - G (one pmaddwd on the pair, G << 16 added); chroma from the
// differences, or from their sums over a 2x1 or 2x2 block (pmaddwd with
// ones adds each pair), as a word pair per 32-bit lane.
namespace acc {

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
        constexpr int bpp = L == kRgb888 ? 3 : 4;
        constexpr int r = L == kBgra8888 ? 16 : 0, b = L == kBgra8888 ? 0 : 16;
        const __m128i a = pixels4<bpp>(p), c = pixels4<bpp>(p + 4 * bpp);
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

inline void store8(uint8_t* p, __m128i words) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words)); }

// Eight Cb and eight Cr from two sets of four lanes each.
inline void store_chroma(uint8_t* cb, uint8_t* cr, __m128i b0, __m128i b1, __m128i r0, __m128i r1) {
    const __m128i c8 = _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_packs_epi32(r0, r1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), c8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_srli_si128(c8, 8));
}

template <int L>
void accurate_luma(const uint8_t* src, uint32_t w, uint8_t* y) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + span<L>(8) <= w; x += 8) store8(y + x, luma8(load8<L>(src + static_cast<size_t>(x) * bpp)));
    rgb_rows::accurate_luma<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x);
}

template <int L>
void accurate444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + span<L>(8) <= w; x += 8) {
        const Rgb16 c = load8<L>(src + static_cast<size_t>(x) * bpp);
        store8(y + x, luma8(c));
        const __m128i dr = _mm_sub_epi16(c.r, c.g), db = _mm_sub_epi16(c.b, c.g);
        const __m128i lo = _mm_unpacklo_epi16(dr, db), hi = _mm_unpackhi_epi16(dr, db);
        store_chroma(cb + x, cr + x, cb4<0>(lo), cb4<0>(hi), cr4<0>(lo), cr4<0>(hi));
    }
    rgb_rows::accurate444<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x, cr + x);
}

template <int L>
void accurate422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + span<L>(16) <= w; x += 16) {
        __m128i d[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 c = load8<L>(src + static_cast<size_t>(x + 8 * h) * bpp);
            store8(y + x + 8 * h, luma8(c));
            d[h] = pair_sums(_mm_sub_epi16(c.r, c.g), _mm_sub_epi16(c.b, c.g));
        }
        store_chroma(cb + x / 2, cr + x / 2, cb4<1>(d[0]), cb4<1>(d[1]), cr4<1>(d[0]), cr4<1>(d[1]));
    }
    rgb_rows::accurate422<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x / 2, cr + x / 2);
}

template <int L>
void accurate420(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                 uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + span<L>(16) <= w; x += 16) {
        __m128i d[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = static_cast<size_t>(x + 8 * h) * bpp;
            const Rgb16 u = load8<L>(upper + at), l = load8<L>(lower + at);
            store8(y0 + x + 8 * h, luma8(u));
            store8(y1 + x + 8 * h, luma8(l));
            d[h] = pair_sums(_mm_add_epi16(_mm_sub_epi16(u.r, u.g), _mm_sub_epi16(l.r, l.g)),
                             _mm_add_epi16(_mm_sub_epi16(u.b, u.g), _mm_sub_epi16(l.b, l.g)));
        }
        store_chroma(cb + x / 2, cr + x / 2, cb4<2>(d[0]), cb4<2>(d[1]), cr4<2>(d[0]), cr4<2>(d[1]));
    }
    const size_t at = static_cast<size_t>(x) * bpp;
    rgb_rows::accurate420<L>(upper + at, lower + at, w - x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
}

}  // namespace acc

const InputKernels kSse2 = {
    {pick_upper<3, false, kRgb888>, pick_upper<4, false, kRgba8888>, pick_upper<4, true, kBgra8888>},
    {pick_lower<3, false, kRgb888>, pick_lower<4, false, kRgba8888>, pick_lower<4, true, kBgra8888>},
    rgb565_blocks,
    split422<false>,
    luma422<false>,
    halve422,
    yuv_row,
    split422<true>,
    luma422<true>,
    TEKOJ_RGB_ROW(exact::exact444),
    TEKOJ_RGB_ROW(exact::exact422),
    {pick_lower<3, false, kRgb888>, pick_lower<4, false, kRgba8888>, pick_lower<4, true, kBgra8888>,
     exact::exact_luma565},
    TEKOJ_RGB_ROW(acc::accurate444),
    TEKOJ_RGB_ROW(acc::accurate422),
    TEKOJ_RGB_ROW(acc::accurate420),
    TEKOJ_RGB_ROW(acc::accurate_luma),
};

}  // namespace

const InputKernels* input_kernels_sse2() { return &kSse2; }

}  // namespace tekoj

#else

namespace tekoj {
const InputKernels* input_kernels_sse2() { return nullptr; }
}  // namespace tekoj

#endif
