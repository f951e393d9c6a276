// SPDX-License-Identifier: BSD-3-Clause
// The AVX2 input kernels: the row loop over the AVX2 steps, then the SSE2
// ones (compiled here too, in their VEX forms) on what they leave, put into
// the record by name. Slots without an AVX2 step keep the SSE2 kernels.
#include "input/pixel_kernels.h"

#if TEKOJ_HAVE_AVX2
#include "input/pixel_kernels_accurate_avx2.h"
#include "input/pixel_kernels_accurate_sse2.h"
#include "input/pixel_kernels_downscale_avx2.h"
#include "input/pixel_kernels_downscale_sse2.h"
#include "input/pixel_kernels_packed422_avx2.h"
#include "input/pixel_kernels_packed422_sse2.h"
#include "input/pixel_kernels_rgb_avx2.h"
#include "input/pixel_kernels_rgb_sse2.h"

namespace tekoj {

void add_input_kernels_avx2(InputKernels& k) {
    for_layouts<kPickLayouts>([&]<int L>() {
        k.pick_upper[L] = row_kernel<PickUpperRow<L>, avx2::PickUpper<L>, sse2::PickUpper<L>>;
        k.pick_lower[L] = row_kernel<PickLowerRow<L>, avx2::PickLower<L>, sse2::PickLower<L>>;
        k.exact_luma[L] = row_kernel<PickLowerRow<L>, avx2::PickLower<L>, sse2::PickLower<L>>;
    });
    k.split422 = row_kernel<Split422Row<false>, avx2::Split422<false>, sse2::Split422<false>>;
    k.luma422 = row_kernel<Luma422Row<false>, avx2::Luma422<false>, sse2::Luma422<false>>;
    k.split_uyvy = row_kernel<Split422Row<true>, avx2::Split422<true>, sse2::Split422<true>>;
    k.luma_uyvy = row_kernel<Luma422Row<true>, avx2::Luma422<true>, sse2::Luma422<true>>;
    k.halve422 = row_kernel<HalveRow, avx2::Halve422, sse2::Halve422>;
    k.yuv_row = row_kernel<WordsRow, avx2::YuvRow, sse2::YuvRow>;
    for_layouts<kRgbLayouts>([&]<int L>() {
        k.accurate444[L] = row_kernel<Accurate444Row<L>, avx2::acc::Row444<L>, sse2::acc::Row444<L>>;
        k.accurate422[L] = row_kernel<Accurate422Row<L>, avx2::acc::Row422<L>, sse2::acc::Row422<L>>;
        k.accurate420[L] = row_kernel<Accurate420Row<L>, avx2::acc::Row420<L>, sse2::acc::Row420<L>>;
        k.accurate_luma[L] = row_kernel<AccurateLumaRow<L>, avx2::acc::Luma<L>, sse2::acc::Luma<L>>;
    });
}

}  // namespace tekoj
#endif
