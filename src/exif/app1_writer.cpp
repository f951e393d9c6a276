// SPDX-License-Identifier: BSD-3-Clause
// The EXIF APP1 segment: marker, length, "Exif\0\0", the TIFF block and, when
// described, the thumbnail's own JPEG bytes right behind the block (where
// IFD1's JPEGInterchangeFormat points).
//
// The block is measured before a byte is written, so that a description is
// either refused as a whole (length field overflow, bad thumbnail pointer) or
// written completely into room made for it: in place when the target can
// offer that much contiguous space, else staged in a block of its exact size.
#include "sink/output_target.h"
#include "core/encoder_state.h"
#include "exif/exif_block.h"

namespace {

// Marker, length field and identifier in front of the TIFF block.
constexpr uint32_t kApp1HeadSize = 10;
// The segment length counts its own two bytes, the identifier, the block and
// the thumbnail, and has to fit 16 bits.
constexpr uint64_t kMaxSegmentLength = 0xFFFF;

void build_segment(uint8_t* out, const ExifInfo* exif, uint32_t segment_length) {
    static constexpr uint8_t kHead[kApp1HeadSize] = {0xFF, 0xE1, 0x00, 0x00, 'E', 'x', 'i', 'f', 0x00, 0x00};
    DORVATEKO_OsMemcpy(out, kHead, kApp1HeadSize);
    out[2] = static_cast<uint8_t>(segment_length >> 8);
    out[3] = static_cast<uint8_t>(segment_length);
    tekoj::create_exif(out + kApp1HeadSize, exif);
}

}  // namespace

namespace tekoj {

uint32_t app1_size(const ExifInfo* exif, uint32_t& bytes) {
    bytes = 0;
    const bool with_thumbnail = exif->has_thumbnail != 0;
    if (with_thumbnail && exif->thumb_data == nullptr && exif->thumb_length != 0) return EKO_ERR_ARGUMENT;
    const uint64_t segment_length = 8 + exif_block_size(exif) + (with_thumbnail ? exif->thumb_length : 0);
    if (segment_length > kMaxSegmentLength) return EKO_ERR_TOO_LARGE;
    bytes = 2 + static_cast<uint32_t>(segment_length);
    return EKO_OK;
}

void write_app1(EncoderContext* ctx, const ExifInfo* exif) {
    if (ctx == nullptr || exif == nullptr || failure(ctx) != 0) return;
    uint32_t segment = 0;
    if (const uint32_t code = app1_size(exif, segment); code != EKO_OK) {
        fail(ctx, code);
        return;
    }
    const bool with_thumbnail = exif->has_thumbnail != 0;
    const uint32_t length_field = segment - 2;
    const uint32_t bytes = segment - (with_thumbnail ? exif->thumb_length : 0);

    OutputTarget* t = ctx->output;
    if (bytes <= kind_of(t).longest_run) {
        if (!ensure_room(ctx, bytes)) return;
        build_segment(t->buffer + t->used, exif, length_field);
        t->used += bytes;
    } else {
        // Longer than the target's buffer can take (a file or stream target's
        // work buffer): build it aside and let the target pass it on in pieces.
        auto* staging = static_cast<uint8_t*>(DORVATEKO_OsMalloc(bytes));
        if (staging == nullptr) {
            fail(ctx, EKO_ERR_ALLOC);
            return;
        }
        build_segment(staging, exif, length_field);
        const bool written = write_bytes(ctx, staging, bytes);
        DORVATEKO_OsFree(staging);
        if (!written) return;
    }

    // File and stream targets hand what they hold on first and pass the
    // caller's thumbnail in one piece; a memory target copies it.
    if (with_thumbnail) write_direct(ctx, exif->thumb_data, exif->thumb_length);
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
