// SPDX-License-Identifier: BSD-3-Clause
// NEON steps splitting packed 4:2:2 rows: sixteen groups per step, split
// into Y0, U, Y1 and V by one structure load. YUYV: Y in bytes 0 and 2 of
// each group, U in 1, V in 3; UYVY: U 0, Y 1 and 3, V 2.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <arm_neon.h>

namespace tekoj {
namespace {
namespace neon {

template <bool Uyvy>
struct Split422 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        constexpr int y0 = Uyvy ? 1 : 0, u = Uyvy ? 0 : 1, y1 = Uyvy ? 3 : 2, v = Uyvy ? 2 : 3;
        const uint8x16x4_t g = vld4q_u8(r.src);
        vst2q_u8(r.y, (uint8x16x2_t{{g.val[y0], g.val[y1]}}));
        vst1q_u8(r.cb, g.val[u]);
        vst1q_u8(r.cr, g.val[v]);
    }
};

template <bool Uyvy>
struct Luma422 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        constexpr int y0 = Uyvy ? 1 : 0, y1 = Uyvy ? 3 : 2;
        const uint8x16x4_t g = vld4q_u8(r.src);
        vst2q_u8(r.y, (uint8x16x2_t{{g.val[y0], g.val[y1]}}));
    }
};

}  // namespace neon
}  // namespace
}  // namespace tekoj
