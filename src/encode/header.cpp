// SPDX-License-Identifier: BSD-3-Clause
#include "encode/header.h"

#include "core/encoder_state.h"
#include "core/header_writer.h"
#include "exif/exif_block.h"

#include <cstring>

namespace tekoj {
namespace {

// The 1.0 record, with the library's thumbnail when the plan has one.
ExifInfo exif_record(const HeaderPlan& h) {
    return h.thumbnail != nullptr ? with_thumbnail(*h.exif, h.thumbnail, h.thumbnail_length) : *h.exif;
}

EkoExif complete_record(const HeaderPlan& h) {
    return h.thumbnail != nullptr ? with_thumbnail(*h.exif_complete, h.thumbnail, h.thumbnail_length)
                                  : *h.exif_complete;
}

// Rounds up: an ICC profile one byte longer than kIccChunk takes two chunks, and an empty one
// takes none.
uint32_t icc_chunks(const EkoEncodeParams* p) { return (p->icc_length + kIccChunk - 1) / kIccChunk; }

// The segments of the application entry point after the EXIF record.
bool write_segments(EncoderContext* ctx, const EkoEncodeParams* p) {
    if (p->xmp != nullptr && !write_segment(ctx, 0xFFE1, kXmpHead, sizeof kXmpHead, p->xmp, p->xmp_length))
        return false;
    if (p->icc_profile != nullptr) {
        const uint32_t chunks = icc_chunks(p);
        for (uint32_t k = 0; k < chunks; ++k) {
            // Each ICC chunk's head is the NUL-terminated name, then its 1-based number and the
            // chunk count, each a single byte; check_params keeps the count at 255 or fewer.
            uint8_t head[sizeof kIccHead + 2];
            std::memcpy(head, kIccHead, sizeof kIccHead);
            head[sizeof kIccHead] = static_cast<uint8_t>(k + 1);
            head[sizeof kIccHead + 1] = static_cast<uint8_t>(chunks);
            const uint32_t first = k * kIccChunk;
            // The last chunk takes the remainder: kIccChunk + 10 bytes give a full first chunk and
            // a second chunk of 10.
            const uint32_t n = p->icc_length - first < kIccChunk ? p->icc_length - first : kIccChunk;
            if (!write_segment(ctx, 0xFFE2, head, sizeof head, p->icc_profile + first, n)) return false;
        }
    }
    for (uint32_t i = 0; i < p->segment_count; ++i) {
        const EkoSegment& s = p->segments[i];
        // The marker byte, which check_segments limits to APP1 through APP15 and COM, becomes the
        // full two-byte marker code.
        if (!write_segment(ctx, 0xFF00 | s.marker, nullptr, 0, s.data, s.length)) return false;
    }
    if (p->comment != nullptr) {
        const auto* text = reinterpret_cast<const uint8_t*>(p->comment);
        // The comment is written without its terminating NUL.
        if (!write_segment(ctx, 0xFFFE, nullptr, 0, text, static_cast<uint32_t>(std::strlen(p->comment))))
            return false;
    }
    return true;
}

uint64_t segments_size(const EkoEncodeParams* p) {
    uint64_t bytes = 0;
    // Each segment adds 4 bytes for its marker and length field besides its head and payload,
    // matching what write_segments writes.
    if (p->xmp != nullptr) bytes += 4 + sizeof kXmpHead + p->xmp_length;
    if (p->icc_profile != nullptr) bytes += uint64_t{icc_chunks(p)} * (4 + sizeof kIccHead + 2) + p->icc_length;
    for (uint32_t i = 0; i < p->segment_count; ++i) bytes += 4 + p->segments[i].length;
    if (p->comment != nullptr) bytes += 4 + std::strlen(p->comment);
    return bytes;
}

}  // namespace

HeaderPlan context_header(const EncoderContext* ctx) {
    HeaderPlan h{};
    h.exif = ctx->exif_info;
    h.frame_height = ctx->height;
    return h;
}

uint32_t header_size(const EncoderContext* ctx, const HeaderPlan& h, uint64_t& bytes) {
    // Zeroed first, so a refused EXIF record leaves bytes at 0, as the declaration promises.
    bytes = 0;
    uint32_t exif = 0;
    if (h.exif != nullptr) {
        const ExifInfo record = exif_record(h);
        if (const uint32_t code = app1_size(&record, exif); code != EKO_OK) return code;
    } else if (h.exif_complete != nullptr) {
        const EkoExif record = complete_record(h);
        if (const uint32_t code = complete_exif_payload(&record, h.facts, exif); code != EKO_OK) return code;
        // The complete payload excludes the marker and length field, so their 4 bytes are added
        // here.
        exif += 4;
    }
    bytes = header_start_size() + uint64_t{exif} + (h.segments != nullptr ? segments_size(h.segments) : 0) +
            header_tables_size(ctx);
    return EKO_OK;
}

bool write_header(EncoderContext* ctx, const HeaderPlan& h, bool tables) {
    // The EXIF writers' results are not checked one by one; the single failure() test after them
    // catches either kind.
    if (write_header_start(ctx) == 0) return false;
    if (h.exif != nullptr) {
        const ExifInfo record = exif_record(h);
        write_app1(ctx, &record);
    } else if (h.exif_complete != nullptr) {
        const EkoExif record = complete_record(h);
        write_complete_app1(ctx, &record, h.facts);
    }
    if (failure(ctx) != 0) return false;
    if (h.segments != nullptr && !write_segments(ctx, h.segments)) return false;
    // Without tables, the header stops after the segments and reports success.
    return !tables || write_header_tables(ctx, h.frame_height) != 0;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_make_header(EncoderContext* context) {
    // The exported step writes the whole header, tables included, from the context's own EXIF
    // record and height, and reports the outcome.
    return tekoj::report(context, tekoj::write_header(context, tekoj::context_header(context)));
}

}  // extern "C"
