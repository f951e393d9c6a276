// SPDX-License-Identifier: BSD-3-Clause
// The NEON input kernels: the row loop over the NEON steps, put into the
// record by name. NEON has a step for every slot.
#include "input/pixel_kernels.h"

#if TEKOJ_HAVE_NEON
#include "input/chroma_sharpen.h"
#include "input/pixel_kernels_accurate_neon.h"
#include "input/pixel_kernels_downscale_neon.h"
#include "input/pixel_kernels_packed422_neon.h"
#include "input/pixel_kernels_rgb_neon.h"

namespace tekoj {

namespace {
namespace neon {
#include "input/pixel_kernels_fill.inc"

// Eight samples a step: 18c widened, less l + r, then the rounding
// narrowing shift by 4 that saturates to 0..255 (the sum, -510..4590, fits
// a signed 16-bit lane).
void sharpen_chroma(uint8_t* c, uint32_t n) {
    sharpen_stretches(c, n, [](const uint8_t* o, uint8_t* out, uint32_t m) {
        const uint8x8_t k18 = vdup_n_u8(18);
        uint32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const uint16x8_t sides = vaddl_u8(vld1_u8(o + i), vld1_u8(o + i + 2));
            const int16x8_t v = vreinterpretq_s16_u16(vsubq_u16(vmull_u8(vld1_u8(o + i + 1), k18), sides));
            vst1_u8(out + i, vqrshrun_n_s16(v, 4));
        }
        sharpen_samples(o, out, i, m);
    });
}

// Across rows, eight samples a step: 18c widened less u + d, then the
// rounding narrowing shift by 4 that saturates to 0..255, as along the row.
void sharpen_chroma_across(uint8_t* const* rows, uint32_t count, uint32_t n) {
    sharpen_across_stretches(rows, count, n, [](const uint8_t* up, uint8_t* row, const uint8_t* down, uint8_t* keep,
                                                uint32_t m) {
        const uint8x8_t k18 = vdup_n_u8(18);
        uint32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const uint8x8_t c = vld1_u8(row + i);
            const uint16x8_t sides = vaddl_u8(vld1_u8(up + i), vld1_u8(down + i));
            const int16x8_t v = vreinterpretq_s16_u16(vsubq_u16(vmull_u8(c, k18), sides));
            vst1_u8(keep + i, c);
            vst1_u8(row + i, vqrshrun_n_s16(v, 4));
        }
        sharpen_across_samples(up, row, down, keep, i, m);
    });
}
}  // namespace neon
}  // namespace

void add_input_kernels_neon(InputKernels& k) {
    neon::fill_input_kernels(k);
    k.sharpen_chroma = neon::sharpen_chroma;
    k.sharpen_chroma_across = neon::sharpen_chroma_across;
}

}  // namespace tekoj
#endif
