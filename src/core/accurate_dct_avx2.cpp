// SPDX-License-Identifier: BSD-3-Clause
// Accurate forward transform with quantisation, AVX2: two horizontally
// adjacent blocks per pass, block b in the low 128-bit lane and b + 1 in the
// high one; an odd last block goes through the 128-bit form (which here uses
// the SSSE3 instructions, with the same results as SSE2's sequences).
#if TEKOJ_HAVE_AVX2
#include "core/accurate_dct_x86.h"

namespace tekoj {
namespace {

inline void quantise_store_pair(const __m256i (&d)[8], const AccurateQuant& quant, int16_t* out) {
    for (int v = 0; v < 8; ++v) {
        const __m256i q = accurate_quantise_row(d[v], quant, v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), _mm256_castsi256_si128(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * v), _mm256_extracti128_si256(q, 1));
    }
}

// The outputs O of blocks b and b + 1 from column col, row v in d[v]
// (forced inline, as on NEON: the fused kernel keeps them in registers).
[[gnu::always_inline]] inline void outputs_pair(const uint8_t* const* rows, uint32_t col, __m256i (&d)[8]) {
    for (int y = 0; y < 8; ++y)
        d[y] = _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[y] + col))),
                                 accurate_detail::kSampleShift);
    accurate_transform8x8(d);
}

}  // namespace

void accurate_fdct_blocks_avx2(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out) {
    constexpr uint32_t kAhead = 256;
    uint32_t b = 0;
    for (; b + 2 <= count; b += 2, col += 16, out += 128) {
        // A strip walks eight rows of a plane at once, often straight from
        // memory (raw frames from a camera or a decoder), more streams than
        // the hardware prefetcher follows alongside the coder's: each row's
        // line eight pairs ahead is asked for now (a hint past the row's end
        // is harmless).
        if (col % 64 == 0)
            for (int y = 0; y < 8; ++y)
                _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(rows[y]) + col + kAhead), _MM_HINT_T0);
        __m256i d[8];
        outputs_pair(rows, col, d);
        quantise_store_pair(d, quant, out);
    }
    if (b < count) accurate_block_128(rows, col, quant, out);
}

void accurate_transform_blocks_avx2(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out) {
    uint32_t b = 0;
    for (; b + 2 <= count; b += 2, col += 16, out += 128) {
        __m256i d[8];
        outputs_pair(rows, col, d);
        for (int v = 0; v < 8; ++v) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * v), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d[v])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64 + 8 * v),
                                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d[v], 1)));
        }
    }
    if (b < count) accurate_outputs_block_128(rows, col, out);
}

void accurate_quantise_blocks_avx2(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out) {
    uint32_t b = 0;
    for (; b + 2 <= count; b += 2, x += 128, out += 128) {
        __m256i d[8];
        for (int v = 0; v < 8; ++v)
            d[v] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(x + 64 + 8 * v),
                                       reinterpret_cast<const __m128i*>(x + 8 * v));
        quantise_store_pair(d, quant, out);
    }
    for (; b < count; ++b, x += 64, out += 64)
        for (int v = 0; v < 8; ++v) {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8 * v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * v), accurate_quantise_row(row, quant, v));
        }
}

}  // namespace tekoj
#endif
