// SPDX-License-Identifier: BSD-3-Clause
// NEON steps of the accurate RGB rows (jfif:: weights, 16 fractional bits):
// eight pixels' channels widened to 16-bit lanes, luma from unsigned
// widening multiply-adds by the three weights, chroma from R - G and B - G
// in 32-bit lanes (per pixel, or summed over each pair with a pairwise
// widening add), rounded by the rounding shift, which adds half before
// shifting as the portable code does.
#pragma once

#include "input/pixel_kernels_loop.h"

#include <arm_neon.h>

#include <cstddef>

namespace tekoj {
namespace {
namespace neon::acc {

struct Rgb16 {
    int16x8_t r, g, b;
};

inline int16x8_t widen(uint8x8_t v) { return vreinterpretq_s16_u16(vmovl_u8(v)); }
inline int16x8_t widen5(uint16x8_t f) { return vreinterpretq_s16_u16(vorrq_u16(vshlq_n_u16(f, 3), vshrq_n_u16(f, 2))); }
inline int16x8_t widen6(uint16x8_t f) { return vreinterpretq_s16_u16(vorrq_u16(vshlq_n_u16(f, 2), vshrq_n_u16(f, 4))); }

template <int L>
inline Rgb16 load8(const uint8_t* p) {
    if constexpr (L == kRgb565) {
        const uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(p));
        return {widen5(vshrq_n_u16(v, 11)), widen6(vandq_u16(vshrq_n_u16(v, 5), vdupq_n_u16(63))),
                widen5(vandq_u16(v, vdupq_n_u16(31)))};
    } else if constexpr (L == kRgb888) {
        const uint8x8x3_t c = vld3_u8(p);
        return {widen(c.val[0]), widen(c.val[1]), widen(c.val[2])};
    } else {
        const uint8x8x4_t c = vld4_u8(p);
        constexpr int r = L == kBgra8888 ? 2 : 0, b = L == kBgra8888 ? 0 : 2;
        return {widen(c.val[r]), widen(c.val[1]), widen(c.val[b])};
    }
}

// The luma weights in the lanes of one register (the by-lane multiplies
// keep them there; by-scalar forms made the compiler copy a register per use).
inline uint16x4_t luma_weights() {
    return vcreate_u16(uint64_t{jfif::kYr} | uint64_t{jfif::kYg} << 16 | uint64_t{jfif::kYb} << 32);
}

// The luma sum of four pixels: unsigned, as every weight (38470 for G
// included) fits an unsigned 16-bit lane and the sum stays below 2^24; the
// rounding narrowing shift adds half before shifting.
inline uint16x4_t luma4(uint16x4_t r, uint16x4_t g, uint16x4_t b, uint16x4_t w) {
    return vrshrn_n_u32(vmlal_lane_u16(vmlal_lane_u16(vmull_lane_u16(r, w, 0), g, w, 1), b, w, 2), 16);
}

// Y of eight pixels as 16-bit lanes.
inline int16x8_t luma8(const Rgb16& c, uint16x4_t w) {
    const uint16x8_t r = vreinterpretq_u16_s16(c.r), g = vreinterpretq_u16_s16(c.g), b = vreinterpretq_u16_s16(c.b);
    return vreinterpretq_s16_u16(vcombine_u16(luma4(vget_low_u16(r), vget_low_u16(g), vget_low_u16(b), w),
                                              luma4(vget_high_u16(r), vget_high_u16(g), vget_high_u16(b), w)));
}

inline void store8(uint8_t* p, int16x8_t words) { vst1_u8(p, vqmovun_s16(words)); }

// The chroma weights of R - G (Cb) and B - G (Cr) in the lanes of one
// register, for by-lane multiplies.
inline int32x2_t chroma_weights() {
    return vcreate_s32(uint64_t{static_cast<uint32_t>(jfif::kCbR)} | uint64_t{static_cast<uint32_t>(jfif::kCrB)} << 32);
}

// Cb and Cr of four lanes of R - G and B - G of sums of 2^N pixels.
template <int N>
inline int16x4_t cb4(int32x4_t dr, int32x4_t db, int32x2_t w) {
    constexpr int s = 16 + N;
    const int32x4_t v = vmlaq_lane_s32(vshlq_n_s32(db, 15), dr, w, 0);
    return vqmovn_s32(vrshrq_n_s32(vaddq_s32(v, vdupq_n_s32(128 << s)), s));
}
template <int N>
inline int16x4_t cr4(int32x4_t dr, int32x4_t db, int32x2_t w) {
    constexpr int s = 16 + N;
    const int32x4_t v = vmlaq_lane_s32(vshlq_n_s32(dr, 15), db, w, 1);
    return vqmovn_s32(vrshrq_n_s32(vaddq_s32(v, vdupq_n_s32(128 << s)), s));
}
static_assert(jfif::kCbB == 1 << 15 && jfif::kCrR == 1 << 15);

inline void store_chroma(uint8_t* cb, uint8_t* cr, int16x4_t b0, int16x4_t b1, int16x4_t r0, int16x4_t r1) {
    vst1_u8(cb, vqmovun_s16(vcombine_s16(b0, b1)));
    vst1_u8(cr, vqmovun_s16(vcombine_s16(r0, r1)));
}

template <int L>
struct Luma {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    uint16x4_t wy = luma_weights();
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        store8(r.y, luma8(load8<L>(r.src), wy));
    }
};

template <int L>
struct Row444 {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    uint16x4_t wy = luma_weights();
    int32x2_t wc = chroma_weights();
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const Rgb16 c = load8<L>(r.src);
        store8(r.y, luma8(c, wy));
        const int16x8_t dr = vsubq_s16(c.r, c.g), db = vsubq_s16(c.b, c.g);
        const int32x4_t r0 = vmovl_s16(vget_low_s16(dr)), r1 = vmovl_s16(vget_high_s16(dr));
        const int32x4_t b0 = vmovl_s16(vget_low_s16(db)), b1 = vmovl_s16(vget_high_s16(db));
        store_chroma(r.cb, r.cr, cb4<0>(r0, b0, wc), cb4<0>(r1, b1, wc), cr4<0>(r0, b0, wc), cr4<0>(r1, b1, wc));
    }
};

template <int L>
struct Row422 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    uint16x4_t wy = luma_weights();
    int32x2_t wc = chroma_weights();
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        int32x4_t dr[2], db[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 c = load8<L>(r.src + 8 * h * kBpp<L>);
            store8(r.y + 8 * h, luma8(c, wy));
            dr[h] = vpaddlq_s16(vsubq_s16(c.r, c.g));
            db[h] = vpaddlq_s16(vsubq_s16(c.b, c.g));
        }
        store_chroma(r.cb, r.cr, cb4<1>(dr[0], db[0], wc), cb4<1>(dr[1], db[1], wc), cr4<1>(dr[0], db[0], wc),
                     cr4<1>(dr[1], db[1], wc));
    }
};

template <int L>
struct Row420 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    uint16x4_t wy = luma_weights();
    int32x2_t wc = chroma_weights();
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        int32x4_t dr[2], db[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = 8 * h * kBpp<L>;
            const Rgb16 u = load8<L>(r.upper + at), l = load8<L>(r.lower + at);
            store8(r.y0 + 8 * h, luma8(u, wy));
            store8(r.y1 + 8 * h, luma8(l, wy));
            dr[h] = vpaddlq_s16(vaddq_s16(vsubq_s16(u.r, u.g), vsubq_s16(l.r, l.g)));
            db[h] = vpaddlq_s16(vaddq_s16(vsubq_s16(u.b, u.g), vsubq_s16(l.b, l.g)));
        }
        store_chroma(r.cb, r.cr, cb4<2>(dr[0], db[0], wc), cb4<2>(dr[1], db[1], wc), cr4<2>(dr[0], db[0], wc),
                     cr4<2>(dr[1], db[1], wc));
    }
};

}  // namespace neon::acc
}  // namespace
}  // namespace tekoj
