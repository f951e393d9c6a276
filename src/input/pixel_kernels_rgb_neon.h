// SPDX-License-Identifier: BSD-3-Clause
// NEON steps of the exact RGB kernels: the picking rows, the RGB565 blocks
// and the exact 4:4:4, 4:2:2 and luma rows. The structure loads (vld3, vld4)
// split the channels; seen as 16-bit lanes, each channel vector holds the
// even pixels in its low bytes and the odd ones in its high bytes, which is
// exactly the split that chroma from even pixels needs. The colour
// conversion works on 8-bit lanes (see below).
#pragma once

#include "input/pixel_kernels_loop.h"

#include <arm_neon.h>

namespace tekoj {
namespace {
namespace neon {

// Colour conversion on 8-bit lanes with widening byte multiplies.
// Each weight splits as w = 64 hi + lo with 0 <= lo < 64 (hi negative for
// the negative chroma weights), so that both partial sums of three byte
// products fit 16 bits: the fixed-point sum is S = 64 H + L with L >= 0, and
// the result floor(S / 4096) = (H + (L >> 6)) >> 6. The chroma bias 128 << 12
// goes into H as 8192. H alone may wrap modulo 2^16 (negative chroma
// weights), but H + (L >> 6) = floor(S / 64) lies in 0..16383, so the sum
// taken modulo 2^16 and then shifted is exact.
//   Y:  1225 = 64 * 19 + 9,   2404 = 64 * 37 + 36,  467 = 64 * 7 + 19
//   Cb: 2048 = 64 * 32,       -691 = 64 * -11 + 13, -1357 = 64 * -22 + 51
//   Cr: 2048 = 64 * 32,      -1715 = 64 * -27 + 13,  -333 = 64 * -6 + 51
static_assert(19 * 64 + 9 == rgb::kYr && 37 * 64 + 36 == rgb::kYg && 7 * 64 + 19 == rgb::kYb);
static_assert(-11 * 64 + 13 == rgb::kCbR && -22 * 64 + 51 == rgb::kCbG && 32 * 64 == rgb::kCbB);
static_assert(32 * 64 == rgb::kCrR && -27 * 64 + 13 == rgb::kCrG && -6 * 64 + 51 == rgb::kCrB);
static_assert(rgb::kChromaBias == 8192 * 64);

struct Bytes3 {
    uint8x8_t r, g, b;
};

inline uint8x8_t finish(uint16x8_t h, uint16x8_t l) { return vshrn_n_u16(vsraq_n_u16(h, l, 6), 6); }

inline uint8x8_t luma_bytes(const Bytes3& c) {
    uint16x8_t h = vmull_u8(c.r, vdup_n_u8(19));
    h = vmlal_u8(h, c.g, vdup_n_u8(37));
    h = vmlal_u8(h, c.b, vdup_n_u8(7));
    uint16x8_t l = vmull_u8(c.r, vdup_n_u8(9));
    l = vmlal_u8(l, c.g, vdup_n_u8(36));
    l = vmlal_u8(l, c.b, vdup_n_u8(19));
    return finish(h, l);
}

inline uint8x8_t cb_bytes(const Bytes3& c) {
    uint16x8_t h = vmlal_u8(vdupq_n_u16(8192), c.b, vdup_n_u8(32));
    h = vmlsl_u8(h, c.r, vdup_n_u8(11));
    h = vmlsl_u8(h, c.g, vdup_n_u8(22));
    const uint16x8_t l = vmlal_u8(vmull_u8(c.r, vdup_n_u8(13)), c.g, vdup_n_u8(51));
    return finish(h, l);
}

inline uint8x8_t cr_bytes(const Bytes3& c) {
    uint16x8_t h = vmlal_u8(vdupq_n_u16(8192), c.r, vdup_n_u8(32));
    h = vmlsl_u8(h, c.g, vdup_n_u8(27));
    h = vmlsl_u8(h, c.b, vdup_n_u8(6));
    const uint16x8_t l = vmlal_u8(vmull_u8(c.g, vdup_n_u8(13)), c.b, vdup_n_u8(51));
    return finish(h, l);
}

// Sixteen pixels' channels.
struct Pixels16 {
    uint8x16_t r, g, b;
};

template <int Bpp, bool Bgr>
inline Pixels16 load16(const uint8_t* p) {
    if constexpr (Bpp == 3) {
        const uint8x16x3_t v = vld3q_u8(p);
        return {v.val[0], v.val[1], v.val[2]};
    } else {
        const uint8x16x4_t v = vld4q_u8(p);
        return {v.val[Bgr ? 2 : 0], v.val[1], v.val[Bgr ? 0 : 2]};
    }
}

inline uint8x16_t luma16(const Pixels16& p) {
    return vcombine_u8(luma_bytes({vget_low_u8(p.r), vget_low_u8(p.g), vget_low_u8(p.b)}),
                       luma_bytes({vget_high_u8(p.r), vget_high_u8(p.g), vget_high_u8(p.b)}));
}

// The even pixels' channels: seen as 16-bit lanes, the low byte of each.
inline Bytes3 even8(const Pixels16& p) {
    return {vmovn_u16(vreinterpretq_u16_u8(p.r)), vmovn_u16(vreinterpretq_u16_u8(p.g)),
            vmovn_u16(vreinterpretq_u16_u8(p.b))};
}

template <int L>
inline Pixels16 load16(const uint8_t* p) {
    return load16<kBpp<L>, L == kBgra8888>(p);
}

// Picking rows: sixteen pixels, chroma of the even ones.
template <int L>
struct PickUpper {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const Pixels16 px = load16<L>(r.src);
        vst1q_u8(r.y, luma16(px));
        const Bytes3 even = even8(px);
        vst1_u8(r.cb, cb_bytes(even));
        vst1_u8(r.cr, cr_bytes(even));
    }
};

template <int L>
struct PickLower {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        vst1q_u8(r.y, luma16(load16<L>(r.src)));
    }
};

// Each 5- or 6-bit field moves to the top of a byte plus half a step
// (the low bits are clear, so the half step is an or).
inline Bytes3 expand565(uint16x8_t p) {
    return {vorr_u8(vand_u8(vshrn_n_u16(p, 8), vdup_n_u8(0xF8)), vdup_n_u8(4)),
            vorr_u8(vand_u8(vshrn_n_u16(p, 3), vdup_n_u8(0xFC)), vdup_n_u8(2)),
            vorr_u8(vshl_n_u8(vmovn_u16(p), 3), vdup_n_u8(4))};
}

// Sum of four bytes per lane, for the block average.
inline uint16x8_t sum4(uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d) {
    return vaddq_u16(vaddl_u8(a, b), vaddl_u8(c, d));
}

// Eight 2x2 blocks.
struct Rgb565Blocks {
    static constexpr uint32_t kUnits = 8, kReach = 8;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        // Even and odd pixels of 16-pixel runs of both rows.
        const uint16x8x2_t u = vld2q_u16(reinterpret_cast<const uint16_t*>(r.upper));
        const uint16x8x2_t l = vld2q_u16(reinterpret_cast<const uint16_t*>(r.lower));
        const Bytes3 ue = expand565(u.val[0]), uo = expand565(u.val[1]);
        const Bytes3 le = expand565(l.val[0]), lo = expand565(l.val[1]);
        vst2_u8(r.y0, (uint8x8x2_t{{luma_bytes(ue), luma_bytes(uo)}}));
        vst2_u8(r.y1, (uint8x8x2_t{{luma_bytes(le), luma_bytes(lo)}}));
        // Green alone gets the rounding term of the average: a rounding shift.
        const Bytes3 avg{vshrn_n_u16(sum4(ue.r, uo.r, le.r, lo.r), 2), vrshrn_n_u16(sum4(ue.g, uo.g, le.g, lo.g), 2),
                         vshrn_n_u16(sum4(ue.b, uo.b, le.b, lo.b), 2)};
        vst1_u8(r.cb, cb_bytes(avg));
        vst1_u8(r.cr, cr_bytes(avg));
    }
};

// Exact RGB rows for 4:4:4, 4:2:2 and luma alone: sixteen pixels per step,
// their even and odd pixels converted apart (the channel vectors seen as
// 16-bit lanes, or RGB565 loaded in pairs) and stored interleaved again;
// 4:2:2 chroma is the rounding halving add of each pair's two bytes.
struct EvenOdd {
    Bytes3 even, odd;
};

inline Bytes3 odd8(const Pixels16& p) {
    return {vshrn_n_u16(vreinterpretq_u16_u8(p.r), 8), vshrn_n_u16(vreinterpretq_u16_u8(p.g), 8),
            vshrn_n_u16(vreinterpretq_u16_u8(p.b), 8)};
}

template <int L>
inline EvenOdd load_pairs(const uint8_t* p) {
    if constexpr (L == kRgb565) {
        const uint16x8x2_t v = vld2q_u16(reinterpret_cast<const uint16_t*>(p));
        return {expand565(v.val[0]), expand565(v.val[1])};
    } else {
        const Pixels16 px = load16<L>(p);
        return {even8(px), odd8(px)};
    }
}

inline void store_pairs(uint8_t* p, uint8x8_t even, uint8x8_t odd) { vst2_u8(p, (uint8x8x2_t{{even, odd}})); }

template <int L>
struct Exact444 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const EvenOdd v = load_pairs<L>(r.src);
        store_pairs(r.y, luma_bytes(v.even), luma_bytes(v.odd));
        store_pairs(r.cb, cb_bytes(v.even), cb_bytes(v.odd));
        store_pairs(r.cr, cr_bytes(v.even), cr_bytes(v.odd));
    }
};

template <int L>
struct Exact422 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const EvenOdd v = load_pairs<L>(r.src);
        store_pairs(r.y, luma_bytes(v.even), luma_bytes(v.odd));
        vst1_u8(r.cb, vrhadd_u8(cb_bytes(v.even), cb_bytes(v.odd)));
        vst1_u8(r.cr, vrhadd_u8(cr_bytes(v.even), cr_bytes(v.odd)));
    }
};

// RGB565 luma alone (the byte layouts' exact luma is the lower picking row).
struct ExactLuma565 {
    static constexpr uint32_t kUnits = 16, kReach = 16;
    template <class Row>
    [[gnu::always_inline]] void operator()(const Row& r) const {
        const EvenOdd v = load_pairs<kRgb565>(r.src);
        store_pairs(r.y, luma_bytes(v.even), luma_bytes(v.odd));
    }
};

}  // namespace neon
}  // namespace
}  // namespace tekoj
