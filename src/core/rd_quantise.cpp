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
// ssim: K / (B + E), E the block's mean squared AC output / 4 (so busy
// blocks tolerate more error); the ssim tune masks more steeply. Psnr: a
// constant (its weights are absolute).
uint32_t block_lambda(const int32_t* o, Tune tune) {
    if (tune == Tune::psnr) return 78000;
    uint64_t energy = 0;
    for (int i = 1; i < 64; ++i) energy += static_cast<uint64_t>(int64_t{o[i]} * o[i]);
    energy /= 252;
    const uint64_t k = 7222000000ull, b = tune == Tune::ssim ? 23000 : 92682;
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

// Rounded value of position n, within the AC range.
inline uint32_t rounded(uint32_t magnitude, uint32_t step) {
    const uint32_t v = (magnitude + 8 * step) / (16 * step);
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

void prepare_rd_table(const uint32_t* steps, Tune tune, RdTable& table) {
    for (int i = 0; i < 64; ++i) {
        const uint32_t q = steps[i] < 1 ? 1 : steps[i] > 255 ? 255 : steps[i];
        table.step[i] = q;
        table.weight[i] = tune == Tune::psnr ? 1u << 20 : (1u << 28) / (q * q);
    }
}

int64_t rd_quantise_block(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, int16_t* out) {
    {
        const uint32_t m = magnitude_of(o[0]), v = (m + 8 * table.step[0]) / (16 * table.step[0]);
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
        v0[k] = rounded(mag[k], table.step[n]);
        zero_sum[k] = zero_sum[k - 1] + distortion(mag[k], table.step[n], 0, w[n]);
        if (v0[k] != 0) nonzero[count++] = static_cast<uint8_t>(k);
    }
    const int64_t eob = int64_t{rates.len[0]} * kBit;
    if (count == 0) return zero_sum[63] + eob;
    // best[k]: least cost of positions 1..k with a nonzero at k; from[k] the
    // nonzero before it (0: none), pick[k] its value.
    int64_t best[64];
    uint8_t from[64];
    uint16_t pick[64];
    best[0] = 0;
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a], n = kZigzagToNatural[k];
        const uint32_t bits = bits_of(v0[k]);
        const uint32_t cand[2] = {v0[k], (1u << (bits - 1)) - 1};
        best[k] = INT64_MAX;
        for (int c = 0; c < 2 && cand[c] != 0; ++c) {
            const uint32_t size = bits_of(cand[c]);
            const int64_t d = distortion(mag[k], table.step[n], cand[c], w[n]);
            for (int b = -1; b < a; ++b) {
                const int p = b < 0 ? 0 : nonzero[b];
                if (best[p] == INT64_MAX) continue;
                const int64_t r = symbol_rate(rates, static_cast<uint32_t>(k - p - 1), size);
                if (r < 0) continue;
                const int64_t j = best[p] + (zero_sum[k - 1] - zero_sum[p]) + r + d;
                if (j < best[k]) {
                    best[k] = j;
                    from[k] = static_cast<uint8_t>(p);
                    pick[k] = static_cast<uint16_t>(cand[c]);
                }
            }
        }
    }
    // The best end: the last nonzero (or none) and its EOB.
    int64_t total = zero_sum[63] + eob;
    int last = 0;
    for (int a = 0; a < count; ++a) {
        const int k = nonzero[a];
        if (best[k] == INT64_MAX) continue;
        const int64_t j = best[k] + (zero_sum[63] - zero_sum[k]) + (eob_after(k) ? eob : 0);
        if (j < total) total = j, last = k;
    }
    for (int k = last; k != 0; k = from[k]) {
        const int n = kZigzagToNatural[k];
        out[n] = static_cast<int16_t>(o[n] < 0 ? -static_cast<int32_t>(pick[k]) : static_cast<int32_t>(pick[k]));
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
