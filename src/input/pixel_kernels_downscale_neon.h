// SPDX-License-Identifier: BSD-3-Clause
// NEON steps of the down-scaler: halving packed 4:2:2 rows and writing the
// scaled rows out, sixteen groups or words per step.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <arm_neon.h>

namespace tekoj {
namespace {
namespace neon {

// (Y0 + Y1) << 20 | U << 11 | V << 1 assembled by widening shifts.
inline uint32x4_t halve4(uint16x4_t y, uint16x4_t u, uint16x4_t v) {
    return vorrq_u32(vorrq_u32(vshlq_n_u32(vshll_n_u16(y, 16), 4), vshll_n_u16(u, 11)), vshll_n_u16(v, 1));
}

inline void halve_store(uint32x4_t sum, uint32_t* start, uint32_t* finish, uint32_t i) {
    if (start != nullptr) vst1q_u32(start + i, sum);
    if (finish != nullptr) vst1q_u32(finish + i, vaddq_u32(vld1q_u32(finish + i), sum));
}

struct Halve422 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const uint32_t i = r.i;
        const uint8x16x4_t g = vld4q_u8(r.src + 4 * i);
        const uint16x8_t ylo = vaddl_u8(vget_low_u8(g.val[0]), vget_low_u8(g.val[2]));
        const uint16x8_t yhi = vaddl_u8(vget_high_u8(g.val[0]), vget_high_u8(g.val[2]));
        const uint16x8_t ulo = vmovl_u8(vget_low_u8(g.val[1])), uhi = vmovl_u8(vget_high_u8(g.val[1]));
        const uint16x8_t vlo = vmovl_u8(vget_low_u8(g.val[3])), vhi = vmovl_u8(vget_high_u8(g.val[3]));
        halve_store(halve4(vget_low_u16(ylo), vget_low_u16(ulo), vget_low_u16(vlo)), r.start, r.finish, i);
        halve_store(halve4(vget_high_u16(ylo), vget_high_u16(ulo), vget_high_u16(vlo)), r.start, r.finish, i + 4);
        halve_store(halve4(vget_low_u16(yhi), vget_low_u16(uhi), vget_low_u16(vhi)), r.start, r.finish, i + 8);
        halve_store(halve4(vget_high_u16(yhi), vget_high_u16(uhi), vget_high_u16(vhi)), r.start, r.finish, i + 12);
    }
};

// Narrowing keeps the low bits, so no mask is needed after the shift.
template <int Shift>
inline uint8x8_t top8(uint32x4_t a, uint32x4_t b) {
    return vmovn_u16(vcombine_u16(vmovn_u32(vshrq_n_u32(a, Shift)), vmovn_u32(vshrq_n_u32(b, Shift))));
}

// Even and odd words apart.
struct YuvRow {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const uint32x4x2_t a = vld2q_u32(r.words + r.i), b = vld2q_u32(r.words + r.i + 8);  // even, odd
        vst2_u8(r.y + r.i, (uint8x8x2_t{{top8<22>(a.val[0], b.val[0]), top8<22>(a.val[1], b.val[1])}}));
        if (r.u == nullptr) return;
        vst1_u8(r.u + r.i / 2, top8<12>(a.val[0], b.val[0]));
        vst1_u8(r.v + r.i / 2, top8<2>(a.val[0], b.val[0]));
    }
};

}  // namespace neon
}  // namespace
}  // namespace tekoj
