// SPDX-License-Identifier: BSD-3-Clause
// The NEON input kernels: the row loop over the NEON steps, put into the
// record by name. NEON has a step for every slot.
#include "input/pixel_kernels.h"

#if TEKOJ_HAVE_NEON
#include "input/pixel_kernels_accurate_neon.h"
#include "input/pixel_kernels_downscale_neon.h"
#include "input/pixel_kernels_packed422_neon.h"
#include "input/pixel_kernels_rgb_neon.h"

namespace tekoj {

namespace {
namespace neon {
#include "input/pixel_kernels_fill.inc"
}  // namespace neon
}  // namespace

void add_input_kernels_neon(InputKernels& k) { neon::fill_input_kernels(k); }

}  // namespace tekoj
#endif
