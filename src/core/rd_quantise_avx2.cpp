// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on AVX2: eight positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp). The outputs come
// into zig-zag order by gathers (stored one by one and reloaded, the loads
// waited on the narrower stores: 1 to 2 % of a compact encode here). The
// own costs go eight positions at a time too, for each eight that hold a
// nonzero: four at a time (the SSE2 kernel's) they were about half the
// set-up.
#if TEKOJ_HAVE_AVX2
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"

#include <immintrin.h>

namespace tekoj {
namespace {

// The high words of the 32 x 32 -> 64-bit products of each lane (b_odd:
// b's odd lanes moved down).
inline __m256i high_words(__m256i a, __m256i b, __m256i b_odd) {
    const __m256i even = _mm256_mul_epu32(a, b), odd = _mm256_mul_epu32(_mm256_srli_epi64(a, 32), b_odd);
    return _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
}

// min(e^2 w / 2^24, cap) per lane, e < 2^15 (rd_quantise.cpp's term: a
// product of 2^46 or more reaches the cap); the products lie below 2^61,
// so a signed compare of the shifted ones finds the capped.
inline __m256i term(__m256i e, __m256i w, __m256i w_odd) {
    const __m256i e2 = _mm256_madd_epi16(e, e), cap = _mm256_set1_epi64x(kRdTermCap);
    auto capped = [cap](__m256i p) {
        const __m256i x = _mm256_srli_epi64(p, 24);
        return _mm256_blendv_epi8(x, cap, _mm256_cmpgt_epi64(x, cap));
    };
    const __m256i even = capped(_mm256_mul_epu32(e2, w));
    const __m256i odd = capped(_mm256_mul_epu32(_mm256_srli_epi64(e2, 32), w_odd));
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// The own costs of positions k .. k + 7 (see RdSetUp).
inline void own_costs(const RdTable& table, int k, __m256i lambda, RdSetUp& out) {
    auto load = [k](const uint32_t* a) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k)); };
    const __m256i m = load(out.mag), recip = load(table.recip);
    __m256i v = high_words(_mm256_add_epi32(m, load(table.half)), recip, _mm256_srli_epi64(recip, 32));
    v = _mm256_min_epu32(v, _mm256_set1_epi32(1023));
    const __m256i w = high_words(load(table.weight), lambda, lambda), w_odd = _mm256_srli_epi64(w, 32);
    // v as a float: its exponent field less 126 is bits(v), and the float
    // with the mantissa cleared is 2^(bits(v) - 1).
    const __m256i f = _mm256_castps_si256(_mm256_cvtepi32_ps(v));
    const __m256i size = _mm256_sub_epi32(_mm256_srli_epi32(f, 23), _mm256_set1_epi32(126));
    const __m256i smaller = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_and_si256(f, _mm256_set1_epi32(-(1 << 23))))),
                                             _mm256_set1_epi32(1));
    const __m256i q16 = _mm256_slli_epi32(load(table.step), 4);  // below 2^12, and v below 2^10
    const __m256i e0 = _mm256_abs_epi32(_mm256_sub_epi32(m, _mm256_madd_epi16(q16, v)));
    const __m256i e1 = _mm256_sub_epi32(m, _mm256_madd_epi16(q16, smaller));
    const __m256i own = _mm256_sub_epi32(_mm256_slli_epi32(size, 8), term(m, w, w_odd));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.value + k), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.cost0 + k), _mm256_add_epi32(term(e0, w, w_odd), own));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.cost1 + k),
                        _mm256_sub_epi32(_mm256_add_epi32(term(e1, w, w_odd), own), _mm256_set1_epi32(kRdBit)));
}

// The natural index of each zig-zag position, for the gathers.
struct ZigzagIndex {
    alignas(32) int32_t natural[64];
};
constexpr ZigzagIndex make_index() {
    ZigzagIndex t{};
    for (int k = 0; k < 64; ++k) t.natural[k] = kZigzagToNatural[k];
    return t;
}
constexpr ZigzagIndex kIndex = make_index();

}  // namespace

void rd_set_up_avx2(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    const __m256i clamp = _mm256_set1_epi32(16384);
    __m256i squares = _mm256_setzero_si256();
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; k += 8) {
        // |o| modulo 2^32 (INT32_MIN stays 2^31), clamped; the set-up's
        // arrays are 16-byte aligned.
        __m256i z = _mm256_i32gather_epi32(o, _mm256_load_si256(reinterpret_cast<const __m256i*>(kIndex.natural + k)), 4);
        if (k == 0) z = _mm256_blend_epi32(z, _mm256_setzero_si256(), 1);  // the DC as 0
        const __m256i m = _mm256_min_epu32(_mm256_abs_epi32(z), clamp);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.mag + k), m);
        // Each square at most 2^28, so eight of them fit a lane.
        squares = _mm256_add_epi32(squares, _mm256_madd_epi16(m, m));
        // The least value offered (rd_least_offered): half a step, from position 12 on 1/16 more
        // (in the lanes at or past it).
        const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table.half + k));
        const __m256i keep = k == 8 ? _mm256_add_epi32(h, _mm256_blend_epi32(_mm256_setzero_si256(), _mm256_srli_epi32(h, 3), 0xF0))
                           : k == 0 ? h : _mm256_add_epi32(h, _mm256_srli_epi32(h, 3));
        const __m256i below = _mm256_cmpgt_epi32(keep, m);  // both below 2^15
        nonzero |= uint64_t(~_mm256_movemask_ps(_mm256_castsi256_ps(below)) & 255) << k;
    }
    const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
    const __m256i sums = _mm256_add_epi64(_mm256_and_si256(squares, low), _mm256_srli_epi64(squares, 32));
    alignas(32) uint64_t parts[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), sums);
    const uint64_t energy = parts[0] + parts[1] + parts[2] + parts[3];
    out.nonzero = nonzero;
    for (int i = 0; i < 64; i += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + i), _mm256_setzero_si256());
    out.lambda = rd_scaled_lambda(energy, model);
    const __m256i lambda = _mm256_set1_epi32(static_cast<int32_t>(out.lambda));
    for (int k = 0; k < 64; k += 8)
        if ((nonzero >> k & 255) != 0) own_costs(table, k, lambda, out);
}

}  // namespace tekoj
#endif
