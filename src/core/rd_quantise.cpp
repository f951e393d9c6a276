// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion quantisation: the per-block search (see rd_quantise.h).
#include "core/rd_quantise.h"

#include "core/entropy_coder.h"
#include "core/huffman_tables.h"

#include <bit>

namespace tekoj {
namespace {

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

// The block's lambda, clamped so that every multiplier W fits 31 bits,
// times 2^13.
inline uint32_t scaled_lambda(const int32_t* o, Tune tune) {
    const uint32_t lambda = block_lambda(o, tune);
    return (lambda > kRdMaxLambda ? kRdMaxLambda : lambda) << 13;
}

// The multiplier W = weight lambda / 2^19 of a position, as the high word
// of one product (`scaled` = lambda 2^13 < 2^32).
inline uint32_t multiplier(uint32_t weight, uint32_t scaled) {
    return static_cast<uint32_t>((uint64_t{weight} * scaled) >> 32);
}

// The weighted squared error e2 = e^2 (e <= 2^16 - 1) in cost units, capped.
inline RdCost term(uint32_t e2, uint32_t w) {
    const uint64_t p = uint64_t{e2} * w;
    return static_cast<uint32_t>(p >> 32) >= (1u << 14) ? kRdTermCap : static_cast<RdCost>(p >> 24);
}

inline uint32_t magnitude_of(int32_t x) { return x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x); }
// Clamped to the transform's range, where the choices are made.
inline uint32_t clamped_magnitude(int32_t x) {
    const uint32_t m = magnitude_of(x);
    return m > 16384 ? 16384 : m;
}

// magnitude / 16 q rounded to nearest, halves up, within the AC range: by
// the reciprocal r = floor(2^32 / 16q) + 1, exact below 2^19 (x r / 2^32
// exceeds x / 16q by less than x / 2^32 < 2^-13, and x / 16q lies at least
// 1 / 16q >= 2^-12 below the next integer), which a magnitude of at most
// 16384 plus half a step never reaches.
inline uint32_t rounded(uint32_t magnitude, const RdTable& table, int n) {
    const uint32_t v = static_cast<uint32_t>((uint64_t{magnitude + table.half[n]} * table.recip[n]) >> 32);
    return v > 1023 ? 1023 : v;
}

// A predecessor of the search: a nonzero's position, its gain (best cost
// up to it less the error of zeroing up to it; kRdNever when no coded
// choice reaches it) and floor, the least gain of it and every one before
// it: with the least rate a farther one could take (its ZRLs and a code of
// one bit) it bounds what any farther predecessor can reach.
struct Predecessor {
    RdCost gain, floor;
    int32_t pos;
};

// The candidates of one position: cost without the code's length (d0, d1),
// the least cost either could reach (least0, least1), the best cost found and
// through which predecessor (index into the records).
struct Candidates {
    RdCost d0, d1, least0, least1;
    RdCost best0 = kRdNever, best1 = kRdNever;
    int from0 = 0, from1 = 0;
};

// Tries the predecessors pred[a], pred[a - 1], ... of a nonzero at k of
// `size` bits (the second candidate, size - 1 bits, where Two), nearest
// first; a tie goes to the farthest, as in a search from the front. It stops
// once floor + ZRLs of a predecessor exceeds what either candidate could
// still gain (its best less the least it could cost): no farther one can
// reach it. Near ones (runs below 16, no ZRL) are tried in a loop of their
// own.
template <bool Two>
inline void try_predecessors(const Predecessor* pred, int a, int k, const uint8_t* len, uint32_t zrl, Candidates& c) {
    RdCost reach = c.best0 - c.least0;
    auto one = [&](int i, RdCost g, const uint8_t* row) {
        // A symbol without a code costs kRdNever: it never wins (and gains of
        // kRdNever never do), and no sum overflows.
        const uint32_t l0 = row[0];
        const RdCost j0 = g + (l0 != 0 ? static_cast<RdCost>(l0) * kRdBit : kRdNever) + c.d0;
        if (j0 <= c.best0) c.best0 = j0, c.from0 = i;
        reach = c.best0 - c.least0;
        if constexpr (Two) {
            const uint32_t l1 = row[-1];
            const RdCost j1 = g + (l1 != 0 ? static_cast<RdCost>(l1) * kRdBit : kRdNever) + c.d1;
            if (j1 <= c.best1) c.best1 = j1, c.from1 = i;
            const RdCost r1 = c.best1 - c.least1;
            reach = reach > r1 ? reach : r1;
        }
    };
    int i = a;
    for (; i >= 0; --i) {
        const uint32_t run = static_cast<uint32_t>(k - 1 - pred[i].pos);
        if (run >= 16) break;
        if (pred[i].floor > reach) return;
        one(i, pred[i].gain, len + (run << 4));
    }
    if (zrl == 0) return;  // no farther one can be coded
    for (; i >= 0; --i) {
        const uint32_t run = static_cast<uint32_t>(k - 1 - pred[i].pos);
        const RdCost zrls = static_cast<RdCost>((run >> 4) * zrl) * kRdBit;
        if (pred[i].floor + zrls > reach) return;
        one(i, pred[i].gain + zrls, len + ((run & 15) << 4));
    }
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
    for (int n = 0; n < 64; ++n) {
        const uint32_t q = steps[n] < 1 ? 1 : steps[n] > 255 ? 255 : steps[n];
        table.step[n] = q;
        table.half[n] = 8 * q;
        table.recip[n] = static_cast<uint32_t>((uint64_t{1} << 32) / (16 * q) + 1);
        table.weight[n] = (1u << 31) / (q * q);
    }
    table.zero_terms = kernel_table().rd_zero_terms;
}

void rd_zero_terms_portable(const int32_t* o, const uint32_t* weight, const uint32_t* half, uint32_t scaled_lambda,
                            uint32_t* terms) {
    for (int n = 0; n < 64; ++n) {
        const uint32_t m = magnitude_of(o[n]);
        terms[n] = static_cast<uint32_t>(term(m * m, multiplier(weight[n], scaled_lambda))) |
                   static_cast<uint32_t>(m >= half[n]) << 31;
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
    const uint32_t lambda = scaled_lambda(o, tune);
    // Zig-zag order: prefix sums of the error of zeroing, and the positions
    // whose rounded value is nonzero (magnitude at least half a step).
    RdCost zero_sum[64];
    uint8_t nonzero[64];
    alignas(16) uint32_t terms[64];
    table.zero_terms(o, table.weight, table.half, lambda, terms);
    int count = 0;
    zero_sum[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const uint32_t t = terms[kZigzagToNatural[k]];
        zero_sum[k] = zero_sum[k - 1] + static_cast<RdCost>(t & 0x7FFFFFFF);
        // Appended without a branch: whether a value rounds to zero is
        // close to random in textured blocks.
        nonzero[count] = static_cast<uint8_t>(k);
        count += static_cast<int>(t >> 31);
    }
    const RdCost eob = RdCost{rates.len[0]} * kRdBit;
    if (count == 0) return zero_sum[63] + eob;
    // best(k): least cost of positions 1..k with a nonzero at k; from[k] the
    // nonzero before it (0: none), pick[k] its value. The predecessors of k
    // are position 0 and the nonzeros before it, pred[i] for i = 0..a: the
    // cost through pred[i] is its gain + rate(run) + zero_sum[k - 1] + error.
    // The nearest usually win, so the search rarely looks far back; the
    // values are those of the full search.
    Predecessor pred[64];
    uint8_t from[64];
    uint16_t pick[64];
    pred[0] = {0, 0, 0};
    const uint32_t zrl = rates.len[0xF0];
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a], n = kZigzagToNatural[k];
        const uint32_t m = clamped_magnitude(o[n]), v = rounded(m, table, n), w = multiplier(table.weight[n], lambda);
        const uint32_t size = static_cast<uint32_t>(std::bit_width(v)), smaller = (1u << (size - 1)) - 1;
        const uint32_t t0 = 16 * table.step[n] * v, e0 = m > t0 ? m - t0 : t0 - m;
        const uint32_t e1 = m - 16 * table.step[n] * smaller;  // below the rounded value: never negative
        Candidates c;
        c.d0 = zero_sum[k - 1] + term(e0 * e0, w) + static_cast<RdCost>(size) * kRdBit;
        c.d1 = zero_sum[k - 1] + term(e1 * e1, w) + static_cast<RdCost>(size - 1) * kRdBit;
        c.least0 = c.d0 + kRdBit, c.least1 = c.d1 + kRdBit;  // a code of one bit
        if (smaller != 0)
            try_predecessors<true>(pred, a, k, rates.len + size, zrl, c);
        else
            try_predecessors<false>(pred, a, k, rates.len + size, zrl, c);
        const bool second = c.best1 < c.best0;
        const RdCost best = second ? c.best1 : c.best0;
        from[k] = static_cast<uint8_t>(pred[second ? c.from1 : c.from0].pos);
        pick[k] = static_cast<uint16_t>(second ? smaller : v);
        const RdCost gain = best >= kRdNever ? kRdNever : best - zero_sum[k];
        pred[a + 1] = {gain, gain < pred[a].floor ? gain : pred[a].floor, k};
    }
    // The best end: the last nonzero (or none) and its EOB (gains of
    // kRdNever never win).
    RdCost total = zero_sum[63] + eob;
    int last = 0;
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a];
        const RdCost j = pred[a + 1].gain + zero_sum[63] + (eob_after(k) ? eob : 0);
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
    const uint32_t lambda = scaled_lambda(o, tune);
    RdCost cost = 0;
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const uint32_t v = static_cast<uint32_t>(values[n] < 0 ? -values[n] : values[n]);
        // A value of the wrong sign errs by the sum of both magnitudes.
        const bool flipped = v != 0 && (values[n] < 0) != (o[n] < 0);
        const int64_t m = clamped_magnitude(o[n]), r = int64_t{16} * table.step[n] * v;
        const int64_t e = flipped ? m + r : m > r ? m - r : r - m;
        const uint32_t e16 = static_cast<uint32_t>(e > 0xFFFF ? 0xFFFF : e);
        cost += term(e16 * e16, multiplier(table.weight[n], lambda));
        if (v == 0) {
            ++run;
            continue;
        }
        if (v > 1023) return kRdNever;  // beyond the AC range
        const uint32_t len = rates.len[((run & 15) << 4) | static_cast<uint32_t>(std::bit_width(v))];
        if (len == 0 || (run >= 16 && rates.len[0xF0] == 0)) return kRdNever;
        cost += static_cast<RdCost>((run >> 4) * rates.len[0xF0] + len + static_cast<uint32_t>(std::bit_width(v))) * kRdBit;
        run = 0;
    }
    if (run != 0) {
        if (rates.len[0] == 0) return kRdNever;
        cost += RdCost{rates.len[0]} * kRdBit;
    }
    return cost;
}

}  // namespace tekoj
