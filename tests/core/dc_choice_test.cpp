// SPDX-License-Identifier: BSD-3-Clause
// The compact profile's DC choice along an MCU row: against every
// combination of its candidates on short chains, and at the edges of the DC
// range.
#include "core/dc_choice.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFactsAt = 68, kStride = 72;

// A chain laid out as the driver lays it: each block's DC, its facts.
struct Chain {
    std::vector<int16_t> values;
    std::vector<int16_t*> blocks;
    explicit Chain(size_t n) : values(n * kStride), blocks(n) {
        for (size_t i = 0; i < n; ++i) blocks[i] = values.data() + i * kStride;
    }
    void set(size_t i, int16_t dc, int32_t output, uint32_t weight_plus_one) {
        blocks[i][0] = dc;
        const tekoj::DcFacts f{output, weight_plus_one};
        std::memcpy(blocks[i] + kFactsAt, &f, sizeof f);
    }
    bool outside(size_t i) const {
        tekoj::DcFacts f;
        std::memcpy(&f, blocks[i] + kFactsAt, sizeof f);
        return f.weight_plus_one == 0;
    }
};

struct DcChainCase {
    const char* what;
    uint32_t step, weight_most;  // the multipliers W drawn below weight_most (0: every one 0)
    int32_t spread;              // outputs drawn within +-spread around a level
    bool outside;                // some blocks outside the image
};
class DcChoice : public testing::TestWithParam<DcChainCase> {};

// The choice reaches the least cost of every combination of candidates (each
// block's rounded value or the one across its output, within the DC range), never
// costs more than the rounded values, and blocks outside the image repeat
// the value before them.
TEST_P(DcChoice, FindsTheLeastCostOfEveryCandidateCombination) {
    const DcChainCase& c = GetParam();
    tekoj::DcRates luma, chroma;
    tekoj::standard_dc_rates(false, luma);
    tekoj::standard_dc_rates(true, chroma);
    uint32_t seed = 11;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int trial = 0; trial < 300; ++trial) {
        const tekoj::DcRates& rates = trial % 2 ? chroma : luma;
        const size_t n = 1 + next() % 7;
        Chain chain(n);
        const int32_t unit = 16 * int32_t(c.step), level = int32_t(next() % 2048) - 1024;
        int16_t last = 0;
        for (size_t i = 0; i < n; ++i) {
            if (c.outside && i > 0 && next() % 3 == 0) {
                chain.set(i, last, 0, 0);
                continue;
            }
            int32_t o = level * 16 + int32_t(next() % (2 * c.spread + 1)) - c.spread;
            o = std::clamp(o, -16384, 16383);
            // Rounded as the accurate quantiser rounds: half away from zero.
            const int32_t m = o < 0 ? -o : o, r = (m + unit / 2) / unit;
            last = int16_t(o < 0 ? -r : r);
            chain.set(i, last, o, c.weight_most == 0 ? 1 : 1 + next() % c.weight_most);
        }
        Chain rounded = chain;
        for (size_t i = 0; i < n; ++i) rounded.blocks[i] = rounded.values.data() + i * kStride;
        std::vector<uint8_t> back(n * tekoj::kDcBackBytes);
        tekoj::choose_dc_chain(chain.blocks.data(), uint32_t(n), kFactsAt, c.step, rates, back.data());
        const int64_t cost = tekoj::dc_chain_cost(chain.blocks.data(), uint32_t(n), kFactsAt, c.step, rates);
        ASSERT_LE(cost, tekoj::dc_chain_cost(rounded.blocks.data(), uint32_t(n), kFactsAt, c.step, rates));
        int64_t least = INT64_MAX;
        Chain trial_chain = rounded;
        for (size_t i = 0; i < n; ++i) trial_chain.blocks[i] = trial_chain.values.data() + i * kStride;
        // Each block's other candidate: across its output from the rounded value.
        auto other = [&](size_t i) {
            tekoj::DcFacts f;
            std::memcpy(&f, rounded.blocks[i] + kFactsAt, sizeof f);
            return rounded.blocks[i][0] + (f.output - unit * rounded.blocks[i][0] < 0 ? -1 : 1);
        };
        for (int pick = 0; pick < 1 << n; ++pick) {
            bool valid = true;
            int16_t before = 0;
            for (size_t i = 0; i < n; ++i) {
                const bool second = (pick >> i & 1) != 0;
                if (rounded.outside(i)) {
                    valid = valid && !second;
                    trial_chain.blocks[i][0] = before;
                    continue;
                }
                const int v = second ? other(i) : rounded.blocks[i][0];
                valid = valid && (!second || (v >= -1024 && v <= 1023));
                trial_chain.blocks[i][0] = before = int16_t(v);
            }
            if (valid)
                least = std::min(least, tekoj::dc_chain_cost(trial_chain.blocks.data(), uint32_t(n), kFactsAt, c.step, rates));
        }
        ASSERT_EQ(cost, least) << "trial " << trial;
        int16_t before = 0;
        for (size_t i = 0; i < n; ++i) {
            const int16_t v = chain.blocks[i][0], r = rounded.blocks[i][0];
            if (chain.outside(i)) {
                ASSERT_EQ(v, before) << "trial " << trial << " block " << i;
                continue;
            }
            ASSERT_TRUE(v == r || (v == other(i) && v >= -1024 && v <= 1023)) << "trial " << trial;
            before = v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, DcChoice, testing::ValuesIn(std::vector<DcChainCase>{
    {"smooth_fine_steps", 2, 1u << 20, 40, false},
    {"smooth_coarse_steps", 24, 1u << 16, 300, true},
    {"rate_alone", 8, 0, 200, true},            // no weight: the least rate wins
    {"heavy_error", 4, 1u << 30, 100, false},    // W near its bound: rounding wins
    {"range_edges_step_1", 1, 1u << 12, 16, true},  // levels reach -1024 and 1023
}), [](const auto& info) { return std::string(info.param.what); });

TEST(DcChoiceChain, RateAloneMakesAFlatChain) {
    // Without weight every block takes the value before it where it can:
    // 5 (the first, whose other candidate 6 codes in as many bits), then 5
    // from 6 and 4 (outputs on 5's side of them); the last 6's output lies
    // beyond it, so it stays, and the 6 before it may take 5 or stay for
    // the same bits: a tie keeps the rounded value.
    tekoj::DcRates rates;
    tekoj::standard_dc_rates(false, rates);
    Chain chain(5);
    const int16_t rounded[] = {5, 6, 4, 6, 6}, toward[] = {0, -1, 1, -1, 1}, chosen[] = {5, 5, 5, 6, 6};
    for (int i = 0; i < 5; ++i) chain.set(size_t(i), rounded[i], rounded[i] * 16 * 8 + toward[i], 1);
    std::vector<uint8_t> back(5 * tekoj::kDcBackBytes);
    tekoj::choose_dc_chain(chain.blocks.data(), 5, kFactsAt, 8, rates, back.data());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(chain.blocks[size_t(i)][0], chosen[i]) << i;
}

TEST(DcChoiceRow, EveryAllocationOfACompactEncodeFailsCleanlyOrGivesItsBytes) {
    // The row the DC choice lays out is the context's own: refused, the
    // encode fails with the allocation's code (a row coded without the
    // choice would give other bytes); any failure leaks nothing, and one
    // the encode gets past (the kept blocks) gives the same stream.
    using namespace tekoj_test;
    const Bytes rgb = photo_rgb(70, 37, 5);
    const EkoImage image = eko_image(rgb.data(), 70, 37, EKO_PIXEL_RGB888);
    for (const uint32_t huffman : {EKO_HUFFMAN_STANDARD, EKO_HUFFMAN_OPTIMISED}) {
        const EkoEncodeParams p = eko_params(60, EKO_SAMPLING_AUTO, EKO_PROFILE_COMPACT, huffman);
        const Bytes reference = encode_image(image, p);
        ASSERT_FALSE(reference.empty());
        bool through = false;
        for (int64_t n = 0; n < 200 && !through; ++n) {
            NoLeak guard;
            fail_allocation(n);
            const Bytes out = encode_image(image, p);
            through = !failure_injected();
            if (out.empty())
                EXPECT_EQ(eko_GetLastError(), uint32_t{EKO_ERR_ALLOC}) << n;
            else
                EXPECT_EQ(out, reference) << n;
        }
        EXPECT_TRUE(through);
    }
}

}  // namespace
