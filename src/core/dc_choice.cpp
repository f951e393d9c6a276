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

// Costs as the search counts them (2^8 a bit), relative to the least of the
// block's candidates so far: every one stays far below kUnreached, which
// marks a candidate outside the DC range (and any sum through one).
constexpr int32_t kBit = 256;
constexpr int32_t kUnreached = int32_t{1} << 29;

// Rate of a difference d: its category's code and bits (a category past 11,
// which no sample block reaches, priced as 11). At most 27 bits.
inline int32_t rate_of(int32_t d, const DcRates& rates) {
    const uint32_t m = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    const uint32_t size = m >= 2048 ? 11 : static_cast<uint32_t>(std::bit_width(m));
    return (rates.len[size] + static_cast<int32_t>(size)) * kBit;
}

// The weighted squared error of value v: e^2 W / 2^24 as the search weighs
// its terms, e = |O - 16 q v| taken as at most 2^16 - 1 and the term capped
// at 2^22 (2^14 bits), as the search caps its own: a candidate within a
// step and a half of O, at any step and lambda, stays below 2^19.
inline int32_t term_of(const DcFacts& f, int32_t v, uint32_t step) {
    const int32_t x = f.output - 16 * static_cast<int32_t>(step) * v;
    const uint32_t m = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x), e = m > 0xFFFF ? 0xFFFF : m;
    const uint64_t p = uint64_t{e * e} * (f.weight_plus_one - 1);
    return (p >> 46) != 0 ? int32_t{1} << 22 : static_cast<int32_t>(p >> 24);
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
    constexpr int32_t kSpan = static_cast<int32_t>(kDcSpan), kCands = static_cast<int32_t>(kDcCandidates);
    static_assert(kDcSpan == 1, "the common case below takes three candidates");
    // The predecessors in the order they are tried: the rounded one first,
    // then nearer before farther, so ties keep the rounded value.
    constexpr auto kOrder = [] {
        struct { int32_t k[kDcCandidates]; } o{};
        for (int32_t n = 0; n < kCands; ++n) o.k[n] = n == 0 ? kSpan : n <= kSpan ? kSpan - n : n;
        return o;
    }();
    // cost[k]: the least cost of the chain so far with its last block in the
    // image at candidate k, its rounded value `base` + k - kSpan; before the
    // first, the predictor 0 alone.
    // The rates of the differences within +-kNear, made once for the chain
    // (most differences are small): no bit scan per pair.
    constexpr int32_t kNear = 64;
    int32_t near[2 * kNear];
    for (int32_t x = -kNear; x < kNear; ++x) near[x + kNear] = rate_of(x, rates);
    int32_t cost[kDcCandidates];
    for (int32_t& c : cost) c = kUnreached;
    cost[kSpan] = 0;
    int32_t base = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t* b = blocks[i];
        const DcFacts f = facts_of(b, facts_at);
        if (f.weight_plus_one == 0) continue;
        const int32_t r = b[0];
        // The rates of every difference a pair of candidates makes: from
        // k to j, (r - base) + j - k.
        int32_t rate[2 * kDcSpan + kDcCandidates];
        for (int32_t d = 0, x = r - base - 2 * kSpan; d < 2 * kSpan + kCands; ++d, ++x)
            rate[d] = static_cast<uint32_t>(x + kNear) < 2 * kNear ? near[x + kNear] : rate_of(x, rates);
        int32_t next[kDcCandidates];
        int32_t least = kUnreached;
        uint8_t* from = back + uint64_t{i} * kDcCandidates;
        // The common case: every candidate within the DC range and the
        // output within half a step of the rounded value, so the errors are
        // x + 16q, |x| and 16q - x (x = O - 16 q r) with no clamp, and no
        // term reaches the cap (each below 2^19; see term_of).
        const int32_t unit = 16 * static_cast<int32_t>(step), x = f.output - unit * r;
        if (r > -1024 && r < 1023 && x >= -unit / 2 && x <= unit / 2) {
            const uint32_t w = f.weight_plus_one - 1;
            const uint32_t e[kDcCandidates] = {static_cast<uint32_t>(x + unit), static_cast<uint32_t>(x < 0 ? -x : x),
                                               static_cast<uint32_t>(unit - x)};
            for (int32_t j = 0; j < kCands; ++j) {
                int32_t best = cost[kSpan] + rate[j - kSpan + 2 * kSpan];
                uint8_t through = kSpan;
                if (const int32_t c = cost[0] + rate[j + 2 * kSpan]; c < best) best = c, through = 0;
                if (const int32_t c = cost[2] + rate[j - 2 + 2 * kSpan]; c < best) best = c, through = 2;
                from[j] = through;
                next[j] = best + static_cast<int32_t>((uint64_t{e[j] * e[j]} * w) >> 24);
                least = next[j] < least ? next[j] : least;
            }
            for (int32_t j = 0; j < kCands; ++j) cost[j] = next[j] - least;
            base = r;
            continue;
        }
        for (int32_t j = 0; j < kCands; ++j) {
            const int32_t v = r + j - kSpan;
            from[j] = kSpan;
            next[j] = kUnreached;
            if (v != r && (v < -1024 || v > 1023)) continue;
            int32_t best = kUnreached;
            for (const int32_t k : kOrder.k) {
                const int32_t c = cost[k] + rate[j - k + 2 * kSpan];
                if (c < best) best = c, from[j] = static_cast<uint8_t>(k);
            }
            next[j] = best + term_of(f, v, step);
            least = next[j] < least ? next[j] : least;
        }
        for (int32_t j = 0; j < kCands; ++j) cost[j] = next[j] >= kUnreached ? kUnreached : next[j] - least;
        base = r;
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
