// SPDX-License-Identifier: BSD-3-Clause
// Block entropy coding: baseline Huffman coding of coefficient blocks, byte
// stuffing and restart markers.
//
// The coder is split in two: the read-only CoderTables of one encode (code
// tables, the MCU's block layout, the block kernel), built once, and a
// RowCoder that holds everything that changes while coding (bit accumulator,
// output cursor, DC predictors, restart clock). Several row coders can work
// on one encode with the same tables.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/profile.h"
#include "sink/output_target.h"

#include <cstdint>

namespace tekoj {

// Natural (row-major) index of each zig-zag position.
inline constexpr uint8_t kZigzagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The bit accumulator is one machine word: 64-bit shifts cost several
// instructions on 32-bit processors.
#if UINTPTR_MAX > 0xFFFFFFFFu
using BitAcc = uint64_t;
#else
using BitAcc = uint32_t;
#endif

// Bits waiting to be written: `acc` holds them at its low end (anything above
// them was written already), `free` counts the unused bits of the word, `out`
// is where the next byte goes.
struct BitState {
    BitAcc acc;
    int32_t free;
    uint8_t* out;
};

// The AC positions the coder codes, the one rule every part that mirrors
// it (a symbol counter for optimised tables too) must follow:
// - an encode of the exact profile codes zig-zag positions 1 to 62 and
//   clears position 63 of each block once coded: its bytes have always
//   been so and never change;
// - an encode of the accurate profile codes 1 to 63, as any baseline
//   encoder does (at quality 100 position 63 is worth some 5 dB);
// - either way an EOB follows the last nonzero coded position unless that
//   position is 63 (in the exact profile: always).
// The coder's tables carry the result (EkoCoderTables::last_ac).
inline constexpr int kExactLastAc = 62;
inline constexpr int kFullLastAc = 63;
constexpr int last_coded_ac(Profile profile) { return profile != Profile::exact ? kFullLastAc : kExactLastAc; }
constexpr bool eob_after(int last_nonzero) { return last_nonzero < 63; }

// Codes one block: the DC difference (already limited to the baseline range)
// and AC positions 1 to the kernel's last_ac (62 or 63) of `block` (natural
// order) with their values limited to +-1023, then EOB as eob_after says.
// `dc` and `ac` are combined code tables (see CoderTables). Never writes
// more than kBlockWorstCase bytes.
using BlockKernel = void (*)(BitState& bits, int32_t dc_diff, const int16_t* block, const uint32_t* dc,
                             const uint32_t* ac);

// Bytes a block can produce at worst: DC (27 bits with a 16-bit code of an
// optimised table), 62 AC values of 26 bits, EOB; every byte possibly
// stuffed; plus the bits still waiting from earlier codes and a restart
// marker with its pad byte.
inline constexpr uint32_t kBlockWorstCase = 2 * ((27 + 62 * 26 + 16 + 7) / 8) + 16;
// With position 63 coded (the accurate profile) a block has 10 bits more at
// worst (63 values, no EOB after the last). The callers keep room for the
// waiting bits and the restart marker besides, so the last 16 bytes above
// are spare, and the exact profile's room stays as it was.
static_assert(2 * ((27 + 63 * 26 + 7) / 8) + 4 <= kBlockWorstCase);

}  // namespace tekoj

struct EkoCoderTables;

namespace tekoj {

// Codes the blocks of one MCU as BlockKernel does each, with the DC
// differences from and back into `last_dc` (per scan component) and, when
// the kernel stops at position 62, position 63 of each block cleared after
// coding. The caller has made room for blocks_in_mcu * kBlockWorstCase bytes.
using McuKernel = void (*)(BitState& bits, const ::EkoCoderTables& tables, int16_t* const* blocks, int32_t* last_dc);

struct SymbolCounts;

// Counts the symbols the McuKernel of the same extent would code for the
// blocks of one MCU (DC categories and AC run/size symbols, by table), with
// the DC predictors from and back into `last_dc`; the blocks are only read.
// The first pass of optimised tables (core/huffman_optimise.h).
using McuCountKernel = void (*)(const ::EkoCoderTables& tables, const int16_t* const* blocks, int32_t* last_dc,
                                SymbolCounts& counts);

// Each AC table in the coder's tables (EkoCoderTables::ac): 256 symbol
// entries, then a row of kSmallRunStride entries per run for the values
// within +-kSmallValueLimit.
inline constexpr uint32_t kSmallValueLimit = 63;
inline constexpr uint32_t kSmallRunStride = 2 * kSmallValueLimit + 2;
inline constexpr uint32_t kAcTableWords = 256 + 16 * kSmallRunStride;

}  // namespace tekoj

// Read-only coding tables of one encode. A code table entry holds, for one
// symbol with k extra bits (k = the DC category, or the low four bits of an
// AC symbol), the Huffman code shifted left by k in its upper bits and the
// total length (code + k) in its low five bits, so that coding a value is
// one lookup and an OR of the extra bits.
// (Declared outside the namespace: the context names it.)
struct EkoCoderTables {
    uint32_t dc[2][16];
    // Per AC table: the 256 symbol entries, then the entries of small
    // values with their extra bits already in place: [256 +
    // kSmallRunStride * run + value + kSmallValueLimit] for runs 0..15 and
    // values within +-kSmallValueLimit.
    uint32_t ac[2][tekoj::kAcTableWords];
    tekoj::BlockKernel kernel;   // one block
    tekoj::McuKernel mcu_kernel;  // all blocks of an MCU, when room for all is certain
    uint32_t mcu_room;  // free bytes that let an MCU through without room checks
    uint8_t last_ac;    // last_coded_ac(profile): the kernels above stop there
    uint8_t blocks_in_mcu;
    uint8_t comps_in_scan;
    uint8_t block_comp[10];  // scan component of each block of the MCU
    uint8_t block_dc[10];    // DC table of each block
    uint8_t block_ac[10];    // AC table of each block
};

namespace tekoj {

using CoderTables = ::EkoCoderTables;

// Restart bookkeeping: whether a marker is due before the next MCU, counted
// without a division per MCU.
struct RestartClock {
    uint32_t interval;  // MCUs per restart interval; 0: no markers
    int32_t count;      // MCUs coded so far, -1 before the first
    uint32_t phase;     // count mod interval
    uint32_t index;     // number of the next RST marker

    // Advances past the MCU about to be coded; true when a marker goes
    // before it.
    bool tick() {
        if (interval == 0) return false;
        if (count == -1) {
            count = 1;
            phase = 1 % interval;
            return false;
        }
        const bool due = phase == 0;
        ++count;
        if (++phase == interval) phase = 0;
        return due;
    }
};

// Everything that changes while one run of MCUs is coded: the bits, the
// predictors, the restart clock, and the target its bytes go to.
struct RowCoder {
    BitState bits;
    int32_t last_dc[3];
    RestartClock restart;
    Sink sink;
};

// Builds the context's CoderTables from its Huffman tables, MCU layout and
// profile. Runs once per encode, after the scan set-up.
bool build_coder_tables(EncoderContext* ctx);

// Rebuilds the code entries of the context's CoderTables from its derived
// code tables after these changed; kernels and MCU layout stay.
void refresh_coder_tables(EncoderContext* ctx);

// The restart clock of the context (suspended column-split mode counts as
// no markers), and its write-back.
RestartClock load_restart(const EncoderContext* ctx);
void store_restart(EncoderContext* ctx, const RestartClock& clock);

// Sets the context's clock for coding that starts `mcus_before` MCUs into
// the scan (a whole number of intervals), as a band coded apart from the
// bands before it begins: its first MCU follows the marker that closes
// the last of those intervals. Markers are numbered modulo 8.
void seek_restart(EncoderContext* ctx, uint64_t mcus_before);

// Takes up the context's coder state (EntropyState, restart fields, output
// cursor) / writes it back, with at most 7 bits left waiting.
void begin_coding(RowCoder& rc, EncoderContext* ctx);
void end_coding(RowCoder& rc, EncoderContext* ctx);

// A coder for one MCU row of its own, coded into `sink` from its current fill
// count: empty accumulator, predictors 0, no restart markers (whoever joins
// the rows puts them between). finish_row pads the last byte with 1-bits.
void start_row(RowCoder& rc, Sink sink);
bool finish_row(RowCoder& rc);

// Codes one MCU (restart marker first, when one is due) with the encode's
// read-only tables. Returns false once the coder's output has failed (it
// could not be grown or handed on). Touches nothing but `rc`, its target and
// the blocks, so coders of separate rows can run at once.
bool code_mcu(RowCoder& rc, const CoderTables& tables, int16_t* const* blocks);

// code_mcu for blocks already in zig-zag order (the DC at 0) with the map
// of their nonzero AC positions (nonzero[n] of block n, bit k: position k;
// values read at those positions only): the compact profile's blocks as its
// search or its kept store leaves them, nothing to scan. Coded to position
// 63 (kFullLastAc), as that profile codes; the blocks are only read.
bool code_chosen_mcu(RowCoder& rc, const CoderTables& tables, const int16_t* const* blocks, const uint64_t* nonzero);

// One MCU with the context's own coder state.
bool encode_mcu(EncoderContext* ctx, int16_t* const* blocks);

// Appends `size` (at most 16) bits of `code` to a coder's output.
void put_bits(RowCoder& rc, uint32_t code, int size);

// The context's waiting bits completed with 1-bits (the fill before EOI).
void pad_final_byte(EncoderContext* ctx);

// True when every block of the MCU can be coded with the baseline tables:
// DC differences (from the predictors the coder will use) of magnitude at
// most 2047 and AC values the coder codes of magnitude at most 1023. Reads
// nothing but the blocks, the profile and the coder state.
bool mcu_codable(const EncoderContext* ctx, int16_t* const* blocks);

// The coding kernels of one SIMD level, a pair: [0] codes AC positions 1 to
// kExactLastAc, [1] to kFullLastAc; each compiled apart, so that the exact
// profile's loops carry no test for the other. kernel_table().coder
// (platform/kernel_table.h) points at the process's pair.
struct CoderKernels {
    BlockKernel block;
    McuKernel mcu;
    McuCountKernel count;
};

}  // namespace tekoj
