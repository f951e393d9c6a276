// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion quantisation: the per-block search (see rd_quantise.h).
#include "core/rd_quantise.h"

#include "core/entropy_coder.h"
#include "core/huffman_tables.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tekoj {
namespace {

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

// The predecessors of the search: position 0 and the nonzeros so far, one
// record each, so the search walks them with one pointer: its position, its
// gain (best cost up to it, counted from the all-zero block's; kRdNever
// when no coded choice reaches it) and floor, the least gain of it and every
// one before it (never above position 0's, 0): with the least rate a farther
// one could take (RdRates::least) it bounds what any farther predecessor can
// reach. For the backtrack, the predecessor it came through and the value
// it chose.
struct Node {
    RdCost gain, floor;
    const Node* from;
    int16_t pos;
    uint16_t pick;
};
// Ahead of position 0's record, one whose floor is above every best a walk
// back compares it with (kRdNever at most): the walk stops there without a
// test of its own.
inline constexpr RdCost kRdSentinelFloor = RdCost{1} << 30;

// The least cost through a predecessor of each candidate, its own term and
// size bits left out (the predecessor's gain, the code's length and the
// ZRLs), and through which one.
struct Reach {
    RdCost best0, best1;
    const Node *from0, *from1;
};

// A nonzero's own costs (see RdSetUp), from its magnitude and the block's
// lambda: the portable set-up's, which every vector level's equals.
inline void own_costs(const RdTable& table, int k, RdSetUp& s) {
    const uint32_t m = s.mag[k], v = rounded(m, table, k), w = multiplier(table.weight[k], s.lambda);
    const uint32_t size = static_cast<uint32_t>(std::bit_width(v)), smaller = (1u << (size - 1)) - 1;
    const uint32_t t0 = 16 * table.step[k] * v, e0 = m > t0 ? m - t0 : t0 - m;
    const uint32_t e1 = m - 16 * table.step[k] * smaller;  // below the rounded value: never negative
    const RdCost own = static_cast<RdCost>(size) * kRdBit - term(m * m, w);
    s.value[k] = v;
    s.cost0[k] = term(e0 * e0, w) + own;
    s.cost1[k] = term(e1 * e1, w) + own - kRdBit;
}

// Tries the predecessors p, p - 1, ... of a nonzero at k of `size` bits
// (the second candidate, size - 1 bits, where Two) after those `c` holds,
// nearest first; a tie goes to the farthest, as in a search from the front.
// It stops once floor + the least rate a predecessor or any farther one can
// take (RdRates::least) exceeds the best of both candidates: no farther one
// can reach either. Near ones (runs below 16, no ZRL) are tried in a loop of
// their own. The search calls it (out of line, below) for about one nonzero
// in ten and keeps the bests in registers otherwise.
template <bool Two, bool Complete>
inline Reach try_predecessors(const Node* p, int k, const RdRates& rates, uint32_t size, Reach c) {
    const uint8_t *len = rates.len + size, *least = rates.least + size;
    RdCost most = Two && c.best1 > c.best0 ? c.best1 : c.best0;
    // A symbol without a code costs kRdNever: it never wins (and gains of
    // kRdNever never do), and no sum overflows. Complete rates have none.
    auto rate = [](uint32_t l) { return Complete || l != 0 ? static_cast<RdCost>(l) * kRdBit : kRdNever; };
    auto one = [&](const Node* i, RdCost g, const uint8_t* row) {
        const RdCost j0 = g + rate(row[0]);
        if (j0 <= c.best0) c.best0 = j0, c.from0 = i;
        most = c.best0;
        if constexpr (Two) {
            const RdCost j1 = g + rate(row[-1]);
            if (j1 <= c.best1) c.best1 = j1, c.from1 = i;
            most = c.best0 > c.best1 ? c.best0 : c.best1;
        }
    };
    for (;; --p) {
        const uint32_t run = static_cast<uint32_t>(k - 1 - p->pos);
        if (run >= 16) break;
        if (p->floor + least[run << 4] * kRdBit > most) return c;
        one(p, p->gain, len + (run << 4));
    }
    const uint32_t zrl = rates.len[0xF0];
    if (!Complete && zrl == 0) return c;  // no farther one can be coded
    for (;; --p) {
        const uint32_t run = static_cast<uint32_t>(k - 1 - p->pos);
        const RdCost zrls = static_cast<RdCost>((run >> 4) * zrl) * kRdBit;
        if (p->floor + zrls + kRdBit > most) return c;
        one(p, p->gain + zrls, len + ((run & 15) << 4));
    }
}

// The same out of line, the bests returned in one 64-bit word (in two
// registers on 32-bit ARM, where a record of them is returned through
// memory and kept there on the common path too) and the predecessors they
// come through in `from`.
template <bool Two, bool Complete>
[[gnu::noinline]] uint64_t try_far(const Node* p, int k, const RdRates& rates, uint32_t size, RdCost best0, RdCost best1,
                                   const Node** from) {
    const Reach c = try_predecessors<Two, Complete>(p, k, rates, size, {best0, best1, from[0], from[1]});
    from[0] = c.from0, from[1] = c.from1;
    return static_cast<uint32_t>(c.best0) | uint64_t{static_cast<uint32_t>(c.best1)} << 32;
}
template <bool Two, bool Complete>
inline Reach reach_far(const Node* p, int k, const RdRates& rates, uint32_t size, RdCost best0, RdCost best1, const Node* top) {
    const Node* from[2] = {top, top};
    const uint64_t bests = try_far<Two, Complete>(p, k, rates, size, best0, best1, from);
    return {static_cast<RdCost>(static_cast<uint32_t>(bests)), static_cast<RdCost>(static_cast<uint32_t>(bests >> 32)), from[0], from[1]};
}

// The predecessors of a nonzero at k of `size` bits, from the last one,
// `top`. With complete rates the nearest always sets both bests (every cost
// it reaches is coded), and the one before it usually cannot beat them (its
// floor and the least rate from one run longer say so): the common case, on
// a straight path.
template <bool Two, bool Complete>
inline Reach reach_of(const Node* top, int k, const RdRates& rates, uint32_t size) {
    if constexpr (Complete) {
        const uint32_t run = static_cast<uint32_t>(k - 1 - top->pos);
        if (run < 16) [[likely]] {
            const uint8_t* row = rates.len + size + (run << 4);
            const RdCost best0 = top->gain + row[0] * kRdBit, best1 = Two ? top->gain + row[-1] * kRdBit : best0;
            const RdCost least = rates.least[((run + 1) << 4) + size] * kRdBit;
            if (top[-1].floor + least > (best1 > best0 ? best1 : best0)) [[likely]]
                return {best0, best1, top, top};
            return reach_far<Two, Complete>(top - 1, k, rates, size, best0, best1, top);
        }
    }
    return reach_far<Two, Complete>(top, k, rates, size, kRdNever, kRdNever, top);
}

}  // namespace

// Lambda of the block in bits per squared step, times 2^12. Perceptual and
// ssim: K / (B + E), E the block's mean squared AC output / 4 (about 65
// times the block's pixel variance), so busy blocks tolerate more error.
// The perceptual default masks gently: its B (185364) lets E halve lambda
// only where the pixels' standard deviation passes about 53. Masking twice
// as steeply (K 7.222e9, B 92682) lost butteraugli and PSNR-Y on the
// training photos (an edge between flat areas counts as busy as texture,
// and its flat side rings); no masking (the flat blocks' lambda everywhere)
// lost SSIMULACRA2; measures that see past edges (the least variance of the
// block's 4x4 quadrants, the energy off the first row and column) scored as
// no masking or between it and the steeper masking (bench/README.md).
// The ssim tune masks far more steeply, as the metric does (its error
// counts against the local variance plus a small constant), on a flat
// table; its K and B fitted for the least size at equal SSIM-Y against
// mozjpeg -tune-ssim on the training photos. Psnr: a constant, fitted
// likewise at equal PSNR-Y.
RdLambdaModel block_lambda(Tune tune) {
    if (tune == Tune::psnr) return {0, 0, 40000};
    const bool ssim = tune == Tune::ssim;
    const uint64_t k = ssim ? 1300000000ull : 11555200000ull, b = ssim ? 12000 : 185364;
    return {static_cast<double>(k), static_cast<uint32_t>(b), 0};
}

void check_rates(RdRates& rates) {
    const uint32_t zrl = rates.len[0xF0];
    bool complete = zrl != 0;
    for (uint32_t run = 0; run < 16; ++run)
        for (uint32_t size = 1; size <= 10; ++size) complete = complete && rates.len[run << 4 | size] != 0;
    rates.complete = complete;
    // The least lengths of each size from each run on (a symbol without a
    // code as 255, below its cost), then of the two candidates' sizes.
    uint8_t one[17][11] = {};
    for (uint32_t size = 1; size <= 10; ++size) {
        uint32_t least = 255;
        for (uint32_t run = 0; run < 16; ++run)
            if (const uint32_t l = rates.len[run << 4 | size]; l != 0 && l < least) least = l;
        least = zrl != 0 && zrl + least < 255 ? zrl + least : 255;  // past run 15: a ZRL at least
        one[16][size] = static_cast<uint8_t>(least);
        for (uint32_t run = 16; run-- > 0;) {
            const uint32_t l = rates.len[run << 4 | size];
            one[run][size] = static_cast<uint8_t>(least = l != 0 && l < least ? l : least);
        }
    }
    for (uint32_t run = 0; run <= 16; ++run)
        for (uint32_t size = 0; size < 16; ++size)
            rates.least[run << 4 | size] = size == 0 || size > 10 ? 0
                                         : size > 1 && one[run][size - 1] < one[run][size] ? one[run][size - 1]
                                                                                          : one[run][size];
}

namespace {

// A standard table's rates.
RdRates make_standard_rates(bool chroma) {
    RdRates rates{};
    const uint8_t* bits = chroma ? kAcChromaBits : kAcLumaBits;
    const uint8_t* values = chroma ? kAcChromaValues : kAcLumaValues;
    for (uint32_t l = 1, k = 0; l <= 16; ++l)
        for (uint32_t i = 0; i < bits[l]; ++i) rates.len[values[k++]] = static_cast<uint8_t>(l);
    check_rates(rates);
    return rates;
}

}  // namespace

// Made once (a table is prepared for every band), constant after.
void standard_rates(bool chroma, RdRates& rates) {
    static const RdRates kStandard[2] = {make_standard_rates(false), make_standard_rates(true)};
    rates = kStandard[chroma];
}

namespace {

// The reciprocal and weight of every step, made at compile time: a table is
// prepared for every band, and on 32-bit ARM its 128 divisions were library
// calls.
struct StepFacts {
    uint32_t recip[256], weight[256];
};
constexpr StepFacts make_step_facts() {
    StepFacts f{};
    for (uint32_t q = 1; q < 256; ++q) {
        f.recip[q] = static_cast<uint32_t>((uint64_t{1} << 32) / (16 * q) + 1);
        f.weight[q] = (1u << 31) / (q * q);
    }
    return f;
}
constexpr StepFacts kStepFacts = make_step_facts();

}  // namespace

void prepare_rd_table(const uint32_t* steps, const uint16_t* factors, RdTable& table) {
    for (int k = 0; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const uint32_t s = steps[n], q = s < 1 ? 1 : s > 255 ? 255 : s;
        const uint32_t f = factors == nullptr ? kRdFactorOne : factors[n] > kRdMaxFactor ? kRdMaxFactor : factors[n];
        const uint64_t w = (uint64_t{kStepFacts.weight[q]} * f) >> 12;
        table.step[k] = q;
        table.half[k] = 8 * q;
        table.recip[k] = kStepFacts.recip[q];
        table.weight[k] = static_cast<uint32_t>(w > (1u << 31) ? (1u << 31) : w);
    }
    table.set_up = kernel_table().rd_set_up;
}

void rd_set_up_portable(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block) {
    uint64_t energy = 0, nonzero = 0;
    out.mag[0] = 0;
    for (int k = 1; k < 64; ++k) {
        const uint32_t m = clamped_magnitude(o[kZigzagToNatural[k]]);
        out.mag[k] = m;
        energy += m * m;
        // From position 12 on the search dropped most ones within 1/16 step
        // of the rounding point (elephants: from 16 on nine in ten at q75,
        // four in five at q90; at 8-15 about two in three), and offering
        // them cost about 4 % of the encode's ARM instructions for no
        // measurable size at equal quality. Earlier it kept more of them
        // (from position 6 on, not offering them cost 0.13 % at equal
        // SSIMULACRA2).
        nonzero |= uint64_t{m >= rd_least_offered(table.half, k)} << k;
    }
    out.nonzero = nonzero;
    out.lambda = rd_scaled_lambda(energy, model);
    for (int base = 0; base < 64; base += 32)
        for (uint32_t bits = static_cast<uint32_t>(nonzero >> base); bits != 0; bits &= bits - 1)
            own_costs(table, base + std::countr_zero(bits), out);
    for (int i = 0; i < 64; ++i) block[i] = 0;
}

RdCost rd_quantise_block(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, int16_t* out,
                         uint64_t& nonzero, uint32_t* ac_counts) {
    RdSetUp s;
    table.set_up(o, table, block_lambda(tune), s, out);
    {
        // The DC as the accurate quantiser rounds it (|O| may reach 2^19 in
        // a caller's block here, so the division beyond the reciprocal's range).
        const int32_t dc = o[0];
        const uint32_t m = dc < 0 ? 0u - static_cast<uint32_t>(dc) : static_cast<uint32_t>(dc), x = m + table.half[0];
        const uint32_t v = x >= (1u << 19) ? x / (16 * table.step[0]) : static_cast<uint32_t>((uint64_t{x} * table.recip[0]) >> 32);
        out[0] = static_cast<int16_t>(dc < 0 ? -static_cast<int32_t>(v) : static_cast<int32_t>(v));
    }
    // Costs from here on count from the all-zero block's, Z: a nonzero at k
    // adds its term and rates and takes away its error of zeroing.
    const RdCost eob = RdCost{rates.len[0]} * kRdBit;
    nonzero = 0;
    if (s.nonzero == 0) return eob;
    // The best cost of positions 1..k with a nonzero at k, for each k, its
    // predecessor and value in the nonzero's record. The cost through a
    // predecessor is its gain + rate(run) + the candidate's term and size
    // bits less its error of zeroing. The nearest usually win, so the search
    // rarely looks far back; the values are those of the full search.
    Node records[65];  // the sentinel, position 0, and up to 63 nonzeros
    records[0].floor = kRdSentinelFloor, records[0].pos = -1;
    Node* const first = records + 1;
    *first = {0, 0, nullptr, 0, 0};
    Node* top = first;
    RdCost least = 0;  // the last record's floor
    // The search, once for complete rates (no test of a length) and once
    // for others.
    auto search = [&](auto complete) {
        constexpr bool kComplete = decltype(complete)::value;
        // The mask a word at a time (32-bit ARM has no 64-bit bit scan),
        // each half in a loop of its own: its base a constant, not a
        // register the loop spilled.
#pragma GCC unroll 2
        for (int base = 0; base < 64; base += 32)
        for (uint32_t bits = static_cast<uint32_t>(s.nonzero >> base); bits != 0; bits &= bits - 1) {
            const int k = base + std::countr_zero(bits);
            const uint32_t v = s.value[k], size = static_cast<uint32_t>(std::bit_width(v));
            RdCost best;
            const Node* through;
            uint32_t pick = v;
            if (v > 1) {
                const Reach c = reach_of<true, kComplete>(top, k, rates, size);
                const RdCost j0 = c.best0 + s.cost0[k], j1 = c.best1 + s.cost1[k];
                best = j0, through = c.from0;
                if (j1 < j0) best = j1, through = c.from1, pick = (1u << (size - 1)) - 1;
            } else {
                const Reach c = reach_of<false, kComplete>(top, k, rates, 1);
                best = c.best0 + s.cost0[k], through = c.from0;
            }
            // Coded costs stay below 2^28 (they count from the all-zero block's),
            // those that cannot be coded reach it (never with complete rates).
            const RdCost gain = !kComplete && best >= kRdNever / 2 ? kRdNever : best;
            least = gain < least ? gain : least;
            ++top;
            top->gain = gain, top->floor = least, top->from = through;
            // Position and value in one store where the position is the
            // word's low half (a store each cost a sign extension too).
            static_assert(offsetof(Node, pick) == offsetof(Node, pos) + 2);
            if constexpr (std::endian::native == std::endian::little) {
                const uint32_t pos_pick = static_cast<uint32_t>(k) | pick << 16;
                std::memcpy(reinterpret_cast<unsigned char*>(top) + offsetof(Node, pos), &pos_pick, 4);
            } else {
                top->pos = static_cast<int16_t>(k), top->pick = static_cast<uint16_t>(pick);
            }
        }
    };
    if (rates.complete)
        search(std::true_type{});
    else
        search(std::false_type{});
    // The best end, the first of the least gain (gains of kRdNever never
    // win): where the floor first reaches the last one's, a few records back
    // as a rule, as the gains fall; position 63, only ever the last nonzero,
    // ends without EOB.
    const Node* best_end = top;
    while (best_end[-1].floor == least) --best_end;
    RdCost end = least + eob;
    if (!eob_after(top->pos) && top->gain < end) end = top->gain, best_end = top;
    // The chosen values at their zig-zag positions, and their map a 32-bit
    // word at a time (a 64-bit shift by a variable is several instructions
    // on 32-bit ARM).
    auto put = [&](const Node* n) {
        const int k = n->pos;
        // Times 1 or -1: GCC narrowed a negation by xor and subtraction to
        // 16 bits, with a zero extension of its own.
        const int32_t sign = (o[kZigzagToNatural[k]] >> 31) | 1;
        out[k] = static_cast<int16_t>(static_cast<int32_t>(n->pick) * sign);
        return k;
    };
    uint32_t high = 0, low = 0;
    const Node* n = best_end;
    if (ac_counts == nullptr) {
        for (; n->pos >= 32; n = n->from) high |= 1u << (put(n) - 32);
        for (; n->pos != 0; n = n->from) low |= 1u << put(n);
    } else {
        // Each value's symbol: the zeros since the value before it, its size
        // (a value is at most 1023: size 10 at most, as the coder limits).
        auto count = [&](const Node* at) {
            uint32_t run = static_cast<uint32_t>(at->pos - at->from->pos - 1);
            for (; run > 15; run -= 16) ++ac_counts[0xF0];
            ++ac_counts[run << 4 | static_cast<uint32_t>(std::bit_width(uint32_t{at->pick}))];
        };
        for (; n->pos >= 32; n = n->from) count(n), high |= 1u << (put(n) - 32);
        for (; n->pos != 0; n = n->from) count(n), low |= 1u << put(n);
    }
    nonzero = uint64_t{high} << 32 | low;
    return end;
}

RdCost rd_block_cost(const int32_t* o, const RdTable& table, const RdRates& rates, Tune tune, const int16_t* values) {
    uint64_t energy = 0;
    for (int n = 1; n < 64; ++n) energy += clamped_magnitude(o[n]) * clamped_magnitude(o[n]);
    const uint32_t lambda = rd_scaled_lambda(energy, block_lambda(tune));
    RdCost cost = 0;
    uint32_t run = 0;
    for (int k = 1; k < 64; ++k) {
        const int n = kZigzagToNatural[k];
        const uint32_t v = static_cast<uint32_t>(values[n] < 0 ? -values[n] : values[n]);
        // A value of the wrong sign errs by the sum of both magnitudes.
        const bool flipped = v != 0 && (values[n] < 0) != (o[n] < 0);
        const int64_t m = clamped_magnitude(o[n]), r = int64_t{16} * table.step[k] * v;
        const int64_t e = flipped ? m + r : m > r ? m - r : r - m;
        const uint32_t e16 = static_cast<uint32_t>(e > 0xFFFF ? 0xFFFF : e);
        cost += term(e16 * e16, multiplier(table.weight[k], lambda));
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
