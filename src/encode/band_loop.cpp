// SPDX-License-Identifier: BSD-3-Clause
#include "encode/band_loop.h"
#include "core/encoder_state.h"

#include "core/band_driver.h"
#include "core/huffman_optimise.h"
#include "core/header_writer.h"
#include "exif/exif_block.h"
#include "input/readers.h"

namespace tekoj {

uint32_t write_header(EncoderContext* ctx) {
    if (write_header_start(ctx) == 0) return 0;
    write_app1(ctx);
    return write_header_tables(ctx);
}

bool process_band(EncoderContext* ctx, SymbolCounts* counts) {
    if (failure(ctx) != 0) return false;
    SampleRowSet* rows = ctx->sample_rows;
    uint8_t** arrays[3] = {rows->row_arrays[0], rows->row_arrays[1], rows->row_arrays[2]};
    InPlaceRows in_place;
    if (!read_planar_in_place(ctx, in_place, arrays)) read_band(ctx);
    const bool ok = counts != nullptr ? count_band(ctx, arrays, *counts) : compress_band(ctx, arrays);
    ++rows->band_counter;
    rows->band_flag = 0;
    return ok;
}

bool code_bands(EncoderContext* ctx, SymbolCounts* counts) {
    const uint32_t band_rows = ctx->max_v_samp * 8u;
    while (ctx->next_row < static_cast<uint32_t>(ctx->height)) {
        if (!process_band(ctx, counts)) return false;
        ctx->next_row = static_cast<uint16_t>(ctx->next_row + band_rows);
    }
    return failure(ctx) == 0;
}

void rewind_bands(EncoderContext* ctx, const ReadOrigin& origin) {
    seek_band(ctx, origin, 0);
    ctx->next_row = 0;
    ctx->mcu_state->imcu_row = 0;
    for (uint32_t c = 0; c < ctx->comps_in_scan; ++c) {
        ComponentInfo* comp = ctx->cur_comp_info[c];
        comp->rows_this_band = comp->band_rows;
    }
    setup_band(ctx);
    EntropyState* es = ctx->entropy;
    es->put_buffer = 0;
    es->put_bits = 0;
    for (int c = 0; c < 3; ++c) es->last_dc_val[c] = 0;
    ctx->restart_mcu_count = -1;
    ctx->restart_index = 0;
    ctx->sample_rows->band_counter = 0;
    ctx->sample_rows->band_flag = 0;
}

bool optimise_tables(EncoderContext* ctx) {
    const ReadOrigin origin = read_origin(ctx);
    SymbolCounts counts;
    clear_counts(counts);
    if (!code_bands(ctx, &counts)) return false;
    rewind_bands(ctx, origin);
    return install_optimised_tables(ctx, counts);
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_process_image_data(EncoderContext* context) {
    return tekoj::process_band(context) ? 1 : 0;
}
EKO_API uint32_t __eko_jpeg_enc_make_header(EncoderContext* context) { return tekoj::write_header(context); }

}  // extern "C"
