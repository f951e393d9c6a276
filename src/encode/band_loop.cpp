// SPDX-License-Identifier: BSD-3-Clause
#include "encode/band_loop.h"

#include "core/band_driver.h"
#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "input/readers.h"

namespace tekoj {

bool process_band(EncoderContext* ctx, SymbolCounts* counts) {
    if (failure(ctx) != 0) return false;
    SampleRowSet* rows = ctx->sample_rows;
    const EncodeShared& shared = shared_of(ctx);
    // Each band's kept blocks sit at imcu_row times kept_band_values(ctx) values from the start of
    // the shared buffer; the product is widened to 64 bits first.
    int16_t* const kept = shared.kept_blocks == nullptr ? nullptr
                          : shared.kept_blocks + uint64_t{ctx->mcu_state->imcu_row} * kept_band_values(ctx);
    bool ok;
    // Only the coding pass (no counts) reuses kept blocks, and only when the shared flag says
    // every band holds blocks kept at the installed quality.
    if (kept != nullptr && counts == nullptr && shared.blocks_kept) {
        // Nothing to read: every choice of the band is made.
        ok = compress_kept_band(ctx, kept);
    } else {
        uint8_t** arrays[3] = {rows->row_arrays[0], rows->row_arrays[1], rows->row_arrays[2]};
        InPlaceRows in_place;
        // When the rows can't be pointed at in place, read_band fills the arrays through the
        // reader instead.
        if (!read_planar_in_place(ctx, in_place, arrays)) read_band(ctx);
        ok = counts != nullptr ? count_band(ctx, arrays, *counts, kept) : compress_band(ctx, arrays);
    }
    // The counter and flag move on for counting as well as coding, so a count leaves the rows as a
    // coded band would.
    ++rows->band_counter;
    rows->band_flag = 0;
    return ok;
}

namespace {

void set_band_cursor(EncoderContext* ctx, uint32_t rows) { ctx->next_row = static_cast<uint16_t>(rows); }

}  // namespace

// A band is max_v_samp block rows of 8 pixels: with max_v_samp 2, the cursor moves from 0 to 16.
void advance_band_cursor(EncoderContext* ctx) { set_band_cursor(ctx, ctx->next_row + ctx->max_v_samp * 8u); }

bool code_next_band(EncoderContext* ctx, SymbolCounts* counts) {
    if (!process_band(ctx, counts)) return false;
    advance_band_cursor(ctx);
    return true;
}

bool code_bands(EncoderContext* ctx, SymbolCounts* counts) {
    while (ctx->next_row < static_cast<uint32_t>(ctx->height))
        if (!code_next_band(ctx, counts)) return false;
    return failure(ctx) == 0;
}

uint32_t mcu_rows_per_band(const EncoderContext* ctx) {
    // With a single component, v_samp_factor 2 gives two MCU rows per band.
    return ctx->comps_in_scan > 1 ? 1 : ctx->cur_comp_info[0]->v_samp_factor;
}

uint32_t kept_band_values(const EncoderContext* ctx) {
    // For example, 40 MCUs per row, 1 MCU row per band and 6 blocks per MCU make 240 times
    // kKeptBlockMost values.
    return ctx->mcus_per_row * mcu_rows_per_band(ctx) * ctx->blocks_in_mcu * kKeptBlockMost;
}

void start_band(EncoderContext* ctx, const ReadOrigin& origin, uint32_t band) {
    seek_band(ctx, origin, band);
    set_band_cursor(ctx, band * ctx->max_v_samp * 8u);
    ctx->mcu_state->imcu_row = band;
    for (uint32_t c = 0; c < ctx->comps_in_scan; ++c) {
        ComponentInfo* comp = ctx->cur_comp_info[c];
        comp->rows_this_band = comp->band_rows;
    }
    setup_band(ctx);
    EntropyState* es = ctx->entropy;
    // Zeroing the bit buffer and the three DC predictors matches a band that begins its own
    // restart interval.
    es->put_buffer = 0;
    es->put_bits = 0;
    for (int c = 0; c < 3; ++c) es->last_dc_val[c] = 0;
    // The restart position counts MCUs: band 3 with 40 MCUs per row and one MCU row per band seeks
    // to MCU 120.
    seek_restart(ctx, uint64_t{band} * ctx->mcus_per_row * mcu_rows_per_band(ctx));
    ctx->sample_rows->band_counter = band;
    ctx->sample_rows->band_flag = 0;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_process_image_data(EncoderContext* context) {
    return tekoj::report(context, tekoj::process_band(context));
}

}  // extern "C"
