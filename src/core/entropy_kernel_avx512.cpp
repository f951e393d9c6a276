// SPDX-License-Identifier: BSD-3-Clause
// AVX-512 block kernel: two word permutes put the block into zig-zag order,
// which the coding loop then reads straight, and one test per half gives the
// nonzero bitmap in that order.
#if TEKOJ_HAVE_AVX512
#include "platform/avx512_intrinsics.h"
#include "core/entropy_kernel.h"

namespace tekoj {
namespace {

// Natural index of zig-zag positions 0..31 and 32..63, as word permutes of
// the block's two halves take them.
struct ZigzagPermutes {
    alignas(64) uint16_t first[32];
    alignas(64) uint16_t second[32];
};

constexpr ZigzagPermutes make_permutes() {
    ZigzagPermutes t{};
    for (int i = 0; i < 32; ++i) {
        t.first[i] = kZigzagToNatural[i];
        t.second[i] = kZigzagToNatural[32 + i];
    }
    return t;
}

constexpr ZigzagPermutes kPermutes = make_permutes();

template <int kLastAc>
[[gnu::always_inline]] inline BlockScan scan(const int16_t* block, int16_t* zz) {
    const __m512i a = _mm512_loadu_si512(block), b = _mm512_loadu_si512(block + 32);
    const __m512i z0 = _mm512_permutex2var_epi16(a, _mm512_load_si512(kPermutes.first), b);
    const __m512i z1 = _mm512_permutex2var_epi16(a, _mm512_load_si512(kPermutes.second), b);
    _mm512_store_si512(zz, z0);
    _mm512_store_si512(zz + 32, z1);
    const uint64_t nonzero = (static_cast<uint64_t>(_mm512_test_epi16_mask(z1, z1)) << 32 |
                              _mm512_test_epi16_mask(z0, z0)) &
                             kAcMask64<kLastAc>;
    return {scan_map_of(nonzero), zz, nullptr};
}

}  // namespace

const CoderKernels* coder_kernels_avx512() {
    return ExtentPair<scan<kExactLastAc>, scan<kFullLastAc>>::kernels;
}

}  // namespace tekoj
#endif
