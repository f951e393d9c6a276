// SPDX-License-Identifier: BSD-3-Clause
// Stream completion: pad the last byte with 1-bits, append EOI (unless more
// bands follow), hand the rest on or fix the memory stream's length.
#include "encode/context.h"
#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "sink/output_target.h"

namespace tekoj {

bool complete_stream(EncoderContext* ctx, bool with_eoi) {
    if (!make_room(ctx, 10, 10)) return false;
    pad_final_byte(ctx);
    if (with_eoi) put_u16(ctx->output, 0xFFD9);
    const bool ok = finish_output(sink_of(ctx));
    if (ctx->work_buffer != nullptr) {
        // The work buffer is gone; only `total` means something now.
        DORVATEKO_OsFree(ctx->work_buffer);
        ctx->work_buffer = nullptr;
        ctx->output->buffer = nullptr;
    }
    ctx->state->finished = 1;
    return ok;
}

void hand_over_stream(EncoderContext* ctx, bool ok, uint8_t** buffer_out, uint32_t* length_out) {
    OutputTarget* t = ctx->output;
    uint8_t* block = nullptr;
    uint32_t length = 0;
    if (t->kind == EKO_OUTPUT_MEMORY) {
        if (ok) {
            block = t->buffer;
            length = t->total;
            // The library's own block grew geometrically; the caller keeps
            // only the stream (a block that cannot shrink stays as it is).
            if (ctx->state->own_block != 0 && length < t->capacity) {
                if (void* trimmed = DORVATEKO_OsRealloc(block, length)) block = static_cast<uint8_t*>(trimmed);
            }
        } else if (t->buffer != nullptr) {
            DORVATEKO_OsFree(t->buffer);
        }
        t->buffer = nullptr;
    }
    if (buffer_out != nullptr) *buffer_out = block;
    if (length_out != nullptr) *length_out = length;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_finish_compression(EncoderContext* context) {
    tekoj::pad_final_byte(context);
    return 1;
}

EKO_API uint32_t __eko_jpeg_enc_make_end_mark(EncoderContext* context) {
    return tekoj::report(context, tekoj::complete_stream(context, true));
}

EKO_API uint32_t __eko_jpeg_enc_make_without_end_mark(EncoderContext* context) {
    return tekoj::report(context, tekoj::complete_stream(context, false));
}

}  // extern "C"
