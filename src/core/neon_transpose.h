// SPDX-License-Identifier: BSD-3-Clause
// The transposes both NEON transforms share: eight rows of eight samples as
// bytes (the transforms widen after transposing, so the row pass starts
// with widening adds), and eight rows of eight 16-bit values.
#pragma once

#include <arm_neon.h>

namespace tekoj::neon {

inline void transpose_bytes(uint8x8_t (&r)[8]) {
    const uint8x8x2_t a01 = vtrn_u8(r[0], r[1]), a23 = vtrn_u8(r[2], r[3]);
    const uint8x8x2_t a45 = vtrn_u8(r[4], r[5]), a67 = vtrn_u8(r[6], r[7]);
    const uint16x4x2_t b02 = vtrn_u16(vreinterpret_u16_u8(a01.val[0]), vreinterpret_u16_u8(a23.val[0]));
    const uint16x4x2_t b13 = vtrn_u16(vreinterpret_u16_u8(a01.val[1]), vreinterpret_u16_u8(a23.val[1]));
    const uint16x4x2_t b46 = vtrn_u16(vreinterpret_u16_u8(a45.val[0]), vreinterpret_u16_u8(a67.val[0]));
    const uint16x4x2_t b57 = vtrn_u16(vreinterpret_u16_u8(a45.val[1]), vreinterpret_u16_u8(a67.val[1]));
    const uint32x2x2_t c04 = vtrn_u32(vreinterpret_u32_u16(b02.val[0]), vreinterpret_u32_u16(b46.val[0]));
    const uint32x2x2_t c15 = vtrn_u32(vreinterpret_u32_u16(b13.val[0]), vreinterpret_u32_u16(b57.val[0]));
    const uint32x2x2_t c26 = vtrn_u32(vreinterpret_u32_u16(b02.val[1]), vreinterpret_u32_u16(b46.val[1]));
    const uint32x2x2_t c37 = vtrn_u32(vreinterpret_u32_u16(b13.val[1]), vreinterpret_u32_u16(b57.val[1]));
    r[0] = vreinterpret_u8_u32(c04.val[0]);
    r[4] = vreinterpret_u8_u32(c04.val[1]);
    r[1] = vreinterpret_u8_u32(c15.val[0]);
    r[5] = vreinterpret_u8_u32(c15.val[1]);
    r[2] = vreinterpret_u8_u32(c26.val[0]);
    r[6] = vreinterpret_u8_u32(c26.val[1]);
    r[3] = vreinterpret_u8_u32(c37.val[0]);
    r[7] = vreinterpret_u8_u32(c37.val[1]);
}

inline void transpose8(int16x8_t (&d)[8]) {
    const int16x8x2_t t01 = vtrnq_s16(d[0], d[1]), t23 = vtrnq_s16(d[2], d[3]);
    const int16x8x2_t t45 = vtrnq_s16(d[4], d[5]), t67 = vtrnq_s16(d[6], d[7]);
    const int32x4x2_t u02 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[0]), vreinterpretq_s32_s16(t23.val[0]));
    const int32x4x2_t u13 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[1]), vreinterpretq_s32_s16(t23.val[1]));
    const int32x4x2_t u46 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[0]), vreinterpretq_s32_s16(t67.val[0]));
    const int32x4x2_t u57 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[1]), vreinterpretq_s32_s16(t67.val[1]));
    auto join = [](int32x4_t a, int32x4_t b, bool high) {
        return vreinterpretq_s16_s32(high ? vcombine_s32(vget_high_s32(a), vget_high_s32(b))
                                          : vcombine_s32(vget_low_s32(a), vget_low_s32(b)));
    };
    d[0] = join(u02.val[0], u46.val[0], false);
    d[4] = join(u02.val[0], u46.val[0], true);
    d[2] = join(u02.val[1], u46.val[1], false);
    d[6] = join(u02.val[1], u46.val[1], true);
    d[1] = join(u13.val[0], u57.val[0], false);
    d[5] = join(u13.val[0], u57.val[0], true);
    d[3] = join(u13.val[1], u57.val[1], false);
    d[7] = join(u13.val[1], u57.val[1], true);
}

}  // namespace tekoj::neon
