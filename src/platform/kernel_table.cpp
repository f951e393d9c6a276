// SPDX-License-Identifier: BSD-3-Clause
// The choice of kernels: the portable table, and what each level puts into
// it, in the order of platform/simd_levels.h.
#include "platform/kernel_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tekoj {
namespace {

KernelTable portable_table() {
    KernelTable t{};
    t.level = SimdLevel::portable;
    t.fdct_blocks = fdct_blocks_portable;
    t.quantise_blocks = quantise_blocks_portable;
    t.accurate_fdct_blocks = accurate_fdct_blocks_portable;
    t.accurate_quantise_blocks = accurate_quantise_blocks_portable;
    t.accurate_transform_blocks = accurate_transform_blocks_portable;
    t.rd_set_up = rd_set_up_portable;
    t.coder = coder_kernels_portable();
    t.input = kPortableInputKernels;
    t.display = &kPortableDisplayKernels;
    t.split_vu = split_vu_portable;
    return t;
}

// Each level's kernels over those of the levels below it. A level the build
// lacks has nothing to put in (and is never chosen).
#define TEKOJ_ADD_LEVEL_KERNELS(level)                          \
    t.fdct_blocks = fdct_blocks_##level;                        \
    t.quantise_blocks = quantise_blocks_##level;                \
    t.accurate_fdct_blocks = accurate_fdct_blocks_##level;      \
    t.accurate_quantise_blocks = accurate_quantise_blocks_##level;\
    t.accurate_transform_blocks = accurate_transform_blocks_##level;\
    t.coder = coder_kernels_##level();                          \
    t.rd_set_up = rd_set_up_##level;                            \
    add_input_kernels_##level(t.input);                         \
    t.display = display_kernels_##level()

void add_sse2([[maybe_unused]] KernelTable& t) {
#if TEKOJ_HAVE_SSE2
    TEKOJ_ADD_LEVEL_KERNELS(sse2);
    t.split_vu = split_vu_sse2;
#endif
}

void add_avx2([[maybe_unused]] KernelTable& t) {
#if TEKOJ_HAVE_AVX2
    // The V/U split keeps the SSE2 kernel: it is bound by memory already.
    TEKOJ_ADD_LEVEL_KERNELS(avx2);
#endif
}

void add_avx512([[maybe_unused]] KernelTable& t) {
#if TEKOJ_HAVE_AVX512
    // The block coder, the compact search's set-up and the transform to its
    // outputs alone have AVX-512 kernels; the rest run their AVX2 ones (with
    // them the readers take about 2 % of an RGB encode, and the display rows
    // are some 9x the table lookups).
    t.coder = coder_kernels_avx512();
    t.rd_set_up = rd_set_up_avx512;
    t.accurate_transform_blocks = accurate_transform_blocks_avx512;
#endif
}

void add_neon([[maybe_unused]] KernelTable& t) {
#if TEKOJ_HAVE_NEON
    TEKOJ_ADD_LEVEL_KERNELS(neon);
    t.split_vu = split_vu_neon;
#endif
}
#undef TEKOJ_ADD_LEVEL_KERNELS

#define TEKOJ_LEVEL_ADDER(name, NAME, family, features) add_##name,
constexpr void (*kAdd[kSimdLevels])(KernelTable&) = {nullptr, TEKOJ_SIMD_LEVELS(TEKOJ_LEVEL_ADDER)};
#undef TEKOJ_LEVEL_ADDER

// Every slot of a record made of function pointers alone.
template <typename Record>
bool all_set(const Record& r) {
    using Slot = void (*)();
    static_assert(sizeof(Record) % sizeof(Slot) == 0);
    Slot slots[sizeof(Record) / sizeof(Slot)];
    std::memcpy(slots, &r, sizeof r);
    return std::find(std::begin(slots), std::end(slots), nullptr) == std::end(slots);
}

}  // namespace

bool kernel_slots_set(const KernelTable& t) {
    return t.fdct_blocks != nullptr && t.quantise_blocks != nullptr && t.accurate_fdct_blocks != nullptr &&
           t.accurate_quantise_blocks != nullptr && t.accurate_transform_blocks != nullptr && t.rd_set_up != nullptr && t.coder != nullptr &&
           all_set(t.input) && t.display != nullptr && all_set(*t.display) && t.split_vu != nullptr;
}

KernelTable kernel_table_for(SimdLevel level) {
    if (!simd_supported(level)) return portable_table();
    KernelTable t = portable_table();
    // The levels `level` includes: those built whose features it has.
    const uint32_t features = simd_level_features(level);
    for (int i = 1; i < kSimdLevels; ++i) {
        const auto below = static_cast<SimdLevel>(i);
        if (simd_built(below) && (simd_level_features(below) & ~features) == 0) kAdd[i](t);
    }
    t.level = level;
    return kernel_slots_set(t) ? t : portable_table();
}

const KernelTable& kernel_table() {
    // Initialised exactly once, thread-safely, on first use.
    static const KernelTable table = kernel_table_for(requested_simd_level());
    return table;
}

SimdLevel simd_level() { return kernel_table().level; }

}  // namespace tekoj
