// SPDX-License-Identifier: BSD-3-Clause
// The band loop: the one place where the input readers meet the coding core.
// Every way of coding an image (whole-image calls, the application entry
// point, the MCU-row interface, the row writer and the row-parallel calls)
// reads and codes its bands through here.
#pragma once

#include <TekoJEncoderInternal.h>

#include "input/readers.h"

namespace tekoj {

struct SymbolCounts;

// Reads the next band through the encode's reader (or points at the rows in
// place when they need no copy) and codes it; with `counts`, adds the
// symbols it would code to them instead (the first pass of optimised
// tables: nothing is written, and the context moves on as after coding).
// The compact profile's count keeps the band's blocks when the encode has
// room for them, and its coding pass then codes those.
// Returns false once the encode has failed.
bool process_band(EncoderContext* ctx, SymbolCounts* counts = nullptr);

// The band cursor (EncoderContext::next_row, the image rows consumed so
// far) moves only here: one band on, after a band was coded or counted, by
// whichever interface coded it.
void advance_band_cursor(EncoderContext* ctx);

// process_band, then the cursor one band on. Returns false once the encode
// has failed.
bool code_next_band(EncoderContext* ctx, SymbolCounts* counts = nullptr);

// Codes (or counts) bands from the context's next row to the bottom of the
// image. Returns false once the encode has failed.
bool code_bands(EncoderContext* ctx, SymbolCounts* counts = nullptr);

// MCU rows in every band but the last: a single-component scan codes one
// MCU per block, so its bands hold v block rows.
uint32_t mcu_rows_per_band(const EncoderContext* ctx);

// The room (int16) the compact profile keeps a band's quantised blocks in
// between the counting and the coding pass, dummies past the image's edges
// included: kKeptBlockMost a block at most (count_band's form), usually far
// fewer.
uint32_t kept_band_values(const EncoderContext* ctx);

// Points the context at band `band` with the coder state (bits, predictors,
// restart clock) that coding the bands before it leaves when each band is
// a restart interval of its own, or that a fresh encode has (band 0): the
// second pass after a counting pass, or a band coded apart from the others.
// `origin` is read_origin() of the fresh context.
void start_band(EncoderContext* ctx, const ReadOrigin& origin, uint32_t band);

}  // namespace tekoj
