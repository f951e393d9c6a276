// SPDX-License-Identifier: BSD-3-Clause
#include "encode/counting_pass.h"

#include "encode/band_loop.h"

namespace tekoj {

bool optimise_tables(EncoderContext* ctx) {
    const ReadOrigin origin = read_origin(ctx);
    SymbolCounts counts;
    clear_counts(counts);
    if (!code_bands(ctx, &counts)) return false;
    start_band(ctx, origin, 0);
    return install_optimised_tables(ctx, counts);
}

bool count_row(EncoderContext* worker, const ReadOrigin& origin, uint32_t row, SymbolCounts& counts) {
    start_band(worker, origin, row);
    return process_band(worker, &counts);
}

}  // namespace tekoj
