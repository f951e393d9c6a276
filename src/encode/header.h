// SPDX-License-Identifier: BSD-3-Clause
// The header writer: a HeaderPlan (JFIF, the EXIF record of either kind,
// XMP, ICC chunks, further APPn segments, the comment), then the tables and
// the frame and scan headers, written into the context's output. Its size
// is known before a byte is written.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/encode_plan.h"

#include <cstdint>

namespace tekoj {

// Segment payload limits: a 16-bit length field counts itself.
inline constexpr uint32_t kMaxSegmentPayload = 65533;
inline constexpr uint8_t kXmpHead[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
inline constexpr uint8_t kIccHead[] = "ICC_PROFILE";                   // with its NUL, then number and count
inline constexpr uint32_t kIccChunk = kMaxSegmentPayload - sizeof kIccHead - 2;

// The header plan the exported header step writes for a context: its EXIF
// record (ctx->exif_info) and its height.
HeaderPlan context_header(const EncoderContext* ctx);

// The bytes of the whole header of `header` on `ctx`: EKO_OK, or the code
// that writing it would fail the encode with (an EXIF record that cannot be
// written), `bytes` 0 then.
uint32_t header_size(const EncoderContext* ctx, const HeaderPlan& header, uint64_t& bytes);

// Writes the whole header, or without `tables` all that comes before the
// tables (the segments, which may point into the caller's parameters, are
// written while those still live; write_header_tables() follows once the
// tables are known). False once the encode has failed.
bool write_header(EncoderContext* ctx, const HeaderPlan& header, bool tables = true);

}  // namespace tekoj
