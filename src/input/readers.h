// SPDX-License-Identifier: BSD-3-Clause
// Input readers: fill one band of component sample rows from the caller's
// pixels. Each context has its reader (EncodeShared::band_reader) and the
// row strides of its planes, set once when it is bound to the caller's pixels.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/encoder_state.h"
#include "input/formats.h"

#include <cstddef>

namespace tekoj {

// Runs the context's reader for the current band.
inline void read_band(EncoderContext* ctx) { shared_of(ctx).band_reader(ctx); }

// Bytes from one row of plane p (0: read_ptr or plane_y) to the next, for a
// reader that takes `row_bytes` bytes of each row. A stride shorter than
// that cannot separate rows; it reads as packed rows, which keeps the
// exported readers serving contexts made for another layout (an interleaved
// chroma plane, or full-width chroma, on a context made for planar 4:2:0,
// or a context that never had strides).
inline size_t plane_step(const EncoderContext* ctx, uint32_t p, size_t row_bytes) {
    return shared_of(ctx).plane_stride[p] >= row_bytes ? shared_of(ctx).plane_stride[p] : row_bytes;
}

// Where a reader starts: the read positions that creation gave a context.
struct ReadOrigin {
    const uint8_t* read_ptr;
    const uint8_t* plane[3];
};

inline ReadOrigin read_origin(const EncoderContext* ctx) {
    return {ctx->read_ptr, {ctx->plane_y, ctx->plane_u, ctx->plane_v}};
}

// Rows of a band read in place: up to 16 image rows for each of 3 components.
struct InPlaceRows {
    uint8_t* rows[3][16];
};

// A planar band whose every component row fills whole blocks (the width a
// multiple of the block width, no rows past the image) needs no copy and no
// edge fill: this points `arrays` at rows inside the caller's planes and
// advances the read positions as the reader would, and returns true. The
// band driver only reads its rows, so the caller's pixels stay untouched.
// Otherwise returns false and changes nothing: the format's reader copies.
bool read_planar_in_place(EncoderContext* ctx, InPlaceRows& storage, uint8_t** (&arrays)[3]);

// The planar reader (Y, U and V planes, or luma alone, at their strides)
// and the reader of luma with V/U-interleaved chroma.
uint32_t read_planes(EncoderContext* ctx);
uint32_t read_vu_interleaved(EncoderContext* ctx);

// Luma plane_y and an interleaved chroma plane plane_v (V/U pairs when
// v_first, else U/V), through the strides of planes 0 and 2.
void read_interleaved_chroma(EncoderContext* ctx, bool v_first);

// Points the read positions at the first image row of band `band`, as if
// the bands before it had been read from `origin`, so that any band can be
// read on its own.
void seek_band(EncoderContext* ctx, const ReadOrigin& origin, uint32_t band);

}  // namespace tekoj
