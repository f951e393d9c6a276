// SPDX-License-Identifier: BSD-3-Clause
// The complete EXIF segment of an EkoExif description: every entry photo
// tools expect of a camera JPEG, tags in ascending order, values at even
// offsets, little-endian TIFF, through the engine of exif_block.h. Written
// beside the ExifInfo segment, whose bytes stay as they are. Every call
// returns or reports EKO_OK or the code of a refusal: EKO_ERR_ARGUMENT for a
// refused description, EKO_ERR_TOO_LARGE past kMaxApp1Payload.
#pragma once

#include "exif/exif_block.h"

namespace tekoj {

// What the encoder knows of the image it codes, written into the segment.
struct ExifImageFacts {
    uint32_t width;              // PixelXDimension, 1..49999
    uint32_t height;             // PixelYDimension (the whole image's in band mode)
    uint32_t ycbcr_positioning;  // 2 co-sited (chroma from one sample), 1 centred (averaged)
};

// The length of the APP1 payload ("Exif\0\0", the TIFF block and the
// thumbnail) of this description, `payload` 0 when refused. Nothing is written.
uint32_t complete_exif_payload(const EkoExif* exif, const ExifImageFacts& facts, uint32_t& payload);

// Writes that payload into dst and stores its length in `length`; refused
// (EKO_ERR_ARGUMENT) when dst is null or `capacity` short, nothing written.
uint32_t build_complete_exif(const EkoExif* exif, const ExifImageFacts& facts, uint8_t* dst, uint32_t capacity,
                             uint32_t& length);

// Writes the whole APP1 segment; a refused description fails the encode
// with its code. Call it right after the JFIF APP0 segment.
void write_complete_app1(EncoderContext* ctx, const EkoExif* exif, const ExifImageFacts& facts);

// The record with a thumbnail the library made.
EkoExif with_thumbnail(const EkoExif& exif, const uint8_t* jpeg, uint32_t length);
// Bytes the library's thumbnail may take in the segment of `exif` (0 when
// the description is refused).
uint64_t thumbnail_room(const EkoExif& exif, const ExifImageFacts& facts);

}  // namespace tekoj
