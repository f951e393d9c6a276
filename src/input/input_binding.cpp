// SPDX-License-Identifier: BSD-3-Clause
#include "input/input_binding.h"

#include "input/bound_readers.h"
#include "input/pixel_kernels.h"
#include "input/readers.h"

namespace tekoj {
namespace {

// Turns an RGB layout into the constant rgb_band_reader takes. Any non-RGB format also lands on
// kRgb565, so callers must check is_rgb first.
int rgb_layout(InputFormat f) {
    switch (f) {
        case InputFormat::rgb888: return kRgb888;
        case InputFormat::rgba8888: return kRgba8888;
        case InputFormat::bgra8888: return kBgra8888;
        default: return kRgb565;
    }
}

}  // namespace

// The U-first counterpart of read_vu_interleaved, passing false to read_interleaved_chroma; it
// always returns 1, like the packed readers.
uint32_t read_uv_interleaved(EncoderContext* ctx) {
    read_interleaved_chroma(ctx, false);
    return 1;
}

// Every listed case returns, so the final false is reached only for a value outside the enum's
// members. Packed 4:2:2 refuses only s444.
bool input_accepts(InputFormat format, Sampling sampling) {
    switch (format) {
        case InputFormat::i420:
        case InputFormat::yv12:
        case InputFormat::nv12:
        case InputFormat::nv21: return sampling == Sampling::s420 || sampling == Sampling::grey;
        case InputFormat::yuyv:
        case InputFormat::uyvy: return sampling != Sampling::s444;
        case InputFormat::grey: return sampling == Sampling::grey;
        case InputFormat::rgb565:
        case InputFormat::rgb888:
        case InputFormat::rgba8888:
        case InputFormat::bgra8888: return true;
    }
    return false;
}

// Worked case for width 5 (half 3): i420 chroma rows take 3 bytes, the nv12 interleaved plane 1
// takes 6, a yuyv row takes 12 (three 4-byte groups) and rgb888 takes 15. A plane index above 2
// gives 0.
uint64_t input_row_bytes(InputFormat format, uint32_t plane, uint32_t width) {
    const uint64_t w = width, half = (w + 1) >> 1;
    if (plane > 2) return 0;
    switch (format) {
        case InputFormat::i420:
        case InputFormat::yv12: return plane == 0 ? w : half;
        case InputFormat::nv12:
        case InputFormat::nv21: return plane == 0 ? w : plane == 1 ? 2 * half : 0;
        case InputFormat::yuyv:
        case InputFormat::uyvy: return plane == 0 ? 4 * half : 0;
        case InputFormat::grey: return plane == 0 ? w : 0;
        case InputFormat::rgb565: return plane == 0 ? 2 * w : 0;
        case InputFormat::rgb888: return plane == 0 ? 3 * w : 0;
        case InputFormat::rgba8888:
        case InputFormat::bgra8888: return plane == 0 ? 4 * w : 0;
    }
    return 0;
}

// Probing with width 1 tells whether the plane exists. Chroma planes have half the rows, rounded
// up (height 5 gives 3); the 64-bit add keeps a height of UINT32_MAX from wrapping to 0.
uint32_t input_plane_rows(InputFormat format, uint32_t plane, uint32_t height) {
    if (input_row_bytes(format, plane, 1) == 0) return 0;
    return plane == 0 ? height : static_cast<uint32_t>((static_cast<uint64_t>(height) + 1) >> 1);
}

void bind_input(EncoderContext* ctx, InputFormat format, Sampling sampling, Profile profile,
                const InputPlanes& planes) {
    const bool grey = sampling == Sampling::grey;
    // Every pointer and stride is reset before the per-format branches, so a context bound earlier
    // to another layout keeps no chroma plane from it.
    ctx->read_ptr = ctx->plane_y = planes.plane[0];
    ctx->plane_u = ctx->plane_v = nullptr;
    shared_of(ctx).plane_stride[0] = planes.stride[0];
    shared_of(ctx).plane_stride[1] = shared_of(ctx).plane_stride[2] = 0;
    if (is_rgb(format)) {
        // RGB layouts read through read_ptr alone.
        ctx->plane_y = nullptr;
        shared_of(ctx).band_reader = rgb_band_reader(rgb_layout(format), sampling, profile);
        return;
    }
    switch (format) {
        case InputFormat::i420:
        case InputFormat::yv12: {
            // YV12 holds V before U in memory.
            const uint32_t u = format == InputFormat::yv12 ? 2 : 1, v = 3 - u;
            // A grey encode leaves plane_u and plane_v null with stride 0, so read_planes takes
            // the luma alone.
            if (!grey) {
                ctx->plane_u = planes.plane[u];
                ctx->plane_v = planes.plane[v];
                shared_of(ctx).plane_stride[1] = planes.stride[u];
                shared_of(ctx).plane_stride[2] = planes.stride[v];
            }
            shared_of(ctx).band_reader = read_planes;
            return;
        }
        case InputFormat::nv12:
        case InputFormat::nv21:
            // The interleaved chroma plane sits in plane_v for its reader.
            if (grey) {
                shared_of(ctx).band_reader = read_planes;
            } else {
                ctx->plane_v = planes.plane[1];
                // The stride follows the plane into slot 2, matching plane_v rather than the
                // caller's plane index.
                shared_of(ctx).plane_stride[2] = planes.stride[1];
                shared_of(ctx).band_reader =
                    format == InputFormat::nv21 ? read_vu_interleaved : read_uv_interleaved;
            }
            return;
        case InputFormat::yuyv:
        case InputFormat::uyvy: {
            ctx->plane_y = nullptr;
            const bool uyvy = format == InputFormat::uyvy;
            // Grey picks the luma-only reader, s422 picks the 4:2:2 reader, and any other sampling
            // picks the 4:2:0 reader.
            shared_of(ctx).band_reader = grey                          ? (uyvy ? read_uyvy_luma : read_yuyv_luma)
                               : sampling == Sampling::s422 ? (uyvy ? read_uyvy_422 : read_yuyv_422)
                                                            : (uyvy ? read_uyvy_420 : read_yuyv_420);
            return;
        }
        default:  // grey
            shared_of(ctx).band_reader = read_planes;
            return;
    }
}

// Only i420 gets chroma planes; other layouts keep plane 0 with its row bytes as stride (rgb565 at
// width 5: 10). For i420 at 5x3 the luma is 15 bytes, U starts at data + 15 and V at data + 21,
// both with stride 3. Null data keeps every plane null instead of forming offsets from null.
InputPlanes legacy_planes(InputFormat format, const uint8_t* data, uint32_t width, uint32_t height) {
    InputPlanes p{};
    p.plane[0] = data;
    p.stride[0] = static_cast<uint32_t>(input_row_bytes(format, 0, width));
    if (format == InputFormat::i420) {
        // Offsets in the platform's size type: 49999 x 49999 overflows int.
        const size_t w = width, h = height, half = (w + 1) >> 1;
        p.plane[1] = data == nullptr ? nullptr : data + w * h;
        p.plane[2] = p.plane[1] == nullptr ? nullptr : p.plane[1] + half * ((h + 1) >> 1);
        p.stride[1] = p.stride[2] = static_cast<uint32_t>(half);
    }
    return p;
}

}  // namespace tekoj
