// SPDX-License-Identifier: BSD-3-Clause
#include "core/forward_dct.h"

namespace tekoj {

// Splits each word for 16-bit lanes. For word 40000, mul is -25536 and wide is -1, so x * 40000 =
// x * -25536 + x * 65536. For word 65536, mul is 0 and wide is -1. narrow stays true only if all
// 64 words are below 32768.
void prepare_quant_table(const uint32_t* divisors, QuantTable& table) {
    table.divisors = divisors;
    table.narrow = true;
    for (int i = 0; i < 64; ++i) {
        table.narrow = table.narrow && divisors[i] < 32768;
        table.mul[i] = static_cast<int16_t>(static_cast<uint16_t>(divisors[i] & 0xFFFF));
        table.wide[i] = static_cast<int16_t>(divisors[i] >= 32768 ? -1 : 0);
    }
}

// Each block advances 8 columns and 64 outputs. quantise takes a 32-bit product, so every word
// must be at most kMaxKernelDivisor.
void fdct_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                          int16_t* out) {
    const uint32_t* d = quant.divisors;
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64)
        dct_detail::block(rows, col, [d](int i, int32_t x) { return dct_detail::quantise(x, d[i]); }, out);
}

void quantise_blocks_portable(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out) {
    // x holds count blocks back to back, and i % 64 picks the divisor of each coefficient's
    // natural index.
    for (uint32_t i = 0; i < 64 * count; ++i) out[i] = dct_detail::quantise(x[i], quant.divisors[i % 64]);
}

}  // namespace tekoj

extern "C" {

// Exported step with a caller's row pointers and divisor table. A table with
// words beyond what the kernels take goes through the 64-bit reference.
EKO_API void __eko_jpeg_enc_do_forward_dct(const uint32_t* divisors, void* spare, uint8_t* const* rows,
                                           int16_t* output, BlockPosition* position) {
    (void)spare;
    const uint32_t count = position->block_count;
    // With no blocks, the call leaves start_col unchanged.
    if (count == 0) return;
    bool fits = true;
    // A single word above 65536 sends the whole call to quantise_wide, because the 32-bit product
    // is only bounded for words up to 65536.
    for (int i = 0; i < 64; ++i) fits = fits && divisors[i] <= tekoj::kMaxKernelDivisor;
    if (fits) {
        tekoj::QuantTable quant;
        tekoj::prepare_quant_table(divisors, quant);
        // rows is offset by start_row so that it points at the block row's first row pointer, as
        // the kernels expect.
        tekoj::kernel_table().fdct_blocks(rows + position->start_row, position->start_col, count, quant, output);
    } else {
        const auto quant = [divisors](int i, int32_t x) { return tekoj::dct_detail::quantise_wide(x, divisors[i]); };
        for (uint32_t b = 0; b < count; ++b, output += 64)
            tekoj::dct_detail::block(rows + position->start_row, position->start_col + 8 * b, quant, output);
    }
    // Moves start_col past the blocks just done so the next call continues to the right. For
    // example, start_col 16 with count 3 becomes 40.
    position->start_col += 8 * count;
}

}  // extern "C"
