// SPDX-License-Identifier: BSD-3-Clause
// The library's own state of an encode: everything beyond the context
// record's documented fields, reached through its one pointer `state` and
// allocated in the same block as the record (so the caller's free of the
// record frees it too).
//
// It has two parts. EncodeShared is made once per encode and only read while
// bands are coded: the block coder's tables, the accurate quantiser, the
// profile and the reader binding. A main context owns it; a row-parallel
// worker points at its main context's. EkoEncodeState is each context's own:
// the failure slot, the flags of the incremental interface and whether the
// memory block is the library's.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/accurate_dct.h"
#include "core/entropy_coder.h"
#include "sink/output_target.h"

namespace tekoj {

using BandReader = uint32_t (*)(EncoderContext*);

struct EncodeShared {
    CoderTables coder;             // the block coder's read-only tables
    AccurateQuant* accurate_quant;  // accurate profile: a record per table slot, built once
    Profile profile;
    Tune tune;  // compact profile
    // Compact profile with optimised tables: the quantised blocks of every
    // band as the counting pass found them, band after band, each band's
    // MCUs in coding order (kept_band_values() values a band), so that the
    // coding pass only codes them; null when not wanted or not to be had.
    // `blocks_kept`: they hold every band at the tables now installed (else
    // the coding pass searches again, to the same values).
    int16_t* kept_blocks;
    bool blocks_kept;
    // The reader of this encode, chosen once, and the bytes from one row to
    // the next of read_ptr/plane_y, plane_u and plane_v; a stride shorter
    // than the row a reader takes reads as packed rows.
    BandReader band_reader;
    uint32_t plane_stride[3];
};

}  // namespace tekoj

// (Outside the namespace: the context names it.)
struct EkoEncodeState {
    tekoj::EncodeShared* shared;  // this context's, or the main context's for a worker
    uint32_t failed;              // error code that stopped this encode, 0 while healthy
    uint32_t restart_suspended;   // nonzero: the block coder inserts no restart markers
    uint32_t finished;            // nonzero once the stream has been completed
    // Nonzero when the memory target's block is the library's own (the
    // caller passed none): it grows in place through DORVATEKO_OsRealloc and
    // is trimmed to the stream at the end. A caller's block grows by copying
    // into a new one, as the block calls have always done.
    uint32_t own_block;
    uint32_t apart;  // allocated apart from the record (a context set up by its caller)
    // The compact profile's MCU row, laid out whole for its DC choice
    // (core/mcu_driver.cpp): made at the context's first compact band that
    // needs more room than it has, kept while the context lives and freed
    // with its coding state.
    void* choice_row;
    uint32_t choice_row_bytes;
};

namespace tekoj {

using EncodeState = ::EkoEncodeState;

inline EncodeShared& shared_of(const EncoderContext* ctx) { return *ctx->state->shared; }
inline const CoderTables& coder_tables(const EncoderContext* ctx) { return ctx->state->shared->coder; }
inline Profile profile_of(const EncoderContext* ctx) { return ctx->state->shared->profile; }
// The error code that stopped the encode, 0 while it is healthy.
inline uint32_t failure(const EncoderContext* ctx) { return ctx->state->failed; }

inline Sink sink_of(EncoderContext* ctx) { return {ctx->output, &ctx->state->failed, ctx->state->own_block != 0}; }

// Records the failure (first code wins).
inline void fail(EncoderContext* ctx, uint32_t code) {
    if (ctx != nullptr && ctx->state != nullptr) fail(sink_of(ctx), code);
}

// An exported step's result on a context: 1, or 0 after reporting the code
// the encode failed with.
inline uint32_t report(const EncoderContext* ctx, bool ok) {
    return ok ? 1 : refuse(ctx != nullptr && ctx->state != nullptr && failure(ctx) != 0 ? failure(ctx)
                                                                                        : uint32_t{EKO_ERR_STATE});
}

// The output steps on a context's current target.
inline bool make_room(EncoderContext* ctx, uint32_t margin, uint32_t growth) {
    return make_room(sink_of(ctx), margin, growth);
}
inline bool ensure_room(EncoderContext* ctx, uint32_t bytes) { return ensure_room(sink_of(ctx), bytes); }
inline bool write_bytes(EncoderContext* ctx, const uint8_t* data, uint32_t count) {
    return write_bytes(sink_of(ctx), data, count);
}
inline bool write_direct(EncoderContext* ctx, const uint8_t* data, uint32_t count) {
    return write_direct(sink_of(ctx), data, count);
}

}  // namespace tekoj
