// SPDX-License-Identifier: BSD-3-Clause
// Band sample rows and the planar readers (planar YUV 4:2:0, grey, and a luma
// plane followed by an interleaved V/U plane).
#include "input/edge_fill.h"
#include "input/readers.h"
#include "input/sample_row_layout.h"
#include "input/vu_split.h"

extern "C" {

// Makes one block of band sample rows; the context is not used. On failure it reports
// EKO_ERR_ALLOC and returns null.
EKO_API uint8_t** __eko_jpeg_enc_alloc_sample_arry(EncoderContext* context, uint32_t row_length,
                                                   uint32_t row_count) {
    (void)context;
    uint8_t** rows = tekoj::allocate_sample_rows(row_length, row_count);
    if (rows == nullptr) eko_SetError(EKO_ERR_ALLOC);
    return rows;
}

// Planar band reader entry point; always returns 1.
EKO_API uint32_t __eko_jpeg_enc_get_raw_data(EncoderContext* context) { return tekoj::read_planes(context); }

// Band reader for a luma plane followed by an interleaved V/U plane.
EKO_API uint32_t __eko_jpeg_enc_get_raw_pvu_data(EncoderContext* context) { return tekoj::read_vu_interleaved(context); }

}  // extern "C"

namespace tekoj {

// Makes one block with a single OS allocation: the pointer array first, the first row rounded up
// to 64 bytes after it, then row r at first + r * stride. For example, with row_length 100,
// row_count 2 and 8-byte pointers, the stride is 192 and the block is 16 + 64 + 384 = 464 bytes;
// the extra 64 covers the rounding.
uint8_t** allocate_sample_rows(uint32_t row_length, uint32_t row_count) {
    const SampleRowLayout layout = sample_row_layout(row_length, row_count);
    auto** rows = static_cast<uint8_t**>(DORVATEKO_OsMalloc(layout.block_size));
    if (rows == nullptr) return nullptr;
    uint8_t* first = first_sample_row(rows, row_count);
    for (uint32_t r = 0; r < row_count; ++r) rows[r] = first + static_cast<size_t>(r) * layout.stride;
    return rows;
}

// Copies each of up to three components' rows_this_band rows from its plane, advancing by
// plane_step per row. It fills the edges once the band is copied, then stores the advanced pointer
// back so the next band continues where this one stopped.
uint32_t read_planes(EncoderContext* context) {
    const uint8_t** planes[3] = {&context->plane_y, &context->plane_u, &context->plane_v};
    for (uint32_t c = 0; c < context->num_components && c < 3; ++c) {
        const ComponentInfo& comp = context->comp_info[c];
        uint8_t* const* rows = context->sample_rows->row_arrays[c];
        const uint8_t* p = *planes[c];
        const uint32_t n = comp.downsampled_width;
        const size_t step = plane_step(context, c, n);
        for (uint32_t r = 0; r < comp.rows_this_band; ++r) {
            DORVATEKO_OsMemcpy(rows[r], p, n);
            p += step;
        }
        fill_component_edges(rows, comp, n, comp.rows_this_band);
        *planes[c] = p;
    }
    return 1;
}

// Passes v_first true, so the first byte of each chroma pair goes to Cr.
uint32_t read_vu_interleaved(EncoderContext* ctx) {
    read_interleaved_chroma(ctx, true);
    return 1;
}

// Luma is copied as read_planes does. Each chroma row of plane_v holds 2n bytes, so its step is
// taken for component 2 at width 2n, and one split call fills one Cb row and one Cr row.
void read_interleaved_chroma(EncoderContext* ctx, bool v_first) {
    const ComponentInfo& y = ctx->comp_info[0];
    uint8_t* const* yrows = ctx->sample_rows->row_arrays[0];
    const size_t y_step = plane_step(ctx, 0, y.downsampled_width);
    for (uint32_t r = 0; r < y.rows_this_band; ++r) {
        DORVATEKO_OsMemcpy(yrows[r], ctx->plane_y, y.downsampled_width);
        ctx->plane_y += y_step;
    }
    fill_component_edges(yrows, y, y.downsampled_width, y.rows_this_band);

    const ComponentInfo& cb = ctx->comp_info[1];
    const ComponentInfo& cr = ctx->comp_info[2];
    uint8_t* const* cbrows = ctx->sample_rows->row_arrays[1];
    uint8_t* const* crrows = ctx->sample_rows->row_arrays[2];
    const uint32_t n = cb.downsampled_width;
    const size_t c_step = plane_step(ctx, 2, 2 * static_cast<size_t>(n));
    // The kernel writes the first byte of each pair to its first row: Cr
    // for V/U pairs, Cb for U/V pairs.
    uint8_t* const* first = v_first ? crrows : cbrows;
    uint8_t* const* second = v_first ? cbrows : crrows;
    // Looked up once per call from the process's table.
    const SplitVuFn split = kernel_table().split_vu;
    for (uint32_t r = 0; r < cb.rows_this_band; ++r) {
        split(ctx->plane_v, n, first[r], second[r]);
        ctx->plane_v += c_step;
    }
    fill_component_edges(cbrows, cb, n, cb.rows_this_band);
    // Cr rows take Cb's row count, because both were written by the same loop.
    fill_component_edges(crrows, cr, n, cb.rows_this_band);
}

// Also finishes the SIMD kernels' rows: they pass the remaining n - x pairs and offset pointers.
void split_vu_portable(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb) {
    for (uint32_t x = 0; x < n; ++x) {
        cr[x] = src[2 * x];
        cb[x] = src[2 * x + 1];
    }
}

// Points the band's rows straight into the caller's planes instead of copying them. Every check
// runs before any plane pointer moves, so a false return leaves ctx unchanged and the copying path
// still applies.
bool read_planar_in_place(EncoderContext* ctx, InPlaceRows& storage, uint8_t** (&arrays)[3]) {
    // Only the planar copier takes rows as they lie in the caller's planes.
    if (shared_of(ctx).band_reader != read_planes) return false;
    const uint32_t components = ctx->num_components < 3 ? ctx->num_components : 3;
    for (uint32_t c = 0; c < components; ++c) {
        const ComponentInfo& comp = ctx->comp_info[c];
        // A stored width narrower than the padded width, a partial band, or more than 16 band rows
        // rules out in-place reading.
        if (comp.downsampled_width != comp.padded_width || comp.rows_this_band != comp.band_rows ||
            comp.band_rows > 16)
            return false;
    }
    const uint8_t** planes[3] = {&ctx->plane_y, &ctx->plane_u, &ctx->plane_v};
    for (uint32_t c = 0; c < components; ++c) {
        const ComponentInfo& comp = ctx->comp_info[c];
        const size_t step = plane_step(ctx, c, comp.downsampled_width);
        for (uint32_t r = 0; r < comp.band_rows; ++r)
            storage.rows[c][r] = const_cast<uint8_t*>(*planes[c] + static_cast<size_t>(r) * step);
        *planes[c] += static_cast<size_t>(comp.band_rows) * step;
        arrays[c] = storage.rows[c];
    }
    return true;
}

// Sets each plane to origin plus band * band_rows * step; a null origin stays null. For example,
// band 3 with 16 rows and a step of 640 skips 30720 bytes.
void seek_band(EncoderContext* ctx, const ReadOrigin& origin, uint32_t band) {
    // Each earlier band took band_rows rows of every component's plane (an
    // interleaved chroma plane sits in plane_v, one row per chroma row).
    const uint8_t** planes[3] = {&ctx->plane_y, &ctx->plane_u, &ctx->plane_v};
    for (uint32_t c = 0; c < ctx->num_components && c < 3; ++c) {
        const ComponentInfo& comp = ctx->comp_info[c];
        const size_t skip = static_cast<size_t>(band) * comp.band_rows * plane_step(ctx, c, comp.downsampled_width);
        *planes[c] = origin.plane[c] == nullptr ? nullptr : origin.plane[c] + skip;
    }
    // The planar reader never uses read_ptr. For others, max_v_samp 2 gives 16 rows per band, so
    // band 3 starts 48 rows down.
    if (shared_of(ctx).band_reader == read_planes) return;
    // Pixel rows through read_ptr: max_v_samp * 8 image rows per band.
    const size_t rows = static_cast<size_t>(band) * ctx->max_v_samp * 8u;
    ctx->read_ptr = origin.read_ptr == nullptr ? nullptr : origin.read_ptr + rows * shared_of(ctx).plane_stride[0];
}

}  // namespace tekoj
