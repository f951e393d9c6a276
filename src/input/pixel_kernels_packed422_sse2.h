// SPDX-License-Identifier: BSD-3-Clause
// SSE2 steps splitting packed 4:2:2 rows: eight groups (32 bytes) per step.
// YUYV has Y in the even bytes and U and V alternating in the odd ones;
// UYVY the other way round.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <emmintrin.h>

namespace tekoj {
namespace {
namespace sse2 {

template <bool Uyvy>
inline __m128i luma_bytes(__m128i a) {
    return Uyvy ? _mm_srli_epi16(a, 8) : _mm_and_si128(a, _mm_set1_epi16(0x00FF));
}
template <bool Uyvy>
inline __m128i chroma_bytes(__m128i a) {
    return Uyvy ? _mm_and_si128(a, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(a, 8);
}

template <bool Uyvy>
struct Split422 {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const __m128i low = _mm_set1_epi16(0x00FF);
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.y), _mm_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b)));
        const __m128i uv = _mm_packus_epi16(chroma_bytes<Uyvy>(a), chroma_bytes<Uyvy>(b));
        const __m128i c8 = _mm_packus_epi16(_mm_and_si128(uv, low), _mm_srli_epi16(uv, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r.cb), c8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(r.cr), _mm_srli_si128(c8, 8));
    }
};

template <bool Uyvy>
struct Luma422 {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.src + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.y), _mm_packus_epi16(luma_bytes<Uyvy>(a), luma_bytes<Uyvy>(b)));
    }
};

}  // namespace sse2
}  // namespace
}  // namespace tekoj
