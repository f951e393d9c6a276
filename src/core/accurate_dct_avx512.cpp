// SPDX-License-Identifier: BSD-3-Clause
// The accurate transform's outputs (the compact profile's), AVX-512: four
// horizontally adjacent blocks per pass, block b + i in 128-bit lane i (every
// shuffle of the transform stays within a lane), the AVX2 kernel's steps on
// twice the lanes; a run's last one to three blocks go through the AVX2
// kernel.
#if TEKOJ_HAVE_AVX512
#include "platform/avx512_intrinsics.h"
#include "core/accurate_dct_x86.h"
#include "platform/kernel_table.h"

namespace tekoj {

void accurate_transform_blocks_avx512(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out) {
    uint32_t b = 0;
    for (; b + 4 <= count; b += 4, col += 32, out += 256) {
        __m512i d[8];
        for (int y = 0; y < 8; ++y)
            d[y] = _mm512_slli_epi16(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[y] + col))),
                                     accurate_detail::kSampleShift);
        accurate_transform8x8(d);
        for (int v = 0; v < 8; ++v) {
            // Blocks b and b + 1, then b + 2 and b + 3, as sixteen 32-bit values each.
            const __m512i lo = _mm512_cvtepi16_epi32(_mm512_castsi512_si256(d[v]));
            const __m512i hi = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(d[v], 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * v), _mm512_castsi512_si256(lo));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 + 8 * v), _mm512_extracti64x4_epi64(lo, 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 128 + 8 * v), _mm512_castsi512_si256(hi));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 192 + 8 * v), _mm512_extracti64x4_epi64(hi, 1));
        }
    }
    if (b < count) accurate_transform_blocks_avx2(rows, col, count - b, out);
}

}  // namespace tekoj
#endif
