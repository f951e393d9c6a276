// SPDX-License-Identifier: BSD-3-Clause
// Readers for packed 4:2:2 camera frames: every two horizontally adjacent
// pixels share one 4-byte group Y0, U (Cb), Y1, V (Cr) (YUYV), or U, Y0, V,
// Y1 (UYVY). The exported readers take YUYV rows of exactly (w >> 1) groups;
// frames bound through bind_input have (w + 1) / 2 groups a row, either
// order, and rows a stride apart.
//
// One reader codes the frame 4:2:0, keeping the chroma of the upper row of
// every row pair; another keeps 4:2:2 for an encoder set up with Y 2x1; a
// third takes the luma alone. Like every reader they fill one band of sample
// rows per call, read through read_ptr and leave it at the next band.
#include <TekoJEncoderInternal.h>

#include "input/edge_fill.h"
#include "input/pixel_kernels.h"
#include "input/readers.h"
#include "input/bound_readers.h"

#include <cstddef>
#include <cstdint>

namespace {

// A packed row of an odd-width frame holds no sample for the last pixel. It
// gets a copy of the last Y sample, and the last chroma column a copy of the
// last chroma sample, by the same right-edge repetition that pads every row
// up to padded_width.
//
// A frame one pixel wide holds no group at all, so nothing can be read; its
// band is filled with mid grey rather than left with stale bytes.
constexpr uint8_t kNoData = 128;

struct Band {
    const ComponentInfo* comp[3];
    uint8_t** rows[3];
};

// The components the packed readers need, or false when the context cannot
// take a three-component band of the expected shape. `luma_rows_per_chroma`
// is 1 for 4:2:2 and 2 for 4:2:0; a context set up for another sampling is
// refused rather than written beyond its chroma rows.
bool band_of(const EncoderContext* ctx, uint32_t luma_rows_per_chroma, Band& band) {
    if (ctx == nullptr || ctx->num_components < 3 || ctx->comp_info == nullptr || ctx->sample_rows == nullptr)
        return false;
    for (int c = 0; c < 3; ++c) {
        band.comp[c] = &ctx->comp_info[c];
        band.rows[c] = ctx->sample_rows->row_arrays[c];
        if (band.rows[c] == nullptr) return false;
    }
    // Chroma rows must hold one row per luma row (4:2:2) or per luma pair.
    const uint32_t chroma_needed = (band.comp[0]->band_rows + luma_rows_per_chroma - 1) / luma_rows_per_chroma;
    return band.comp[1]->band_rows >= chroma_needed && band.comp[2]->band_rows >= chroma_needed;
}

void fill_no_data(const Band& band) {
    for (int c = 0; c < 3; ++c)
        for (uint32_t r = 0; r < band.comp[c]->band_rows; ++r)
            DORVATEKO_OsMemset(band.rows[c][r], kNoData, band.comp[c]->padded_width);
}

inline uint32_t luma_rows_of(const Band& band) {
    const ComponentInfo& y = *band.comp[0];
    return y.rows_this_band < y.band_rows ? y.rows_this_band : y.band_rows;
}

// Kernels of one byte order: YUYV (Y0 U Y1 V) or UYVY (U Y0 V Y1).
struct Order {
    void (*split)(const uint8_t* src, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr);
    void (*luma)(const uint8_t* src, uint32_t groups, uint8_t* y);
};

inline Order order_of(bool uyvy) {
    const tekoj::InputKernels& k = tekoj::input_kernels();
    return uyvy ? Order{k.split_uyvy, k.luma_uyvy} : Order{k.split422, k.luma422};
}

// Groups read from each row and luma columns kept. The exported readers
// take w >> 1 groups (an odd last pixel repeats the one before it); a bound
// frame's rows hold (w + 1) / 2 groups, whose last luma sample beyond the
// width the edge repetition then overwrites.
struct RowShape {
    uint32_t groups, luma_cols;
};

inline RowShape row_shape(uint32_t width, bool whole_groups) {
    if (!whole_groups) return {width >> 1, 2 * (width >> 1)};
    return {(width + 1) >> 1, width};
}

// One band coded 4:2:0 (`luma_rows_per_chroma` 2: chroma of the upper row of
// each pair) or 4:2:2 (1: chroma of every row).
uint32_t read_packed(EncoderContext* context, uint32_t luma_rows_per_chroma, bool uyvy, bool whole_groups) {
    Band band{};
    eko_SetError(EKO_OK);
    if (!band_of(context, luma_rows_per_chroma, band))
        return eko_SetError(context ? EKO_ERR_SAMPLING : EKO_ERR_ARGUMENT), 0u;
    const RowShape shape = row_shape(band.comp[0]->downsampled_width, whole_groups);
    const uint32_t groups = shape.groups;
    if (groups == 0) {
        fill_no_data(band);
        return 1;
    }
    const uint32_t rows = luma_rows_of(band);
    const size_t step = tekoj::plane_step(context, 0, static_cast<size_t>(groups) * 4);
    const Order k = order_of(uyvy);
    const uint8_t* s = context->read_ptr;
    uint32_t chroma_rows = 0;
    for (uint32_t r = 0; r < rows; ++r, s += step) {
        if (r % luma_rows_per_chroma == 0) {
            k.split(s, groups, band.rows[0][r], band.rows[1][chroma_rows], band.rows[2][chroma_rows]);
            ++chroma_rows;
        } else {
            // The lower row's chroma is dropped: 4:2:0 keeps the upper row's.
            // With an odd row count the last pair has no lower row in the
            // caller's buffer; the single last row then stands for both,
            // which the row repetition provides.
            k.luma(s, groups, band.rows[0][r]);
        }
    }
    context->read_ptr = s;
    tekoj::fill_component_edges(band.rows[0], *band.comp[0], shape.luma_cols, rows);
    tekoj::fill_component_edges(band.rows[1], *band.comp[1], groups, chroma_rows);
    tekoj::fill_component_edges(band.rows[2], *band.comp[2], groups, chroma_rows);
    return 1;
}

// Luma alone (a grey encode of a packed frame): one component.
uint32_t read_packed_luma(EncoderContext* ctx, bool uyvy) {
    const ComponentInfo& comp = ctx->comp_info[0];
    uint8_t* const* rows = ctx->sample_rows->row_arrays[0];
    const RowShape shape = row_shape(comp.downsampled_width, true);
    const size_t step = tekoj::plane_step(ctx, 0, static_cast<size_t>(shape.groups) * 4);
    const auto luma = order_of(uyvy).luma;
    const uint8_t* s = ctx->read_ptr;
    for (uint32_t r = 0; r < comp.rows_this_band; ++r, s += step) luma(s, shape.groups, rows[r]);
    ctx->read_ptr = s;
    tekoj::fill_component_edges(rows, comp, shape.luma_cols, comp.rows_this_band);
    return 1;
}

}  // namespace

namespace tekoj {

uint32_t read_yuyv_420(EncoderContext* ctx) { return read_packed(ctx, 2, false, true); }
uint32_t read_uyvy_420(EncoderContext* ctx) { return read_packed(ctx, 2, true, true); }
uint32_t read_yuyv_422(EncoderContext* ctx) { return read_packed(ctx, 1, false, true); }
uint32_t read_uyvy_422(EncoderContext* ctx) { return read_packed(ctx, 1, true, true); }
uint32_t read_yuyv_luma(EncoderContext* ctx) { return read_packed_luma(ctx, false); }
uint32_t read_uyvy_luma(EncoderContext* ctx) { return read_packed_luma(ctx, true); }

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_get_raw_duoview422_data(EncoderContext* context) {
    return read_packed(context, 2, false, false);
}

EKO_API uint32_t __eko_jpeg_enc_get_raw_duoview422_data_for_yuv422(EncoderContext* context) {
    return read_packed(context, 1, false, false);
}

}  // extern "C"
