// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion quantisation: the per-block search (see rd_quantise.h).
#include "core/rd_quantise.h"

#include "core/entropy_coder.h"
#include "core/huffman_tables.h"

namespace tekoj {
namespace {

constexpr uint32_t kMaxMagnitude = 16384;  // |O| of the accurate transform

inline uint32_t bits_of(uint32_t v) {
    uint32_t n = 0;
    for (; v != 0; v >>= 1) ++n;
    return n;
}

// Lambda of the block in bits per squared step, times 2^12. Perceptual and
// ssim: K / (B + E), E the block's mean squared AC output / 4 (so busy
// blocks tolerate more error); the ssim tune masks more steeply. Psnr: a
// constant, fitted for the least size at equal PSNR-Y on the training photos.
uint32_t block_lambda(const int32_t* o, Tune tune) {
    if (tune == Tune::psnr) return 40000;
    uint64_t energy = 0;
    for (int i = 1; i < 64; ++i) energy += static_cast<uint64_t>(int64_t{o[i]} * o[i]);
    energy /= 252;
    const uint64_t k = 7222000000ull, b = tune == Tune::ssim ? 23000 : 92682;
    return static_cast<uint32_t>(k / (b + energy));
}

// The block's multipliers W = weight lambda / 2^16 (zig-zag order, below
// 2^31 by the clamp).
inline void block_weights(const int32_t* o, const RdTable& table, Tune tune, uint32_t* w) {
    uint32_t lambda = block_lambda(o, tune);
    lambda = lambda > kRdMaxLambda ? kRdMaxLambda : lambda;
    for (int k = 0; k < 64; ++k) w[k] = static_cast<uint32_t>((uint64_t{table.weight[k]} * lambda) >> 16);
}

// The weighted squared error e2 = e^2 (e <= 2^16 - 1) in cost units, capped.
inline RdCost term(uint32_t e2, uint32_t w) {
    const uint64_t p = uint64_t{e2} * w;
    return p >= (uint64_t{kRdTermCap} << 24) ? kRdTermCap : static_cast<RdCost>(p >> 24);
}

inline uint32_t magnitude_of(int32_t x) {
    const uint32_t m = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x);
    return m > kMaxMagnitude ? kMaxMagnitude : m;
}

// magnitude / 16 q rounded to nearest, halves up, within the AC range: by
// the reciprocal r = floor(2^32 / 16q) + 1, exact below 2^19 (x r / 2^32
// exceeds x / 16q by less than x / 2^32 < 2^-13, and x / 16q lies at least
// 1 / 16q >= 2^-12 below the next integer), which the clamped magnitude
// plus half a step never reaches.
inline uint32_t rounded(uint32_t magnitude, const RdTable& table, int k) {
    const uint32_t v = static_cast<uint32_t>((uint64_t{magnitude + table.half[k]} * table.recip[k]) >> 32);
    return v > 1023 ? 1023 : v;
}

}  // namespace

void standard_rates(bool chroma, RdRates& rates) {
    const uint8_t* bits = chroma ? kAcChromaBits : kAcLumaBits;
    const uint8_t* values = chroma ? kAcChromaValues : kAcLumaValues;
    for (uint8_t& l : rates.len) l = 0;
    for (uint32_t l = 1, k = 0; l <= 16; ++l)
        for (uint32_t i = 0; i < bits[l]; ++i) rates.len[values[k++]] = static_cast<uint8_t>(l);
}

void prepare_rd_table(const uint32_t* steps, RdTable& table) {
    for (int k = 0; k < 64; ++k) {
        const uint32_t s = steps[kZigzagToNatural[k]], q = s < 1 ? 1 : s > 255 ? 255 : s;
        table.step[k] = q;
        table.half[k] = 8 * q;
        table.recip[k] = static_cast<uint32_t>((uint64_t{1} << 32) / (16 * q) + 1);
        table.weight[k] = (1u << 28) / (q * q);
    }
}

RdCost rd_quantise_block(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, int16_t* out) {
    {
        // The DC as the accurate quantiser rounds it (|O| may reach 2^19 in
        // a caller's block here, so the division beyond the reciprocal's range).
        const int32_t dc = o[0];
        const uint32_t m = dc < 0 ? 0u - static_cast<uint32_t>(dc) : static_cast<uint32_t>(dc), x = m + table.half[0];
        const uint32_t v = x >= (1u << 19) ? x / (16 * table.step[0]) : static_cast<uint32_t>((uint64_t{x} * table.recip[0]) >> 32);
        out[0] = static_cast<int16_t>(dc < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
    }
    for (int i = 1; i < 64; ++i) out[i] = 0;
    uint32_t w[64];
    block_weights(o, table, tune, w);
    // Zig-zag order: magnitudes, rounded values, prefix sums of the error of
    // zeroing; positions with a nonzero rounded value.
    uint32_t mag[64], v0[64];
    RdCost zero_sum[64];
    uint8_t nonzero[64];
    int count = 0;
    zero_sum[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const uint32_t m = magnitude_of(o[kZigzagToNatural[k]]);
        mag[k] = m;
        v0[k] = rounded(m, table, k);
        zero_sum[k] = zero_sum[k - 1] + term(m * m, w[k]);
        // Appended without a branch: whether a value rounds to zero is
        // close to random in textured blocks.
        nonzero[count] = static_cast<uint8_t>(k);
        count += v0[k] != 0;
    }
    const RdCost eob = RdCost{rates.len[0]} * kRdBit;
    if (count == 0) return zero_sum[63] + eob;
    // best(k): least cost of positions 1..k with a nonzero at k; from[k] the
    // nonzero before it (0: none), pick[k] its value.
    //
    // The predecessors of k are position 0 and the nonzeros before it, at[i]
    // for i = 0..a: with gain[i] = best(at[i]) - zero_sum[at[i]], the cost
    // through at[i] is gain[i] + rate(run) + zero_sum[k - 1] + error. They are
    // tried nearest first (a tie goes to the farthest, as in a search from
    // the front), and the search stops once floor[i], the least gain of
    // at[0..i], plus the least rate any farther predecessor could take (its
    // ZRLs and a code of one bit) exceeds the best cost found for both
    // candidates: no farther one can reach it. The nearest usually win, so
    // the search rarely looks far back; the values are those of the full
    // search.
    RdCost gain[64], floor_gain[64];
    uint8_t from[64], at[64];
    uint16_t pick[64];
    at[0] = 0;
    gain[0] = floor_gain[0] = 0;
    const uint32_t zrl = rates.len[0xF0];
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a];
        const uint32_t size = bits_of(v0[k]), smaller = (1u << (size - 1)) - 1;
        const RdCost before = zero_sum[k - 1];
        const int32_t r0 = static_cast<int32_t>(16 * table.step[k] * v0[k]) - static_cast<int32_t>(mag[k]);
        const uint32_t e0 = static_cast<uint32_t>(r0 < 0 ? -r0 : r0);
        const uint32_t e1 = mag[k] - 16 * table.step[k] * smaller;  // below the rounded value: never negative
        const RdCost d0 = before + term(e0 * e0, w[k]);
        const RdCost d1 = before + term(e1 * e1, w[k]);
        const RdCost least0 = d0 + static_cast<RdCost>(1 + size) * kRdBit, least1 = d1 + static_cast<RdCost>(size) * kRdBit;
        RdCost best0 = kRdNever, best1 = kRdNever;
        // Farther predecessors are tried while floor + ZRLs <= reach, the
        // most either candidate could still gain (the second one only where
        // it exists).
        auto reach_of = [&] {
            const RdCost a0 = best0 - least0, a1 = smaller == 0 ? INT32_MIN : best1 - least1;
            return a0 > a1 ? a0 : a1;
        };
        RdCost reach = reach_of();
        uint8_t from0 = 0, from1 = 0;
        for (int i = a; i >= 0; --i) {
            const uint32_t run = static_cast<uint32_t>(k - at[i] - 1);
            const RdCost zrls = static_cast<RdCost>((run >> 4) * zrl) * kRdBit;
            if (floor_gain[i] + zrls > reach) break;
            if (gain[i] >= kRdNever || (run >= 16 && zrl == 0)) continue;
            const uint8_t* len = rates.len + ((run & 15) << 4);
            const RdCost g = gain[i] + zrls;
            if (len[size] != 0) {
                const RdCost j = g + static_cast<RdCost>(len[size] + size) * kRdBit + d0;
                if (j <= best0) best0 = j, from0 = at[i];
            }
            if (smaller != 0 && len[size - 1] != 0) {
                const RdCost j = g + static_cast<RdCost>(len[size - 1] + size - 1) * kRdBit + d1;
                if (j <= best1) best1 = j, from1 = at[i];
            }
            reach = reach_of();
        }
        const bool second = best1 < best0;
        const RdCost best = second ? best1 : best0;
        from[k] = second ? from1 : from0;
        pick[k] = static_cast<uint16_t>(second ? smaller : v0[k]);
        at[a + 1] = static_cast<uint8_t>(k);
        gain[a + 1] = best >= kRdNever ? kRdNever : best - zero_sum[k];
        floor_gain[a + 1] = gain[a + 1] < floor_gain[a] ? gain[a + 1] : floor_gain[a];
    }
    // The best end: the last nonzero (or none) and its EOB.
    RdCost total = zero_sum[63] + eob;
    int last = 0;
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a];
        if (gain[a + 1] >= kRdNever) continue;
        const RdCost j = gain[a + 1] + zero_sum[63] + (eob_after(k) ? eob : 0);
        if (j < total) total = j, last = k;
    }
    for (int k = last; k != 0; k = from[k]) {
        const int n = kZigzagToNatural[k];
        const int32_t sign = o[n] < 0 ? -1 : 0;  // the sign without a branch, as above
        out[n] = static_cast<int16_t>((int32_t{pick[k]} ^ sign) - sign);
    }
    return total;
}

RdCost rd_block_cost(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, const int16_t* values) {
    uint32_t w[64];
    block_weights(o, table, tune, w);
    RdCost cost = 0;
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const uint32_t v = static_cast<uint32_t>(values[n] < 0 ? -values[n] : values[n]);
        // A value of the wrong sign errs by the sum of both magnitudes.
        const bool flipped = v != 0 && (values[n] < 0) != (o[n] < 0);
        const int64_t m = magnitude_of(o[n]), r = int64_t{16} * table.step[k] * v;
        const int64_t e = flipped ? m + r : m > r ? m - r : r - m;
        const uint32_t e16 = static_cast<uint32_t>(e > 0xFFFF ? 0xFFFF : e);
        cost += term(e16 * e16, w[k]);
        if (v == 0) {
            ++run;
            continue;
        }
        if (v > 1023) return kRdNever;  // beyond the AC range
        const uint32_t len = rates.len[((run & 15) << 4) | bits_of(v)];
        if (len == 0 || (run >= 16 && rates.len[0xF0] == 0)) return kRdNever;
        cost += static_cast<RdCost>((run >> 4) * rates.len[0xF0] + len + bits_of(v)) * kRdBit;
        run = 0;
    }
    if (run != 0) {
        if (rates.len[0] == 0) return kRdNever;
        cost += RdCost{rates.len[0]} * kRdBit;
    }
    return cost;
}

}  // namespace tekoj
