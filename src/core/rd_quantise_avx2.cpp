// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on AVX2: eight positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp); products of
// 32 x 32 -> 64 bits for the even and the odd lanes apart, as on SSE2.
#if TEKOJ_HAVE_AVX2
#include "core/entropy_coder.h"
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"

#include <immintrin.h>

namespace tekoj {
namespace {

inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// min(e2 w / 2^24, 2^22) in each lane: a product of 2^46 or more is capped,
// any other's shifted value fits 22 bits.
inline __m256i capped_term(__m256i e2, __m256i w, __m256i cap) {
    const __m256i pe = _mm256_mul_epu32(e2, w), po = _mm256_mul_epu32(_mm256_srli_epi64(e2, 32), _mm256_srli_epi64(w, 32));
    const __m256i over = _mm256_or_si256(_mm256_srli_epi64(pe, 46), _mm256_slli_epi64(_mm256_srli_epi64(po, 46), 32));
    const __m256i t = _mm256_blend_epi32(_mm256_srli_epi64(pe, 24), _mm256_slli_epi64(po, 8), 0xAA);
    return _mm256_blendv_epi8(cap, t, _mm256_cmpeq_epi32(over, _mm256_setzero_si256()));
}

}  // namespace

void rd_set_up_avx2(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out) {
    // The outputs in zig-zag order, the DC as 0 (no energy, no error, never nonzero).
    alignas(32) int32_t z[64];
    z[0] = 0;
    for (int k = 1; k < 64; ++k) z[k] = o[kZigzagToNatural[k]];
    const __m256i clamp = _mm256_set1_epi32(16384);
    __m256i energy = _mm256_setzero_si256();
    for (int k = 0; k < 64; k += 8) {
        // |o| modulo 2^32 (INT32_MIN stays 2^31), clamped.
        const __m256i m = _mm256_min_epu32(_mm256_abs_epi32(load(z + k)), clamp);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.mag + k), m);
        const __m256i e2 = _mm256_madd_epi16(m, m);  // m < 2^15: its low half's square
        energy = _mm256_add_epi64(energy, _mm256_add_epi64(_mm256_unpacklo_epi32(e2, _mm256_setzero_si256()),
                                                           _mm256_unpackhi_epi32(e2, _mm256_setzero_si256())));
    }
    alignas(32) uint64_t sums[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), energy);
    const uint32_t scaled = rd_scaled_lambda(sums[0] + sums[1] + sums[2] + sums[3], model);
    const __m256i lambda = _mm256_set1_epi32(static_cast<int32_t>(scaled)), cap = _mm256_set1_epi32(kRdTermCap);
    __m256i total = _mm256_setzero_si256();
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; k += 8) {
        const __m256i m = load(out.mag + k), wt = load(table.weight + k);
        const __m256i w = _mm256_blend_epi32(_mm256_srli_epi64(_mm256_mul_epu32(wt, lambda), 32),
                                             _mm256_mul_epu32(_mm256_srli_epi64(wt, 32), lambda), 0xAA);
        const __m256i t = capped_term(_mm256_madd_epi16(m, m), w, cap);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.zero + k), t);
        total = _mm256_add_epi32(total, t);
        const __m256i below = _mm256_cmpgt_epi32(load(table.half + k), m);  // both below 2^15
        nonzero |= uint64_t(~_mm256_movemask_ps(_mm256_castsi256_ps(below)) & 255) << k;
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    out.nonzero = nonzero;
    out.zero_total = static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
    out.lambda = scaled;
}

}  // namespace tekoj
#endif
