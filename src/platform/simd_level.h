// SPDX-License-Identifier: BSD-3-Clause
// SIMD levels: what the processor offers and what the build compiled.
// Every fast path produces exactly the bytes of the portable one, so the level
// only changes speed; TEKOJ_SIMD=portable|sse2|avx2|avx512|neon forces a level
// (for tests and benchmarks). A forced level the processor or the build lacks
// falls back to the best one available, never to an instruction the
// processor would fault on.
//
// The build defines TEKOJ_HAVE_SSE2, TEKOJ_HAVE_AVX2, TEKOJ_HAVE_AVX512 and
// TEKOJ_HAVE_NEON for exactly the levels whose kernel files it compiles with
// their instruction sets; the kernel files and the choice of kernels test the
// same macros, so a level is chosen only where its kernels exist.
#pragma once

namespace tekoj {

enum class SimdLevel { portable = 0, sse2 = 1, avx2 = 2, avx512 = 3, neon = 4 };
inline constexpr int kSimdLevels = 5;

// Whether this build has kernels for `level` and the running processor can
// execute them (portable: always).
bool simd_supported(SimdLevel level);

// The level the process should use: the best supported one, or the one
// TEKOJ_SIMD names when it is supported. Asked afresh on every call; the
// kernel table (platform/kernel_table.h) asks once and keeps the answer.
SimdLevel requested_simd_level();

// Name of a level as TEKOJ_SIMD spells it.
const char* simd_level_name(SimdLevel level);

}  // namespace tekoj
