// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on NEON: four positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp), which on 32-bit
// ARM cost some twenty instructions a position as scalar code.
#if TEKOJ_HAVE_NEON
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"

#include <arm_neon.h>

namespace tekoj {

void rd_zero_terms_neon(const int32_t* o, const uint32_t* weight, const uint32_t* half, uint32_t scaled_lambda,
                        uint32_t* terms) {
    const uint32x2_t lambda = vdup_n_u32(scaled_lambda);
    const uint32x4_t cap = vdupq_n_u32(static_cast<uint32_t>(kRdTermCap)), top = vdupq_n_u32(0x80000000u);
    for (int n = 0; n < 64; n += 4) {
        // |o| modulo 2^32 (vabs leaves INT32_MIN as 2^31), as the scalar negation.
        const uint32x4_t m = vreinterpretq_u32_s32(vabsq_s32(vld1q_s32(o + n)));
        const uint32x4_t wt = vld1q_u32(weight + n);
        const uint32x4_t w = vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(wt), lambda), 32),
                                          vshrn_n_u64(vmull_u32(vget_high_u32(wt), lambda), 32));
        const uint32x4_t e2 = vmulq_u32(m, m);
        // e^2 W / 2^24 saturated to 32 bits, then capped: the scalar cap exactly.
        const uint32x4_t t = vcombine_u32(vqshrn_n_u64(vmull_u32(vget_low_u32(e2), vget_low_u32(w)), 24),
                                          vqshrn_n_u64(vmull_u32(vget_high_u32(e2), vget_high_u32(w)), 24));
        const uint32x4_t nonzero = vandq_u32(vcgeq_u32(m, vld1q_u32(half + n)), top);
        vst1q_u32(terms + n, vorrq_u32(vminq_u32(t, cap), nonzero));
    }
}

}  // namespace tekoj
#endif
