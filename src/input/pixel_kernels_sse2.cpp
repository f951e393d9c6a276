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

void add_input_kernels_sse2(InputKernels& k) {
    using namespace sse2;
    for_layouts<kPickLayouts>([&]<int L>() {
        k.pick_upper[L] = row_kernel<PickUpperRow<L>, PickUpper<L>>;
        k.pick_lower[L] = row_kernel<PickLowerRow<L>, PickLower<L>>;
        // Exact luma of the byte layouts is the lower picking row.
        k.exact_luma[L] = row_kernel<PickLowerRow<L>, PickLower<L>>;
    });
    k.exact_luma[kRgb565] = row_kernel<ExactLumaRow<kRgb565>, ExactLuma565>;
    k.rgb565_blocks = row_kernel<Rgb565BlockRow, Rgb565Blocks>;
    k.split422 = row_kernel<Split422Row<false>, Split422<false>>;
    k.luma422 = row_kernel<Luma422Row<false>, Luma422<false>>;
    k.split_uyvy = row_kernel<Split422Row<true>, Split422<true>>;
    k.luma_uyvy = row_kernel<Luma422Row<true>, Luma422<true>>;
    k.halve422 = row_kernel<HalveRow, Halve422>;
    k.yuv_row = row_kernel<WordsRow, YuvRow>;
    for_layouts<kRgbLayouts>([&]<int L>() {
        k.exact444[L] = row_kernel<Exact444Row<L>, Exact444<L>>;
        k.exact422[L] = row_kernel<Exact422Row<L>, Exact422<L>>;
        k.accurate444[L] = row_kernel<Accurate444Row<L>, acc::Row444<L>>;
        k.accurate422[L] = row_kernel<Accurate422Row<L>, acc::Row422<L>>;
        k.accurate420[L] = row_kernel<Accurate420Row<L>, acc::Row420<L>>;
        k.accurate_luma[L] = row_kernel<AccurateLumaRow<L>, acc::Luma<L>>;
    });
}

}  // namespace tekoj
#endif
