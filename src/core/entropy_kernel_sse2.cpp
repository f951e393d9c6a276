// SPDX-License-Identifier: BSD-3-Clause
// SSE2 block kernel: the AC coefficients gathered into zig-zag order with
// word inserts and tested against zero eight at a time.
#if TEKOJ_HAVE_SSE2
#include "core/entropy_kernel.h"

#include <emmintrin.h>

namespace tekoj {
namespace {

// Gathers the block into zig-zag order in zz and returns the nonzero AC positions as a bitmap,
// with zz as the coefficient source and no offset table.
template <int kLastAc>
[[gnu::always_inline]] inline BlockScan scan(const int16_t* block, int16_t* zz) {
    const __m128i zero = _mm_setzero_si128();
    uint64_t zeros = 0;
    // Each pass handles zig-zag positions 8r..8r+15. For example, r = 2 covers positions 16..31,
    // and their flags land in bits 16..31 of zeros.
    for (int r = 0; r < 8; r += 2) {
        const uint8_t* n = kZigzagToNatural + 8 * r;
        __m128i a = _mm_set_epi16(block[n[7]], block[n[6]], block[n[5]], block[n[4]], block[n[3]], block[n[2]],
                                  block[n[1]], block[n[0]]);
        __m128i b = _mm_set_epi16(block[n[15]], block[n[14]], block[n[13]], block[n[12]], block[n[11]],
                                  block[n[10]], block[n[9]], block[n[8]]);
        // Aligned stores, so zz must be 16-byte aligned.
        _mm_store_si128(reinterpret_cast<__m128i*>(zz + 8 * r), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(zz + 8 * r + 8), b);
        // Packing keeps -1 as byte 0xFF and 0 as 0, so the movemask gives one bit per coefficient,
        // set where it is zero.
        const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
        zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(z))) << (8 * r);
    }
    // Inverting turns zero flags into nonzero flags, and the AND keeps only the positions
    // kAcMask64 allows for kLastAc.
    const uint64_t mask = ~zeros & kAcMask64<kLastAc>;
    return {scan_map_of(mask), zz, nullptr};
}

}  // namespace

const CoderKernels* coder_kernels_sse2() {
    return ExtentPair<scan<kExactLastAc>, scan<kFullLastAc>>::kernels;
}

}  // namespace tekoj
#endif
