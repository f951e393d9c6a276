// SPDX-License-Identifier: BSD-3-Clause
// The SSE2 input kernels: the row loop over the SSE2 steps, put into the
// record by name. SSE2 has a step for every slot.
#include "input/pixel_kernels.h"

#if TEKOJ_HAVE_SSE2
#include "input/chroma_sharpen.h"
#include "input/pixel_kernels_accurate_sse2.h"
#include "input/pixel_kernels_downscale_sse2.h"
#include "input/pixel_kernels_packed422_sse2.h"
#include "input/pixel_kernels_rgb_sse2.h"

namespace tekoj {

namespace {
namespace sse2 {
#include "input/pixel_kernels_fill.inc"

// Eight samples a step in 16-bit lanes: 18c - l - r + 8, shifted by 4 and
// packed with unsigned saturation (the sum, -502..4598, fits the lane).
void sharpen_chroma(uint8_t* c, uint32_t n) {
    sharpen_stretches(c, n, [](const uint8_t* o, uint8_t* out, uint32_t m) {
        const __m128i zero = _mm_setzero_si128(), k18 = _mm_set1_epi16(18), half = _mm_set1_epi16(8);
        const auto load8 = [&](const uint8_t* p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        };
        uint32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m128i sides = _mm_add_epi16(load8(o + i), load8(o + i + 2));
            const __m128i v = _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(load8(o + i + 1), k18), half), sides);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(_mm_srai_epi16(v, 4), zero));
        }
        sharpen_samples(o, out, i, m);
    });
}

// Across rows, eight samples a step: 18c + 8 - u - d (-502..4598) in
// 16-bit lanes, shifted by 4 and packed with unsigned saturation.
void sharpen_chroma_across(uint8_t* const* rows, uint32_t count, uint32_t n) {
    sharpen_across_stretches(rows, count, n, [](const uint8_t* up, uint8_t* row, const uint8_t* down, uint8_t* keep,
                                                uint32_t m) {
        const __m128i zero = _mm_setzero_si128(), k18 = _mm_set1_epi16(18), half = _mm_set1_epi16(8);
        uint32_t i = 0;
        for (; i + 8 <= m; i += 8) {
            const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
            const __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(up + i));
            const __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(down + i));
            const __m128i sides = _mm_add_epi16(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(d, zero));
            const __m128i v = _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), k18), half), sides);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(keep + i), c);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(_mm_srai_epi16(v, 4), zero));
        }
        sharpen_across_samples(up, row, down, keep, i, m);
    });
}
}  // namespace sse2
}  // namespace

void add_input_kernels_sse2(InputKernels& k) {
    sse2::fill_input_kernels(k);
    k.sharpen_chroma = sse2::sharpen_chroma;
    k.sharpen_chroma_across = sse2::sharpen_chroma_across;
}

}  // namespace tekoj
#endif
