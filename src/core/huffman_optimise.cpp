// SPDX-License-Identifier: BSD-3-Clause
// Optimised Huffman tables: the counting pass's MCU step (the coder's
// kernels count, finding the nonzero coefficients as they do when coding),
// the length-limited table builder, and the installation of the built tables
// in an encode.
#include "core/huffman_optimise.h"
#include "core/encoder_state.h"

#include "core/huffman_tables.h"
#include "platform/kernel_table.h"

#include <bit>
#include <cstring>

namespace tekoj {
namespace {

inline uint32_t saturated_sum(uint32_t a, uint32_t b) {
    const uint32_t s = a + b;
    return s < a ? ~0u : s;
}

// Longest code the merging can produce: its depth is bounded by the count
// total (up to 257 entries below 2^32 each), far below this.
constexpr int kMaxMergedLength = 257;

}  // namespace

void clear_counts(SymbolCounts& counts) { std::memset(&counts, 0, sizeof counts); }

void add_counts(SymbolCounts& into, const SymbolCounts& from) {
    for (int t = 0; t < 2; ++t) {
        for (int s = 0; s < 16; ++s) into.dc[t][s] = saturated_sum(into.dc[t][s], from.dc[t][s]);
        for (int s = 0; s < 256; ++s) into.ac[t][s] = saturated_sum(into.ac[t][s], from.ac[t][s]);
    }
}

void begin_counting(SymbolCounter& counter, const EncoderContext* ctx, SymbolCounts* counts) {
    for (int c = 0; c < 3; ++c) counter.last_dc[c] = ctx->entropy->last_dc_val[c];
    counter.restart = load_restart(ctx);
    counter.counts = counts;
}

void end_counting(const SymbolCounter& counter, EncoderContext* ctx) {
    for (int c = 0; c < 3; ++c) ctx->entropy->last_dc_val[c] = counter.last_dc[c];
    store_restart(ctx, counter.restart);
}

void count_mcu(SymbolCounter& counter, const CoderTables& t, const int16_t* const* blocks) {
    if (counter.restart.tick())
        for (int c = 0; c < t.comps_in_scan && c < 3; ++c) counter.last_dc[c] = 0;
    // The level's counting kernel, which finds the nonzero coefficients as
    // its coding kernel does.
    kernel_table().coder[t.last_ac == kFullLastAc ? 1 : 0].count(t, blocks, counter.last_dc, *counter.counts);
}

void count_chosen_mcu(SymbolCounter& counter, const CoderTables& t, const int16_t* const* blocks,
                      const uint64_t* nonzero) {
    if (counter.restart.tick())
        for (int c = 0; c < t.comps_in_scan && c < 3; ++c) counter.last_dc[c] = 0;
    // The layout and counts in locals: stores to the counts could otherwise
    // alias the tables' byte fields, which were then read again per block.
    SymbolCounts& counts = *counter.counts;
    const uint32_t per_mcu = t.blocks_in_mcu;
    for (uint32_t n = 0; n < per_mcu; ++n) {
        const int32_t dc = blocks[n][0];
        int32_t& last = counter.last_dc[t.block_comp[n]];
        const int32_t diff = dc - last;
        last = dc;
        // Differences beyond category 11 are coded as +-2047.
        const uint32_t size = static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(diff < 0 ? -diff : diff)));
        ++counts.dc[t.block_dc[n]][size > 11 ? 11 : size];
        // An EOB unless position 63 is the last coded (eob_after): its bit.
        counts.ac[t.block_ac[n]][0] += static_cast<uint32_t>(nonzero[n] >> 63) ^ 1;
    }
}

bool build_optimised_spec(const uint32_t* counts, uint32_t symbols, HuffmanSpec& spec) {
    if (symbols > 256) symbols = 256;
    // Entry 256 is the reserved one. Sums of merged entries need 41 bits.
    uint64_t freq[257];
    int size[257];
    int next[257];  // the entries merged into the same subtree, as a chain
    bool any = false;
    for (uint32_t s = 0; s < 257; ++s) {
        freq[s] = s < symbols ? counts[s] : 0;
        any = any || freq[s] != 0;
        size[s] = 0;
        next[s] = -1;
    }
    if (!any) return false;
    freq[256] = 1;
    // The entries still to merge, in symbol order.
    int live[257];
    int n = 0;
    for (int s = 0; s < 257; ++s)
        if (freq[s] != 0) live[n++] = s;
    while (n > 1) {
        // The least count, the larger symbol of equals (a), then the next (b):
        // one scan in symbol order, later equals winning.
        int ia = -1, ib = -1;
        uint64_t fa = ~uint64_t{0}, fb = ~uint64_t{0};
        for (int i = 0; i < n; ++i) {
            const uint64_t f = freq[live[i]];
            if (f <= fa) {
                ib = ia, fb = fa;
                ia = i, fa = f;
            } else if (f <= fb) {
                ib = i, fb = f;
            }
        }
        int a = live[ia], b = live[ib];
        freq[a] += freq[b];
        freq[b] = 0;
        for (int i = ib; i + 1 < n; ++i) live[i] = live[i + 1];
        --n;
        // Every entry of both subtrees gets one bit longer; b's chain joins a's.
        for (++size[a]; next[a] >= 0; ++size[a]) a = next[a];
        next[a] = b;
        for (++size[b]; next[b] >= 0; ++size[b]) b = next[b];
    }
    uint32_t bits[kMaxMergedLength + 1] = {};
    int deepest = 0;
    for (int s = 0; s < 257; ++s) {
        if (size[s] > 0) ++bits[size[s]];
        deepest = size[s] > deepest ? size[s] : deepest;
    }
    // Lengths over 16: two codes of the longest length leave it, one moves
    // up a length in their place, and the pair becomes the children of a
    // shorter code that goes one length down.
    for (int len = deepest; len > 16; --len) {
        while (bits[len] > 0) {
            int j = len - 2;
            while (bits[j] == 0) --j;
            bits[len] -= 2;
            bits[len - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    // The reserved code is the longest (its count 1 is the least, and it is
    // the largest entry): drop one code of the longest length left.
    int longest = 16;
    while (bits[longest] == 0) --longest;
    --bits[longest];

    std::memset(&spec, 0, sizeof spec);
    for (int len = 1; len <= 16; ++len) spec.bits[len] = static_cast<uint8_t>(bits[len]);
    // Symbols by merged length, then value: the folding kept that order.
    int p = 0;
    for (int len = 1; len <= deepest; ++len)
        for (int s = 0; s < 256; ++s)
            if (size[s] == len) spec.huffval[p++] = static_cast<uint8_t>(s);
    return true;
}

bool install_optimised_tables(EncoderContext* ctx, const SymbolCounts& counts) {
    bool ready = ctx != nullptr && ctx->entropy != nullptr && ctx->state != nullptr;
    for (int t = 0; ready && t < 2; ++t)
        ready = ctx->dc_spec[t] != nullptr && ctx->ac_spec[t] != nullptr && ctx->entropy->dc_codes[t] != nullptr &&
                ctx->entropy->ac_codes[t] != nullptr;
    if (!ready) {
        fail(ctx, EKO_ERR_STATE);
        return false;
    }
    for (int t = 0; t < 2; ++t) {
        HuffmanSpec spec;
        if (build_optimised_spec(counts.dc[t], 16, spec)) *ctx->dc_spec[t] = spec;
        if (build_optimised_spec(counts.ac[t], 256, spec)) *ctx->ac_spec[t] = spec;
        DcCodeTable* dc = ctx->entropy->dc_codes[t];
        AcCodeTable* ac = ctx->entropy->ac_codes[t];
        std::memset(dc, 0, sizeof *dc);
        std::memset(ac, 0, sizeof *ac);
        derive_codes(*ctx->dc_spec[t], dc->code, dc->size, 12);
        derive_codes(*ctx->ac_spec[t], ac->code, ac->size, 256);
    }
    refresh_coder_tables(ctx);
    return true;
}

}  // namespace tekoj
