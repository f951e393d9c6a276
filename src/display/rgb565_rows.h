// SPDX-License-Identifier: BSD-3-Clause
// Row kernels of the YUV 4:2:0 to RGB565 converters, one record per SIMD
// level (DisplayKernels, whose slots platform/kernel_table.h describes). A
// call converts the one or two luma rows that share a chroma row; every
// level writes exactly the words of the portable record.
//
// The vector kernels compute the table entries instead of looking them up:
// each chroma table is (c * x + 32768) >> 16 with x = chroma - 127, and its
// constant splits into a multiple of 65536 (an exact shift of x) plus a
// remainder small enough for 16-bit multiplies, so the floor is the same
// integer. The clamp table is a saturation to 0..255.
#pragma once

#include "platform/kernel_table.h"

#include <cstddef>
#include <cstdint>

namespace tekoj {

// The record of the process's SIMD level (platform/kernel_table.h, which
// also declares each level's record: kPortableDisplayKernels, the table
// lookups themselves, the reference and the vector kernels' tail, and
// display_kernels_sse2() and so on, where the build has the level).
inline const DisplayKernels& display_kernels() { return *kernel_table().display; }

// The split constants: red 91881 = 65536 + 26345, green from Cr
// -46802 = -65536 + 18734, blue 116130 = 2 * 65536 - 14942.
namespace rgb565 {
constexpr int16_t kRedRest = 26345, kGreenCrRest = 18734, kGreenCb = -22554, kBlueRest = -14942;
constexpr int kCentre = 127;
}  // namespace rgb565

}  // namespace tekoj
