// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on AVX2: eight positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp).
#if TEKOJ_HAVE_AVX2
#include "core/rd_quantise.h"
#include "core/rd_quantise_sse2.h"
#include "platform/kernel_table.h"

#include <immintrin.h>

namespace tekoj {

void rd_set_up_avx2(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    alignas(32) int32_t z[64];
    zigzag_outputs(o, z);
    const __m256i clamp = _mm256_set1_epi32(16384);
    __m256i energy = _mm256_setzero_si256();
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; k += 8) {
        // |o| modulo 2^32 (INT32_MIN stays 2^31), clamped; the set-up's
        // arrays are 16-byte aligned.
        const __m256i m = _mm256_min_epu32(_mm256_abs_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(z + k))), clamp);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.mag + k), m);
        const __m256i e2 = _mm256_madd_epi16(m, m);  // m < 2^15: its low half's square
        energy = _mm256_add_epi64(energy, _mm256_add_epi64(_mm256_unpacklo_epi32(e2, _mm256_setzero_si256()),
                                                           _mm256_unpackhi_epi32(e2, _mm256_setzero_si256())));
        // The least value offered (rd_least_offered): half a step, from position 12 on 1/16 more
        // (in the lanes at or past it).
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.half + k));
        const __m256i past = _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)),
                                                _mm256_set1_epi32(kRdKeepFrom - 1));
        const __m256i keep = _mm256_add_epi32(h, _mm256_and_si256(past, _mm256_srli_epi32(h, 3)));
        const __m256i below = _mm256_cmpgt_epi32(keep, m);  // both below 2^15
        nonzero |= uint64_t(~_mm256_movemask_ps(_mm256_castsi256_ps(below)) & 255) << k;
    }
    alignas(32) uint64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), energy);
    out.nonzero = nonzero;
    for (int i = 0; i < 64; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i), _mm256_setzero_si256());
    out.lambda = rd_scaled_lambda(sums[0] + sums[1] + sums[2] + sums[3], model);
    sse2::own_costs(table, out);
}

}  // namespace tekoj
#endif
