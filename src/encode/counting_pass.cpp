// SPDX-License-Identifier: BSD-3-Clause
#include "encode/counting_pass.h"

#include "core/encoder_state.h"
#include "encode/band_loop.h"
#include "platform/allocate.h"

namespace tekoj {

// Counts every band with kept blocks switched off; because of the &&, a failed band leaves the
// tables uninstalled.
bool optimise_tables(EncoderContext* ctx) {
    const ReadOrigin origin = read_origin(ctx);
    SymbolCounts counts;
    clear_counts(counts);
    shared_of(ctx).blocks_kept = false;
    return code_bands(ctx, &counts) && end_count(ctx, origin, counts);
}

bool end_count(EncoderContext* ctx, const ReadOrigin& origin, const SymbolCounts& counts) {
    shared_of(ctx).blocks_kept = true;
    // Rewinds to band 0 at the recorded read origin, so the coding pass starts where the counting
    // pass did.
    start_band(ctx, origin, 0);
    return install_optimised_tables(ctx, counts);
}

void reserve_kept_blocks(EncoderContext* ctx) {
    // Computed in 64 bits: 200 MCU rows of 30,000 values each is 6,000,000 values, 12 MB of int16,
    // under the 256 MiB limit; a larger product reserves nothing.
    const uint64_t values = uint64_t{ctx->total_imcu_rows} * kept_band_values(ctx);
    EncodeShared& shared = shared_of(ctx);
    shared.blocks_kept = false;
    if (values * sizeof(int16_t) <= kMaxKeptBytes) shared.kept_blocks = allocate_unfilled<int16_t>(values);
}

void release_kept_blocks(EncoderContext* ctx) {
    EncodeShared& shared = shared_of(ctx);
    if (shared.kept_blocks != nullptr) DORVATEKO_OsFree(shared.kept_blocks);
    shared.kept_blocks = nullptr;
    shared.blocks_kept = false;
}

bool count_row(EncoderContext* worker, const ReadOrigin& origin, uint32_t row, SymbolCounts& counts) {
    start_band(worker, origin, row);
    return process_band(worker, &counts);
}

}  // namespace tekoj
