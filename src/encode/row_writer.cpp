// SPDX-License-Identifier: BSD-3-Clause
#include "encode/row_writer.h"

#include "core/encoder_state.h"
#include "core/header_writer.h"
#include "core/huffman_optimise.h"
#include "encode/band_loop.h"
#include "encode/context.h"
#include "encode/counting_pass.h"
#include "encode/header.h"

#include <cstring>
#include <new>

struct EkoRowWriter {
    tekoj::EncodePlan plan;
    EncoderContext* ctx;
    uint8_t* band;                   // one band of every plane, for rows that arrive in pieces
    tekoj::InputPlanes band_planes;  // the band's planes (packed rows)
    uint32_t band_rows;              // image rows per band
    uint32_t band_fill;              // rows of the current band held in `band`
    uint32_t rows_in;                // image rows received
    // Optimised tables (compact profile): the bands are counted and their
    // blocks kept as they arrive; the tables and the coded image follow at
    // finish, from the kept blocks alone.
    bool counting;
    tekoj::ReadOrigin origin;
    tekoj::SymbolCounts counts;
};

namespace tekoj {
namespace {

using Writer = EkoRowWriter;

// Image rows that map to plane p's rows one to one (1), or two to one
// (2: chroma planes of the 4:2:0 layouts).
uint32_t row_step(InputFormat f, uint32_t p) { return input_plane_rows(f, p, 2) == 1 ? 2 : 1; }

InputPlanes offset_planes(const Writer* w, const InputPlanes& planes, uint32_t rows) {
    InputPlanes out = planes;
    for (uint32_t p = 0; p < 3; ++p)
        if (out.plane[p] != nullptr) out.plane[p] += static_cast<size_t>(rows / row_step(w->plan.format, p)) * out.stride[p];
    return out;
}

// Codes one band from `planes` (its first image row at the planes' start).
bool code_band(Writer* w, const InputPlanes& planes) {
    bind_input(w->ctx, w->plan.format, w->plan.sampling, w->plan.profile, planes);
    return code_next_band(w->ctx, w->counting ? &w->counts : nullptr);
}

// Copies rows [first, first + count) of the caller's planes behind the rows
// the band holds.
void hold_rows(Writer* w, const InputPlanes& from, uint32_t first, uint32_t count) {
    for (uint32_t p = 0; p < 3; ++p) {
        if (from.plane[p] == nullptr) continue;
        const uint32_t step = row_step(w->plan.format, p);
        const uint64_t bytes = input_row_bytes(w->plan.format, p, static_cast<uint32_t>(w->plan.width));
        for (uint32_t r = first; r < first + count; ++r) {
            const uint32_t at = w->band_fill + (r - first);
            if (at % step != 0) continue;
            std::memcpy(const_cast<uint8_t*>(w->band_planes.plane[p]) + static_cast<size_t>(at / step) * w->band_planes.stride[p],
                        from.plane[p] + static_cast<size_t>(r / step) * from.stride[p], bytes);
        }
    }
}

void release_writer(Writer* w) {
    if (w->ctx != nullptr) discard_context(w->ctx);
    if (w->band != nullptr) DORVATEKO_OsFree(w->band);
    w->~Writer();
    DORVATEKO_OsFree(w);
}

// Plans the encode, makes the band buffer and the context.
uint32_t start_writer(Writer* w, const EkoImage* image, const EkoEncodeParams* params, const OutputPlan& output) {
    if (const uint32_t code = make_plan(image, params, false, w->plan); code != EKO_OK) return code;
    // A byte budget and a thumbnail need the whole image, and so do
    // optimised tables unless the blocks can be kept (the compact profile).
    if (w->plan.target_size != 0 || params->thumbnail_width != 0 ||
        (w->plan.optimise_huffman && w->plan.profile != Profile::compact))
        return EKO_ERR_ARGUMENT;
    w->band_rows = w->plan.sampling == Sampling::s420 ? 16 : 8;
    // The band buffer: each plane's rows of one band, packed.
    uint64_t bytes = 0;
    const uint32_t width = static_cast<uint32_t>(w->plan.width);
    for (uint32_t p = 0; p < 3; ++p)
        bytes += input_row_bytes(w->plan.format, p, width) * input_plane_rows(w->plan.format, p, w->band_rows);
    if (bytes > 0xFFFFFFFFu) return EKO_ERR_ALLOC;
    if ((w->band = static_cast<uint8_t*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(bytes)))) == nullptr)
        return EKO_ERR_ALLOC;
    uint8_t* at = w->band;
    for (uint32_t p = 0; p < 3; ++p) {
        const uint64_t row = input_row_bytes(w->plan.format, p, width);
        if (row == 0) continue;
        w->band_planes.plane[p] = at;
        w->band_planes.stride[p] = static_cast<uint32_t>(row);
        at += row * input_plane_rows(w->plan.format, p, w->band_rows);
    }
    w->plan.planes = w->band_planes;
    if (const uint32_t code = create_context(w->plan, output, &w->ctx); code != EKO_OK) return code;
    if ((w->counting = w->plan.optimise_huffman)) {
        // Without room for the blocks the pixels would be needed twice.
        if (shared_of(w->ctx).kept_blocks == nullptr) return EKO_ERR_ALLOC;
        w->origin = read_origin(w->ctx);
        clear_counts(w->counts);
    }
    return EKO_OK;
}

// After the last band was counted: the tables, then every band from the
// blocks its count kept.
bool code_kept_bands(Writer* w) {
    EncoderContext* ctx = w->ctx;
    return end_count(ctx, w->origin, w->counts) && write_header_tables(ctx, w->plan.header.frame_height) != 0 &&
           code_bands(ctx);
}

}  // namespace

uint32_t begin_rows(const EkoImage* image, const EkoEncodeParams* params, const OutputPlan& output,
                    EkoRowWriter** writer) {
    *writer = nullptr;
    void* place = DORVATEKO_OsMalloc(sizeof(Writer));
    if (place == nullptr) return EKO_ERR_ALLOC;
    auto* w = new (place) Writer{};
    const uint32_t code = start_writer(w, image, params, output);
    if (code != EKO_OK) {
        release_writer(w);
        return code;
    }
    // A header that cannot be written leaves the writer failed: finish then
    // tells the caller that a memory block is gone.
    write_header(w->ctx, w->plan.header, !w->counting);
    *writer = w;
    return EKO_OK;
}

uint32_t write_rows(EkoRowWriter* writer, const EkoImage* rows) {
    if (writer == nullptr || rows == nullptr || rows->struct_size < sizeof(EkoImage)) return EKO_ERR_ARGUMENT;
    Writer* w = writer;
    EncoderContext* ctx = w->ctx;
    if (failure(ctx) != 0) return failure(ctx);
    InputFormat format;
    if (!pixel_format(rows->format, format) || format != w->plan.format || rows->width != w->plan.width ||
        rows->height < 1 || static_cast<uint32_t>(rows->height) > static_cast<uint32_t>(w->plan.height) - w->rows_in)
        return EKO_ERR_ARGUMENT;
    const uint32_t count = static_cast<uint32_t>(rows->height);
    const bool last = w->rows_in + count == static_cast<uint32_t>(w->plan.height);
    // Chroma planes of the 4:2:0 layouts hold a row for each row pair: a
    // piece must end on a pair unless it ends the image.
    if (!last && count % 2 != 0 && input_plane_rows(format, 1, 2) == 1) return EKO_ERR_ARGUMENT;
    InputPlanes planes;
    if (const uint32_t code = check_planes(rows, format, count, planes); code != EKO_OK) return code;

    for (uint32_t done = 0; done < count;) {
        const uint32_t left = count - done;
        // Rows of the image from the first row of the band being gathered.
        const uint32_t band_left = static_cast<uint32_t>(w->plan.height) - (w->rows_in + done - w->band_fill);
        const uint32_t this_band = band_left < w->band_rows ? band_left : w->band_rows;
        if (w->band_fill == 0 && left >= this_band) {
            // A whole band in the caller's rows: read in place.
            if (!code_band(w, offset_planes(w, planes, done))) return failure(ctx);
            done += this_band;
            continue;
        }
        const uint32_t n = left < this_band - w->band_fill ? left : this_band - w->band_fill;
        hold_rows(w, planes, done, n);
        w->band_fill += n;
        done += n;
        if (w->band_fill == this_band) {
            w->band_fill = 0;
            if (!code_band(w, w->band_planes)) return failure(ctx);
        }
    }
    w->rows_in += count;
    return EKO_OK;
}

uint32_t finish_rows(EkoRowWriter* writer, uint8_t** buffer_out, uint32_t* length_out) {
    if (writer == nullptr) return EKO_ERR_ARGUMENT;
    Writer* w = writer;
    EncoderContext* ctx = w->ctx;
    if (ctx->output->kind == EKO_OUTPUT_MEMORY && (buffer_out == nullptr || length_out == nullptr))
        return EKO_ERR_ARGUMENT;
    if (failure(ctx) == 0 && w->rows_in != static_cast<uint32_t>(w->plan.height)) fail(ctx, EKO_ERR_STATE);
    const bool ok = failure(ctx) == 0 && (!w->counting || code_kept_bands(w)) && complete_stream(ctx, true) &&
                    failure(ctx) == 0;
    hand_over_stream(ctx, ok, buffer_out, length_out);
    const uint32_t code = failure(ctx);
    release_writer(w);
    if (ok) return EKO_OK;
    return code != 0 ? code : uint32_t{EKO_ERR_STATE};
}

}  // namespace tekoj

