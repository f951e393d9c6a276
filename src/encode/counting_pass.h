// SPDX-License-Identifier: BSD-3-Clause
// The counting pass of optimised Huffman tables: the symbols every band
// would code are counted first (nothing is written), the tables built from
// the sums replace the standard ones, and only then is the header written
// and the image coded (the compact profile's coding pass codes the blocks
// its count kept). A whole image counts its bands in turn; the
// row-parallel encode counts rows on whichever worker takes them and sums
// the workers' counts.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/huffman_optimise.h"
#include "input/readers.h"

namespace tekoj {

// The pass over a whole image: counts every band, installs the tables and
// points the context back at its first band for the coding pass. Before the
// header, which then carries the tables. False once the encode has failed.
bool optimise_tables(EncoderContext* ctx);

// The compact profile keeps the blocks its counting pass chose, so that the
// coding pass only codes them: room for them in a block of the encode's own
// (kept_band_values() int16 per band, 65/64 of 3 bytes a pixel at 4:2:0;
// pages touched only as far as the blocks need), or none when that would
// pass kMaxKeptBytes (address space is scarce on a 32-bit device) or cannot
// be had. Without it the coding pass searches again, to the same blocks:
// the bytes never depend on it.
inline constexpr uint64_t kMaxKeptBytes = uint64_t{256} << 20;
void reserve_kept_blocks(EncoderContext* ctx);
void release_kept_blocks(EncoderContext* ctx);

// Ends a count of every band made on `ctx` (bands coded in turn from a fresh
// context with read_origin() `origin`): the blocks it kept now stand for the
// bands, the context points back at its first band for the coding pass and
// the tables built from `counts` are installed. Before the header's tables.
bool end_count(EncoderContext* ctx, const ReadOrigin& origin, const SymbolCounts& counts);

// Counts band `row` on a context of its own (a row-parallel worker) into
// `counts`, from the read positions `origin`. False once it has failed.
bool count_row(EncoderContext* worker, const ReadOrigin& origin, uint32_t row, SymbolCounts& counts);

}  // namespace tekoj
