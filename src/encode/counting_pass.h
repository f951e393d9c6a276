// SPDX-License-Identifier: BSD-3-Clause
// The counting pass of optimised Huffman tables: the symbols every band
// would code are counted first (nothing is written), the tables built from
// the sums replace the standard ones, and only then is the header written
// and the image coded. A whole image counts its bands in turn; the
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

// Counts band `row` on a context of its own (a row-parallel worker) into
// `counts`, from the read positions `origin`. False once it has failed.
bool count_row(EncoderContext* worker, const ReadOrigin& origin, uint32_t row, SymbolCounts& counts);

}  // namespace tekoj
