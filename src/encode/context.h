// SPDX-License-Identifier: BSD-3-Clause
// The encoder context: made from a plan, set up, released; and the worker
// contexts of a row-parallel encode.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/encode_plan.h"

namespace tekoj {

// Frees everything a context owns and the record itself, including the work
// buffer that only a completed stream would have freed already.
void discard_context(EncoderContext* ctx);

// Creation: the context of `plan`, every buffer of the encode allocated,
// writing to `output` (its callback installed: the one place a stream
// target gets it); EKO_OK and *ctx, or the code and nothing allocated. The
// plan must outlive the context (its settings record may be the plan's).
// Then the set-up step creation runs (EKO_OK or the code; what it allocated
// left for release), and the release of every buffer the context owns (the
// record itself and the output block excepted).
uint32_t create_context(const EncodePlan& plan, const OutputPlan& output, EncoderContext** ctx);
uint32_t setup_context(EncoderContext* ctx);

// The context of the 1.0 records (the exported creation step and the
// MCU-row interface): EKO_OK and *ctx, or the code.
uint32_t create_legacy_context(const ImageInfo* info, const OutputRequest* request, const EncodeOptions* options,
                               const EncoderSettings* settings, EncoderContext** ctx);

// Gives a record its caller assembled (state null) the library's state,
// allocated apart and freed by release_buffers; false when it cannot be
// had.
bool attach_state(EncoderContext* ctx);
void release_buffers(EncoderContext* ctx);

// A worker context of the row-parallel encode: codes bands of `main`'s image
// apart from it, on another thread. Shared with `main` and only read (main
// must outlive it): the description of the image and the scan (sizes,
// format, sampling, MCU geometry, the settings record), the quantisation
// divisors and tables, the Huffman table records (HuffmanSpec) and code tables, the
// natural-order table, the block coder's tables and the caller's pixels.
// The worker's own: the component records (the last band shortens their row
// counts), the band sample rows, the MCU state with its coefficient blocks,
// the entropy coder's bit buffer and DC predictors, the restart clock and
// the failure slot. Its output is null: the caller points it at the target
// of the band being coded. Null when an allocation failed. `earlier`, a
// worker context of an earlier encode or null, is taken (its blocks kept)
// when its blocks have the sizes main's image needs, and released
// otherwise: a stream of frames of one size allocates nothing more.
EncoderContext* create_worker_context(const EncoderContext* main, EncoderContext* earlier = nullptr);
void release_worker_context(EncoderContext* worker);

// Completes the stream: the last byte padded with 1-bits, EOI unless more
// bands follow, the rest handed on or the memory stream's length fixed.
bool complete_stream(EncoderContext* ctx, bool with_eoi);

// Hands a memory target's stream over once the encode has ended: its block
// and length when `ok`, else null and 0 with the block freed (the target no
// longer holds it either way). Other targets hand over null and 0. Either
// out-pointer may be null.
void hand_over_stream(EncoderContext* ctx, bool ok, uint8_t** buffer_out, uint32_t* length_out);

// The band sample rows of every component, allocated from the components'
// geometry into the context's SampleRowSet (false when an allocation failed,
// what was allocated left for release), and freed again.
bool allocate_band_rows(EncoderContext* ctx);
void release_band_rows(EncoderContext* ctx);

}  // namespace tekoj
