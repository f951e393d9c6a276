// SPDX-License-Identifier: BSD-3-Clause
// The quantisation of every level's transform kernel against the 64-bit
// reference, on every 16-bit input value and every divisor word a table can
// hold (65536 / d for each quantiser step d from 1 to 2040 in the
// transform's scale, that is raw values 1 to 255 at every position). The
// words below 32768 run through the kernels' narrow 16-bit path; the first
// group, with the words 65536 and 32768, through the wide one. The accurate
// kernels' quantiser likewise against direct division, every step 1..255.
#include "core/accurate_dct.h"
#include "core/forward_dct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

constexpr tekoj::SimdLevel kLevels[] = {tekoj::SimdLevel::portable, tekoj::SimdLevel::sse2, tekoj::SimdLevel::avx2,
                                        tekoj::SimdLevel::neon};
constexpr uint32_t kBlocks = 65536;

// Block b of the sweep holds the value b - 32768 at every position.
const std::vector<int16_t>& every_value() {
    static const std::vector<int16_t> x = [] {
        std::vector<int16_t> v(64 * kBlocks);
        for (uint32_t k = 0; k < v.size(); ++k) v[k] = static_cast<int16_t>(static_cast<int32_t>(k / 64) - 32768);
        return v;
    }();
    return x;
}

std::vector<std::vector<uint32_t>> divisor_groups() {
    std::vector<std::vector<uint32_t>> groups(1);
    for (uint32_t d = 1; d <= 64; ++d) groups[0].push_back(65536 / d);
    std::set<uint32_t> narrow;
    for (uint32_t d = 3; d <= 2040; ++d) narrow.insert(65536 / d);
    for (uint32_t m : narrow) {
        if (groups.back().size() == 64 || groups.size() == 1) groups.emplace_back();
        groups.back().push_back(m);
    }
    while (groups.back().size() < 64) groups.back().push_back(groups.back().front());
    return groups;
}

// Catches a kernel whose 16-bit multiply rounds or overflows differently
// from the wide reference, or a table put on the wrong path.
TEST(QuantisationSweep, EveryLevelMatchesTheWideReferenceOnEveryValueAndWord) {
    const std::vector<int16_t>& x = every_value();
    std::vector<int16_t> got(x.size());
    const auto groups = divisor_groups();
    for (tekoj::SimdLevel level : kLevels) {
        if (!tekoj::simd_supported(level)) continue;
        for (size_t g = 0; g < groups.size(); ++g) {
            tekoj::QuantTable quant;
            tekoj::prepare_quant_table(groups[g].data(), quant);
            ASSERT_EQ(quant.narrow, g != 0);
            tekoj::kernel_table_for(level).quantise_blocks(x.data(), kBlocks, quant, got.data());
            for (uint32_t k = 0; k < x.size(); ++k)
                ASSERT_EQ(got[k], tekoj::dct_detail::quantise_wide(x[k], groups[g][k % 64]))
                    << tekoj::simd_level_name(level) << " x " << x[k] << " word " << groups[g][k % 64];
        }
    }
}

// sign(x) * floor((|x| - 4z + 8q) / 16q) by division, z the AC dead zone;
// catches a tie rounded the wrong way or a step's reciprocal off by one.
TEST(QuantisationSweep, AccurateQuantiserRoundsHalfAwayFromZeroOnEveryValueAndStep) {
    const std::vector<int16_t>& x = every_value();
    std::vector<int16_t> got(x.size());
    for (tekoj::SimdLevel level : kLevels) {
        if (!tekoj::simd_supported(level)) continue;
        for (uint32_t first = 1; first <= 255; first += 64) {  // four tables: steps 1..255
            std::vector<uint32_t> steps(64);
            for (uint32_t i = 0; i < 64; ++i) steps[i] = std::min(first + i, 255u);
            tekoj::AccurateQuant quant;
            tekoj::prepare_accurate_quant(steps.data(), quant);
            tekoj::kernel_table_for(level).accurate_quantise_blocks(x.data(), kBlocks, quant, got.data());
            for (uint32_t k = 0; k < x.size(); ++k) {
                const int32_t v = x[k], q = static_cast<int32_t>(steps[k % 64]), z = k % 64 == 0 ? 0 : (q + 2) / 4;
                const int32_t c = (std::max(std::abs(v) - 4 * z, 0) + 8 * q) / (16 * q);
                ASSERT_EQ(got[k], v < 0 ? -c : c) << tekoj::simd_level_name(level) << " x " << v << " step " << q;
            }
        }
    }
}

}  // namespace
