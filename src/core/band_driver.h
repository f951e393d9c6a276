// SPDX-License-Identifier: BSD-3-Clause
// The band (MCU-row) driver, shared by the whole-image entry points and the
// MCU-row interface.
#pragma once

#include <TekoJEncoderInternal.h>

namespace tekoj {

struct SymbolCounts;

// Codes / counts the current band from already filled sample rows; the
// count with `keep` (the compact profile's) also writes the band's
// quantised blocks there, each MCU's in turn, each block as the map of its
// nonzero values and its values in zig-zag order up to the last nonzero one
// (mcu_driver.cpp, keep_block): at most 65 int16 a block, and only as many
// bytes touched as the blocks need.
inline constexpr uint32_t kKeptBlockMost = 65;
bool compress_band(EncoderContext* ctx, uint8_t** const* row_arrays);
bool count_band(EncoderContext* ctx, uint8_t** const* row_arrays, SymbolCounts& counts, int16_t* keep = nullptr);
// Codes the current band from the blocks a count kept of it, without
// reading or transforming anything.
bool compress_kept_band(EncoderContext* ctx, const int16_t* kept);

// Scan geometry: registers component `index`, computes the MCU layout (0
// when an MCU would hold more than 10 blocks), prepares the counters of
// band imcu_row.
uint32_t set_component(EncoderContext* ctx, uint32_t index, uint32_t id, uint8_t h, uint8_t v, uint8_t quant_tbl_no,
                   uint8_t dc_tbl_no, uint8_t ac_tbl_no);
uint32_t setup_scan(EncoderContext* ctx);
uint32_t setup_band(EncoderContext* ctx);

}  // namespace tekoj
