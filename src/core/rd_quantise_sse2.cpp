// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on SSE2: four positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp).
#if TEKOJ_HAVE_SSE2
#include "core/rd_quantise.h"
#include "core/rd_quantise_sse2.h"
#include "platform/kernel_table.h"

#include <emmintrin.h>

namespace tekoj {

void rd_set_up_sse2(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    alignas(16) int32_t z[64];
    zigzag_outputs(o, z);
    const __m128i limit = _mm_set1_epi32(16383), clamp = _mm_set1_epi32(16384), one = _mm_set1_epi32(1);
    __m128i energy = _mm_setzero_si128();
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; k += 4) {
        // |o| modulo 2^32 (INT32_MIN stays 2^31), then clamped: m - 1 as a
        // signed value exceeds 16383 exactly where m exceeds 16384.
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(z + k)), s = _mm_srai_epi32(x, 31);
        const __m128i a = _mm_sub_epi32(_mm_xor_si128(x, s), s), over = _mm_cmpgt_epi32(_mm_sub_epi32(a, one), limit);
        const __m128i m = _mm_or_si128(_mm_andnot_si128(over, a), _mm_and_si128(over, clamp));
        _mm_store_si128(reinterpret_cast<__m128i*>(out.mag + k), m);
        const __m128i e2 = _mm_madd_epi16(m, m);  // m < 2^15: its low half's square
        energy = _mm_add_epi64(energy, _mm_add_epi64(_mm_unpacklo_epi32(e2, _mm_setzero_si128()),
                                                     _mm_unpackhi_epi32(e2, _mm_setzero_si128())));
        // The least value offered (rd_least_offered): half a step, from position 12 on 1/16 more.
        const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(table.half + k));
        const __m128i below = _mm_cmplt_epi32(m, k < kRdKeepFrom ? h : _mm_add_epi32(h, _mm_srli_epi32(h, 3)));
        nonzero |= uint64_t(~_mm_movemask_ps(_mm_castsi128_ps(below)) & 15) << k;
    }
    alignas(16) uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), energy);
    out.nonzero = nonzero;
    for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i), _mm_setzero_si128());
    out.lambda = rd_scaled_lambda(sums[0] + sums[1], model);
    sse2::own_costs(table, out);
}

}  // namespace tekoj
#endif
