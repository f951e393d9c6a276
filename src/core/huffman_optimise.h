// SPDX-License-Identifier: BSD-3-Clause
// Optimised Huffman tables per image: the symbol counts of a first pass
// over the coefficients, the length-limited code built from them, and its
// installation in place of the standard tables of an encode.
//
// The counter follows exactly the symbols the block coder emits: the DC
// category of the difference (limited to +-2047) from the component's
// predictor, which restart markers set back to 0; for AC positions 1..62
// in zig-zag order a ZRL for every 16 zeros before a value, the run/size
// symbol of the value (size limited to 10) and always an EOB, since the
// coder never codes position 63.
//
// Counting is per row (or per worker): a SymbolCounter touches nothing but
// itself, its counts and the blocks, so rows counted on separate threads
// are summed with add_counts afterwards.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/entropy_coder.h"

#include <cstdint>

namespace tekoj {

// Symbol counts of the two DC tables (categories 0..11 used) and the two AC
// tables (run/size symbols) by table number.
struct SymbolCounts {
    uint32_t dc[2][16];
    uint32_t ac[2][256];
};

// Clears / adds `from` into `into`, each count saturating at 2^32 - 1 (a
// whole image of the largest size can pass that; a row cannot).
void clear_counts(SymbolCounts& counts);
void add_counts(SymbolCounts& into, const SymbolCounts& from);

// The counting twin of RowCoder: predictors and restart clock, counts.
struct SymbolCounter {
    int32_t last_dc[3];
    RestartClock restart;
    SymbolCounts* counts;
};

// Takes up the context's predictors and restart clock as begin_coding does
// / writes them back as end_coding does, so that a counting pass moves a
// context through its bands exactly as coding would.
void begin_counting(SymbolCounter& counter, const EncoderContext* ctx, SymbolCounts* counts);
void end_counting(const SymbolCounter& counter, EncoderContext* ctx);

// Counts the symbols of one MCU (after the restart step, when a marker is
// due) as code_mcu would code them with `tables`' block layout. The blocks
// are only read.
void count_mcu(SymbolCounter& counter, const CoderTables& tables, const int16_t* const* blocks);
// The same for the blocks code_chosen_mcu takes (zig-zag order, their
// nonzero maps) whose run/size symbols the search counted as it chose them
// (rd_quantise_block): the DC categories and the EOBs, nothing scanned.
void count_chosen_mcu(SymbolCounter& counter, const CoderTables& tables, const int16_t* const* blocks,
                      const uint64_t* nonzero);

// Builds a Huffman table for `symbols` (at most 256) counts: code sizes by
// repeatedly merging the two least frequent entries (ties: the larger symbol
// value), with one extra entry of count 1 that stands for the all-ones code
// no symbol may have, then lengths over 16 folded back, the reserved code
// dropped, symbols listed by length then value. Deterministic. False, and
// `spec` untouched, when no symbol has a count.
bool build_optimised_spec(const uint32_t* counts, uint32_t symbols, HuffmanSpec& spec);

// Replaces the encode's Huffman tables by those built from `counts`: the
// HuffmanSpec records the header writer writes as DHT segments, the derived code
// tables and the block coder's tables, all rebuilt in place (no allocation).
// A table without any count keeps what it had (a grey image's chroma
// tables). Call it after the counting pass and before the header; the
// coder's workers share these tables. False (nothing changed, the encode
// failed with EKO_ERR_STATE) when the context has no tables to replace.
bool install_optimised_tables(EncoderContext* ctx, const SymbolCounts& counts);

}  // namespace tekoj
