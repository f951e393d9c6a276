// SPDX-License-Identifier: BSD-3-Clause
// AVX2 steps of the down-scaler: the SSE2 arithmetic on twice the width.
#pragma once

#include "input/pixel_kernels_rgb_avx2.h"

namespace tekoj {
namespace {
namespace avx2 {

// Eight groups.
struct Halve422 {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    __m256i ones = _mm256_set1_epi16(1), uv_weights = _mm256_set1_epi32(word_pair(2048, 2));
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.src + 4 * r.i));
        const __m256i y = _mm256_madd_epi16(_mm256_and_si256(g, _mm256_set1_epi16(0x00FF)), ones);
        const __m256i sum =
            _mm256_add_epi32(_mm256_slli_epi32(y, 20), _mm256_madd_epi16(_mm256_srli_epi16(g, 8), uv_weights));
        if (r.start != nullptr) _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.start + r.i), sum);
        if (r.finish != nullptr) {
            __m256i* f = reinterpret_cast<__m256i*>(r.finish + r.i);
            _mm256_storeu_si256(f, _mm256_add_epi32(_mm256_loadu_si256(f), sum));
        }
    }
};

// The low 8 bits of words shifted right (every bit pattern of the caller's
// words gives the portable bytes).
inline __m256i top8(__m256i w, int shift) {
    return _mm256_and_si256(_mm256_srli_epi32(w, shift), _mm256_set1_epi32(0xFF));
}

// 32 words.
struct YuvRow {
    static constexpr uint32_t kUnits = 32, kReach = 32;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i w[4];
        for (int j = 0; j < 4; ++j) w[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.words + r.i + 8 * j));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y + r.i),
                            pack32(top8(w[0], 22), top8(w[1], 22), top8(w[2], 22), top8(w[3], 22)));
        if (r.u == nullptr) return;
        const __m256i e0 = evens(w[0], w[1]), e1 = evens(w[2], w[3]);
        store_chroma(top8(e0, 12), top8(e1, 12), top8(e0, 2), top8(e1, 2), r.u + r.i / 2, r.v + r.i / 2);
    }
};

}  // namespace avx2
}  // namespace
}  // namespace tekoj
