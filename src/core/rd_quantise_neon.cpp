// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on NEON: four positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp), the nonzero flags
// narrowed to bytes and summed in pairs into the mask.
#if TEKOJ_HAVE_NEON
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"

#include <arm_neon.h>

namespace tekoj {

void rd_set_up_neon(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    alignas(16) int32_t z[64];
    zigzag_outputs(o, z);
    const int16x8_t zero = vdupq_n_s16(0);
    vst1q_s16(block, zero), vst1q_s16(block + 8, zero), vst1q_s16(block + 16, zero), vst1q_s16(block + 24, zero);
    vst1q_s16(block + 32, zero), vst1q_s16(block + 40, zero), vst1q_s16(block + 48, zero), vst1q_s16(block + 56, zero);
    const uint32x4_t limit = vdupq_n_u32(16384);
    uint64x2_t energy = vdupq_n_u64(0);
    uint8x16_t flags[4];
    for (int g = 0; g < 4; ++g) {
        uint16x8_t half_flags[2];
        for (int h = 0; h < 2; ++h) {
            uint32x4_t nz[2];
            for (int i = 0; i < 2; ++i) {
                const int k = 16 * g + 8 * h + 4 * i;
                // |o| modulo 2^32 (vabs leaves INT32_MIN as 2^31), clamped as the scalar code clamps.
                const uint32x4_t m = vminq_u32(vreinterpretq_u32_s32(vabsq_s32(vld1q_s32(z + k))), limit);
                vst1q_u32(out.mag + k, m);
                energy = vpadalq_u32(energy, vmulq_u32(m, m));
                nz[i] = vcgeq_u32(m, vld1q_u32(table.half + k));
            }
            half_flags[h] = vcombine_u16(vmovn_u32(nz[0]), vmovn_u32(nz[1]));
        }
        flags[g] = vcombine_u8(vmovn_u16(half_flags[0]), vmovn_u16(half_flags[1]));
    }
    // Each position's bit, summed in pairs down to one byte per 8 positions.
    static constexpr uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t bits = vld1q_u8(kBits);
    uint8x8_t pairs[4];
    for (int g = 0; g < 4; ++g) {
        const uint8x16_t f = vandq_u8(flags[g], bits);
        pairs[g] = vpadd_u8(vget_low_u8(f), vget_high_u8(f));
    }
    const uint8x8_t mask = vpadd_u8(vpadd_u8(pairs[0], pairs[1]), vpadd_u8(pairs[2], pairs[3]));
    out.nonzero = vget_lane_u64(vreinterpret_u64_u8(mask), 0);
    out.lambda = rd_scaled_lambda(vgetq_lane_u64(energy, 0) + vgetq_lane_u64(energy, 1), model);
}

}  // namespace tekoj
#endif
