// SPDX-License-Identifier: BSD-3-Clause
// Binding a context to the caller's pixels: which pixel layouts code with
// which sampling, how many bytes and rows each plane of a layout has, and
// the read positions, row strides and band reader of one encode. The band
// driver then calls ctx->band_reader once per band and knows nothing about
// layouts.
#pragma once

#include <TekoJEncoderInternal.h>

#include "input/formats.h"

#include <cstdint>

namespace tekoj {

enum class InputFormat : uint8_t { i420, yv12, nv12, nv21, yuyv, uyvy, grey, rgb565, rgb888, rgba8888, bgra8888 };

// The sampling coded: Y 2x2, 2x1 or 1x1 with chroma 1x1, or luma alone.
enum class Sampling : uint8_t { s420, s422, s444, grey };

// exact: the library's long-standing integer arithmetic (the golden bytes).
// accurate: RGB converted with the JFIF (full-range BT.601) weights and
// rounded to nearest, chroma from averaged pixels. YUV inputs are the same
// in both: their samples are taken as they are.
enum class Profile : uint8_t { exact, accurate };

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
// or one component for grey). The pair must be one input_accepts allows and
// the planes and strides checked against input_row_bytes/input_plane_rows.
// A grey encode reads plane 0 alone (the luma plane, or the packed frame).
// The context's format code is left as it was: the band driver asks only
// band_reader and the strides, but the legacy band-buffer interface and the
// legacy settings checks still go by the format code.
void bind_input(EncoderContext* ctx, InputFormat format, Sampling sampling, Profile profile,
                const InputPlanes& planes);

// The binding of a context made for a legacy format code: packed rows of the
// format's layout from the read positions creation set, the format's reader.
void bind_legacy_input(EncoderContext* ctx, const FormatTraits& format);

}  // namespace tekoj
