// SPDX-License-Identifier: BSD-3-Clause
// AVX2 steps splitting packed 4:2:2 rows: sixteen groups (64 bytes) per
// step, the in-lane packs put back in order by 64-bit permutes.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <immintrin.h>

namespace tekoj {
namespace {
namespace avx2 {

// Each word keeps only its luma byte (the high byte for UYVY, the low byte for YUYV), so the
// saturating pack never clamps.
template <bool Uyvy>
inline __m256i luma_bytes(__m256i a) {
    return Uyvy ? _mm256_srli_epi16(a, 8) : _mm256_and_si256(a, _mm256_set1_epi16(0x00FF));
}
// The other byte of each word, U and V alternating group by group, also as words no larger than
// 255.
template <bool Uyvy>
inline __m256i chroma_bytes(__m256i a) {
    return Uyvy ? _mm256_and_si256(a, _mm256_set1_epi16(0x00FF)) : _mm256_srli_epi16(a, 8);
}

// The luma of 32 bytes of groups at p, in order.
template <bool Uyvy>
inline __m256i luma32(const uint8_t* p, __m256i& a, __m256i& b) {
    a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // The pack works inside each 128-bit lane, leaving 8-byte quarters a-low, b-low, a-high,
    // b-high; the permute 0, 2, 1, 3 puts them back in row order.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
}

template <bool Uyvy>
struct Split422 {
    // Sixteen groups: 64 source bytes in, 32 luma bytes and 16 Cb and 16 Cr bytes out.
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const __m256i low = _mm256_set1_epi16(0x00FF);
        __m256i a, b;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y), luma32<Uyvy>(r.src, a, b));
        const __m256i uv = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(chroma_bytes<Uyvy>(a), chroma_bytes<Uyvy>(b)), _MM_SHUFFLE(3, 1, 2, 0));
        // Packing U (low bytes) and V (high bytes) and then permuting as for luma gives 16 U then
        // 16 V, so the low half goes to Cb and the high half to Cr.
        const __m256i c = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(uv, low), _mm256_srli_epi16(uv, 8)), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.cb), _mm256_castsi256_si128(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.cr), _mm256_extracti128_si256(c, 1));
    }
};

template <bool Uyvy>
struct Luma422 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        __m256i a, b;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r.y), luma32<Uyvy>(r.src, a, b));
    }
};

}  // namespace avx2
}  // namespace
}  // namespace tekoj
