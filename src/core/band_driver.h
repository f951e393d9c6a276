// SPDX-License-Identifier: BSD-3-Clause
// The band (MCU-row) driver, shared by the whole-image entry points and the
// MCU-row interface.
#pragma once

#include <TekoJEncoderInternal.h>

#include "input/readers.h"

namespace tekoj {

struct SymbolCounts;

// Reads the next band through the format's reader and codes it. Returns
// false once the encode has failed. With `counts`, the band's symbols are
// added to them instead (the first pass of optimised tables): nothing is
// written, and the context moves on to the next band as after coding.
bool process_band(EncoderContext* ctx, SymbolCounts* counts = nullptr);

// Codes / counts the current band from already filled sample rows.
bool compress_band(EncoderContext* ctx, uint8_t** const* row_arrays);
bool count_band(EncoderContext* ctx, uint8_t** const* row_arrays, SymbolCounts& counts);

// Points the context back at the image's first band, with the coder state
// (bits, predictors, restart clock) a fresh encode has: the second pass
// after a counting pass. `origin` is read_origin() of the fresh context.
void rewind_bands(EncoderContext* ctx, const ReadOrigin& origin);

// Scan geometry: registers component `index`, computes the MCU layout
// (false after reporting error 7), prepares the counters of band imcu_row.
uint32_t set_component(EncoderContext* ctx, uint32_t index, uint32_t id, uint8_t h, uint8_t v, uint8_t quant_tbl_no,
                   uint8_t dc_tbl_no, uint8_t ac_tbl_no);
uint32_t setup_scan(EncoderContext* ctx);
uint32_t setup_band(EncoderContext* ctx);

}  // namespace tekoj
