// SPDX-License-Identifier: BSD-3-Clause
// SSE2 steps of the down-scaler: halving packed 4:2:2 rows and writing the
// scaled rows out.
#pragma once

#include "input/pixel_kernels_rgb_sse2.h"

namespace tekoj {
namespace {
namespace sse2 {

// Four groups per 16 bytes. The words (Y0, Y1) of each group add by pmaddwd
// with (1, 1); (U, V) weighted (2048, 2) give 2U << 10 plus 2V.
struct Halve422 {
    static constexpr uint32_t kUnits = 4, kReach = 4;
    __m128i ones = _mm_set1_epi16(1), uv_weights = _mm_set1_epi32(word_pair(2048, 2));
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src + 4 * r.i));
        const __m128i y = _mm_madd_epi16(_mm_and_si128(g, _mm_set1_epi16(0x00FF)), ones);
        const __m128i sum = _mm_add_epi32(_mm_slli_epi32(y, 20), _mm_madd_epi16(_mm_srli_epi16(g, 8), uv_weights));
        if (r.start != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(r.start + r.i), sum);
        if (r.finish != nullptr) {
            __m128i* f = reinterpret_cast<__m128i*>(r.finish + r.i);
            _mm_storeu_si128(f, _mm_add_epi32(_mm_loadu_si128(f), sum));
        }
    }
};

// The low 8 bits of words shifted right: the top 8 of a 10-bit field.
inline __m128i top8(__m128i w, int shift) { return _mm_and_si128(_mm_srli_epi32(w, shift), _mm_set1_epi32(0xFF)); }

// Sixteen words. They come from the caller too, so every bit pattern must
// give the portable bytes: each value is masked, not saturated.
struct YuvRow {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m128i w[4];
        for (int j = 0; j < 4; ++j) w[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.words + r.i + 4 * j));
        store16(r.y + r.i, pack16(top8(w[0], 22), top8(w[1], 22), top8(w[2], 22), top8(w[3], 22)));
        if (r.u == nullptr) return;
        const __m128i e0 = evens(w[0], w[1]), e1 = evens(w[2], w[3]);
        store_halves(r.u + r.i / 2, r.v + r.i / 2, pack16(top8(e0, 12), top8(e1, 12), top8(e0, 2), top8(e1, 2)));
    }
};

}  // namespace sse2
}  // namespace
}  // namespace tekoj
