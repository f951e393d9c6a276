// SPDX-License-Identifier: BSD-3-Clause
// NEON row kernels of the input readers. The structure loads (vld3, vld4)
// split the channels; seen as 16-bit lanes, each channel vector holds the
// even pixels in its low bytes and the odd ones in its high bytes, which is
// exactly the split that chroma from even pixels needs. The colour
// conversion works on 8-bit lanes (see below).
#include "input/pixel_kernels.h"
#include "input/rgb_rows.h"

#if TEKOJ_HAVE_NEON

#include <arm_neon.h>

#include <cstddef>

namespace tekoj {
namespace {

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

// Sixteen pixels' channels. The row loops below step their pointers on
// rather than index from the row start: no index arithmetic per step.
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

template <int Bpp, bool Bgr, PickLayout Layout>
void pick_upper(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (uint32_t n = w / 16; n > 0; --n, src += 16 * Bpp, y += 16, cb += 8, cr += 8) {
        const Pixels16 px = load16<Bpp, Bgr>(src);
        vst1q_u8(y, luma16(px));
        const Bytes3 even = even8(px);
        vst1_u8(cb, cb_bytes(even));
        vst1_u8(cr, cr_bytes(even));
    }
    kPortableInputKernels.pick_upper[Layout](src, w % 16, y, cb, cr);
}

template <int Bpp, bool Bgr, PickLayout Layout>
void pick_lower(const uint8_t* src, uint32_t w, uint8_t* y) {
    for (uint32_t n = w / 16; n > 0; --n, src += 16 * Bpp, y += 16) vst1q_u8(y, luma16(load16<Bpp, Bgr>(src)));
    kPortableInputKernels.pick_lower[Layout](src, w % 16, y);
}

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

void rgb565_blocks(const uint8_t* upper, const uint8_t* lower, uint32_t blocks, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                   uint8_t* cr) {
    for (uint32_t n = blocks / 8; n > 0; --n, upper += 32, lower += 32, y0 += 16, y1 += 16, cb += 8, cr += 8) {
        // Even and odd pixels of 16-pixel runs of both rows.
        const uint16x8x2_t u = vld2q_u16(reinterpret_cast<const uint16_t*>(upper));
        const uint16x8x2_t l = vld2q_u16(reinterpret_cast<const uint16_t*>(lower));
        const Bytes3 ue = expand565(u.val[0]), uo = expand565(u.val[1]);
        const Bytes3 le = expand565(l.val[0]), lo = expand565(l.val[1]);
        vst2_u8(y0, (uint8x8x2_t{{luma_bytes(ue), luma_bytes(uo)}}));
        vst2_u8(y1, (uint8x8x2_t{{luma_bytes(le), luma_bytes(lo)}}));
        // Green alone gets the rounding term of the average: a rounding shift.
        const Bytes3 avg{vshrn_n_u16(sum4(ue.r, uo.r, le.r, lo.r), 2), vrshrn_n_u16(sum4(ue.g, uo.g, le.g, lo.g), 2),
                         vshrn_n_u16(sum4(ue.b, uo.b, le.b, lo.b), 2)};
        vst1_u8(cb, cb_bytes(avg));
        vst1_u8(cr, cr_bytes(avg));
    }
    kPortableInputKernels.rgb565_blocks(upper, lower, blocks % 8, y0, y1, cb, cr);
}

// Packed 4:2:2: sixteen groups per step, split into Y0, U, Y1 and V by one
// structure load.
// YUYV: Y in bytes 0 and 2 of each group, U in 1, V in 3; UYVY: U 0, Y 1
// and 3, V 2.
template <bool Uyvy>
void split422(const uint8_t* s, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr int y0 = Uyvy ? 1 : 0, u = Uyvy ? 0 : 1, y1 = Uyvy ? 3 : 2, v = Uyvy ? 2 : 3;
    uint32_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const uint8x16x4_t g = vld4q_u8(s + 4 * k);
        vst2q_u8(y + 2 * k, (uint8x16x2_t{{g.val[y0], g.val[y1]}}));
        vst1q_u8(cb + k, g.val[u]);
        vst1q_u8(cr + k, g.val[v]);
    }
    (Uyvy ? kPortableInputKernels.split_uyvy : kPortableInputKernels.split422)(s + 4 * k, groups - k, y + 2 * k,
                                                                                 cb + k, cr + k);
}

template <bool Uyvy>
void luma422(const uint8_t* s, uint32_t groups, uint8_t* y) {
    constexpr int y0 = Uyvy ? 1 : 0, y1 = Uyvy ? 3 : 2;
    uint32_t k = 0;
    for (; k + 16 <= groups; k += 16) {
        const uint8x16x4_t g = vld4q_u8(s + 4 * k);
        vst2q_u8(y + 2 * k, (uint8x16x2_t{{g.val[y0], g.val[y1]}}));
    }
    (Uyvy ? kPortableInputKernels.luma_uyvy : kPortableInputKernels.luma422)(s + 4 * k, groups - k, y + 2 * k);
}

// Halving down-scaler: sixteen groups per step; (Y0 + Y1) << 20 | U << 11 |
// V << 1 assembled by widening shifts.
inline uint32x4_t halve4(uint16x4_t y, uint16x4_t u, uint16x4_t v) {
    return vorrq_u32(vorrq_u32(vshlq_n_u32(vshll_n_u16(y, 16), 4), vshll_n_u16(u, 11)), vshll_n_u16(v, 1));
}

inline void halve_store(uint32x4_t sum, uint32_t* start, uint32_t* finish, uint32_t i) {
    if (start != nullptr) vst1q_u32(start + i, sum);
    if (finish != nullptr) vst1q_u32(finish + i, vaddq_u32(vld1q_u32(finish + i), sum));
}

void halve422(const uint8_t* s, uint32_t dw, uint32_t* start, uint32_t* finish) {
    uint32_t i = 0;
    for (; i + 16 <= dw; i += 16) {
        const uint8x16x4_t g = vld4q_u8(s + 4 * i);
        const uint16x8_t ylo = vaddl_u8(vget_low_u8(g.val[0]), vget_low_u8(g.val[2]));
        const uint16x8_t yhi = vaddl_u8(vget_high_u8(g.val[0]), vget_high_u8(g.val[2]));
        const uint16x8_t ulo = vmovl_u8(vget_low_u8(g.val[1])), uhi = vmovl_u8(vget_high_u8(g.val[1]));
        const uint16x8_t vlo = vmovl_u8(vget_low_u8(g.val[3])), vhi = vmovl_u8(vget_high_u8(g.val[3]));
        halve_store(halve4(vget_low_u16(ylo), vget_low_u16(ulo), vget_low_u16(vlo)), start, finish, i);
        halve_store(halve4(vget_high_u16(ylo), vget_high_u16(ulo), vget_high_u16(vlo)), start, finish, i + 4);
        halve_store(halve4(vget_low_u16(yhi), vget_low_u16(uhi), vget_low_u16(vhi)), start, finish, i + 8);
        halve_store(halve4(vget_high_u16(yhi), vget_high_u16(uhi), vget_high_u16(vhi)), start, finish, i + 12);
    }
    kPortableInputKernels.halve422(s + 4 * i, dw - i, start != nullptr ? start + i : nullptr,
                                   finish != nullptr ? finish + i : nullptr);
}

// Down-scaler row writer: sixteen words per step, even and odd apart.
// Narrowing keeps the low bits, so no mask is needed after the shift.
template <int Shift>
inline uint8x8_t top8(uint32x4_t a, uint32x4_t b) {
    return vmovn_u16(vcombine_u16(vmovn_u32(vshrq_n_u32(a, Shift)), vmovn_u32(vshrq_n_u32(b, Shift))));
}

void yuv_row(const uint32_t* words, uint32_t count, uint8_t* y, uint8_t* u, uint8_t* v) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint32x4x2_t a = vld2q_u32(words + i), b = vld2q_u32(words + i + 8);  // even, odd
        vst2_u8(y + i, (uint8x8x2_t{{top8<22>(a.val[0], b.val[0]), top8<22>(a.val[1], b.val[1])}}));
        if (u == nullptr) continue;
        vst1_u8(u + i / 2, top8<12>(a.val[0], b.val[0]));
        vst1_u8(v + i / 2, top8<2>(a.val[0], b.val[0]));
    }
    kPortableInputKernels.yuv_row(words + i, count - i, y + i, u != nullptr ? u + i / 2 : nullptr,
                                  v != nullptr ? v + i / 2 : nullptr);
}

// Exact RGB rows for 4:4:4, 4:2:2 and luma alone: sixteen pixels per step,
// their even and odd pixels converted apart (the channel vectors seen as
// 16-bit lanes, or RGB565 loaded in pairs) and stored interleaved again;
// 4:2:2 chroma is the rounding halving add of each pair's two bytes.
namespace exact {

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
        const Pixels16 px = load16<L == kRgb888 ? 3 : 4, L == kBgra8888>(p);
        return {even8(px), odd8(px)};
    }
}

inline void store_pairs(uint8_t* p, uint8x8_t even, uint8x8_t odd) { vst2_u8(p, (uint8x8x2_t{{even, odd}})); }

template <int L>
void exact444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const EvenOdd v = load_pairs<L>(src + static_cast<size_t>(x) * bpp);
        store_pairs(y + x, luma_bytes(v.even), luma_bytes(v.odd));
        store_pairs(cb + x, cb_bytes(v.even), cb_bytes(v.odd));
        store_pairs(cr + x, cr_bytes(v.even), cr_bytes(v.odd));
    }
    rgb_rows::exact444<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x, cr + x);
}

template <int L>
void exact422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const EvenOdd v = load_pairs<L>(src + static_cast<size_t>(x) * bpp);
        store_pairs(y + x, luma_bytes(v.even), luma_bytes(v.odd));
        vst1_u8(cb + x / 2, vrhadd_u8(cb_bytes(v.even), cb_bytes(v.odd)));
        vst1_u8(cr + x / 2, vrhadd_u8(cr_bytes(v.even), cr_bytes(v.odd)));
    }
    rgb_rows::exact422<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x / 2, cr + x / 2);
}

// RGB565 luma alone (the byte layouts have pick_lower).
void exact_luma565(const uint8_t* src, uint32_t w, uint8_t* y) {
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const EvenOdd v = load_pairs<kRgb565>(src + 2 * static_cast<size_t>(x));
        store_pairs(y + x, luma_bytes(v.even), luma_bytes(v.odd));
    }
    rgb_rows::exact_luma<kRgb565>(src + 2 * static_cast<size_t>(x), w - x, y + x);
}

}  // namespace exact

// Accurate RGB conversion (jfif:: weights, 16 fractional bits): eight
// pixels' channels widened to 16-bit lanes, luma from unsigned widening
// multiply-adds by the three weights, chroma from R - G and B - G in 32-bit
// lanes (per pixel, or summed over each pair with a pairwise widening add),
// rounded by the rounding shift, which adds half before shifting as the
// portable code does.
namespace acc {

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
void accurate_luma(const uint8_t* src, uint32_t w, uint8_t* y) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    const uint16x4_t wy = luma_weights();
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) store8(y + x, luma8(load8<L>(src + static_cast<size_t>(x) * bpp), wy));
    rgb_rows::accurate_luma<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x);
}

template <int L>
void accurate444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    const uint16x4_t wy = luma_weights();
    const int32x2_t wc = chroma_weights();
    uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const Rgb16 c = load8<L>(src + static_cast<size_t>(x) * bpp);
        store8(y + x, luma8(c, wy));
        const int16x8_t dr = vsubq_s16(c.r, c.g), db = vsubq_s16(c.b, c.g);
        const int32x4_t r0 = vmovl_s16(vget_low_s16(dr)), r1 = vmovl_s16(vget_high_s16(dr));
        const int32x4_t b0 = vmovl_s16(vget_low_s16(db)), b1 = vmovl_s16(vget_high_s16(db));
        store_chroma(cb + x, cr + x, cb4<0>(r0, b0, wc), cb4<0>(r1, b1, wc), cr4<0>(r0, b0, wc),
                     cr4<0>(r1, b1, wc));
    }
    rgb_rows::accurate444<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x, cr + x);
}

template <int L>
void accurate422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    const uint16x4_t wy = luma_weights();
    const int32x2_t wc = chroma_weights();
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        int32x4_t dr[2], db[2];
        for (int h = 0; h < 2; ++h) {
            const Rgb16 c = load8<L>(src + static_cast<size_t>(x + 8 * h) * bpp);
            store8(y + x + 8 * h, luma8(c, wy));
            dr[h] = vpaddlq_s16(vsubq_s16(c.r, c.g));
            db[h] = vpaddlq_s16(vsubq_s16(c.b, c.g));
        }
        store_chroma(cb + x / 2, cr + x / 2, cb4<1>(dr[0], db[0], wc), cb4<1>(dr[1], db[1], wc),
                     cr4<1>(dr[0], db[0], wc), cr4<1>(dr[1], db[1], wc));
    }
    rgb_rows::accurate422<L>(src + static_cast<size_t>(x) * bpp, w - x, y + x, cb + x / 2, cr + x / 2);
}

template <int L>
void accurate420(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                 uint8_t* cr) {
    constexpr uint32_t bpp = rgb_rows::Layout<L>::bpp;
    const uint16x4_t wy = luma_weights();
    const int32x2_t wc = chroma_weights();
    uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        int32x4_t dr[2], db[2];
        for (int h = 0; h < 2; ++h) {
            const size_t at = static_cast<size_t>(x + 8 * h) * bpp;
            const Rgb16 u = load8<L>(upper + at), l = load8<L>(lower + at);
            store8(y0 + x + 8 * h, luma8(u, wy));
            store8(y1 + x + 8 * h, luma8(l, wy));
            dr[h] = vpaddlq_s16(vaddq_s16(vsubq_s16(u.r, u.g), vsubq_s16(l.r, l.g)));
            db[h] = vpaddlq_s16(vaddq_s16(vsubq_s16(u.b, u.g), vsubq_s16(l.b, l.g)));
        }
        store_chroma(cb + x / 2, cr + x / 2, cb4<2>(dr[0], db[0], wc), cb4<2>(dr[1], db[1], wc),
                     cr4<2>(dr[0], db[0], wc), cr4<2>(dr[1], db[1], wc));
    }
    const size_t at = static_cast<size_t>(x) * bpp;
    rgb_rows::accurate420<L>(upper + at, lower + at, w - x, y0 + x, y1 + x, cb + x / 2, cr + x / 2);
}

}  // namespace acc

const InputKernels kNeon = {
    {pick_upper<3, false, kRgb888>, pick_upper<4, false, kRgba8888>, pick_upper<4, true, kBgra8888>},
    {pick_lower<3, false, kRgb888>, pick_lower<4, false, kRgba8888>, pick_lower<4, true, kBgra8888>},
    rgb565_blocks,
    split422<false>,
    luma422<false>,
    halve422,
    yuv_row,
    split422<true>,
    luma422<true>,
    TEKOJ_RGB_ROW(exact::exact444),
    TEKOJ_RGB_ROW(exact::exact422),
    {pick_lower<3, false, kRgb888>, pick_lower<4, false, kRgba8888>, pick_lower<4, true, kBgra8888>,
     exact::exact_luma565},
    TEKOJ_RGB_ROW(acc::accurate444),
    TEKOJ_RGB_ROW(acc::accurate422),
    TEKOJ_RGB_ROW(acc::accurate420),
    TEKOJ_RGB_ROW(acc::accurate_luma),
};

}  // namespace

const InputKernels* input_kernels_neon() { return &kNeon; }

}  // namespace tekoj

#endif
