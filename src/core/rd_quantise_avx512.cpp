// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on AVX-512: the block in four registers of
// sixteen outputs, put into zig-zag order by two-register permutes (the
// AVX2 set-up stores and reloads each output, and its vector loads then
// wait on narrower stores), sixteen positions per step, the nonzero
// flags straight from compares into masks, and the own costs of each
// sixteen positions that hold a nonzero. The portable kernel's integer
// steps (core/rd_quantise.cpp), so the same set-up.
#if TEKOJ_HAVE_AVX512
#include "platform/avx512_intrinsics.h"
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"


namespace tekoj {
namespace {

// For zig-zag positions 16 j .. 16 j + 15: the natural index modulo 32,
// which a permute of the two registers holding that half of the block
// takes, and as mask bits the positions whose index lies in the second half.
struct ZigzagPermutes {
    alignas(64) int32_t index[4][16];
    uint16_t upper[4];
};

constexpr ZigzagPermutes make_permutes() {
    ZigzagPermutes t{};
    for (int k = 0; k < 64; ++k) {
        t.index[k / 16][k % 16] = kZigzagToNatural[k] & 31;
        if (kZigzagToNatural[k] >= 32) t.upper[k / 16] = static_cast<uint16_t>(t.upper[k / 16] | 1u << (k % 16));
    }
    return t;
}

constexpr ZigzagPermutes kPermutes = make_permutes();

// The high words of the 32 x 32 -> 64-bit products of each lane: the even
// lanes' products moved down into their lanes, the odd lanes' already there.
inline __m512i high_words(__m512i a, __m512i b, __m512i b_odd) {
    const __m512i even = _mm512_mul_epu32(a, b), odd = _mm512_mul_epu32(_mm512_srli_epi64(a, 32), b_odd);
    return _mm512_mask_shuffle_epi32(odd, 0x5555, even, _MM_PERM_CDAB);
}

// min(e^2 w / 2^24, cap) per lane, e < 2^15 (rd_quantise.cpp's term: a
// product of 2^46 or more reaches the cap).
inline __m512i term(__m512i e, __m512i w, __m512i w_odd) {
    const __m512i e2 = _mm512_madd_epi16(e, e), cap = _mm512_set1_epi64(kRdTermCap);
    const __m512i even = _mm512_min_epu64(_mm512_srli_epi64(_mm512_mul_epu32(e2, w), 24), cap);
    const __m512i odd = _mm512_min_epu64(_mm512_srli_epi64(_mm512_mul_epu32(_mm512_srli_epi64(e2, 32), w_odd), 24), cap);
    return _mm512_mask_shuffle_epi32(even, 0xAAAA, odd, _MM_PERM_CDAB);
}

// The own costs of positions k .. k + 15 (see RdSetUp), m their magnitudes.
inline void own_costs(const RdTable& table, int k, __m512i m, __m512i lambda, RdSetUp& out) {
    auto load = [k](const uint32_t* a) { return _mm512_loadu_si512(a + k); };
    const __m512i recip = load(table.recip), weight = load(table.weight);
    __m512i v = high_words(_mm512_add_epi32(m, load(table.half)), recip, _mm512_srli_epi64(recip, 32));
    v = _mm512_min_epu32(v, _mm512_set1_epi32(1023));
    const __m512i w = high_words(weight, lambda, lambda), w_odd = _mm512_srli_epi64(w, 32);
    // v as a float: its exponent field less 126 is bits(v), and the float
    // with the mantissa cleared is 2^(bits(v) - 1).
    const __m512i f = _mm512_castps_si512(_mm512_cvtepi32_ps(v));
    const __m512i size = _mm512_sub_epi32(_mm512_srli_epi32(f, 23), _mm512_set1_epi32(126));
    const __m512i smaller = _mm512_sub_epi32(_mm512_cvttps_epi32(_mm512_castsi512_ps(_mm512_and_si512(f, _mm512_set1_epi32(-(1 << 23))))),
                                             _mm512_set1_epi32(1));
    const __m512i q16 = _mm512_slli_epi32(load(table.step), 4);  // below 2^12, and v below 2^10
    const __m512i e0 = _mm512_abs_epi32(_mm512_sub_epi32(m, _mm512_madd_epi16(q16, v)));
    const __m512i e1 = _mm512_sub_epi32(m, _mm512_madd_epi16(q16, smaller));
    const __m512i own = _mm512_sub_epi32(_mm512_slli_epi32(size, 8), term(m, w, w_odd));
    _mm512_storeu_si512(out.value + k, v);
    _mm512_storeu_si512(out.cost0 + k, _mm512_add_epi32(term(e0, w, w_odd), own));
    _mm512_storeu_si512(out.cost1 + k, _mm512_sub_epi32(_mm512_add_epi32(term(e1, w, w_odd), own), _mm512_set1_epi32(kRdBit)));
}

}  // namespace

void rd_set_up_avx512(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    const __m512i a = _mm512_loadu_si512(o), b = _mm512_loadu_si512(o + 16);
    const __m512i c = _mm512_loadu_si512(o + 32), d = _mm512_loadu_si512(o + 48);
    const __m512i clamp = _mm512_set1_epi32(16384);
    __m512i m[4], squares = _mm512_setzero_si512();
    uint64_t nonzero = 0;
    for (int j = 0; j < 4; ++j) {
        const __m512i index = _mm512_load_si512(kPermutes.index[j]);
        const __m512i z = _mm512_mask_blend_epi32(kPermutes.upper[j], _mm512_permutex2var_epi32(a, index, b),
                                                  _mm512_permutex2var_epi32(c, index, d));
        // |o| modulo 2^32 (INT32_MIN stays 2^31), clamped; the DC as 0.
        m[j] = _mm512_min_epu32(j == 0 ? _mm512_maskz_abs_epi32(0xFFFE, z) : _mm512_abs_epi32(z), clamp);
        _mm512_storeu_si512(out.mag + 16 * j, m[j]);
        // Each square at most 2^28, so four of them fit a lane.
        squares = _mm512_add_epi32(squares, _mm512_madd_epi16(m[j], m[j]));
        // The least value offered (rd_least_offered): half a step, from
        // position 12 on 1/16 more.
        const __m512i h = _mm512_loadu_si512(table.half + 16 * j);
        const __m512i keep = _mm512_mask_add_epi32(h, j == 0 ? 0xF000 : 0xFFFF, h, _mm512_srli_epi32(h, 3));
        nonzero |= uint64_t{_mm512_cmpge_epu32_mask(m[j], keep)} << 16 * j;
    }
    const __m512i low = _mm512_set1_epi64(0xFFFFFFFF);
    const uint64_t energy = static_cast<uint64_t>(
        _mm512_reduce_add_epi64(_mm512_add_epi64(_mm512_and_si512(squares, low), _mm512_srli_epi64(squares, 32))));
    out.nonzero = nonzero;
    _mm512_storeu_si512(block, _mm512_setzero_si512());
    _mm512_storeu_si512(block + 32, _mm512_setzero_si512());
    out.lambda = rd_scaled_lambda(energy, model);
    const __m512i lambda = _mm512_set1_epi32(static_cast<int32_t>(out.lambda));
    for (int j = 0; j < 4; ++j)
        if ((nonzero >> 16 * j & 0xFFFF) != 0) own_costs(table, 16 * j, m[j], lambda, out);
}

}  // namespace tekoj
#endif
