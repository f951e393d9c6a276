// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion quantisation of the compact profile: for each block, the
// AC values that minimise
//   J = 2^16 * (Huffman code length + size bits, runs, ZRL and EOB included)
//       + weighted squared error,
// found by a dynamic programme over the zig-zag positions. Each position
// offers its rounded value v, the largest value of the next smaller size
// category (2^(bits(v) - 1) - 1: same error side, fewer bits), or zero
// (through a longer run); the cost of a nonzero value depends on the
// position of the nonzero before it alone, so one best cost per position
// suffices: O(nonzeros^2) per block. The DC is rounded as the accurate
// quantiser rounds it, so predictors and rows stay as they are.
//
// Integer arithmetic throughout (the transform outputs O are the same on
// every SIMD level, so the bytes are too). Error of position n with step q:
// e = |O| - 16 q v (O = 16 F, F the orthonormal coefficient), weighted by
//   lambda / (256 q^2), error in steps: the table carries the eye's weights
//   (psnr: a flat table, so plain squared error); lambda falls as the
//   block's AC energy grows for perceptual and ssim (busy blocks hide
//   error) and is a constant for psnr.
// Rates are the code lengths of the AC table the block is coded with (the
// caller picks them: see CompactTransform).
#pragma once

#include "core/profile.h"

#include <cstdint>

namespace tekoj {

// Code lengths of one AC table by symbol (0: no code).
struct RdRates {
    uint8_t len[256];
};
// The standard luminance (chroma false) or chrominance AC table's lengths.
void standard_rates(bool chroma, RdRates& rates);

// A quantisation table as the search takes it: steps (natural order) and
// the per-position error weight 2^28 / q^2, and the
// reciprocal floor(2^32 / 16q) + 1 that rounds by multiplication.
struct RdTable {
    uint32_t step[64];
    uint32_t weight[64];
    uint32_t recip[64];
};
void prepare_rd_table(const uint32_t* steps, Tune tune, RdTable& table);

// Quantises the block of transform outputs `o` (natural order) into `out`:
// the DC rounded, the AC by the search. Returns the AC cost J it reached.
int64_t rd_quantise_block(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, int16_t* out);

// The cost J of AC values `values` (natural order) for the block `o`, as the
// search counts it (INT64_MAX when a symbol has no code).
int64_t rd_block_cost(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, const int16_t* values);

}  // namespace tekoj
