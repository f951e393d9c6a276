// SPDX-License-Identifier: BSD-3-Clause
// The accurate transform on 16-bit lanes for SSE2 (one block per 128-bit
// register set) and AVX2 (two horizontally adjacent blocks, one per 128-bit
// lane). Included only by the per-target files, inside their instruction-set
// guard; it builds on the fast transform's lane helpers and transpose.
//
// The three steps of accurate_dct.h, exactly:
//   rhadd(a, b): pavgw on sign-flipped values, (a + 32768 + b + 32768 + 1) >> 1
//                less 32768, formed at full width;
//   hsub(a, b):  the same average of a and ~b = -b - 1;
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
#endif

template <typename V>
inline V rhadd16(V a, V b) {
    const V flip = splat16(a, static_cast<int16_t>(-32768));
    return xor_(avgu16(xor_(a, flip), xor_(b, flip)), flip);
}

template <typename V>
inline V hsub16(V a, V b) {
    return xor_(avgu16(xor_(a, splat16(a, static_cast<int16_t>(-32768))), xor_(b, splat16(a, 0x7FFF))),
                splat16(a, static_cast<int16_t>(-32768)));
}

// One pass of accurate_detail::pass across registers: d[k] holds input k of
// every lane's transform and receives output k.
template <bool Column, typename V>
inline void accurate_pass(V (&d)[8]) {
    using namespace accurate_detail;
    auto add = [](V a, V b) { if constexpr (Column) return rhadd16(a, b); else return add16(a, b); };
    auto sub = [](V a, V b) { if constexpr (Column) return hsub16(a, b); else return sub16(a, b); };
    const V a0 = add(d[0], d[7]), a7 = sub(d[0], d[7]), a1 = add(d[1], d[6]), a6 = sub(d[1], d[6]);
    const V a2 = add(d[2], d[5]), a5 = sub(d[2], d[5]), a3 = add(d[3], d[4]), a4 = sub(d[3], d[4]);

    const V b0 = add(a0, a3), b3 = sub(a0, a3), b1 = add(a1, a2), b2 = sub(a1, a2);
    d[0] = rhadd16(b0, b1);
    if (!Column) d[0] = sub16(d[0], splat16(d[0], static_cast<int16_t>(kLevelShift)));
    d[4] = hsub16(b0, b1);
    d[2] = add16(mulr16<kC2>(b3), mulr16<kC6>(b2));
    d[6] = sub16(mulr16<kC6>(b3), mulr16<kC2>(b2));

    const V r4 = add16(mulr16<kC3>(a4), mulr16<kC5>(a7)), r7 = sub16(mulr16<kC3>(a7), mulr16<kC5>(a4));
    const V r5 = add16(mulr16<kC1>(a5), mulr16<kC7>(a6)), r6 = sub16(mulr16<kC1>(a6), mulr16<kC7>(a5));
    const V u = add16(r7, r5), w = add16(r4, r6);
    d[1] = mulr16<kR2>(add(u, w));
    d[7] = mulr16<kR2>(sub(u, w));
    d[3] = sub(r7, r5);
    d[5] = sub(r4, r6);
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
// floor(t m / 2^15) as the unsigned high half of t * 2m; the rounded shift by
// s as the high half of the product of y + 2^(s-1) and 2^(16 - s).
template <typename V>
inline V accurate_quantise_row(V x, const AccurateQuant& quant, int v) {
    const V* tag = nullptr;
    const V t = subs_u16(srli16(abs16(x), 2), load(tag, quant.dead + 8 * v));
    const V y = mulhi_u16(t, load(tag, quant.recip2 + 8 * v));
    const V c = mulhi_u16(add16(y, load(tag, quant.half + 8 * v)), load(tag, quant.scale + 8 * v));
    return with_sign(c, x);
}

inline void accurate_block_128(const uint8_t* const* rows, uint32_t col, const AccurateQuant& quant, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i d[8];
    for (int y = 0; y < 8; ++y)
        d[y] = slli16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[y] + col)), zero),
                      accurate_detail::kSampleShift);
    accurate_transform8x8(d);
    for (int v = 0; v < 8; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), accurate_quantise_row(d[v], quant, v));
}

}  // namespace
}  // namespace tekoj
