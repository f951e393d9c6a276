// SPDX-License-Identifier: BSD-3-Clause
// The EXIF APP1 segment of either layout: marker, length, "Exif\0\0", the
// TIFF block and, when described, the thumbnail's own JPEG bytes right
// behind the block (where IFD1's JPEGInterchangeFormat points).
//
// The block is measured before a byte is written, so that a description is
// either refused as a whole (length field overflow) or written completely
// into room made for it: in place when the target can offer that much
// contiguous space, else staged in a block of its exact size.
#include "core/encoder_state.h"
#include "exif/exif_block.h"
#include "sink/output_target.h"

namespace tekoj {
namespace {

// Marker, length field and identifier in front of the TIFF block.
constexpr uint32_t kApp1HeadSize = 10;
// The segment length counts its own two bytes, the identifier, the block and
// the thumbnail, and has to fit 16 bits.
constexpr uint64_t kMaxSegmentLength = kMaxApp1Payload + 2;

void build_segment(uint8_t* out, const TiffLayout& layout, uint32_t segment_length) {
    static constexpr uint8_t kHead[kApp1HeadSize] = {0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00};
    DORVATEKO_OsMemcpy(out, kHead, kApp1HeadSize);
    out[2] = static_cast<uint8_t>(segment_length >> 8);
    out[3] = static_cast<uint8_t>(segment_length);
    write_tiff_block(layout, out + kApp1HeadSize);
}

}  // namespace

uint32_t app1_size(const TiffLayout& layout, uint32_t& bytes) {
    bytes = 0;
    const uint64_t segment_length = 8 + tiff_block_size(layout) + layout.thumbnail_length;
    if (segment_length > kMaxSegmentLength) return EKO_ERR_TOO_LARGE;
    bytes = 2 + static_cast<uint32_t>(segment_length);
    return EKO_OK;
}

uint64_t thumbnail_room(const TiffLayout& layout) {
    const uint64_t used = 8 + tiff_block_size(layout);
    return used < kMaxSegmentLength ? kMaxSegmentLength - used : 0;
}

void write_app1(EncoderContext* ctx, const TiffLayout& layout) {
    if (ctx == nullptr || failure(ctx) != 0) return;
    uint32_t segment = 0;
    if (const uint32_t code = app1_size(layout, segment); code != EKO_OK) return fail(ctx, code);
    const uint32_t length_field = segment - 2;
    const uint32_t bytes = segment - layout.thumbnail_length;

    OutputTarget* t = ctx->output;
    if (bytes <= kind_of(t).longest_run) {
        if (!ensure_room(ctx, bytes)) return;
        build_segment(t->buffer + t->used, layout, length_field);
        t->used += bytes;
    } else {
        // Longer than the target's buffer can take (a file or stream target's
        // work buffer): build it aside and let the target pass it on in pieces.
        auto* staging = static_cast<uint8_t*>(DORVATEKO_OsMalloc(bytes));
        if (staging == nullptr) return fail(ctx, EKO_ERR_ALLOC);
        build_segment(staging, layout, length_field);
        const bool written = write_bytes(ctx, staging, bytes);
        DORVATEKO_OsFree(staging);
        if (!written) return;
    }

    // File and stream targets hand what they hold on first and pass the
    // caller's thumbnail in one piece; a memory target copies it.
    if (layout.has_ifd1) write_direct(ctx, layout.thumbnail, layout.thumbnail_length);
}

}  // namespace tekoj

extern "C" {

EKO_API void __eko_jpeg_enc_write_app1_marker(EncoderContext* ctx) {
    if (ctx == nullptr) return;
    const bool healthy = tekoj::failure(ctx) == 0;
    tekoj::write_app1(ctx, ctx->exif_info);
    if (healthy) tekoj::report(ctx, tekoj::failure(ctx) == 0);
}

}  // extern "C"
