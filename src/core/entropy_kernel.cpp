// SPDX-License-Identifier: BSD-3-Clause
// The portable block kernel, which defines the bytes every SIMD kernel must
// reproduce.
#include "core/entropy_kernel.h"
#include "platform/kernel_table.h"

namespace tekoj {
namespace {

// Nonzero AC positions 1..kLastAc in zig-zag order.
template <int kLastAc>
inline ScanMap nonzero_map(const int16_t* block) {
    ScanMap m{};
#pragma GCC unroll 63
    for (int k = 1; k <= kLastAc; ++k) m.word[k / kScanWordBits] |= block[kZigzagToNatural[k]] != 0 ? scan_bit(k) : 0;
    return m;
}

template <int kLastAc>
[[gnu::always_inline]] inline BlockScan scan_portable(const int16_t* block, int16_t*) {
    return {nonzero_map<kLastAc>(block), block, kScanOffsets.natural};
}

}  // namespace

const CoderKernels* coder_kernels_portable() {
    return ExtentPair<scan_portable<kExactLastAc>, scan_portable<kFullLastAc>>::kernels;
}

}  // namespace tekoj
