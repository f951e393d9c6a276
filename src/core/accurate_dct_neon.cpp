// SPDX-License-Identifier: BSD-3-Clause
// Accurate forward transform with quantisation, NEON: one block per pass on
// 16-bit lanes, the sample rows transposed as bytes as in the fast kernel.
// The steps of accurate_dct.h are single instructions here: mulr is vqrdmulh
// by a lane (which saturates only for -32768 times -32768, and no constant
// is -32768), rhadd is vrhadd and hsub is vhsub. The quantiser's shift by s
// and sign are one rounding shift by the negative count.
#if TEKOJ_HAVE_NEON
#include "core/accurate_dct.h"

#include "core/neon_transpose.h"

#include <arm_neon.h>

namespace tekoj {
namespace {

using namespace accurate_detail;

// The multipliers, then the level shift, in two registers loaded once per call.
alignas(16) constexpr int16_t kConstants[8] = {kC1, kC2, kC3, kC5, kC6, kC7, kR2, kLevelShift};


// accurate_detail::pass after its first stage: a[k] for k = 0..3 the sums,
// a[7-k] the differences. `lo` holds C1 C2 C3 C5, `hi` C6 C7 R2 and the level shift.
template <bool Column>
inline void pass_rest(const int16x8_t (&a)[8], int16x4_t lo, int16x4_t hi, int16x8_t (&d)[8]) {
    auto add = [](int16x8_t x, int16x8_t y) { if constexpr (Column) return vrhaddq_s16(x, y); else return vaddq_s16(x, y); };
    auto sub = [](int16x8_t x, int16x8_t y) { if constexpr (Column) return vhsubq_s16(x, y); else return vsubq_s16(x, y); };
    const int16x8_t b0 = add(a[0], a[3]), b3 = sub(a[0], a[3]), b1 = add(a[1], a[2]), b2 = sub(a[1], a[2]);
    d[0] = vrhaddq_s16(b0, b1);
    if (!Column) d[0] = vsubq_s16(d[0], vdupq_lane_s16(hi, 3));
    d[4] = vhsubq_s16(b0, b1);
    d[2] = vaddq_s16(vqrdmulhq_lane_s16(b3, lo, 1), vqrdmulhq_lane_s16(b2, hi, 0));
    d[6] = vsubq_s16(vqrdmulhq_lane_s16(b3, hi, 0), vqrdmulhq_lane_s16(b2, lo, 1));

    const int16x8_t r4 = vaddq_s16(vqrdmulhq_lane_s16(a[4], lo, 2), vqrdmulhq_lane_s16(a[7], lo, 3));
    const int16x8_t r7 = vsubq_s16(vqrdmulhq_lane_s16(a[7], lo, 2), vqrdmulhq_lane_s16(a[4], lo, 3));
    const int16x8_t r5 = vaddq_s16(vqrdmulhq_lane_s16(a[5], lo, 0), vqrdmulhq_lane_s16(a[6], hi, 1));
    const int16x8_t r6 = vsubq_s16(vqrdmulhq_lane_s16(a[6], lo, 0), vqrdmulhq_lane_s16(a[5], hi, 1));
    const int16x8_t u = vaddq_s16(r7, r5), w = vaddq_s16(r4, r6);
    d[1] = vqrdmulhq_lane_s16(add(u, w), hi, 2);
    d[7] = vqrdmulhq_lane_s16(sub(u, w), hi, 2);
    d[3] = sub(r7, r5);
    d[5] = sub(r4, r6);
}

// accurate_detail::quantise on one row, its table row at `table` (m, and -s
// with -z above it, interleaved): t = (|x| >> 2) - z (|-32768| read as 32768;
// t down to -64 where the portable code takes 0: both give a coefficient of
// 0, as the sweep test checks), y = floor(t m / 2^15) by vqdmulh, then the
// rounding shift by s of y, or of ~y where x < 0: with h = 2^(s-1),
// (~y + h) >> s = -((y + h) >> s), so the sign costs one eor.
inline int16x8_t quantise_row(int16x8_t x, const int16_t* table) {
    const int16x8x2_t row = vld2q_s16(table);
    const int16x8_t t = vreinterpretq_s16_u16(vsraq_n_u16(vreinterpretq_u16_s16(vshrq_n_s16(row.val[1], 8)),
                                                          vreinterpretq_u16_s16(vabsq_s16(x)), 2));
    const int16x8_t y = vqdmulhq_s16(t, row.val[0]);
    return vrshlq_s16(veorq_s16(y, vshrq_n_s16(x, 15)), row.val[1]);
}

// The outputs O of the block at column col, row v in d[v]. Forced inline:
// with two callers GCC otherwise makes it a call that passes the eight rows
// through memory, about one instruction more per pixel on the accurate path.
[[gnu::always_inline]] inline void outputs(const uint8_t* const* rows, uint32_t col, int16x4_t lo, int16x4_t hi, int16x8_t (&d)[8]) {
    uint8x8_t r[8];
    for (int y = 0; y < 8; ++y) r[y] = vld1_u8(rows[y] + col);
    neon::transpose_bytes(r);  // r[u]: column u, one lane per row
    int16x8_t a[8];
    for (int i = 0; i < 4; ++i) {
        const int16x8_t s = vreinterpretq_s16_u16(vshll_n_u8(r[i], kSampleShift));
        const int16x8_t t = vreinterpretq_s16_u16(vshll_n_u8(r[7 - i], kSampleShift));
        a[i] = vaddq_s16(s, t);
        a[7 - i] = vsubq_s16(s, t);
    }
    pass_rest<false>(a, lo, hi, d);
    neon::transpose8(d);  // d[y]: row y of the row pass's outputs
    for (int i = 0; i < 4; ++i) {
        a[i] = vrhaddq_s16(d[i], d[7 - i]);
        a[7 - i] = vhsubq_s16(d[i], d[7 - i]);
    }
    pass_rest<true>(a, lo, hi, d);
}

}  // namespace

void accurate_fdct_blocks_neon(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out) {
    const int16x8_t constants = vld1q_s16(kConstants);
    const int16x4_t lo = vget_low_s16(constants), hi = vget_high_s16(constants);
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64) {
        int16x8_t d[8];
        outputs(rows, col, lo, hi, d);
        for (int v = 0; v < 8; ++v) vst1q_s16(out + 8 * v, quantise_row(d[v], quant.neon + 16 * v));
    }
}

void accurate_transform_blocks_neon(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out) {
    const int16x8_t constants = vld1q_s16(kConstants);
    const int16x4_t lo = vget_low_s16(constants), hi = vget_high_s16(constants);
    for (uint32_t b = 0; b < count; ++b, col += 8, out += 64) {
        int16x8_t d[8];
        outputs(rows, col, lo, hi, d);
        for (int v = 0; v < 8; ++v) {
            vst1q_s32(out + 8 * v, vmovl_s16(vget_low_s16(d[v])));
            vst1q_s32(out + 8 * v + 4, vmovl_s16(vget_high_s16(d[v])));
        }
    }
}

void accurate_quantise_blocks_neon(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out) {
    for (uint32_t i = 0; i < 8 * count; ++i)
        vst1q_s16(out + 8 * i, quantise_row(vld1q_s16(x + 8 * i), quant.neon + 16 * (i % 8)));
}

}  // namespace tekoj
#endif
