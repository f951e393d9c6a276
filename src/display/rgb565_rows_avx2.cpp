// SPDX-License-Identifier: BSD-3-Clause
// AVX2 rows of the YUV 4:2:0 to RGB565 converters: the arithmetic of the
// SSE2 rows on 32 pixels per step. Chroma samples 0-7 and 8-15 sit in the
// two 128-bit halves, and so, after unpacking, do the luma pixels they serve
// (0-7 and 16-23, then 8-15 and 24-31); the halves are put in order when
// stored.
#include "display/rgb565_rows.h"

#if TEKOJ_HAVE_AVX2

#include <immintrin.h>

namespace tekoj {
namespace {

// Computes (c * x + 32768) >> 16 as the high half of the signed product plus bit 15 of its low
// half, the carry that adding 32768 would make: x = 2, c = 26345 gives high 0, low 52690 with bit
// 15 set, so 1, as (52690 + 32768) >> 16 is.
inline __m256i round_mul(__m256i x, int16_t c) {
    const __m256i k = _mm256_set1_epi16(c);
    return _mm256_add_epi16(_mm256_mulhi_epi16(x, k), _mm256_srli_epi16(_mm256_mullo_epi16(x, k), 15));
}

// The table values of sixteen chroma samples, one per 16-bit lane, samples 0-7 in the low half and
// 8-15 in the high half.
struct Contribution {
    __m256i red, green, blue;
};

inline Contribution contribution(__m256i cb16, __m256i cr16) {
    const __m256i centre = _mm256_set1_epi16(rgb565::kCentre);
    // Red is x plus its 26345 rest and blue is 2x plus its -14942 rest, matching the split of
    // 91881 and 116130.
    const __m256i xb = _mm256_sub_epi16(cb16, centre), xr = _mm256_sub_epi16(cr16, centre);
    const __m256i red = _mm256_add_epi16(xr, round_mul(xr, rgb565::kRedRest));
    const __m256i blue = _mm256_add_epi16(_mm256_add_epi16(xb, xb), round_mul(xb, rgb565::kBlueRest));
    // Low word multiplies xr, high word xb; the uint16_t cast keeps the Cr rest from
    // sign-extending into the Cb word.
    const __m256i w = _mm256_set1_epi32((static_cast<int32_t>(rgb565::kGreenCb) << 16) |
                                        static_cast<uint16_t>(rgb565::kGreenCrRest));
    const __m256i half = _mm256_set1_epi32(32768);
    // The unpacks and the pack work within each 128-bit half, so lo holds samples 0-3 and 8-11, hi
    // 4-7 and 12-15, and packs_epi32 restores 0-7 and 8-15.
    const __m256i lo =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(xr, xb), w), half), 16);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(xr, xb), w), half), 16);
    // Subtracting xr supplies the -65536 part of the Cr green constant.
    const __m256i green = _mm256_sub_epi16(_mm256_packs_epi32(lo, hi), xr);
    return {red, green, blue};
}

inline __m256i clamp255(__m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

inline __m256i pixels(__m256i y16, __m256i red, __m256i green, __m256i blue) {
    const __m256i r = clamp255(_mm256_add_epi16(y16, red));
    const __m256i g = clamp255(_mm256_add_epi16(y16, green));
    const __m256i b = clamp255(_mm256_add_epi16(y16, blue));
    // Packs 5-6-5: white (255, 255, 255) becomes 0xF800 | 0x07E0 | 0x001F = 0xFFFF.
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(r, _mm256_set1_epi16(0xF8)), 8),
                                           _mm256_slli_epi16(_mm256_and_si256(g, _mm256_set1_epi16(0xFC)), 3)),
                           _mm256_srli_epi16(b, 3));
}

inline void row32(const uint8_t* y, uint16_t* d, const Contribution& c) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    // Each chroma word is duplicated because one sample serves two adjacent pixels; lo covers
    // pixels 0-7 and 16-23, hi 8-15 and 24-31.
    const __m256i lo = pixels(_mm256_unpacklo_epi8(luma, zero), _mm256_unpacklo_epi16(c.red, c.red),
                              _mm256_unpacklo_epi16(c.green, c.green), _mm256_unpacklo_epi16(c.blue, c.blue));
    const __m256i hi = pixels(_mm256_unpackhi_epi8(luma, zero), _mm256_unpackhi_epi16(c.red, c.red),
                              _mm256_unpackhi_epi16(c.green, c.green), _mm256_unpackhi_epi16(c.blue, c.blue));
    // Selector 0x20 joins the low halves (pixels 0-15), 0x31 the high halves (16-31).
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

inline __m256i load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

void planar(const uint8_t* y0, const uint8_t* y1, uint16_t* d0, uint16_t* d1, size_t width, const uint8_t* cb,
            const uint8_t* cr) {
    size_t x = 0;
    // Only whole 32-pixel steps run here; the 0 to 31 pixels left go to the SSE2 record, so a
    // width of 70 hands it 6 pixels from chroma offset 32.
    for (; x + 32 <= width; x += 32) {
        const Contribution c = contribution(load16(cb + x / 2), load16(cr + x / 2));
        row32(y0 + x, d0 + x, c);
        if (y1 != nullptr) row32(y1 + x, d1 + x, c);
    }
    // A null second row stays null, so the SSE2 row converts one row only.
    display_kernels_sse2()->planar(y0 + x, y1 != nullptr ? y1 + x : nullptr, d0 + x, d1 != nullptr ? d1 + x : nullptr,
                                   width - x, cb + x / 2, cr + x / 2);
}

void interleaved(const uint8_t* y0, const uint8_t* y1, uint16_t* d0, uint16_t* d1, size_t width, const uint8_t* vu) {
    size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        // Each little-endian word holds V in its low byte and U in its high byte, so the shift
        // gives Cb and the mask Cr.
        const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vu + x));
        const Contribution c =
            contribution(_mm256_srli_epi16(pairs, 8), _mm256_and_si256(pairs, _mm256_set1_epi16(0x00FF)));
        row32(y0 + x, d0 + x, c);
        if (y1 != nullptr) row32(y1 + x, d1 + x, c);
    }
    display_kernels_sse2()->interleaved(y0 + x, y1 != nullptr ? y1 + x : nullptr, d0 + x,
                                        d1 != nullptr ? d1 + x : nullptr, width - x, vu + x);
}

constexpr DisplayKernels kRows = {.planar = planar, .interleaved = interleaved};

}  // namespace

const DisplayKernels* display_kernels_avx2() { return &kRows; }

}  // namespace tekoj

#endif
