// SPDX-License-Identifier: BSD-3-Clause
// Band readers that only bind_input selects (no format code names them):
// packed 4:2:2 frames of either byte order, U/V-interleaved chroma, and the
// RGB conversions beyond the exact 4:2:0 ones.
#pragma once

#include <TekoJEncoderInternal.h>

#include "input/input_binding.h"

#include <cstdint>

namespace tekoj {

// Packed 4:2:2 through read_ptr: coded 4:2:0, 4:2:2 or as luma alone.
uint32_t read_yuyv_420(EncoderContext* ctx);
uint32_t read_uyvy_420(EncoderContext* ctx);
uint32_t read_yuyv_422(EncoderContext* ctx);
uint32_t read_uyvy_422(EncoderContext* ctx);
uint32_t read_yuyv_luma(EncoderContext* ctx);
uint32_t read_uyvy_luma(EncoderContext* ctx);

// Luma in plane_y and U/V pairs in plane_v.
uint32_t read_uv_interleaved(EncoderContext* ctx);

using RgbReaderFn = uint32_t (*)(EncoderContext*);

// The reader of an RGB layout (a PickLayout or kRgb565) for a sampling and
// profile; exact 4:2:0 is the layout's exported reader.
RgbReaderFn rgb_band_reader(int layout, Sampling sampling, Profile profile);

}  // namespace tekoj
