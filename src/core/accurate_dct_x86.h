// SPDX-License-Identifier: BSD-3-Clause
// The accurate transform on 16-bit lanes for SSE2 (one block per 128-bit
// register set) and AVX2 (two horizontally adjacent blocks, one per 128-bit
// lane). Included only by the per-target files, inside their instruction-set
// guard; it builds on the fast transform's lane helpers and transpose.
//
// The three steps of accurate_dct.h, exactly:
//   rhadd(a, b): pavgw on sign-flipped values, (a + 32768 + b + 32768 + 1) >> 1
//                less 32768, formed at full width;
//   hsub(a, b):  a less that rounded average (see flip16 below);
//   mulr(x, k):  pmulhrsw where the target has it (SSSE3 and up: AVX2 files);
//                on SSE2 from the 32-bit product x * 2k (k < 16384; above,
//                2k - 65536 and x added to the high half): its high half plus
//                bit 15 of its low half, which is bit 14 of x * k.
#pragma once

#include "core/accurate_dct.h"
#include "core/forward_dct_x86.h"

namespace tekoj {
namespace {

inline __m128i xor_(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
inline __m128i avgu16(__m128i a, __m128i b) { return _mm_avg_epu16(a, b); }
inline __m128i mulhi_u16(__m128i a, __m128i b) { return _mm_mulhi_epu16(a, b); }
inline __m128i subs_u16(__m128i a, __m128i b) { return _mm_subs_epu16(a, b); }
inline __m128i srli16(__m128i a, int n) { return _mm_srli_epi16(a, n); }
inline __m128i slli16(__m128i a, int n) { return _mm_slli_epi16(a, n); }
inline __m128i load(const __m128i*, const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }
#ifdef __SSSE3__
inline __m128i abs16(__m128i a) { return _mm_abs_epi16(a); }
inline __m128i with_sign(__m128i c, __m128i x) { return _mm_sign_epi16(c, x); }
template <int16_t K>
inline __m128i mulr16(__m128i x) { return _mm_mulhrs_epi16(x, _mm_set1_epi16(K)); }
inline __m128i mulhrs16(__m128i a, __m128i b) { return _mm_mulhrs_epi16(a, b); }
#else
inline __m128i abs16(__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
inline __m128i with_sign(__m128i c, __m128i x) {
    const __m128i s = _mm_srai_epi16(x, 15);
    return _mm_sub_epi16(_mm_xor_si128(c, s), s);
}
template <int16_t K>
inline __m128i mulr16(__m128i x) {
    const __m128i k2 = _mm_set1_epi16(static_cast<int16_t>(K < 16384 ? 2 * K : 2 * K - 65536));
    __m128i hi = _mm_mulhi_epi16(x, k2);
    if constexpr (K >= 16384) hi = _mm_add_epi16(hi, x);
    return _mm_sub_epi16(hi, _mm_srai_epi16(_mm_mullo_epi16(x, k2), 15));
}
#endif

#ifdef __AVX2__
inline __m256i xor_(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
inline __m256i avgu16(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
inline __m256i mulhi_u16(__m256i a, __m256i b) { return _mm256_mulhi_epu16(a, b); }
inline __m256i subs_u16(__m256i a, __m256i b) { return _mm256_subs_epu16(a, b); }
inline __m256i srli16(__m256i a, int n) { return _mm256_srli_epi16(a, n); }
inline __m256i slli16(__m256i a, int n) { return _mm256_slli_epi16(a, n); }
inline __m256i abs16(__m256i a) { return _mm256_abs_epi16(a); }
inline __m256i with_sign(__m256i c, __m256i x) { return _mm256_sign_epi16(c, x); }
inline __m256i load(const __m256i*, const void* p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i*>(p)));
}
template <int16_t K>
inline __m256i mulr16(__m256i x) { return _mm256_mulhrs_epi16(x, _mm256_set1_epi16(K)); }
inline __m256i mulhrs16(__m256i a, __m256i b) { return _mm256_mulhrs_epi16(a, b); }
#endif

#ifdef __AVX512BW__
inline __m512i xor_(__m512i a, __m512i b) { return _mm512_xor_si512(a, b); }
inline __m512i avgu16(__m512i a, __m512i b) { return _mm512_avg_epu16(a, b); }
template <int16_t K>
inline __m512i mulr16(__m512i x) { return _mm512_mulhrs_epi16(x, _mm512_set1_epi16(K)); }
#endif

// Halving adds and subtracts through pavgw, which forms its sum at full
// width. A "flipped" value is v ^ 0x8000, that is v + 32768 mod 2^16, the
// unsigned form pavgw takes: avg(a ^ F, b ^ F) = rhadd(a, b) ^ F, and
// hsub(a, b) = a - rhadd(a, b) (for a + b even both are (a - b) / 2; for a + b
// odd both are (a - b - 1) / 2), which is the plain difference of the
// flipped a and the flipped average, the offsets cancelling. So one pavgw
// and one psubw give both halves of a butterfly, and stages fed only by
// averages stay flipped between them.
template <typename V>
inline V flip16(V a) {
    return xor_(a, splat16(a, static_cast<int16_t>(-32768)));
}

// One pass of accurate_detail::pass across registers: d[k] holds input k of
// every lane's transform and receives output k.
template <bool Column, typename V>
inline void accurate_pass(V (&d)[8]) {
    using namespace accurate_detail;
    // Stages one and two: the sums a0..a3, b0, b1 (flipped in the column
    // pass), the differences a4..a7, b2, b3 (plain in both).
    V a[8], b0, b1, b2, b3;
    if constexpr (Column) {
        for (int i = 0; i < 4; ++i) {
            const V x = flip16(d[i]);
            a[i] = avgu16(x, flip16(d[7 - i]));
            a[7 - i] = sub16(x, a[i]);
        }
        b0 = avgu16(a[0], a[3]);
        b3 = sub16(a[0], b0);
        b1 = avgu16(a[1], a[2]);
        b2 = sub16(a[1], b1);
    } else {
        for (int i = 0; i < 4; ++i) {
            a[i] = add16(d[i], d[7 - i]);
            a[7 - i] = sub16(d[i], d[7 - i]);
        }
        b0 = flip16(add16(a[0], a[3]));
        b3 = sub16(a[0], a[3]);
        b1 = flip16(add16(a[1], a[2]));
        b2 = sub16(a[1], a[2]);
    }
    // b0, b1 flipped here in both passes.
    const V m = avgu16(b0, b1);
    // The row pass takes the level shift off the DC along with the flip.
    d[0] = Column ? flip16(m) : sub16(m, splat16(m, static_cast<int16_t>(kLevelShift + 32768)));
    d[4] = sub16(b0, m);
    d[2] = add16(mulr16<kC2>(b3), mulr16<kC6>(b2));
    d[6] = sub16(mulr16<kC6>(b3), mulr16<kC2>(b2));

    const V r4 = add16(mulr16<kC3>(a[4]), mulr16<kC5>(a[7])), r7 = sub16(mulr16<kC3>(a[7]), mulr16<kC5>(a[4]));
    const V r5 = add16(mulr16<kC1>(a[5]), mulr16<kC7>(a[6])), r6 = sub16(mulr16<kC1>(a[6]), mulr16<kC7>(a[5]));
    if constexpr (Column) {
        // u = r7 + r5 and w = r4 + r6 flipped come from one flipped term each.
        const V f7 = flip16(r7), f5 = flip16(r5), f4 = flip16(r4), f6 = flip16(r6);
        const V fu = add16(r7, f5), fw = add16(r4, f6);
        const V muw = avgu16(fu, fw);
        d[1] = mulr16<kR2>(flip16(muw));
        d[7] = mulr16<kR2>(sub16(fu, muw));
        d[3] = sub16(f7, avgu16(f7, f5));
        d[5] = sub16(f4, avgu16(f4, f6));
    } else {
        const V u = add16(r7, r5), w = add16(r4, r6);
        d[1] = mulr16<kR2>(add16(u, w));
        d[7] = mulr16<kR2>(sub16(u, w));
        d[3] = sub16(r7, r5);
        d[5] = sub16(r4, r6);
    }
}

// Rows of samples (already scaled by 2^kSampleShift) to the outputs O, row v
// of the block in d[v].
template <typename V>
inline void accurate_transform8x8(V (&d)[8]) {
    transpose8(d);
    accurate_pass<false>(d);
    transpose8(d);
    accurate_pass<true>(d);
}

// Quantisation of row v of outputs (accurate_detail::quantise): t = |x| >> 2;
// y = floor(t m / 2^15) as the unsigned high half of t * 2m (y < 2^13); the
// rounded shift by s, (y + 2^(s-1)) >> s, with SSSE3 as pmulhrsw by
// 2^(15 - s) ((y 2^(15-s) + 2^14) >> 15 is the same value), on SSE2 as the
// high half of the product of y + 2^(s-1) and 2^(16 - s).
template <typename V>
inline V accurate_quantise_row(V x, const AccurateQuant& quant, int v) {
    const V* tag = nullptr;
    const V t = subs_u16(srli16(abs16(x), 2), load(tag, quant.dead + 8 * v));
    const V y = mulhi_u16(t, load(tag, quant.recip2 + 8 * v));
#ifdef __SSSE3__
    const V c = mulhrs16(y, load(tag, quant.round + 8 * v));
#else
    const V c = mulhi_u16(add16(y, load(tag, quant.half + 8 * v)), slli16(load(tag, quant.round + 8 * v), 1));
#endif
    return with_sign(c, x);
}

// The outputs O of one block, row v in d[v].
[[gnu::always_inline]] inline void accurate_outputs_128(const uint8_t* const* rows, uint32_t col, __m128i (&d)[8]) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y)
        d[y] = slli16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[y] + col)), zero),
                      accurate_detail::kSampleShift);
    accurate_transform8x8(d);
}

inline void accurate_block_128(const uint8_t* const* rows, uint32_t col, const AccurateQuant& quant, int16_t* out) {
    __m128i d[8];
    accurate_outputs_128(rows, col, d);
    for (int v = 0; v < 8; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), accurate_quantise_row(d[v], quant, v));
}

// Eight outputs widened to 32 bits (each 16-bit lane doubled, then shifted
// down arithmetically: SSE2 has no sign extension of its own).
inline void store_widened(__m128i x, int32_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
}

inline void accurate_outputs_block_128(const uint8_t* const* rows, uint32_t col, int32_t* out) {
    __m128i d[8];
    accurate_outputs_128(rows, col, d);
    for (int v = 0; v < 8; ++v) store_widened(d[v], out + 8 * v);
}

}  // namespace
}  // namespace tekoj
