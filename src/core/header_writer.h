// SPDX-License-Identifier: BSD-3-Clause
// Header writer: SOI and JFIF APP0, then (after whatever segments the layers
// above add: EXIF, ICC, XMP, comments) DQT, SOF0, DHT, DRI and SOS.
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>

namespace tekoj {

// SOI and JFIF APP0 into the context's fresh target; the tables and the
// frame (of `frame_height` rows) and scan headers. Each returns 0 once the
// encode has failed (its room could not be made).
uint32_t write_header_start(EncoderContext* ctx);
uint32_t write_header_tables(EncoderContext* ctx, int32_t frame_height);

// The bytes each of the two writes.
uint32_t header_start_size();
uint32_t header_tables_size(const EncoderContext* ctx);

// One marker segment: marker, length, `head` (an identifier such as
// "ICC_PROFILE") and `data`, of any length the 16-bit length field takes
// (the caller checks). False once the encode has failed.
bool write_segment(EncoderContext* ctx, uint32_t marker, const uint8_t* head, uint32_t head_length,
                   const uint8_t* data, uint32_t length);

}  // namespace tekoj
