// SPDX-License-Identifier: BSD-3-Clause
// The choice of kernels: one switch over the levels, testing the same
// TEKOJ_HAVE_* macros the kernel files are compiled under.
#include "platform/kernel_table.h"

namespace tekoj {

KernelTable kernel_table_for(SimdLevel level) {
    KernelTable t{SimdLevel::portable,
                  fdct_blocks_portable,
                  quantise_blocks_portable,
                  accurate_fdct_blocks_portable,
                  accurate_quantise_blocks_portable,
                  coder_kernels_portable(),
                  &kPortableInputKernels,
                  &kPortableDisplayKernels,
                  split_vu_portable};
    if (!simd_supported(level)) return t;
    switch (level) {
        case SimdLevel::portable: break;
#if TEKOJ_HAVE_SSE2
        case SimdLevel::sse2:
            t = {level,
                 fdct_blocks_sse2,
                 quantise_blocks_sse2,
                 accurate_fdct_blocks_sse2,
                 accurate_quantise_blocks_sse2,
                 coder_kernels_sse2(),
                 input_kernels_sse2(),
                 display_kernels_sse2(),
                 split_vu_sse2};
            break;
#endif
#if TEKOJ_HAVE_AVX2
        case SimdLevel::avx2:
            // The V/U split stays on SSE2: it is bound by memory already.
            t = {level,
                 fdct_blocks_avx2,
                 quantise_blocks_avx2,
                 accurate_fdct_blocks_avx2,
                 accurate_quantise_blocks_avx2,
                 coder_kernels_avx2(),
                 input_kernels_avx2(),
                 display_kernels_avx2(),
                 split_vu_sse2};
            break;
#endif
#if TEKOJ_HAVE_AVX512
        case SimdLevel::avx512:
            // The block coder alone has AVX-512 kernels; the rest run their
            // AVX2 ones (with them the readers take about 2 % of an RGB
            // encode, and the display rows are some 9x the table lookups).
            t = {level,
                 fdct_blocks_avx2,
                 quantise_blocks_avx2,
                 accurate_fdct_blocks_avx2,
                 accurate_quantise_blocks_avx2,
                 coder_kernels_avx512(),
                 input_kernels_avx2(),
                 display_kernels_avx2(),
                 split_vu_sse2};
            break;
#endif
#if TEKOJ_HAVE_NEON
        case SimdLevel::neon:
            t = {level,
                 fdct_blocks_neon,
                 quantise_blocks_neon,
                 accurate_fdct_blocks_neon,
                 accurate_quantise_blocks_neon,
                 coder_kernels_neon(),
                 input_kernels_neon(),
                 display_kernels_neon(),
                 split_vu_neon};
            break;
#endif
        default: break;  // simd_supported() is false for levels this build lacks
    }
    return t;
}

const KernelTable& kernel_table() {
    // Initialised exactly once, thread-safely, on first use.
    static const KernelTable table = kernel_table_for(requested_simd_level());
    return table;
}

SimdLevel simd_level() { return kernel_table().level; }

}  // namespace tekoj
