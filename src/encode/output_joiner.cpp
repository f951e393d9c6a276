// SPDX-License-Identifier: BSD-3-Clause
#include "encode/output_joiner.h"

#include "core/encoder_state.h"
#include "encode/header.h"
#include "sink/output_target.h"

#include <algorithm>

namespace tekoj {
namespace {

// What a memory block's first growth gives at least (as the target's own
// growth does).
constexpr uint64_t kFirstGrowth = 4096;

}  // namespace

uint32_t write_header_first(EncoderContext* main, const HeaderPlan& header) {
    uint64_t bytes = 0;
    if (const uint32_t code = header_size(main, header, bytes); code != EKO_OK) return code;
    OutputTarget* t = main->output;
    if (t->kind == EKO_OUTPUT_MEMORY && bytes > t->capacity - t->used) {
        // The header is the first thing written: nothing to keep. The
        // caller's block goes only once the new one is there, which has the
        // room a first growth would give besides.
        if (bytes > kMaxMemoryStream) return EKO_ERR_TOO_LARGE;
        const uint32_t capacity = static_cast<uint32_t>(std::max<uint64_t>(bytes, kFirstGrowth));
        auto* block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(capacity));
        if (block == nullptr) return EKO_ERR_ALLOC;
        if (t->buffer != nullptr) DORVATEKO_OsFree(t->buffer);
        t->buffer = block;
        t->capacity = capacity;
        t->used = t->total = 0;
        main->state->own_block = 1;
    }
    if (write_header(main, header)) return EKO_OK;
    return failure(main) != 0 ? failure(main) : uint32_t{EKO_ERR_STATE};
}

// A memory block that lacks room grows at once to the stream so far plus
// the rows still to come at the mean size of the rows handed on, and an
// eighth more: a few growths in all rather than one every half again, so
// the join copies hardly a byte twice and the worker handing rows on is
// rarely held up by a long copy while the others wait for the window. The
// growth is at least half again (flat rows first make a poor estimate) and
// at most fourfold, so an early dense row cannot claim a block far beyond
// the stream.
bool hand_on_row(EncoderContext* main, Joiner& joiner, uint32_t row, const OutputTarget& coded) {
    const Sink sink = sink_of(main);
    const SinkKind& kind = kind_of(sink.target);
    OutputTarget* t = sink.target;
    if (t->kind == EKO_OUTPUT_MEMORY && t->capacity - t->used < coded.used) {
        const uint64_t mean = (joiner.row_bytes + coded.used) / (row + 1);
        const uint64_t later = joiner.rows - row - 1;
        const uint64_t ahead = later * mean + (later * mean + 64) / 8;
        const uint64_t now = static_cast<uint64_t>(t->used) + coded.used;
        const uint64_t room = coded.used + std::clamp(ahead, now / 2, 3 * now);
        if (!kind.reserve(sink, std::min<uint64_t>(room, kMaxMemoryStream - t->used))) return false;
    }
    joiner.row_bytes += coded.used;
    return kind.write_run(sink, coded.buffer, coded.used) && failure(main) == 0;
}

}  // namespace tekoj
