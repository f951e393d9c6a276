// SPDX-License-Identifier: BSD-3-Clause
#include "platform/simd_level.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#if defined(__arm__) && defined(__linux__)
#include <sys/auxv.h>
#ifndef HWCAP_NEON
#define HWCAP_NEON (1 << 12)
#endif
#endif

namespace tekoj {
namespace {

using namespace cpu;

// The list's columns, indexed by SimdLevel. The build defines every
// TEKOJ_HAVE_<NAME> of the list, as 0 or 1.
#define TEKOJ_LEVEL_NAME(name, NAME, family, features) #name,
#define TEKOJ_LEVEL_FAMILY(name, NAME, family, features) #family,
#define TEKOJ_LEVEL_FEATURES(name, NAME, family, features) (features),
#define TEKOJ_LEVEL_BUILT(name, NAME, family, features) (TEKOJ_HAVE_##NAME != 0),
constexpr const char* kNames[kSimdLevels] = {"portable", TEKOJ_SIMD_LEVELS(TEKOJ_LEVEL_NAME)};
constexpr std::string_view kFamilies[kSimdLevels] = {"", TEKOJ_SIMD_LEVELS(TEKOJ_LEVEL_FAMILY)};
constexpr uint32_t kFeatures[kSimdLevels] = {0, TEKOJ_SIMD_LEVELS(TEKOJ_LEVEL_FEATURES)};
constexpr bool kBuilt[kSimdLevels] = {true, TEKOJ_SIMD_LEVELS(TEKOJ_LEVEL_BUILT)};
#undef TEKOJ_LEVEL_NAME
#undef TEKOJ_LEVEL_FAMILY
#undef TEKOJ_LEVEL_FEATURES
#undef TEKOJ_LEVEL_BUILT

// Each level needs every feature of the levels before it in its family:
// what lets the kernel table build a level on the ones below it.
constexpr bool levels_nest() {
    for (int i = 1; i < kSimdLevels; ++i)
        for (int j = 1; j < i; ++j)
            if (kFamilies[j] == kFamilies[i] && (kFeatures[j] & ~kFeatures[i]) != 0) return false;
    return true;
}
static_assert(levels_nest(), "a level must need every feature of the levels before it in its family");

constexpr bool bit(uint32_t word, int b) { return (word >> b & 1u) != 0; }

}  // namespace

uint32_t x86_features(const X86Cpuid& id) {
    // XCR0 bits 1 and 2: the XMM and YMM state; 5 to 7: the opmask and ZMM
    // state. The AVX bit of leaf 1 must be there for the YMM registers too.
    const bool ymm = bit(id.leaf1_ecx, 27) && bit(id.leaf1_ecx, 28) && (id.xcr0 & 0x06) == 0x06;
    const bool zmm = ymm && (id.xcr0 & 0xE0) == 0xE0;
    uint32_t f = 0;
    auto take = [&f](bool have, Feature feature) { f |= have ? feature : 0u; };
    take(bit(id.leaf1_edx, 26), kSse2);
    take(bit(id.leaf1_ecx, 23), kPopcnt);
    take(bit(id.ext1_ecx, 5), kLzcnt);
    take(bit(id.leaf7_ebx, 3), kBmi);
    take(bit(id.leaf7_ebx, 8), kBmi2);
    take(ymm && bit(id.leaf7_ebx, 5), kAvx2);
    take(zmm && bit(id.leaf7_ebx, 16), kAvx512f);
    take(zmm && bit(id.leaf7_ebx, 17), kAvx512dq);
    take(zmm && bit(id.leaf7_ebx, 30), kAvx512bw);
    take(zmm && bit(id.leaf7_ebx, 31), kAvx512vl);
    return f;
}

uint32_t cpu_features() {
#if defined(__x86_64__) || defined(__i386__)
    // An i386 processor without CPUID reports nothing: the portable level.
    X86Cpuid id{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
    id.leaf1_ecx = c;
    id.leaf1_edx = d;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        id.leaf7_ebx = b;
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) != 0) id.ext1_ecx = c;
    if (bit(id.leaf1_ecx, 27)) {
        // XGETBV as assembly: the intrinsic would need -mxsave on this file.
        uint32_t lo = 0, hi = 0;
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        id.xcr0 = static_cast<uint64_t>(hi) << 32 | lo;
    }
    return x86_features(id);
#elif defined(__arm__) && defined(__linux__)
    // /proc/cpuinfo is not trustworthy (emulators show the host's); the
    // kernel's hardware capability word is.
    return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0 ? uint32_t{cpu::kNeon} : 0;
#elif defined(__aarch64__)
    return cpu::kNeon;
#else
    return 0;
#endif
}

uint32_t simd_level_features(SimdLevel level) { return kFeatures[static_cast<int>(level)]; }

bool simd_built(SimdLevel level) { return kBuilt[static_cast<int>(level)]; }

SimdLevel best_simd_level(uint32_t features) {
    for (int i = kSimdLevels - 1; i > 0; --i)
        if (kBuilt[i] && (kFeatures[i] & ~features) == 0) return static_cast<SimdLevel>(i);
    return SimdLevel::portable;
}

bool simd_supported(SimdLevel level) {
    return simd_built(level) && (simd_level_features(level) & ~cpu_features()) == 0;
}

SimdLevel requested_simd_level() {
    const SimdLevel best = best_simd_level(cpu_features());
    const char* forced = std::getenv("TEKOJ_SIMD");
    if (forced == nullptr) return best;
    for (int i = 0; i < kSimdLevels; ++i) {
        const auto level = static_cast<SimdLevel>(i);
        if (std::strcmp(forced, kNames[i]) == 0) return simd_supported(level) ? level : best;
    }
    return best;
}

const char* simd_level_name(SimdLevel level) { return kNames[static_cast<int>(level)]; }

}  // namespace tekoj
