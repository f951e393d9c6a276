// SPDX-License-Identifier: BSD-3-Clause
// The compact search's set-up on NEON: four positions per step, the
// portable kernel's integer steps (core/rd_quantise.cpp), the nonzero flags
// unzipped to bytes and summed in pairs into the mask.
#if TEKOJ_HAVE_NEON
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"

#include <arm_neon.h>
#include <bit>
#include <cstddef>

namespace tekoj {

void rd_set_up_neon(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    // Four outputs in zig-zag order (the DC as 0), each lane loaded straight
    // from the block at a fixed offset once the loops below are unrolled:
    // no copy through memory as zigzag_outputs makes.
    auto gather = [o](int k) {
        auto at = [o](int i) { return i == 0 ? 0u : static_cast<uint32_t>(o[kZigzagToNatural[i]]); };
        return vcombine_s32(vcreate_s32(at(k) | uint64_t{at(k + 1)} << 32), vcreate_s32(at(k + 2) | uint64_t{at(k + 3)} << 32));
    };
    // Pointers stepped rather than fixed offsets (the block's, the
    // magnitudes', the half steps'): one register each, where the addresses
    // formed ahead for every offset spill on a 13-register core.
    auto stepped = [](auto*& p, int n) {
        p += n;
        asm("" : "+r"(p));  // not folded back into offsets
    };
    const int16x8_t zero = vdupq_n_s16(0);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) vst1q_s16(block, zero), stepped(block, 8);
    const uint32x4_t limit = vdupq_n_u32(16384);
    // Two sums of the energy, one for each half of a row of 8, so that no
    // one chain of accumulations runs through the pass (in-order cores wait
    // on each).
    uint64x2_t energy[2] = {vdupq_n_u64(0), vdupq_n_u64(0)};
    uint8x16_t flags[4];
    uint32_t* mag = out.mag;
    const uint32_t* half = table.half;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        uint16x8_t half_flags[2];
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            uint32x4_t nz[2];
#pragma GCC unroll 2
            for (int i = 0; i < 2; ++i) {
                const int k = 16 * g + 8 * h + 4 * i;
                // |o| modulo 2^32 (vabs leaves INT32_MIN as 2^31), clamped as the scalar code clamps.
                const uint32x4_t m = vminq_u32(vreinterpretq_u32_s32(vabsq_s32(gather(k))), limit);
                vst1q_u32(mag, m);
                energy[i] = vpadalq_u32(energy[i], vmulq_u32(m, m));
                // The least value offered: half a step, and from position 12
                // on 1/16 more (rd_least_offered).
                const uint32x4_t hs = vld1q_u32(half);
                nz[i] = vcgeq_u32(m, k < kRdKeepFrom ? hs : vsraq_n_u32(hs, hs, 3));
                stepped(mag, 4), stepped(half, 4);
            }
            // The flags' low halves (every bit of a flag alike) by unzips,
            // two vectors at a time, where narrowings each to a half left
            // GCC copying halves into place.
            half_flags[h] = vuzpq_u16(vreinterpretq_u16_u32(nz[0]), vreinterpretq_u16_u32(nz[1])).val[0];
        }
        flags[g] = vuzpq_u8(vreinterpretq_u8_u16(half_flags[0]), vreinterpretq_u8_u16(half_flags[1])).val[0];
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
    const uint64x2_t sum = vaddq_u64(energy[0], energy[1]);
    out.lambda = rd_scaled_lambda(vgetq_lane_u64(sum, 0) + vgetq_lane_u64(sum, 1), model);
    // The nonzeros' own costs, for each group of four positions that holds one.
    const uint32x2_t lambda = vdup_n_u32(out.lambda);
    const uint32x4_t cap = vdupq_n_u32(static_cast<uint32_t>(kRdTermCap)), one = vdupq_n_u32(1);
    auto high_word = [](uint64x2_t lo, uint64x2_t hi) { return vcombine_u32(vshrn_n_u64(lo, 32), vshrn_n_u64(hi, 32)); };
    auto term = [&](uint32x4_t e, uint32x4_t w) {
        // min(e^2 w / 2^24, cap): the high word of the product shifted up
        // by 8 with saturation is min(e^2 w / 2^24, 2^32 - 1), as a
        // saturating narrowing by 24 would give it, so a capped product
        // stays at or above the cap; the two halves' high words come
        // together in one unzip, where two narrowings left GCC copying
        // halves into place.
        const uint32x4_t e2 = vmulq_u32(e, e);
        const uint64x2_t lo = vqshlq_n_u64(vmull_u32(vget_low_u32(e2), vget_low_u32(w)), 8);
        const uint64x2_t hi = vqshlq_n_u64(vmull_u32(vget_high_u32(e2), vget_high_u32(w)), 8);
        return vreinterpretq_s32_u32(vminq_u32(vuzpq_u32(vreinterpretq_u32_u64(lo), vreinterpretq_u32_u64(hi)).val[1], cap));
    };
    // The table's four arrays and the set-up's four lie 256 bytes apart, in
    // the order they are read and written: one pointer walks each four by
    // post-increments of a register, where an address formed per array cost
    // an instruction each (and the first pass's pointers leave few registers).
    static_assert(offsetof(RdTable, step) == 0 && offsetof(RdTable, weight) == 256 && offsetof(RdTable, half) == 512 &&
                  offsetof(RdTable, recip) == 768);
    static_assert(offsetof(RdSetUp, mag) == 0 && offsetof(RdSetUp, value) == 256 && offsetof(RdSetUp, cost0) == 512 && offsetof(RdSetUp, cost1) == 768);
    int apart = 256;
    asm("" : "+r"(apart));  // a register, for the post-increments
    auto next = [apart](auto*& p) {
        p += apart;
        asm("" : "+r"(p));
    };
    auto read = [](const unsigned char* p) { return vld1q_u32(reinterpret_cast<const uint32_t*>(p)); };
    auto write = [](unsigned char* p, uint32x4_t x) { vst1q_u32(reinterpret_cast<uint32_t*>(p), x); };
    for (int base = 0; base < 64; base += 32)
        for (uint32_t bits = static_cast<uint32_t>(out.nonzero >> base); bits != 0;) {
            const int k = base + (std::countr_zero(bits) & ~3);
            bits &= ~(15u << (k - base));
            const unsigned char* t = reinterpret_cast<const unsigned char*>(&table) + 4 * k;
            unsigned char* s = reinterpret_cast<unsigned char*>(&out) + 4 * k;
            const uint32x4_t q16 = vshlq_n_u32(read(t), 4);
            next(t);
            const uint32x4_t weight = read(t);
            next(t);
            const uint32x4_t m = read(s), x = vaddq_u32(m, read(t));
            next(t), next(s);
            const uint32x4_t recip = read(t);
            const uint32x4_t v = vminq_u32(high_word(vmull_u32(vget_low_u32(x), vget_low_u32(recip)),
                                                     vmull_u32(vget_high_u32(x), vget_high_u32(recip))),
                                           vdupq_n_u32(1023));
            const uint32x4_t w = high_word(vmull_u32(vget_low_u32(weight), lambda), vmull_u32(vget_high_u32(weight), lambda));
            // bits(v) - 1, which gives the smaller candidate 2^(bits(v) - 1) - 1
            // and the size bits of both (the smaller's one fewer).
            const int32x4_t below = vsubq_s32(vdupq_n_s32(31), vreinterpretq_s32_u32(vclzq_u32(v)));
            const uint32x4_t smaller = vsubq_u32(vshlq_u32(one, below), one);
            const uint32x4_t e0 = vabdq_u32(m, vmulq_u32(q16, v)), e1 = vsubq_u32(m, vmulq_u32(q16, smaller));
            const int32x4_t own1 = vsubq_s32(vshlq_n_s32(below, 8), term(m, w));
            write(s, v);
            next(s);
            write(s, vreinterpretq_u32_s32(vaddq_s32(vaddq_s32(term(e0, w), own1), vdupq_n_s32(kRdBit))));
            next(s);
            write(s, vreinterpretq_u32_s32(vaddq_s32(term(e1, w), own1)));
        }
}

}  // namespace tekoj
#endif
