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
    // The rates of the differences within +-kNear, made once for the chain
    // (most differences are small): no bit scan per pair.
    constexpr int32_t kNear = 64;
    int32_t near[2 * kNear];
    for (int32_t x = -kNear; x < kNear; ++x) near[x + kNear] = rate_of(x, rates);
    auto rate = [&](int32_t d) {
        return static_cast<uint32_t>(d + kNear) < 2 * kNear ? near[d + kNear] : rate_of(d, rates);
    };
    const int32_t unit = 16 * static_cast<int32_t>(step);
    // cost[0]: the least cost of the chain so far with its last block in the
    // image at its rounded value `base`, cost[1] at its other candidate
    // base + side; before the first, the predictor 0 alone.
    int32_t cost[2] = {0, kUnreached};
    int32_t base = 0, side = 0;
    // back[i]: bit 0 and 1 the predecessor each candidate came through, bit
    // 2 the side of the second; kOutside a block outside the image.
    constexpr uint8_t kOutside = 8;
    bool outside = false;
    for (uint32_t i = 0; i < count; ++i) {
        const int16_t* b = blocks[i];
        const DcFacts f = facts_of(b, facts_at);
        if (f.weight_plus_one == 0) {
            back[i] = kOutside;
            outside = true;
            continue;
        }
        const int32_t r = b[0], x = f.output - unit * r, s = x < 0 ? -1 : 1, v = r + s;
        int32_t t0, t1;
        if (x >= -unit / 2 && x <= unit / 2) {
            // The common case (the output within half a step of its rounded
            // value): errors |x| and 16q - |x|, no clamp, no term at the cap.
            const uint32_t w = f.weight_plus_one - 1, e0 = static_cast<uint32_t>(x * s), e1 = static_cast<uint32_t>(unit) - e0;
            t0 = static_cast<int32_t>((uint64_t{e0 * e0} * w) >> 24);
            t1 = static_cast<int32_t>((uint64_t{e1 * e1} * w) >> 24);
        } else {
            t0 = term_of(f, r, step), t1 = term_of(f, v, step);
        }
        // From the predecessor's rounded value first: ties keep it.
        // The rates of the four differences (the near table for all when the
        // rounded values differ by less than kNear - 2).
        const int32_t d = r - base;
        int32_t r00, r01, r10, r11;  // from the predecessor's first or second, to the first or second
        if (static_cast<uint32_t>(d + kNear - 2) < 2 * kNear - 4) {
            const int32_t* at = near + kNear + d;
            r00 = at[0], r01 = at[s], r10 = at[-side], r11 = at[s - side];
        } else {
            r00 = rate(d), r01 = rate(d + s), r10 = rate(d - side), r11 = rate(d + s - side);
        }
        int32_t next0 = cost[0] + r00, next1 = cost[0] + r01;
        uint8_t from = 0;
        if (const int32_t c = cost[1] + r10; c < next0) next0 = c, from = 1;
        if (const int32_t c = cost[1] + r11; c < next1) next1 = c, from |= 2;
        next0 += t0, next1 += t1;
        const bool in_range = v >= -1024 && v <= 1023;
        const int32_t least = in_range && next1 < next0 ? next1 : next0;
        cost[0] = next0 - least;
        cost[1] = in_range ? next1 - least : kUnreached;
        back[i] = static_cast<uint8_t>(from | (s > 0 ? 4 : 0));
        base = r, side = s;
    }
    // The best end (the rounded value on ties), then back along the chain.
    uint32_t at = cost[1] < cost[0] ? 1 : 0;
    for (uint32_t i = count; i-- > 0;) {
        const uint32_t steps = back[i];
        if (steps == kOutside) continue;
        if (at != 0) blocks[i][0] = static_cast<int16_t>(blocks[i][0] + ((steps & 4) != 0 ? 1 : -1));
        at = steps >> at & 1;
    }
    // Blocks outside the image repeat the value before them.
    if (!outside) return;
    int16_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (back[i] == kOutside)
            blocks[i][0] = last;
        else
            last = blocks[i][0];
    }
}

}  // namespace tekoj
