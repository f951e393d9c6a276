// SPDX-License-Identifier: BSD-3-Clause
#include "input/input_binding.h"

#include "input/bound_readers.h"
#include "input/readers.h"

namespace tekoj {

uint32_t read_uv_interleaved(EncoderContext* ctx) {
    read_interleaved_chroma(ctx, false);
    return 1;
}

void bind_legacy_input(EncoderContext* ctx, const FormatTraits& format) {
    const uint32_t w = ctx->width > 0 ? static_cast<uint32_t>(ctx->width) : 0;
    if (format.planar) {
        ctx->plane_stride[0] = w;
        ctx->plane_stride[1] = ctx->plane_stride[2] = format.components == 3 ? (w + 1) >> 1 : 0;
    } else {
        ctx->plane_stride[0] = w * format.bytes_per_pixel;
        ctx->plane_stride[1] = ctx->plane_stride[2] = 0;
    }
    ctx->band_reader = format.read;
}

}  // namespace tekoj
