// SPDX-License-Identifier: BSD-3-Clause
// The compact profile's DC choice along an MCU row. A DC value is coded as
// its difference from the one before it of the same component (a Huffman
// code of its size category, then that many bits), and each MCU row starts
// its predictors afresh, so the values of one component along a row form a
// chain whose rate depends on neighbours alone. Each block offers its
// rounded DC and the value across its output; a dynamic programme along the
// chain picks the values of least rate + weighted squared error, in the
// search's own cost units (core/rd_quantise.h: 2^8 per bit, each block's
// error weighted as the search weighs its AC error at a flat block's
// lambda), so a smooth area whose
// DC wanders by a step pays a bit less where the error of a step's fraction
// costs less than the bits. Integer arithmetic, the same on every level and
// for every worker: the choice is a function of the row's blocks alone.
#pragma once

#include <cstdint>

namespace tekoj {

// What the choice takes of one block, beside its values: the transform's
// DC output O (16 times the coefficient) and the multiplier of its squared
// error (as the search's W) plus one; 0 marks a block outside the image,
// which has no error of its own and repeats the value before it.
struct DcFacts {
    int32_t output;
    uint32_t weight_plus_one;
};

// Code lengths of the standard DC table (luma, or chroma) by category.
struct DcRates {
    uint8_t len[12];
};
void standard_dc_rates(bool chroma, DcRates& rates);

// Each block offers its rounded value and the value on the other side of
// its output (the far neighbour errs by more than a step, about 15 bits at
// the flat lambda, which no rate saving reaches in practice: offered too,
// it changed no figure of the training photos by 0.01 %). `back` of
// choose_dc_chain holds kDcBackBytes a block.
inline constexpr uint32_t kDcBackBytes = 1;

// Chooses the DC values of a chain of `count` blocks (`blocks[i][0]` the
// rounded DC, replaced by the choice; DcFacts at blocks[i] + facts_at), the
// predictor 0 before the first, DC step `step` (1..255).
void choose_dc_chain(int16_t* const* blocks, uint32_t count, uint32_t facts_at, uint32_t step, const DcRates& rates,
                     uint8_t* back);

// The cost the choice minimises, of the chain's values as they stand: each
// block's rate from the one before (0 before the first) and its weighted
// squared error (blocks outside the image left out: they code no
// difference).
int64_t dc_chain_cost(const int16_t* const* blocks, uint32_t count, uint32_t facts_at, uint32_t step,
                      const DcRates& rates);

}  // namespace tekoj
