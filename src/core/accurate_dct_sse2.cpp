// SPDX-License-Identifier: BSD-3-Clause
// Accurate forward transform with quantisation, SSE2: one block per pass.
#if TEKOJ_HAVE_SSE2
#include "core/accurate_dct_x86.h"

namespace tekoj {

// Runs one block per pass through accurate_block_128, so a count of 0 writes nothing.
void accurate_fdct_blocks_sse2(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out) {
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64) accurate_block_128(rows, col, quant, out);
}

void accurate_transform_blocks_sse2(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out) {
    // Writes 64 32-bit outputs per block.
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64) accurate_outputs_block_128(rows, col, out);
}

void accurate_quantise_blocks_sse2(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out) {
    // Each block is eight rows of eight. i % 8 picks the table row, so x and out must hold whole
    // 64-value blocks in natural order.
    for (uint32_t i = 0; i < 8 * count; ++i) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i),
                         accurate_quantise_row(row, quant, static_cast<int>(i % 8)));
    }
}

}  // namespace tekoj
#endif
