// SPDX-License-Identifier: BSD-3-Clause
#include "encode/whole_image.h"

#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "encode/band_loop.h"
#include "encode/byte_budget.h"
#include "encode/context.h"
#include "encode/counting_pass.h"
#include "encode/header.h"

namespace tekoj {

Outcome encode_whole(const EncodePlan& plan, const OutputPlan& output) {
    Outcome r{EKO_OK, false, nullptr, 0};
    HeaderPlan header = plan.header;
    uint8_t* thumbnail = nullptr;
    // The thumbnail is made before any context exists, so a failure here returns with `created`
    // false and nothing written. It goes into a copy of the header, which leaves the plan
    // untouched.
    if (plan.params != nullptr && plan.params->thumbnail_width != 0) {
        r.code = make_thumbnail(plan, &thumbnail, &header.thumbnail_length);
        if (r.code != EKO_OK) return r;
        header.thumbnail = thumbnail;
    }
    EncoderContext* ctx = nullptr;
    r.code = create_context(plan, output, &ctx);
    if (r.code == EKO_OK) {
        r.created = true;
        // The record keeps the caller's description, as the whole-image calls
        // have always filled it; the header writer reads the plan.
        ctx->exif_info = plan.header.exif;
        // A byte target takes precedence over table optimisation. With neither one set, `ok`
        // starts true.
        bool ok = plan.target_size != 0 ? fit_budget(ctx, plan, header) == EKO_OK
                                        : !plan.optimise_huffman || optimise_tables(ctx);
        if (plan.starts_stream) {
            ok = ok && write_header(ctx, header);
        } else {
            // Continues the whole stream's restart numbering.
            seek_restart(ctx, uint64_t{ctx->mcus_per_row} * (plan.rows_before / (ctx->max_v_samp * 8u)));
        }
        // Short-circuiting stops at the first failed step. The final failure() check also catches
        // errors that the context recorded without a step returning false.
        ok = ok && code_bands(ctx) && complete_stream(ctx, plan.ends_stream) && failure(ctx) == 0;
        hand_over_stream(ctx, ok, &r.buffer, &r.length);
        // A step that failed without recording a reason is reported as EKO_ERR_STATE.
        r.code = ok ? uint32_t{EKO_OK} : failure(ctx) != 0 ? failure(ctx) : uint32_t{EKO_ERR_STATE};
        discard_context(ctx);
    }
    // The header pointed into the thumbnail, so it is freed only after the context is gone.
    if (thumbnail != nullptr) DORVATEKO_OsFree(thumbnail);
    return r;
}

}  // namespace tekoj
