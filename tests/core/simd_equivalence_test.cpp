// SPDX-License-Identifier: BSD-3-Clause
// Every SIMD level against the portable path, byte for byte: the transform
// kernel of each level the processor runs (called directly, so one process,
// the sanitizer build included, covers them all), and whole encodes at odd
// sizes pinned by digests of the portable path's streams. ctest repeats the
// whole-encode test and the kernel table's choice with TEKOJ_SIMD set to each
// level.
#include <TekoJEncoder.h>

#include "core/accurate_dct.h"
#include "core/forward_dct.h"
#include "core/quant_tables.h"
#include "core/rd_quantise.h"
#include "platform/kernel_table.h"
#include "input/vu_split.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tekoj_test;

struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
};

// Raw tables (entries 1..255): both base tables at qualities 1..100 as the
// exact or the accurate profile scales them, then caller tables with the
// extreme entries 1 (words 65536 and 32768 in the exact profile), 2 and 255,
// and random entries, small then any.
std::vector<std::vector<uint32_t>> raw_tables(bool accurate) {
    std::vector<std::vector<uint32_t>> out;
    for (uint32_t q = 1; q <= 100; ++q) {
        uint8_t t[2][64];
        if (accurate) tekoj::build_accurate_quant_tables(q, t[0], t[1]);
        for (int k = 0; !accurate && k < 2; ++k)
            tekoj::scale_table(k == 0 ? eko_luminanceQuantTbl[0] : eko_chrominanceQuantTbl[0], tekoj::quality_scale(q), t[k]);
        out.emplace_back(t[0], t[0] + 64);
        out.emplace_back(t[1], t[1] + 64);
    }
    for (uint32_t v : {1u, 2u, 255u}) out.emplace_back(64, v);
    Lcg rng{7};
    for (int k = 0; k < 8; ++k)
        for (auto& v : out.emplace_back(64)) v = 1 + rng.next() % (k < 4 ? 8 : 255);
    return out;
}

// Sample strips of 8 rows and 3 blocks each, in heap blocks that end with
// the last block (an over-read shows in the sanitizer build): extremes (flat
// 0, flat 255, the sign pattern of every basis function, 0/255 noise) and
// random samples.
// Seven blocks wide: a run of four, a pair and a single block for AVX-512.
constexpr int kStripBlocks = 7, kStripWidth = 8 * kStripBlocks;
std::vector<Bytes> sample_strips() {
    std::vector<Bytes> strips;
    const int w = kStripWidth;
    auto strip = [&](auto sample) {
        Bytes s(8 * w);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < w; ++x) s[y * w + x] = sample(x, y);
        strips.push_back(s);
    };
    strip([](int, int) { return uint8_t{0}; });
    strip([](int, int) { return uint8_t{255}; });
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            for (int flip = 0; flip < 2; ++flip)
                strip([&](int x, int y) {
                    const double b = std::cos((2 * (x % 8) + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
                    return uint8_t((b > 0) != (flip != 0) ? 255 : 0);
                });
    Lcg rng{11};
    for (int k = 0; k < 64; ++k) strip([&](int, int) { return uint8_t(rng.next() >> 24 & 1 ? 255 : 0); });
    for (int k = 0; k < 64; ++k) strip([&](int, int) { return uint8_t(rng.next() >> 24); });
    return strips;
}

// Every level's kernel against the portable one on every table and strip:
// runs of 3 blocks (a pair and a single block for AVX2), 2 and 1 ending
// with the strip, from heap blocks that end with it (an over-read shows in the sanitizer build).
template <typename Quant, typename Kernel>
void expect_kernels_match(const std::vector<std::vector<uint32_t>>& tables, void (*prepare)(const uint32_t*, Quant&),
                          Kernel portable, Kernel tekoj::KernelTable::*entry) {
    const auto strips = sample_strips();
    int levels_run = 0;
    for (tekoj::SimdLevel level : simd_levels()) {
        ++levels_run;
        const Kernel kernel = tekoj::kernel_table_for(level).*entry;
        ASSERT_NE(kernel, portable) << tekoj::simd_level_name(level);
        for (size_t t = 0; t < tables.size(); ++t) {
            Quant quant;
            prepare(tables[t].data(), quant);
            for (const Bytes& s : strips) {
                const auto heap = std::make_unique<uint8_t[]>(s.size());
                std::memcpy(heap.get(), s.data(), s.size());
                const uint8_t* rows[8];
                for (int y = 0; y < 8; ++y) rows[y] = heap.get() + y * kStripWidth;
                constexpr uint32_t end = kStripWidth;
                for (const auto& [col, count] : {std::pair{end - 24, 3u}, std::pair{end - 16, 2u}, std::pair{end - 8, 1u}}) {
                    int16_t want[3 * 64], got[3 * 64];
                    portable(rows, col, count, quant, want);
                    kernel(rows, col, count, quant, got);
                    ASSERT_EQ(std::memcmp(want, got, count * 128), 0)
                        << tekoj::simd_level_name(level) << " table " << t << " col " << col;
                }
            }
        }
    }
    std::printf("kernels checked at %d SIMD level(s)\n", levels_run);
}

// (The portable transform kernel quantises with the step that the
// quantisation sweep checks against the wide reference on every value.)
TEST(SimdEquivalence, TransformKernelsMatchThePortableOneOnEveryTable) {
    auto tables = raw_tables(false);
    for (auto& t : tables)
        for (int i = 0; i < 64; ++i) t[i] = tekoj::divisor_for(t[i], i);
    expect_kernels_match(tables, tekoj::prepare_quant_table, tekoj::fdct_blocks_portable,
                         &tekoj::KernelTable::fdct_blocks);
}

TEST(SimdEquivalence, AccurateKernelsMatchThePortableOneOnEveryTable) {
    expect_kernels_match(raw_tables(true), tekoj::prepare_accurate_quant, tekoj::accurate_fdct_blocks_portable,
                         &tekoj::KernelTable::accurate_fdct_blocks);
}

// The unquantised outputs (the compact profile's) of every level: each
// level's quantised by the accurate quantiser give that level's fused
// kernel's coefficients, and equal the portable outputs.
TEST(SimdEquivalence, AccurateOutputKernelsMatchThePortableOneAndTheFusedKernel) {
    const auto strips = sample_strips();
    const auto tables = raw_tables(true);
    tekoj::AccurateQuant quant;
    tekoj::prepare_accurate_quant(tables.back().data(), quant);
    for (tekoj::SimdLevel level : simd_levels(true)) {
        const tekoj::KernelTable k = tekoj::kernel_table_for(level);
        for (const Bytes& s : strips) {
            const uint8_t* rows[8];
            for (int y = 0; y < 8; ++y) rows[y] = s.data() + y * kStripWidth;
            int32_t want[kStripBlocks * 64], got[kStripBlocks * 64];
            int16_t fused[kStripBlocks * 64];
            tekoj::accurate_transform_blocks_portable(rows, 0, kStripBlocks, want);
            k.accurate_transform_blocks(rows, 0, kStripBlocks, got);
            k.accurate_fdct_blocks(rows, 0, kStripBlocks, quant, fused);
            for (int i = 0; i < kStripBlocks * 64; ++i) {
                ASSERT_EQ(got[i], want[i]) << tekoj::simd_level_name(level) << " output " << i;
                ASSERT_EQ(tekoj::accurate_detail::quantise(got[i], quant, i % 64), fused[i]) << tekoj::simd_level_name(level);
            }
        }
    }
}

// The compact search's set-up of every level against the portable one, on
// every table and tune, with outputs at and far beyond the transform's range
// (all at +-16384: the largest energy; all 0: the least). Its lambda against
// the 64-bit formula K / (B + S / 252) on those blocks and on energies
// across the whole range (each E = S / 252 at both ends of its S). The
// nonzeros' own costs too, capped terms among them.
TEST(SimdEquivalence, SearchSetUpMatchesThePortableOneOnEveryTable) {
    const auto reference = [](uint64_t energy, const tekoj::RdLambdaModel& model) {
        const uint64_t lambda = model.k == 0 ? model.constant
                                             : static_cast<uint64_t>(model.k) / (model.b + energy / tekoj::kRdEnergyDivisor);
        return static_cast<uint32_t>(std::min<uint64_t>(lambda, tekoj::kRdMaxLambda) << 13);
    };
    Lcg rng{11};
    for (tekoj::Tune tune : {tekoj::Tune::perceptual, tekoj::Tune::psnr, tekoj::Tune::ssim}) {
        const tekoj::RdLambdaModel model = tekoj::block_lambda(tune);
        ASSERT_TRUE(model.k < 0x1p52 && model.b < (1u << 31) && model.k == static_cast<double>(static_cast<uint64_t>(model.k)));
        for (uint64_t e = 0; e <= (uint64_t{63} << 28) / tekoj::kRdEnergyDivisor; e += 1 + rng.next() % 97)
            for (uint64_t s : {e * tekoj::kRdEnergyDivisor, e * tekoj::kRdEnergyDivisor + tekoj::kRdEnergyDivisor - 1})
                ASSERT_EQ(tekoj::rd_scaled_lambda(s, model), reference(s, model)) << s;
        for (tekoj::SimdLevel level : simd_levels()) {
            const tekoj::KernelTable k = tekoj::kernel_table_for(level);
            for (const auto& steps : raw_tables(true)) {
                tekoj::RdTable table;
                tekoj::prepare_rd_table(steps.data(), nullptr, table);
                // Kind 4: a few nonzeros among zeros, so that a kernel costing
                // groups of positions meets groups with one nonzero anywhere.
                for (int kind = 0; kind < 5; ++kind) {
                    alignas(16) int32_t o[64];
                    uint64_t energy = 0;
                    for (int i = 0; i < 64; ++i) {
                        constexpr int32_t kEdges[] = {16384, -16384, 65535, 65536, INT32_MIN, INT32_MAX};
                        o[i] = kind == 0 || (kind == 4 && rng.next() % 11 != 0) ? 0 : kind == 1 ? (i % 2 ? 16384 : -16384)
                             : kind == 2 && i % 8 == 7 ? kEdges[rng.next() % 6] : static_cast<int32_t>(rng.next() % 32769) - 16384;
                        const uint64_t m = std::min<uint64_t>(std::abs(int64_t{o[i]}), 16384);
                        energy += i == 0 ? 0 : m * m;
                    }
                    tekoj::RdSetUp want, got;
                    int16_t cleared[128];  // the portable level's block, then the level's
                    std::fill(cleared, cleared + 128, int16_t{-1});
                    tekoj::rd_set_up_portable(o, table, model, want, cleared);
                    k.rd_set_up(o, table, model, got, cleared + 64);
                    ASSERT_TRUE(std::all_of(cleared, cleared + 128, [](int16_t v) { return v == 0; }));
                    ASSERT_EQ(want.lambda, reference(energy, model)) << kind;
                    ASSERT_EQ(got.lambda, want.lambda) << tekoj::simd_level_name(level);
                    ASSERT_EQ(got.nonzero, want.nonzero) << tekoj::simd_level_name(level);
                    for (int i = 0; i < 64; ++i) {
                        ASSERT_EQ(got.mag[i], want.mag[i]) << tekoj::simd_level_name(level) << " " << i;
                        if ((want.nonzero >> i & 1) == 0) continue;  // the own costs are a nonzero's only
                        ASSERT_EQ(got.value[i], want.value[i]) << tekoj::simd_level_name(level) << " " << i;
                        ASSERT_EQ(got.cost0[i], want.cost0[i]) << tekoj::simd_level_name(level) << " " << i;
                        ASSERT_EQ(got.cost1[i], want.cost1[i]) << tekoj::simd_level_name(level) << " " << i;
                    }
                }
            }
        }
    }
}

// A value of the accurate transform as an affine form of the 64 scaled
// samples (each 0..255 << kSampleShift) plus the interval its roundings may
// add: the bounds over every sample block are then exact up to that interval.
// Each value formed widens `reach`, the bound every 16-bit lane must hold.
struct Affine {
    std::array<double, 64> c{};
    double k = 0, elo = 0, ehi = 0;
    static inline double reach = 0;
    double lo() const {
        double v = k + elo;
        for (double x : c) v += std::min(0.0, x) * (255 << tekoj::accurate_detail::kSampleShift);
        return v;
    }
    double hi() const {
        double v = k + ehi;
        for (double x : c) v += std::max(0.0, x) * (255 << tekoj::accurate_detail::kSampleShift);
        return v;
    }
    Affine& note() {
        reach = std::max({reach, -lo() - 1, hi()});
        return *this;
    }
    Affine() = default;
    explicit Affine(int32_t v) : k(v) {}
    Affine scaled(double f, double add_lo, double add_hi) const {
        Affine r;
        for (int i = 0; i < 64; ++i) r.c[i] = c[i] * f;
        r.k = k * f;
        r.elo = std::min(elo * f, ehi * f) + add_lo;
        r.ehi = std::max(elo * f, ehi * f) + add_hi;
        return r.note();
    }
    // a + sign * b, not noted: the halving steps form it at full width.
    Affine wide_sum(const Affine& b, double sign) const {
        Affine r;
        for (int i = 0; i < 64; ++i) r.c[i] = c[i] + sign * b.c[i];
        r.k = k + sign * b.k;
        r.elo = elo + (sign > 0 ? b.elo : -b.ehi);
        r.ehi = ehi + (sign > 0 ? b.ehi : -b.elo);
        return r;
    }
    Affine operator+(const Affine& b) const { return wide_sum(b, 1).note(); }
    Affine operator-(const Affine& b) const { return wide_sum(b, -1).note(); }
};
// Rounding half up adds -1/2 up to 1/2; halving rounded up 0 or 1/2; with
// floor -1/2 or 0.
Affine rhadd(const Affine& a, const Affine& b) { return a.wide_sum(b, 1).scaled(0.5, 0, 0.5); }
Affine hsub(const Affine& a, const Affine& b) { return a.wide_sum(b, -1).scaled(0.5, -0.5, 0); }
Affine mulr(const Affine& x, int32_t k) { return x.scaled(k / 32768.0, -0.5, 0.5); }

TEST(SimdEquivalence, AccurateTransformStaysWithinSixteenBitLanes) {
    Affine::reach = 0;
    std::vector<Affine> in(64), z(64), o(64);
    for (int i = 0; i < 64; ++i) in[i].c[i] = 1;
    for (int y = 0; y < 8; ++y) tekoj::accurate_detail::pass<false>(&in[8 * y], 1, &z[8 * y], 1);
    const double row_reach = Affine::reach;
    for (int u = 0; u < 8; ++u) tekoj::accurate_detail::pass<true>(&z[u], 8, &o[u], 8);
    double out_reach = 0;
    for (const Affine& a : o) out_reach = std::max({out_reach, -a.lo(), a.hi()});
    std::printf("accurate transform: widest value %.1f (row pass %.1f), widest output %.1f\n", Affine::reach,
                row_reach, out_reach);
    EXPECT_LT(row_reach, 32768);
    EXPECT_LT(out_reach, 16384 + 8);
}

TEST(SimdEquivalence, VuSplitKernelsMatchThePortableOne) {
    // Every length up to several vector widths, from a heap block that ends
    // with the last pair.
    for (tekoj::SimdLevel level : simd_levels()) {
        const tekoj::SplitVuFn split = tekoj::kernel_table_for(level).split_vu;
        for (uint32_t n = 0; n <= 70; ++n) {
            const auto src = std::make_unique<uint8_t[]>(2 * n + (n == 0));
            for (uint32_t i = 0; i < 2 * n; ++i) src[i] = static_cast<uint8_t>(i * 37 + n);
            Bytes cr(n + 1, 0xEE), cb(n + 1, 0xEE), want_cr(n + 1, 0xEE), want_cb(n + 1, 0xEE);
            split(src.get(), n, cr.data(), cb.data());
            tekoj::split_vu_portable(src.get(), n, want_cr.data(), want_cb.data());
            EXPECT_TRUE(cr == want_cr && cb == want_cb) << tekoj::simd_level_name(level) << " n=" << n;
        }
    }
}

TEST(SimdEquivalence, ChoiceFollowsTheProcessorFeatures) {
    using namespace tekoj;
    using namespace tekoj::cpu;
    // CPUID words of a processor with every feature the levels use (leaf 1:
    // SSE2, POPCNT, OSXSAVE, AVX; leaf 7: BMI1, AVX2, BMI2, AVX-512 F, DQ, BW,
    // VL; LZCNT), and the system's saved state.
    constexpr X86Cpuid kFull{1u << 23 | 1u << 27 | 1u << 28, 1u << 26,
                             1u << 3 | 1u << 5 | 1u << 8 | 1u << 16 | 1u << 17 | 1u << 30 | 1u << 31, 1u << 5, 0xE7};
    const uint32_t all = x86_features(kFull);
    auto without = [](X86Cpuid id, uint32_t X86Cpuid::*word, uint32_t bits) {
        id.*word &= ~bits;
        return x86_features(id);
    };
    X86Cpuid ymm_only = kFull, no_xsave = kFull;
    ymm_only.xcr0 = 0x07;  // no opmask or ZMM state saved
    no_xsave.xcr0 = 0;
    // The features, and the levels that fit them in order of preference.
    const struct {
        const char* what;
        uint32_t features;
        std::vector<SimdLevel> best_first;
    } cases[] = {
        {"nothing", 0, {}},
        {"every x86 feature", all, {SimdLevel::avx512, SimdLevel::avx2, SimdLevel::sse2}},
        {"AVX-512 without VL", without(kFull, &X86Cpuid::leaf7_ebx, 1u << 31), {SimdLevel::avx2, SimdLevel::sse2}},
        {"AVX-512 without DQ", without(kFull, &X86Cpuid::leaf7_ebx, 1u << 17), {SimdLevel::avx2, SimdLevel::sse2}},
        {"AVX-512 without BW", without(kFull, &X86Cpuid::leaf7_ebx, 1u << 30), {SimdLevel::avx2, SimdLevel::sse2}},
        {"AVX2 without AVX", without(kFull, &X86Cpuid::leaf1_ecx, 1u << 28), {SimdLevel::sse2}},
        {"no ZMM state", x86_features(ymm_only), {SimdLevel::avx2, SimdLevel::sse2}},
        {"no XSAVE state", x86_features(no_xsave), {SimdLevel::sse2}},
        {"AVX2 without BMI2", without(kFull, &X86Cpuid::leaf7_ebx, 1u << 8), {SimdLevel::sse2}},
        {"AVX2 without LZCNT", without(kFull, &X86Cpuid::ext1_ecx, 1u << 5), {SimdLevel::sse2}},
        {"no SSE2", without(kFull, &X86Cpuid::leaf1_edx, 1u << 26), {}},
        {"NEON", kNeon, {SimdLevel::neon}},
    };
    for (const auto& c : cases) {
        SimdLevel want = SimdLevel::portable;
        for (auto it = c.best_first.rbegin(); it != c.best_first.rend(); ++it)
            if (simd_built(*it)) want = *it;
        EXPECT_EQ(best_simd_level(c.features), want) << c.what;
    }
    // The AVX-512 level needs what its files are compiled with: F, BW, VL, DQ.
    EXPECT_EQ(x86_features(kFull) & (kAvx512f | kAvx512bw | kAvx512vl | kAvx512dq),
              uint32_t{kAvx512f | kAvx512bw | kAvx512vl | kAvx512dq});
    EXPECT_EQ(x86_features(ymm_only) & (kAvx512f | kAvx512bw | kAvx512vl | kAvx512dq), 0u);

    // A level TEKOJ_SIMD asks for that the processor or the build lacks
    // gives way to the best one there is, never an illegal instruction.
    const char* set = std::getenv("TEKOJ_SIMD");
    const std::string saved = set ? set : "";
    for (int i = 1; i < kSimdLevels; ++i) {
        const auto level = static_cast<SimdLevel>(i);
        if (simd_supported(level)) continue;
        setenv("TEKOJ_SIMD", simd_level_name(level), 1);
        EXPECT_EQ(requested_simd_level(), best_simd_level(cpu_features())) << simd_level_name(level);
    }
    if (set) setenv("TEKOJ_SIMD", saved.c_str(), 1); else unsetenv("TEKOJ_SIMD");
}

// The table's entries as untyped addresses: the named ones, then every slot
// of the readers' record.
std::vector<const void*> entries(const tekoj::KernelTable& t) {
    std::vector<const void*> e{reinterpret_cast<const void*>(t.fdct_blocks), reinterpret_cast<const void*>(t.quantise_blocks),
                               t.coder, t.display, reinterpret_cast<const void*>(t.split_vu),
                               reinterpret_cast<const void*>(t.accurate_fdct_blocks),
                               reinterpret_cast<const void*>(t.accurate_quantise_blocks),
                               reinterpret_cast<const void*>(t.accurate_transform_blocks)};
    void (*slots[sizeof t.input / sizeof(void (*)())])();
    std::memcpy(slots, &t.input, sizeof slots);
    for (auto* s : slots) e.push_back(reinterpret_cast<const void*>(s));
    return e;
}
constexpr const char* kEntryNames[] = {"transform", "quantisation", "block coder", "display rows", "V/U split",
                                       "accurate transform", "accurate quantisation", "accurate outputs"};
std::string entry_name(size_t e) {
    return e < std::size(kEntryNames) ? kEntryNames[e] : "reader slot " + std::to_string(e - std::size(kEntryNames));
}

TEST(SimdEquivalence, ForcedLevelRunsItsOwnKernels) {
    // The level TEKOJ_SIMD asks for when the processor and build have it,
    // otherwise the best they have (the x86 levels nest; NEON stands alone).
    tekoj::SimdLevel want = tekoj::best_simd_level(tekoj::cpu_features());
    if (const char* forced = std::getenv("TEKOJ_SIMD"))
        for (int i = 0; i < tekoj::kSimdLevels; ++i) {
            const auto l = static_cast<tekoj::SimdLevel>(i);
            if (std::strcmp(forced, tekoj::simd_level_name(l)) == 0 && tekoj::simd_supported(l)) want = l;
        }
    const tekoj::KernelTable& table = tekoj::kernel_table();
    ASSERT_EQ(table.level, want) << tekoj::simd_level_name(table.level) << " instead of "
                                 << tekoj::simd_level_name(want);
    EXPECT_EQ(tekoj::simd_level(), want);
    EXPECT_EQ(&tekoj::kernel_table(), &table);
    // Every entry the process runs is the one of its level's table.
    const auto got = entries(table), own = entries(tekoj::kernel_table_for(want));
    for (size_t e = 0; e < got.size(); ++e) EXPECT_EQ(got[e], own[e]) << entry_name(e);

    // Each level the processor runs keeps its level (no slot left empty) and
    // has a kernel of its own in every entry (never the portable one); a
    // level it lacks is the portable table.
    const tekoj::KernelTable portable_table = tekoj::kernel_table_for(tekoj::SimdLevel::portable);
    const auto portable = entries(portable_table);
    EXPECT_TRUE(tekoj::kernel_slots_set(portable_table));
    EXPECT_EQ(portable[0], reinterpret_cast<const void*>(&tekoj::fdct_blocks_portable));
    EXPECT_EQ(portable[3], &tekoj::kPortableDisplayKernels);
    EXPECT_EQ(portable.back(), reinterpret_cast<const void*>(tekoj::kPortableInputKernels.sharpen_chroma_across));
    for (int i = 1; i < tekoj::kSimdLevels; ++i) {
        const auto level = static_cast<tekoj::SimdLevel>(i);
        const tekoj::KernelTable t = tekoj::kernel_table_for(level);
        const auto e = entries(t);
        SCOPED_TRACE(tekoj::simd_level_name(level));
        if (!tekoj::simd_supported(level)) {
            EXPECT_EQ(t.level, tekoj::SimdLevel::portable);
            EXPECT_EQ(e, portable);
            continue;
        }
        EXPECT_EQ(t.level, level);
        EXPECT_TRUE(tekoj::kernel_slots_set(t));
        for (size_t k = 0; k < e.size(); ++k) EXPECT_NE(e[k], portable[k]) << entry_name(k);
    }
    // The check behind every choice finds an empty slot anywhere: in the
    // readers' record and in the display record.
    tekoj::KernelTable holed = portable_table;
    holed.input.yuv_row = nullptr;
    EXPECT_FALSE(tekoj::kernel_slots_set(holed));
    const tekoj::DisplayKernels half{tekoj::kPortableDisplayKernels.planar, nullptr};
    holed = portable_table;
    holed.display = &half;
    EXPECT_FALSE(tekoj::kernel_slots_set(holed));
}

uint64_t fnv1a(uint64_t h, const Bytes& b) {
    for (uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// A luma plane followed by an interleaved V/U plane, through the exported
// steps with the interleaved reader.
Bytes encode_vu(const Bytes& image, int w, int h, uint32_t quality) {
    Context c(image_info(image.data(), w, h, EKO_FORMAT_YUV420), nullptr, quality);
    if (c.ctx == nullptr) return {};
    c->plane_v = image.data() + static_cast<size_t>(w) * h;
    __eko_jpeg_enc_make_header(c.ctx);
    for (uint32_t band = 0; band < c->total_imcu_rows; ++band, ++c->sample_rows->band_counter) {
        __eko_jpeg_enc_get_raw_pvu_data(c.ctx);
        __eko_jpeg_enc_compress_data(c.ctx, c->sample_rows->row_arrays);
    }
    __eko_jpeg_enc_make_end_mark(c.ctx);
    return c.written();
}

// Digest of the streams of every size 1..48 x 1..48 and a few large odd
// ones, random samples, quality varying with the size.
uint64_t digest(const std::string& format) {
    uint64_t h = 0xcbf29ce484222325ull;
    std::vector<std::pair<int, int>> sizes;
    for (int w = 1; w <= 48; ++w)
        for (int hgt = 1; hgt <= 48; ++hgt) sizes.emplace_back(w, hgt);
    sizes.insert(sizes.end(), {{1001, 67}, {333, 517}, {2047, 9}});
    for (const auto& [w, hgt] : sizes) {
        const uint32_t quality = 1 + static_cast<uint32_t>(w * 7 + hgt * 13) % 100;
        const uint32_t fmt = format == "grey" ? EKO_FORMAT_GREY : format == "rgb888" ? EKO_FORMAT_RGB888 : EKO_FORMAT_YUV420;
        Bytes image(image_size(fmt, w, hgt));
        Lcg rng{static_cast<uint32_t>(w * 131 + hgt)};
        for (auto& v : image) v = static_cast<uint8_t>(rng.next() >> 24);
        const Bytes stream =
            format == "vu" ? encode_vu(image, w, hgt, quality) : encode_to_memory(image_info(image.data(), w, hgt, fmt), quality);
        EXPECT_FALSE(stream.empty()) << format << " " << w << "x" << hgt;
        h = fnv1a(h, stream);
    }
    return h;
}

TEST(SimdEquivalence, WholeEncodesMatchThePortablePath) {
    // Digests of the portable path's streams (TEKOJ_SIMD=portable).
    const struct { const char* format; uint64_t digest; } cases[] = {
        {"yuv420", 0x6c91be858015d775ull}, {"grey", 0xd207c478a7394914ull}, {"vu", 0x3e601c92e5086e0cull}, {"rgb888", 0x77dac82c212bceb8ull}};
    for (const auto& c : cases)
        EXPECT_EQ(digest(c.format), c.digest) << c.format << " at level " << tekoj::simd_level_name(tekoj::simd_level());
}

}  // namespace
