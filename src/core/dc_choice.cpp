// SPDX-License-Identifier: BSD-3-Clause
#include "core/dc_choice.h"

#include "core/huffman_tables.h"

#include <bit>
#include <cstring>

namespace tekoj {

void standard_dc_rates(bool chroma, DcRates& rates) {
    const uint8_t* bits = chroma ? kDcChromaBits : kDcLumaBits;
    const uint8_t* values = chroma ? kDcChromaValues : kDcLumaValues;
    std::memset(rates.len, 0, sizeof rates.len);
    for (uint32_t l = 1, k = 0; l <= 16; ++l)
        for (uint32_t i = 0; i < bits[l]; ++i, ++k)
            if (values[k] < 12) rates.len[values[k]] = static_cast<uint8_t>(l);
}

namespace {

constexpr int64_t kBit = 256;
constexpr int64_t kUnreached = int64_t{1} << 60;

// Rate of a difference d in cost units: its category's code and bits (a
// category past 11, which no sample block reaches, priced as 11).
inline int64_t rate_of(int32_t d, const DcRates& rates) {
    const uint32_t m = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    uint32_t size = static_cast<uint32_t>(std::bit_width(m));
    if (size > 11) size = 11;
    return (int64_t{rates.len[size]} + size) * kBit;
}

// The weighted squared error of value v: e^2 W / 2^24 as the search weighs
// its terms, e = |O - 16 q v| taken as at most 2^16 - 1 (so the product
// stays within 64 bits) and the term capped at 2^40.
inline int64_t term_of(const DcFacts& f, int32_t v, uint32_t step) {
    int64_t e = int64_t{f.output} - 16 * int64_t{step} * v;
    e = e < 0 ? -e : e;
    const uint64_t e16 = static_cast<uint64_t>(e > 0xFFFF ? 0xFFFF : e);
    const uint64_t t = (e16 * e16 * (f.weight_plus_one - 1)) >> 24;
    return static_cast<int64_t>(t > (uint64_t{1} << 40) ? (uint64_t{1} << 40) : t);
}

inline DcFacts facts_of(const int16_t* b, uint32_t facts_at) {
    DcFacts f;
    std::memcpy(&f, b + facts_at, sizeof f);
    return f;
}

}  // namespace

int64_t dc_chain_cost(const int16_t* const* blocks, uint32_t count, uint32_t facts_at, uint32_t step,
                      const DcRates& rates) {
    int64_t cost = 0;
    int32_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DcFacts f = facts_of(blocks[i], facts_at);
        if (f.weight_plus_one == 0) continue;
        cost += rate_of(blocks[i][0] - last, rates) + term_of(f, blocks[i][0], step);
        last = blocks[i][0];
    }
    return cost;
}

void choose_dc_chain(int16_t* const* blocks, uint32_t count, uint32_t facts_at, uint32_t step, const DcRates& rates,
                     uint8_t* back) {
    // cost[j]: the least cost of the chain so far with its last real block
    // at candidate j (value[j]); before the first, the predictor 0.
    int64_t cost[kDcCandidates];
    int32_t value[kDcCandidates];
    for (uint32_t j = 0; j < kDcCandidates; ++j) cost[j] = kUnreached, value[j] = 0;
    cost[kDcSpan] = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t* b = blocks[i];
        const DcFacts f = facts_of(b, facts_at);
        if (f.weight_plus_one == 0) continue;
        const int32_t r = b[0];
        int64_t next[kDcCandidates];
        int32_t next_value[kDcCandidates];
        uint8_t* from = back + uint64_t{i} * kDcCandidates;
        for (uint32_t j = 0; j < kDcCandidates; ++j) {
            const int32_t v = r + static_cast<int32_t>(j) - static_cast<int32_t>(kDcSpan);
            next_value[j] = v;
            next[j] = kUnreached;
            from[j] = kDcSpan;
            if (v != r && (v < -1024 || v > 1023)) continue;
            // The rounded predecessor first: ties keep it.
            int64_t best = kUnreached;
            uint8_t through = kDcSpan;
            for (uint32_t n = 0; n < kDcCandidates; ++n) {
                const uint32_t k = n == 0 ? kDcSpan : n <= kDcSpan ? kDcSpan - n : n;
                if (cost[k] >= kUnreached) continue;
                const int64_t c = cost[k] + rate_of(v - value[k], rates);
                if (c < best) best = c, through = static_cast<uint8_t>(k);
            }
            next[j] = best + term_of(f, v, step);
            from[j] = through;
        }
        std::memcpy(cost, next, sizeof cost);
        std::memcpy(value, next_value, sizeof value);
    }
    // The best end (the rounded value on ties), then back along the chain.
    uint32_t at = kDcSpan;
    for (uint32_t j = 0; j < kDcCandidates; ++j)
        if (cost[j] < cost[at]) at = j;
    for (uint32_t i = count; i-- > 0;) {
        int16_t* b = blocks[i];
        if (facts_of(b, facts_at).weight_plus_one == 0) continue;
        const uint8_t k = back[uint64_t{i} * kDcCandidates + at];
        b[0] = static_cast<int16_t>(b[0] + static_cast<int32_t>(at) - static_cast<int32_t>(kDcSpan));
        at = k;
    }
    // Blocks outside the image repeat the value before them.
    int16_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (facts_of(blocks[i], facts_at).weight_plus_one == 0)
            blocks[i][0] = last;
        else
            last = blocks[i][0];
    }
}

}  // namespace tekoj
