// SPDX-License-Identifier: BSD-3-Clause
// The SSE2 input kernels: the row loop over the SSE2 steps, put into the
// record by name. SSE2 has a step for every slot.
#include "input/pixel_kernels.h"

#if TEKOJ_HAVE_SSE2
#include "input/pixel_kernels_accurate_sse2.h"
#include "input/pixel_kernels_downscale_sse2.h"
#include "input/pixel_kernels_packed422_sse2.h"
#include "input/pixel_kernels_rgb_sse2.h"

namespace tekoj {

namespace {
namespace sse2 {
#include "input/pixel_kernels_fill.inc"
}  // namespace sse2
}  // namespace

void add_input_kernels_sse2(InputKernels& k) { sse2::fill_input_kernels(k); }

}  // namespace tekoj
#endif
