// SPDX-License-Identifier: BSD-3-Clause
// Splitting an interleaved V/U chroma row (V first in each byte pair) into
// the Cr and Cb sample rows, with a SIMD kernel per level.
#pragma once

#include "platform/kernel_table.h"

#include <cstdint>

namespace tekoj {

// SplitVuFn (platform/kernel_table.h): cr[x] = src[2x], cb[x] = src[2x + 1]
// for x < n; reads exactly 2n bytes. split_vu_portable and the levels'
// kernels are declared there; kernel_table().split_vu is the process's.

}  // namespace tekoj
