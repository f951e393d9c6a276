// SPDX-License-Identifier: BSD-3-Clause
// Binding a context to the caller's pixels: which pixel layouts code with
// which sampling, how many bytes and rows each plane of a layout has, and
// the read positions, row strides and band reader of one encode. The band
// driver then calls ctx->band_reader once per band and knows nothing about
// layouts.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/profile.h"
#include "input/formats.h"

#include <cstdint>

namespace tekoj {

// The sampling coded: Y 2x2, 2x1 or 1x1 with chroma 1x1, or luma alone.
enum class Sampling : uint8_t { s420, s422, s444, grey };

// Up to three planes in the caller's memory order (YV12: Y, V, U), each
// with the bytes from one row to the next (at least input_row_bytes).
struct InputPlanes {
    const uint8_t* plane[3];
    uint32_t stride[3];
};

// Whether `format` can be coded with `sampling`: RGB inputs with all four;
// I420, YV12, NV12 and NV21 4:2:0 or grey; YUYV and UYVY 4:2:2, 4:2:0 or
// grey; GREY grey only.
bool input_accepts(InputFormat format, Sampling sampling);

// Bytes of one row of plane p for a width of w pixels (0 for a plane the
// format lacks; a packed 4:2:2 row holds (w + 1) / 2 whole groups), and the
// rows of plane p for a height of h (0 for a plane the format lacks).
uint64_t input_row_bytes(InputFormat format, uint32_t plane, uint32_t width);
uint32_t input_plane_rows(InputFormat format, uint32_t plane, uint32_t height);

// Sets the read positions, strides and band reader of a context created with
// the component geometry of `sampling` (Y 2x2, 2x1 or 1x1 and chroma 1x1,
// or one component for grey; the 1.0 layouts read any geometry their
// settings give, as 4:2:0). The planes and strides are checked against
// input_row_bytes/input_plane_rows. A grey encode reads plane 0 alone (the
// luma plane, or the packed frame).
void bind_input(EncoderContext* ctx, InputFormat format, Sampling sampling, Profile profile,
                const InputPlanes& planes);

// The planes of a 1.0 layout in one block at `data`: packed rows, the
// chroma planes of planar 4:2:0 at their fixed offsets behind the luma.
InputPlanes legacy_planes(InputFormat format, const uint8_t* data, uint32_t width, uint32_t height);

}  // namespace tekoj
