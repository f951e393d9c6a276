// SPDX-License-Identifier: BSD-3-Clause
// Masking of a luma block, for the compact profile's rate-distortion search:
// how much more weight its error deserves than the block's own AC energy
// gives it. The search's lambda falls as the block's AC energy grows, which
// suits texture (error hides in it) but not an edge or a line across a flat
// area: its energy is as large, yet the eye sees ringing on the flat side.
// So the block's 16 cells of 2x2 samples are ranked by activity (absolute
// differences to the next sample right and below), and only the share of
// the energy that the two quietest cells' activity accounts for masks: the
// whole of it in texture, little of it at an edge.
//
// Samples only, inside the block: nothing crosses a band, so every thread
// count and every SIMD level sees the same scale; integer arithmetic.
#pragma once

#include <cstdint>

namespace tekoj {

// The fraction of a block's AC energy that masks its error, Q12.
constexpr uint32_t kFullMasking = 4096;

// The fraction for the 8x8 luma block whose top-left sample is rows[0][col].
uint32_t masking_fraction(const uint8_t* const* rows, uint32_t col);

}  // namespace tekoj
