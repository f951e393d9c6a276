// SPDX-License-Identifier: BSD-3-Clause
// The compact search's own costs of each nonzero (see RdSetUp) on SSE2,
// four positions at a time for each group of four that holds a nonzero; the
// SSE2 and AVX2 set-ups both end with it (the AVX2 build gives it the VEX
// forms). SSE2 multiplies 32 x 32 -> 64 bits in the even lanes only, so
// each product is formed as even and odd lanes; it has no leading-zero
// count, so a value's size comes from its exponent as a float (exact below
// 2^24), and 2^(size - 1) from that float with its mantissa cleared.
#pragma once

#include "core/rd_quantise.h"

#include <bit>
#include <emmintrin.h>

namespace tekoj::sse2 {

// The 64-bit products of the even and of the odd lanes.
struct Products {
    __m128i even, odd;
};
inline Products products(__m128i a, __m128i b) {
    return {_mm_mul_epu32(a, b), _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32))};
}

// The high words of both products, back in their lanes.
inline __m128i high_words(Products p) {
    const __m128i high = _mm_set_epi32(-1, 0, -1, 0);
    return _mm_or_si128(_mm_srli_epi64(p.even, 32), _mm_and_si128(p.odd, high));
}

// min(e^2 w / 2^24, cap) per lane, e < 2^15: a product of 2^46 or more
// reaches the cap.
inline __m128i term(__m128i e, __m128i w) {
    const __m128i e2 = _mm_madd_epi16(e, e);
    const Products p = products(e2, w);
    const __m128i cap = _mm_set1_epi32(kRdTermCap), low = _mm_set_epi32(0, -1, 0, -1), zero = _mm_setzero_si128();
    auto lane = [&](__m128i x) {  // in the low word of each 64-bit lane
        const __m128i under = _mm_cmpeq_epi32(_mm_srli_epi64(x, 46), zero);
        return _mm_or_si128(_mm_and_si128(under, _mm_srli_epi64(x, 24)), _mm_andnot_si128(under, cap));
    };
    return _mm_or_si128(_mm_and_si128(lane(p.even), low), _mm_slli_epi64(lane(p.odd), 32));
}

inline void own_costs(const RdTable& table, RdSetUp& out) {
    const __m128i lambda = _mm_set1_epi32(static_cast<int32_t>(out.lambda)), limit = _mm_set1_epi32(1023);
    const __m128i one = _mm_set1_epi32(1), bit = _mm_set1_epi32(kRdBit), exponent = _mm_set1_epi32(-(1 << 23));
    for (int base = 0; base < 64; base += 32)
        for (uint32_t bits = static_cast<uint32_t>(out.nonzero >> base); bits != 0;) {
            const int k = base + (std::countr_zero(bits) & ~3);
            bits &= ~(15u << (k - base));
            auto load = [k](const uint32_t* a) { return _mm_load_si128(reinterpret_cast<const __m128i*>(a + k)); };
            const __m128i m = load(out.mag), x = _mm_add_epi32(m, load(table.half));
            __m128i v = high_words(products(x, load(table.recip)));
            v = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(v, limit), limit), _mm_andnot_si128(_mm_cmpgt_epi32(v, limit), v));
            const __m128i w = high_words(products(load(table.weight), lambda));
            // v as a float: its exponent field less 126 is bits(v), and the
            // float with the mantissa cleared is 2^(bits(v) - 1).
            const __m128i f = _mm_castps_si128(_mm_cvtepi32_ps(v));
            const __m128i size = _mm_sub_epi32(_mm_srli_epi32(f, 23), _mm_set1_epi32(126));
            const __m128i smaller = _mm_sub_epi32(_mm_cvttps_epi32(_mm_castsi128_ps(_mm_and_si128(f, exponent))), one);
            const __m128i q16 = _mm_slli_epi32(load(table.step), 4);  // below 2^12, and v below 2^10
            const __m128i d0 = _mm_sub_epi32(m, _mm_madd_epi16(q16, v)), s0 = _mm_srai_epi32(d0, 31);
            const __m128i e0 = _mm_sub_epi32(_mm_xor_si128(d0, s0), s0), e1 = _mm_sub_epi32(m, _mm_madd_epi16(q16, smaller));
            const __m128i own = _mm_sub_epi32(_mm_slli_epi32(size, 8), term(m, w));
            _mm_store_si128(reinterpret_cast<__m128i*>(out.value + k), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(out.cost0 + k), _mm_add_epi32(term(e0, w), own));
            _mm_store_si128(reinterpret_cast<__m128i*>(out.cost1 + k), _mm_sub_epi32(_mm_add_epi32(term(e1, w), own), bit));
        }
}

}  // namespace tekoj::sse2
