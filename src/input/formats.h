// SPDX-License-Identifier: BSD-3-Clause
// The pixel layouts the library reads, in one vocabulary: the application
// entry point's EKO_PIXEL_* codes and the 1.0 calls' format codes both name
// an InputFormat, and everything else asks the InputFormat.
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>

namespace tekoj {

enum class InputFormat : uint8_t { i420, yv12, nv12, nv21, yuyv, uyvy, grey, rgb565, rgb888, rgba8888, bgra8888 };

// The layout of a 1.0 format code (the low byte of ImageInfo.format): RGB565,
// RGB888, planar 4:2:0 in one buffer, grey, RGBA8888 or BGRA8888. False for
// a code not accepted.
bool legacy_format(uint32_t code, InputFormat& format);

// The 1.0 code of a layout that has one; the layouts without one take the
// code of the built-in layout closest to their coding (planar 4:2:0, or grey
// for one component). Only EncoderContext::format records it.
uint8_t legacy_code(InputFormat format, bool one_component);

// Samples come from planes (through plane_y/u/v), not through read_ptr.
bool is_planar(InputFormat format);
// An RGB layout.
bool is_rgb(InputFormat format);

}  // namespace tekoj
