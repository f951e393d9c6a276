// SPDX-License-Identifier: BSD-3-Clause
// The complete EXIF segment of an EkoExif description: every entry photo
// tools expect of a camera JPEG, tags in ascending order, values at even
// offsets, little-endian TIFF. Written beside the ExifInfo segment, whose
// bytes stay as they are.
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>

namespace tekoj {

// What the encoder knows of the image it codes, written into the segment.
struct ExifImageFacts {
    uint32_t width;              // PixelXDimension, 1..49999
    uint32_t height;             // PixelYDimension (the whole image's in band mode)
    uint32_t ycbcr_positioning;  // 2 co-sited (chroma from one sample), 1 centred (averaged)
};

// Longest APP1 payload: everything behind the 16-bit length field.
inline constexpr uint32_t kMaxApp1Payload = 65533;

// The length of the APP1 payload ("Exif\0\0", the TIFF block and the
// thumbnail inside it) that build_complete_exif writes for this description
// into `payload`; returns EKO_OK, or EKO_ERR_ARGUMENT for a refused
// description, EKO_ERR_TOO_LARGE when it passes kMaxApp1Payload (`payload`
// 0 then). Nothing is written.
uint32_t complete_exif_payload(const EkoExif* exif, const ExifImageFacts& facts, uint32_t& payload);

// The same for a caller that reports by the error hook: the length, or 0
// after setting the error.
uint32_t complete_exif_size(const EkoExif* exif, const ExifImageFacts& facts);

// Writes the APP1 payload (the bytes after the segment's length field) into
// dst and returns its length; 0 after setting the error as above, or
// EKO_ERR_ARGUMENT when dst is null or `capacity` is shorter than the
// payload (nothing is written then).
uint32_t build_complete_exif(const EkoExif* exif, const ExifImageFacts& facts, uint8_t* dst, uint32_t capacity);

// Writes the whole APP1 segment (marker, length, payload) into the
// context's output target, the thumbnail handed on in one piece as the
// ExifInfo segment does; a refused description fails the encode with its
// code. Call it right after the JFIF APP0 segment.
void write_complete_app1(EncoderContext* ctx, const EkoExif* exif, const ExifImageFacts& facts);

}  // namespace tekoj
