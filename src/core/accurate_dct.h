// SPDX-License-Identifier: BSD-3-Clause
// The accurate profile's forward DCT with quantisation: an integer
// Loeffler-style transform on 16-bit values that rounds every product, and a
// quantiser that rounds to nearest, halves away from zero. A second kernel
// family beside the fast one (forward_dct.h), with the same calling shape;
// its own quantisation record carries the raw quantiser steps' reciprocals.
//
// Arithmetic (every SIMD level computes exactly these integer steps, so the
// portable code below defines the bytes):
//   mulr(x, k) = (x * k + 2^14) >> 15        Q15 product, rounded half up
//   rhadd(a, b) = (a + b + 1) >> 1           halving add, rounded half up
//   hsub(a, b)  = (a - b) >> 1               halving subtract, floor
// Row pass: samples scaled by 32, output Z = 32 sqrt(2) times the
// orthonormal 1-D DCT, level shift on the DC term. Column pass: its first two
// stages and its outputs halve, output O = sqrt(2) / 4 times the orthonormal
// DCT of Z = 16 F, where F is the orthonormal 2-D DCT of the level-shifted
// block (the coefficient a quantiser step of 1 codes).
//
// Range facts the 16-bit lanes rest on (bounds over every sample block of
// 0..255, from each value's exact linear form in the samples plus what its
// roundings may add; checked by the tests through the same template with an
// affine type): every value either pass stores lies within -32641..32641
// (the row pass's b0 + b1 peaks at 32640), every halving add and subtract is
// formed at full width by its instruction (NEON vrhadd/vhsub, x86 pavgw on
// sign-flipped values), and |O| <= 16384.
//
// Precision (checked in simd_equivalence_test.cpp): over the extreme and
// random test blocks, |O / 16 - F| stays below 0.15 in coefficient units
// (0.1404 measured, root mean square 0.0324). libjpeg's islow, measured on
// similar blocks at its own output scale, errs by up to 0.17 (rms 0.042),
// and its quantiser rounds an output already rounded to eighths.
//
// Quantisation of O with raw step q (1..255) and dead zone z (0 for the DC
// term, (q + 2) / 4 for the others: 0 for step 1, so quality 100 keeps plain
// rounding, 1 for steps 2 to 5): the coefficient is
//   sign(O) * floor((max(|O| - 4z, 0) + 8q) / (16q)),
// which for z = 0 rounds |O| / 16q to nearest, halves away from zero; the
// dead zone moves the first threshold from a half step to about 9/16 of a
// step (on photographs 2 to 3 % fewer bytes at equal PSNR, see
// coding_core_test.cpp). It is computed exactly for every 16-bit O as
//   t = max((|O| >> 2) - z, 0)  (<= 2^13),
//   c = floor(floor(t m / 2^15) / 2^s + 1/2),
// with s = floor(log2 q) + 1 (1..8) and m = ceil(2^(15+s) / (4q)),
// 2^13 < m <= 2^14: the floor of (max(|O| - 4z, 0) + 8q) / 16q is that of
// (t + 2q) / 4q (8q and 4z are multiples of 4); t m / 2^(15+s) exceeds
// t / 4q by t e / (4q 2^(15+s)) with e = 4q m - 2^(15+s) < 4q < 2^(s+2), so
// by less than 1 / 4q, and (t + 2q) / 4q sits at least 1 / 4q below the next
// integer. The tests sweep every 16-bit O and every step against division.
//
// Use in the band driver, beside the fast family: the context's record
// (EncodeShared::accurate_quant, built once per encode by create_accurate_quant from
// the raw tables ctx->quant_tbl[t], and shared read-only with the workers of
// a row-parallel encode), and per block row of a component, in place of the
// fast kernel's call,
//   kernel_table().accurate_fdct_blocks(rows, first_column, count, shared.accurate_quant[comp->quant_tbl_no], out);
// A record whose steps are not the context's table (a table installed after
// set-up) is rebuilt for the band on the stack. The raw tables are the ones
// the header writes, so the header does not change. The block coder must
// code zig-zag position 63 for this profile: dropping it costs quality 100
// some 5 dB on a photograph.
#pragma once

#include "platform/kernel_table.h"

#include <algorithm>
#include <cstdint>

// Quantisation of one table in the forms the accurate kernels take, built
// from the raw steps (natural order) once per encode. (Declared outside the
// namespace: the context names it.)
struct EkoAccurateQuant {
    const uint32_t* steps;            // the raw table it was built from
    alignas(32) int16_t recip[64];    // m
    alignas(32) int16_t shift[64];    // -s
    alignas(32) int16_t dead[64];     // z (0 for the DC)
    alignas(16) int16_t neon[128];    // m, then -s in the low byte and -z
                                      // above it, of each index in turn (one
                                      // vld2 per row; vrshl reads the low byte)
    alignas(32) uint16_t recip2[64];  // 2m (x86: an unsigned high multiply)
    alignas(32) uint16_t half[64];    // 2^(s-1)
    alignas(32) int16_t round[64];    // 2^(15-s) (x86: pmulhrsw, or twice it
                                      // for an unsigned high multiply)
};

struct EncoderContext;

namespace tekoj {

// Steps outside 1..255 are clamped into it (tables are 8-bit; a step of 0,
// which no decoder accepts, is taken as 1).
void prepare_accurate_quant(const uint32_t* steps, AccurateQuant& quant);

// The context's record: four records, one per table slot (steps null where
// the slot has no table), 32-byte aligned in one block from
// DORVATEKO_OsMalloc. Null when the allocation failed. Released
// by release_accurate_quant (null is fine).
AccurateQuant* create_accurate_quant(const EncoderContext* ctx);
void release_accurate_quant(AccurateQuant* quant);

// libjpeg's quality scaling of the Annex K tables (quality 1..100, clamped;
// 50 gives the base tables, below it 5000 / quality percent, above it
// 200 - 2 quality percent; steps rounded and clamped to 1..255), natural
// order. The exact profile's tables at the same quality are the same.
void build_accurate_quant_tables(uint32_t quality, uint8_t* luma, uint8_t* chroma);

// The kernels (AccurateFdctFn, AccurateQuantiseFn) are chosen per level in
// the kernel table (platform/kernel_table.h): kernel_table().accurate_fdct_blocks
// transforms and quantises `count` horizontally adjacent blocks whose
// top-left samples are rows[0][col + 8 b] into count consecutive blocks of 64
// coefficients in natural order (the shape of FdctBlocksFn);
// accurate_quantise_blocks quantises blocks of transform outputs O as that
// level's kernel does (the tests sweep every 16-bit value and step);
// accurate_transform_blocks gives the outputs O themselves, widened to 32
// bits, for the compact profile's own quantiser.

namespace accurate_detail {

// Q15 constants: cos(k pi / 16) / sqrt(2) for k = 1, 2, 3, 5, 6, 7, and
// 1 / sqrt(2).
constexpr int16_t kC1 = 22725, kC2 = 21407, kC3 = 19266, kC5 = 12873, kC6 = 8867, kC7 = 4520, kR2 = 23170;
// The row pass's sample scale, and what the level shift takes off its DC.
constexpr int kSampleShift = 5;
constexpr int32_t kLevelShift = 128 << (kSampleShift + 2);

// Scalar forms of the three steps, on anything that holds the values exactly
// (int32_t in the portable kernel, an interval type in the range test).
inline int32_t mulr(int32_t x, int32_t k) { return (x * k + 16384) >> 15; }
inline int32_t rhadd(int32_t a, int32_t b) { return (a + b + 1) >> 1; }
inline int32_t hsub(int32_t a, int32_t b) { return (a - b) >> 1; }

// One 8-point pass over in[0], in[step], ... in[7 step] into out[0],
// out[out_step], ...: the row pass (Column false: sums in full, DC less the
// level shift) or the column pass (Column true: the first two stages and the
// outputs halve).
template <bool Column, typename T>
inline void pass(const T* in, int step, T* out, int out_step) {
    auto add = [](const T& a, const T& b) { if constexpr (Column) return rhadd(a, b); else return a + b; };
    auto sub = [](const T& a, const T& b) { if constexpr (Column) return hsub(a, b); else return a - b; };
    const T x0 = in[0], x1 = in[step], x2 = in[2 * step], x3 = in[3 * step];
    const T x4 = in[4 * step], x5 = in[5 * step], x6 = in[6 * step], x7 = in[7 * step];
    const T a0 = add(x0, x7), a7 = sub(x0, x7), a1 = add(x1, x6), a6 = sub(x1, x6);
    const T a2 = add(x2, x5), a5 = sub(x2, x5), a3 = add(x3, x4), a4 = sub(x3, x4);

    const T b0 = add(a0, a3), b3 = sub(a0, a3), b1 = add(a1, a2), b2 = sub(a1, a2);
    out[0] = Column ? rhadd(b0, b1) : rhadd(b0, b1) - T(kLevelShift);
    out[4 * out_step] = hsub(b0, b1);
    out[2 * out_step] = mulr(b3, kC2) + mulr(b2, kC6);
    out[6 * out_step] = mulr(b3, kC6) - mulr(b2, kC2);

    const T r4 = mulr(a4, kC3) + mulr(a7, kC5), r7 = mulr(a7, kC3) - mulr(a4, kC5);
    const T r5 = mulr(a5, kC1) + mulr(a6, kC7), r6 = mulr(a6, kC1) - mulr(a5, kC7);
    const T u = r7 + r5, w = r4 + r6;
    out[1 * out_step] = mulr(add(u, w), kR2);
    out[7 * out_step] = mulr(sub(u, w), kR2);
    out[3 * out_step] = sub(r7, r5);
    out[5 * out_step] = sub(r4, r6);
}

// Both passes over one block: the 64 outputs O in natural order.
template <typename T>
inline void transform(const uint8_t* const* rows, uint32_t col, T* out) {
    T in[64], z[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) in[8 * y + x] = T(int32_t{rows[y][col + x]} << kSampleShift);
    for (int y = 0; y < 8; ++y) pass<false>(in + 8 * y, 1, z + 8 * y, 1);
    for (int u = 0; u < 8; ++u) pass<true>(z + u, 8, out + u, 8);
}

// The coefficient of output x at natural index i (see the header comment).
inline int16_t quantise(int32_t x, const AccurateQuant& quant, int i) {
    const int32_t t = std::max(((x < 0 ? -x : x) >> 2) - quant.dead[i], 0), s = -quant.shift[i];
    const int32_t c = (((t * quant.recip[i]) >> 15) + (1 << (s - 1))) >> s;
    return static_cast<int16_t>(x < 0 ? -c : c);
}

}  // namespace accurate_detail

}  // namespace tekoj
