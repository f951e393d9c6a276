// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion quantisation of the compact profile: for each block, the
// AC values that minimise
//   J = 2^8 * (Huffman code length + size bits, runs, ZRL and EOB included)
//       + weighted squared error,
// found by a dynamic programme over the zig-zag positions. Each position
// offers its rounded value v, the largest value of the next smaller size
// category (2^(bits(v) - 1) - 1: same error side, fewer bits), or zero
// (through a longer run); the cost of a nonzero value depends on the
// position of the nonzero before it alone, so one best cost per position
// suffices: O(nonzeros^2) per block. From zig-zag position 12 on, a value
// that rounds to 1 from within 1/16 of a step of the rounding point is not
// offered (zero is taken): the search dropped most of those anyway, and
// the few it kept gain too little to pay for searching every such value
// (see rd_set_up_portable). The DC is rounded as the accurate quantiser rounds
// it, so predictors and rows stay as they are.
//
// Integer arithmetic throughout, but for one exact division in lambda
// (below); the transform outputs O are the same on every SIMD level, so the
// bytes are too. Error of position n with step q:
// e = |O| - 16 q v (O = 16 F, F the orthonormal coefficient), weighted by
//   c lambda / (256 q^2), error in steps: the table carries the eye's
//   weights, and the tune's factor c per position what the steps alone do
//   not say (psnr: a flat table and c = 1, so plain squared error); lambda
//   falls as the block's AC energy grows for perceptual and ssim (busy
//   blocks hide error) and is a constant for psnr (see block_lambda).
//
// Every cost is an int32_t in units of 2^-8 bit (kRdBit), which is what
// makes the search cheap on 32-bit ARM. Range facts it rests on (checked at
// the extremes by the search's tests):
// - |O| <= 16384 (core/accurate_dct.h), so every error the search weighs
//   has |e| <= 16384 and e^2 <= 2^28 (a larger output, which no sample
//   block gives, is taken as 16384 throughout).
// - lambda is clamped below 2^19 (128 bits per squared step) and the table
//   weight c 2^31 / q^2 is clamped to 2^31 (c the position's error factor,
//   at most 4, so only a step of 1 reaches the clamp), so the block's
//   multiplier W = weight lambda / 2^19 (the high word of weight times
//   lambda 2^13) is below 2^31, and a
//   position's term is min(e^2 W / 2^24, kRdTermCap), again from one
//   32 x 32 -> 64-bit product.
// - The cap, 2^14 bits, exceeds what plain rounding can cost a block: its
//   rates are at most 63 (16 + 10) + 3 ZRLs + EOB = 1702 bits, its error at
//   most one step (q = 1 at the clamp to 1023, else half a step) per
//   position, lambda / 2^12 < 128 bits each, 8064 in all (a factor c <= 4
//   weighs half a step at most as c = 1 weighs a whole one, and at q = 1
//   the clamp keeps the weight at most that of c = 1). So a choice with a
//   capped term never beats plain rounding and the cap changes no choice
//   (when the rates code every symbol plain rounding needs; otherwise it
//   only ranks choices that were already that bad).
// - Any sum of a block's terms and rates stays below 63 * 2^22 + 2^19 < 2^28,
//   and kRdNever (2^29) marks what cannot be coded: no sum overflows. The
//   search counts costs from the all-zero block's Z (the sum of its errors
//   of zeroing, EOB left out), so a cost it compares lies within
//   -2^28..2^28 when coded and at 2^28 or above when not.
// - The search stops looking back once a predecessor's floor plus the least
//   rate it or any farther one can take exceeds both candidates' bests: that
//   rate is at most 3 ZRLs and a code of 16 bits each, or 255 bits (the
//   least length of a symbol without a code, far below its cost), and the
//   floor at most 0, or 2^30 for the record ahead of position 0 that ends
//   every walk back: every such sum stays below 2^30 + 2^17.
// - Lambda: K / (B + E) (or a constant), E = floor(S / D) with S the sum of
//   the squared AC magnitudes (each clamped to 16384, as where values are
//   chosen: S < 63 * 2^28 < 2^34) and D a multiple of 4, so E is the 32-bit
//   quotient floor(floor(S / 4) / (D / 4)). K / (B + E) is one division in
//   double precision, which gives the integer quotient's floor exactly: K
//   and B + E are exact below 2^52, the quotient is rounded once (or twice,
//   through x87's 64-bit mantissa) with an error below K / (B + E) * 2^-52
//   < 1 / (B + E), the least distance from a quotient that is not an
//   integer to the next integer, and a rounding never crosses an integer
//   it could reach.
// Rates are the code lengths of the AC table the block is coded with (the
// caller picks them: see CompactTransform).
#pragma once

#include "core/entropy_coder.h"
#include "core/profile.h"
#include "platform/kernel_table.h"

#include <cstdint>

namespace tekoj {

using RdCost = int32_t;
inline constexpr RdCost kRdBit = 256;                    // one bit of rate in cost units
inline constexpr RdCost kRdTermCap = RdCost{1} << 22;    // 2^14 bits
inline constexpr RdCost kRdNever = RdCost{1} << 29;      // no code for a symbol
inline constexpr uint32_t kRdMaxLambda = (1u << 19) - 1;  // bits per squared step, times 2^12

// Code lengths of one AC table by symbol (0: no code), and whether every
// symbol a search may take (runs 0-15 of sizes 1-10, ZRL) has a code, as in
// the standard tables: the search then adds lengths without a test, and
// every cost it reaches is coded, so below 2^28 (above) with no clamp.
// `least` bounds what the search's farther predecessors can take: the
// least length of size s (or s - 1 where s > 1: both candidates') at run r
// or any longer one, ZRLs included, at r * 16 + s, r up to 16 (runs past 15).
struct RdRates {
    uint8_t len[256];
    uint8_t least[17 * 16];
    bool complete;
};
// The standard luminance (chroma false) or chrominance AC table's lengths.
void standard_rates(bool chroma, RdRates& rates);
// Sets `complete` and `least` from the lengths (standard_rates ends with it).
void check_rates(RdRates& rates);

// The block's lambda (bits per squared step, times 2^12): `constant` when
// k is 0, else k / (b + floor(S / kRdEnergyDivisor)) (see above; k < 2^52,
// b < 2^31). The tune's constants are in block_lambda (rd_quantise.cpp).
struct RdLambdaModel {
    double k;
    uint32_t b, constant;
};
inline constexpr uint32_t kRdEnergyDivisor = 252;  // 63 positions, and 4: E is about 65 times the pixel variance
static_assert(kRdEnergyDivisor % 4 == 0, "E is floor(S / 4) divided in 32 bits");
RdLambdaModel block_lambda(Tune tune);

// The clamped lambda times 2^13 of a block whose squared AC magnitudes sum
// to `energy` (every set-up kernel's, so one rounding for every level).
inline uint32_t rd_scaled_lambda(uint64_t energy, const RdLambdaModel& model) {
    uint32_t lambda = model.constant;
    if (model.k != 0) {
        const uint32_t e = static_cast<uint32_t>(energy >> 2) / (kRdEnergyDivisor / 4);
        lambda = static_cast<uint32_t>(model.k / static_cast<double>(model.b + e));
    }
    return (lambda > kRdMaxLambda ? kRdMaxLambda : lambda) << 13;
}

// A quantisation table as the search takes it, in zig-zag order: steps,
// the per-position error weight c 2^31 / q^2 (c the factor, below), half a
// step of O (8 q), the reciprocal floor(2^32 / 16q) + 1 that rounds by
// multiplication, and the set-up kernel of the process's SIMD level (every
// level's gives the same set-up; the tests set each in turn).
// The least magnitude the search offers a nonzero value for: half a step
// below zig-zag position kRdKeepFrom, 9/16 of one from there (half + half /
// 8; formed where it is compared, as a table of its own would take another
// 256 bytes of each band's stack).
inline constexpr int kRdKeepFrom = 12;
static_assert(kRdKeepFrom % 4 == 0, "the vector set-ups take it four positions at a time");
inline uint32_t rd_least_offered(const uint32_t* half, int k) { return k < kRdKeepFrom ? half[k] : half[k] + (half[k] >> 3); }
struct RdTable {
    alignas(16) uint32_t step[64];
    alignas(16) uint32_t weight[64];
    alignas(16) uint32_t half[64];
    alignas(16) uint32_t recip[64];
    RdSetUpFn set_up;
};
// Error factors c per position (natural order) in units of kRdFactorOne,
// clamped to kRdMaxFactor; null: all 1 (error in squared steps alone). The
// table carries the eye's weights by its steps; c lets a tune weigh a
// position's error apart from where the table puts its step.
inline constexpr uint32_t kRdFactorOne = 4096, kRdMaxFactor = 4 * kRdFactorOne;
void prepare_rd_table(const uint32_t* steps, const uint16_t* factors, RdTable& table);

// What the set-up kernel gives the search of one block, in zig-zag order
// (position 0, the DC, left out: 0): the magnitudes m = min(|O|, 16384),
// bit k of `nonzero` set where m >= rd_least_offered (a value offered), the
// scaled lambda of the block's energy, and where that bit is set (elsewhere
// they are left as they fall) each nonzero's own part of its costs, so the
// search itself only weighs its predecessors: its rounded value v
// (1..1023), and the own costs of both candidates, c0 of v and c1 of the
// smaller 2^(bits(v) - 1) - 1: term + size bits less the term of zeroing
// (c1 is 0 where v = 1: zero is then the smaller candidate). Every term is
// at most the cap 2^22 and the size bits at most 10 bits, so both costs lie
// within -2^22..2^22 + 2^12: their sums with gains and rates stay within
// the bounds above. The vector kernels form them for each group of four
// positions that holds a nonzero, with the same integer steps (each e^2 at
// most 2^28, each product of 32 x 32 bits).
struct RdSetUp {
    alignas(16) uint32_t mag[64];
    alignas(16) uint32_t value[64];
    alignas(16) RdCost cost0[64];
    alignas(16) RdCost cost1[64];
    uint64_t nonzero;
    uint32_t lambda;
};

// Where the vector set-ups start: the outputs in zig-zag order, the DC as 0
// (no energy, never nonzero); unrolled, 63 loads and stores at fixed offsets.
inline void zigzag_outputs(const int32_t* o, int32_t* z) {
    z[0] = 0;
#pragma GCC unroll 64
    for (int k = 1; k < 64; ++k) z[k] = o[kZigzagToNatural[k]];
}

// Quantises the block of transform outputs `o` (natural order) into `out`
// in zig-zag order, the form the coder and the kept blocks take without a
// scan: the DC rounded at 0, the AC values the search chose at their
// positions and zeros between them up to the last (the set-up kernel clears
// the block), and in `nonzero` the chosen AC positions (bit k: position k).
// With `ac_counts` (an AC table's counts by symbol, SymbolCounts::ac) it
// adds the run/size symbols of its values there, the ZRLs before them
// included and the EOB left out, as the block coder would code them: the
// counting pass of optimised tables counts them so, without a scan.
// Returns the AC cost J it reached less Z, the errors of zeroing every AC
// value (the search never needs Z).
RdCost rd_quantise_block(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, int16_t* out,
                         uint64_t& nonzero, uint32_t* ac_counts = nullptr);

// The cost J of AC values `values` (natural order) for the block `o`, as the
// search counts it (kRdNever when a symbol has no code; errors beyond
// 2^16 - 1, which no value the search offers makes, count as that).
RdCost rd_block_cost(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, const int16_t* values);

}  // namespace tekoj
