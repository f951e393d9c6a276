// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion quantisation: the per-block search (see rd_quantise.h).
#include "core/rd_quantise.h"

#include "core/entropy_coder.h"
#include "core/huffman_tables.h"

#include <climits>

namespace tekoj {
namespace {

constexpr int64_t kBit = int64_t{1} << 16;  // one bit of rate in cost units

inline uint32_t bits_of(uint32_t v) {
    uint32_t n = 0;
    for (; v != 0; v >>= 1) ++n;
    return n;
}

// Lambda of the block in bits per squared step, times 2^12. Perceptual and
// ssim: K / (B + E), E the block's mean squared AC output / 4 (about 65
// times the block's pixel variance), so busy blocks tolerate more error.
// The ssim tune masks far more steeply, as the metric does (its error counts
// against the local variance plus a small constant), on a flat table; its K
// and B fitted for the least size at equal SSIM-Y against mozjpeg
// -tune-ssim on the training photos. Psnr: a constant, fitted likewise at
// equal PSNR-Y.
uint32_t block_lambda(const int32_t* o, Tune tune) {
    if (tune == Tune::psnr) return 40000;
    uint64_t energy = 0;
    for (int i = 1; i < 64; ++i) energy += static_cast<uint64_t>(int64_t{o[i]} * o[i]);
    energy /= 252;
    const bool ssim = tune == Tune::ssim;
    const uint64_t k = ssim ? 1300000000ull : 7222000000ull, b = ssim ? 12000 : 92682;
    return static_cast<uint32_t>(k / (b + energy));
}

// Per-position weights of the block: the table's weight times lambda.
void block_weights(const int32_t* o, const RdTable& table, Tune tune, uint64_t* w) {
    const uint64_t lambda = block_lambda(o, tune);
    for (int i = 0; i < 64; ++i) w[i] = (uint64_t{table.weight[i]} * lambda) >> 16;
}

inline int64_t distortion(uint32_t magnitude, uint32_t step, uint32_t value, uint64_t w) {
    const int64_t e = int64_t{magnitude} - int64_t{16} * step * value;
    return static_cast<int64_t>((static_cast<uint64_t>(e * e) * w) >> 16);
}

// Rate of a nonzero of `size` bits after `run` zeros (ZRLs included); -1 when
// a symbol has no code.
inline int64_t symbol_rate(const RdRates& r, uint32_t run, uint32_t size) {
    const uint32_t len = r.len[((run & 15) << 4) | size];
    if (len == 0 || (run >= 16 && r.len[0xF0] == 0)) return -1;
    return (int64_t{run >> 4} * r.len[0xF0] + len + size) * kBit;
}

inline uint32_t magnitude_of(int32_t x) { return static_cast<uint32_t>(x < 0 ? -x : x); }

// magnitude / 16 q rounded to nearest, halves up: by the reciprocal
// r = floor(2^32 / 16q) + 1, exact below 2^19 (x r / 2^32 exceeds x / 16q by
// less than x / 2^32 < 2^-13, and x / 16q lies at least 1 / 16q >= 2^-12
// below the next integer), which the transform's outputs (|O| <= 16384)
// never reach; beyond it a division.
inline uint32_t rounded_exact(uint32_t magnitude, const RdTable& table, int n) {
    const uint32_t x = magnitude + 8 * table.step[n];
    if (x >= (1u << 19)) return x / (16 * table.step[n]);
    return static_cast<uint32_t>((uint64_t{x} * table.recip[n]) >> 32);
}

// Rounded value of position n, within the AC range.
inline uint32_t rounded(uint32_t magnitude, const RdTable& table, int n) {
    const uint32_t v = rounded_exact(magnitude, table, n);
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

void prepare_rd_table(const uint32_t* steps, Tune, RdTable& table) {
    for (int i = 0; i < 64; ++i) {
        const uint32_t q = steps[i] < 1 ? 1 : steps[i] > 255 ? 255 : steps[i];
        table.step[i] = q;
        table.recip[i] = static_cast<uint32_t>((uint64_t{1} << 32) / (16 * q) + 1);
        table.weight[i] = (1u << 28) / (q * q);
    }
}

int64_t rd_quantise_block(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, int16_t* out) {
    {
        const uint32_t v = rounded_exact(magnitude_of(o[0]), table, 0);
        out[0] = static_cast<int16_t>(o[0] < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
    }
    for (int i = 1; i < 64; ++i) out[i] = 0;
    uint64_t w[64];
    block_weights(o, table, tune, w);
    // Zig-zag order: magnitudes, rounded values, prefix sums of the error of
    // zeroing; positions with a nonzero rounded value.
    uint32_t mag[64], v0[64];
    int64_t zero_sum[64];
    uint8_t nonzero[64];
    int count = 0;
    zero_sum[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        mag[k] = magnitude_of(o[n]);
        v0[k] = rounded(mag[k], table, n);
        zero_sum[k] = zero_sum[k - 1] + distortion(mag[k], table.step[n], 0, w[n]);
        // Appended without a branch: whether a value rounds to zero is
        // close to random in textured blocks.
        nonzero[count] = static_cast<uint8_t>(k);
        count += v0[k] != 0;
    }
    const int64_t eob = int64_t{rates.len[0]} * kBit;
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
    int64_t gain[64], floor_gain[64];
    uint8_t from[64], at[64];
    uint16_t pick[64];
    at[0] = 0;
    gain[0] = floor_gain[0] = 0;
    const uint32_t zrl = rates.len[0xF0];
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a], n = kZigzagToNatural[k];
        const uint32_t size = bits_of(v0[k]), smaller = (1u << (size - 1)) - 1;
        const int64_t before = zero_sum[k - 1];
        const int64_t d0 = before + distortion(mag[k], table.step[n], v0[k], w[n]);
        const int64_t d1 = smaller != 0 ? before + distortion(mag[k], table.step[n], smaller, w[n]) : 0;
        const int64_t least0 = d0 + (1 + size) * kBit, least1 = d1 + size * kBit;
        int64_t best0 = INT64_MAX, best1 = INT64_MAX;
        uint8_t from0 = 0, from1 = 0;
        for (int i = a; i >= 0; --i) {
            const uint32_t run = static_cast<uint32_t>(k - at[i] - 1);
            const int64_t zrls = int64_t{run >> 4} * zrl * kBit;
            if (floor_gain[i] + zrls + least0 > best0 && (smaller == 0 || floor_gain[i] + zrls + least1 > best1)) break;
            if (gain[i] == INT64_MAX || (run >= 16 && zrl == 0)) continue;
            const uint8_t* len = rates.len + ((run & 15) << 4);
            if (len[size] != 0) {
                const int64_t j = gain[i] + zrls + (len[size] + size) * kBit + d0;
                if (j <= best0) best0 = j, from0 = at[i];
            }
            if (smaller != 0 && len[size - 1] != 0) {
                const int64_t j = gain[i] + zrls + (len[size - 1] + size - 1) * kBit + d1;
                if (j <= best1) best1 = j, from1 = at[i];
            }
        }
        const bool second = best1 < best0;
        const int64_t best = second ? best1 : best0;
        from[k] = second ? from1 : from0;
        pick[k] = static_cast<uint16_t>(second ? smaller : v0[k]);
        at[a + 1] = static_cast<uint8_t>(k);
        gain[a + 1] = best == INT64_MAX ? INT64_MAX : best - zero_sum[k];
        floor_gain[a + 1] = gain[a + 1] < floor_gain[a] ? gain[a + 1] : floor_gain[a];
    }
    // The best end: the last nonzero (or none) and its EOB.
    int64_t total = zero_sum[63] + eob;
    int last = 0;
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a];
        if (gain[a + 1] == INT64_MAX) continue;
        const int64_t j = gain[a + 1] + zero_sum[63] + (eob_after(k) ? eob : 0);
        if (j < total) total = j, last = k;
    }
    for (int k = last; k != 0; k = from[k]) {
        const int n = kZigzagToNatural[k];
        const int32_t sign = o[n] < 0 ? -1 : 0;  // the sign without a branch, as above
        out[n] = static_cast<int16_t>((int32_t{pick[k]} ^ sign) - sign);
    }
    return total;
}

int64_t rd_block_cost(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, const int16_t* values) {
    uint64_t w[64];
    block_weights(o, table, tune, w);
    int64_t cost = 0;
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const uint32_t v = magnitude_of(values[n]);
        // A value of the wrong sign errs by the sum of both magnitudes.
        const bool flipped = v != 0 && (values[n] < 0) != (o[n] < 0);
        const uint32_t m = magnitude_of(o[n]);
        const int64_t e = flipped ? int64_t{m} + int64_t{16} * table.step[n] * v : m - int64_t{16} * table.step[n] * v;
        cost += static_cast<int64_t>((static_cast<uint64_t>(e * e) * w[n]) >> 16);
        if (v == 0) {
            ++run;
            continue;
        }
        const int64_t r = symbol_rate(rates, static_cast<uint32_t>(run), bits_of(v));
        if (r < 0) return INT64_MAX;
        cost += r;
        run = 0;
    }
    if (run != 0) {
        if (rates.len[0] == 0) return INT64_MAX;
        cost += int64_t{rates.len[0]} * kBit;
    }
    return cost;
}

}  // namespace tekoj
