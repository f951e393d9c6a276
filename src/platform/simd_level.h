// SPDX-License-Identifier: BSD-3-Clause
// SIMD levels: what the processor offers and what the build compiled.
// Every fast path produces exactly the bytes of the portable one, so the level
// only changes speed; TEKOJ_SIMD=portable|sse2|avx2|avx512|neon forces a level
// (for tests and benchmarks). A forced level the processor or the build lacks
// falls back to the best one available, never to an instruction the
// processor would fault on.
//
// The levels, their features and their build macros come from one list,
// platform/simd_levels.h. The choice is two steps: cpu_features() asks the
// processor (and the operating system) what it has, and everything after it
// is a pure function of that bit set, so tests can put any processor to it.
#pragma once

#include "platform/simd_levels.h"

#include <cstdint>

namespace tekoj {

// The instruction sets a level may need (the features column of
// platform/simd_levels.h). An x86 set that keeps state in wide registers
// (AVX2, AVX-512) counts only when the operating system saves that state too.
namespace cpu {
enum Feature : uint32_t {
    kSse2 = 1u << 0,
    kAvx2 = 1u << 1,
    kBmi = 1u << 2,
    kBmi2 = 1u << 3,
    kLzcnt = 1u << 4,
    kPopcnt = 1u << 5,
    kAvx512f = 1u << 6,
    kAvx512bw = 1u << 7,
    kAvx512vl = 1u << 8,
    kAvx512dq = 1u << 9,
    kNeon = 1u << 10,
};
}  // namespace cpu

#define TEKOJ_SIMD_ENUMERATOR(name, NAME, family, features) name,
enum class SimdLevel { portable = 0, TEKOJ_SIMD_LEVELS(TEKOJ_SIMD_ENUMERATOR) };
#undef TEKOJ_SIMD_ENUMERATOR
#define TEKOJ_SIMD_COUNT(name, NAME, family, features) +1
inline constexpr int kSimdLevels = 1 TEKOJ_SIMD_LEVELS(TEKOJ_SIMD_COUNT);
#undef TEKOJ_SIMD_COUNT

// What x86 processors say about themselves: CPUID leaf 1 (ECX, EDX), leaf 7
// subleaf 0 (EBX), leaf 0x80000001 (ECX), and XCR0 when CPUID reports
// OSXSAVE (else 0).
struct X86Cpuid {
    uint32_t leaf1_ecx, leaf1_edx, leaf7_ebx, ext1_ecx;
    uint64_t xcr0;
};

// The features of those words: AVX2 only where the processor has AVX and
// the system saves the YMM state, the AVX-512 sets only where it saves the
// opmask and ZMM state as well.
uint32_t x86_features(const X86Cpuid& id);

// The running processor's features (all zero where the family has none of
// ours).
uint32_t cpu_features();

// The features `level` needs (portable: none).
uint32_t simd_level_features(SimdLevel level);

// Whether this build compiled the level's kernels (portable: always).
bool simd_built(SimdLevel level);

// The best level this build has for a processor with `features`: the last
// built level in the list whose features it has all of.
SimdLevel best_simd_level(uint32_t features);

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
