// SPDX-License-Identifier: BSD-3-Clause
#include "encode/band_loop.h"

#include "core/band_driver.h"
#include "core/header_writer.h"
#include "exif/exif_block.h"
#include "input/readers.h"

namespace tekoj {

uint32_t write_header(EncoderContext* ctx) {
    if (write_header_start(ctx) == 0) return 0;
    write_app1(ctx);
    return write_header_tables(ctx);
}

bool process_band(EncoderContext* ctx) {
    if (ctx->failed != 0) return false;
    SampleRowSet* rows = ctx->sample_rows;
    uint8_t** arrays[3] = {rows->row_arrays[0], rows->row_arrays[1], rows->row_arrays[2]};
    InPlaceRows in_place;
    if (!read_planar_in_place(ctx, in_place, arrays)) read_band(ctx);
    const bool ok = compress_band(ctx, arrays);
    ++rows->band_counter;
    rows->band_flag = 0;
    return ok;
}

bool code_bands(EncoderContext* ctx) {
    const uint32_t band_rows = ctx->max_v_samp * 8u;
    while (ctx->next_row < static_cast<uint32_t>(ctx->height)) {
        if (!process_band(ctx)) return false;
        ctx->next_row = static_cast<uint16_t>(ctx->next_row + band_rows);
    }
    return ctx->failed == 0;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_process_image_data(EncoderContext* context) {
    return tekoj::process_band(context) ? 1 : 0;
}
EKO_API uint32_t __eko_jpeg_enc_make_header(EncoderContext* context) { return tekoj::write_header(context); }

}  // extern "C"
