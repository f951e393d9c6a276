// SPDX-License-Identifier: BSD-3-Clause
#include "core/accurate_dct.h"

#include "core/quant_tables.h"

#include <TekoJEncoderInternal.h>

namespace tekoj {

// Each step is clamped to 1..255 first. s is its bit length and m = ceil(2^(15+s) / 4q). For q =
// 16: s = 5, m = 2^20 / 64 = 16384, and the dead zone is (16 + 2) / 4 = 4.
void prepare_accurate_quant(const uint32_t* steps, AccurateQuant& quant) {
    quant.steps = steps;
    for (int i = 0; i < 64; ++i) {
        const uint32_t q = steps[i] < 1 ? 1 : steps[i] > 255 ? 255 : steps[i];
        uint32_t s = 1;
        while ((1u << s) <= q) ++s;
        const uint32_t m = ((1u << (15 + s)) + 4 * q - 1) / (4 * q);
        quant.recip[i] = static_cast<int16_t>(m);
        quant.shift[i] = static_cast<int16_t>(-static_cast<int32_t>(s));
        quant.dead[i] = static_cast<int16_t>(i == 0 ? 0 : (q + 2) / 4);
        quant.neon[2 * i] = quant.recip[i];
        // The low byte holds 256 - s, which is -s as a byte, and the byte above holds -z. For z =
        // 4 and s = 5: -1024 + 251 = 0xFCFB.
        quant.neon[2 * i + 1] = static_cast<int16_t>(static_cast<uint16_t>(-quant.dead[i] * 256 + (256 - s)));
        // 2m fits in 16 bits unsigned because m is at most 2^14.
        quant.recip2[i] = static_cast<uint16_t>(2 * m);
        quant.half[i] = static_cast<uint16_t>(1u << (s - 1));
        quant.round[i] = static_cast<int16_t>(1 << (15 - s));
    }
}

AccurateQuant* create_accurate_quant(const EncoderContext* ctx) {
    // The block holds the records after room to align them and, just before
    // the first, the block's own address for the release.
    constexpr uint32_t kAlign = 32;
    // The block holds the four records, 31 bytes of alignment slack and one pointer slot.
    void* block = DORVATEKO_OsMalloc(4 * static_cast<uint32_t>(sizeof(AccurateQuant)) + kAlign + sizeof(void*));
    if (block == nullptr)
        return nullptr;
    // First aligned address past the pointer slot. A block at 0x1008 gives 0x1040, and its address
    // is stored at 0x1038.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + kAlign - 1) & ~uintptr_t{kAlign - 1};
    DORVATEKO_OsMemcpy(reinterpret_cast<void*>(first - sizeof(void*)), &block, sizeof(void*));
    auto* quant = reinterpret_cast<AccurateQuant*>(first);
    for (int t = 0; t < 4; ++t) {
        if (ctx->quant_tbl[t] != nullptr)
            prepare_accurate_quant(ctx->quant_tbl[t], quant[t]);
        else
            quant[t].steps = nullptr;
    }
    return quant;
}

void release_accurate_quant(AccurateQuant* quant) {
    if (quant == nullptr) return;
    void* block;
    // Reads back the address saved just before the first record. This only works on a pointer that
    // create_accurate_quant returned.
    DORVATEKO_OsMemcpy(&block, reinterpret_cast<const uint8_t*>(quant) - sizeof(void*), sizeof(void*));
    DORVATEKO_OsFree(block);
}

void build_accurate_quant_tables(uint32_t quality, uint8_t* luma, uint8_t* chroma) {
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // The clamped quality is passed scaled by 16, so quality 75 becomes 1200.
    scale_tables_fine(quality * 16, luma, chroma);
}

void accurate_fdct_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count,
                                   const AccurateQuant& quant, int16_t* out) {
    // Each block starts 8 samples to the right and fills the next 64 coefficients of out.
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64) {
        int32_t o[64];
        accurate_detail::transform(rows, col, o);
        for (int i = 0; i < 64; ++i) out[i] = accurate_detail::quantise(o[i], quant, i);
    }
}

void accurate_quantise_blocks_portable(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out) {
    // i % 64 is the natural index within the current block, which selects its table entry.
    for (uint32_t i = 0; i < 64 * count; ++i) out[i] = accurate_detail::quantise(x[i], quant, static_cast<int>(i % 64));
}

void accurate_transform_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out) {
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64) accurate_detail::transform(rows, col, out);
}

}  // namespace tekoj
