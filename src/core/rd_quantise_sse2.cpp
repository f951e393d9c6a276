// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on SSE2: four positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp). SSE2 multiplies
// 32 x 32 -> 64 bits in the even lanes alone, so each product is formed for
// the even and the odd lanes apart and the two halves joined.
#if TEKOJ_HAVE_SSE2
#include "core/entropy_coder.h"
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"

#include <emmintrin.h>

namespace tekoj {
namespace {

inline __m128i load(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// The high words of the four products a b (b's lanes all alike).
inline __m128i mul_high(__m128i a, __m128i b, __m128i odd) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(a, b), 32);
    return _mm_or_si128(even, _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(a, 32), b), odd));
}

// min(e2 w / 2^24, 2^22) in each lane: a product of 2^46 or more is capped,
// any other's shifted value fits 22 bits.
inline __m128i capped_term(__m128i e2, __m128i w, __m128i odd, __m128i cap) {
    const __m128i pe = _mm_mul_epu32(e2, w), po = _mm_mul_epu32(_mm_srli_epi64(e2, 32), _mm_srli_epi64(w, 32));
    const __m128i t = _mm_or_si128(_mm_andnot_si128(odd, _mm_srli_epi64(pe, 24)), _mm_and_si128(odd, _mm_slli_epi64(po, 8)));
    const __m128i over = _mm_or_si128(_mm_srli_epi64(pe, 46), _mm_slli_epi64(_mm_srli_epi64(po, 46), 32));
    const __m128i fits = _mm_cmpeq_epi32(over, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(fits, t), _mm_andnot_si128(fits, cap));
}

}  // namespace

void rd_set_up_sse2(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out) {
    // The outputs in zig-zag order, the DC as 0 (no energy, no error, never nonzero).
    alignas(16) int32_t z[64];
    z[0] = 0;
    for (int k = 1; k < 64; ++k) z[k] = o[kZigzagToNatural[k]];
    const __m128i limit = _mm_set1_epi32(16383), clamp = _mm_set1_epi32(16384), one = _mm_set1_epi32(1);
    __m128i energy = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 4) {
        // |o| modulo 2^32 (INT32_MIN stays 2^31), then clamped: m - 1 as a
        // signed value exceeds 16383 exactly where m exceeds 16384.
        const __m128i x = load(z + k), s = _mm_srai_epi32(x, 31), a = _mm_sub_epi32(_mm_xor_si128(x, s), s);
        const __m128i over = _mm_cmpgt_epi32(_mm_sub_epi32(a, one), limit);
        const __m128i m = _mm_or_si128(_mm_andnot_si128(over, a), _mm_and_si128(over, clamp));
        _mm_store_si128(reinterpret_cast<__m128i*>(out.mag + k), m);
        const __m128i e2 = _mm_madd_epi16(m, m);  // m < 2^15: its low half's square
        energy = _mm_add_epi64(energy, _mm_add_epi64(_mm_unpacklo_epi32(e2, _mm_setzero_si128()),
                                                     _mm_unpackhi_epi32(e2, _mm_setzero_si128())));
    }
    alignas(16) uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), energy);
    const uint32_t scaled = rd_scaled_lambda(sums[0] + sums[1], model);
    const __m128i lambda = _mm_set1_epi32(static_cast<int32_t>(scaled)), odd = _mm_set_epi32(-1, 0, -1, 0);
    const __m128i cap = _mm_set1_epi32(kRdTermCap);
    __m128i total = _mm_setzero_si128();
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; k += 4) {
        const __m128i m = load(out.mag + k), w = mul_high(load(table.weight + k), lambda, odd);
        const __m128i t = capped_term(_mm_madd_epi16(m, m), w, odd, cap);
        _mm_store_si128(reinterpret_cast<__m128i*>(out.zero + k), t);
        total = _mm_add_epi32(total, t);
        const __m128i below = _mm_cmplt_epi32(m, load(table.half + k));  // both below 2^15
        nonzero |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(below)) & 15) << k;
    }
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    out.nonzero = nonzero;
    out.zero_total = static_cast<uint32_t>(_mm_cvtsi128_si32(total));
    out.lambda = scaled;
}

}  // namespace tekoj
#endif
