// SPDX-License-Identifier: BSD-3-Clause
// The TIFF engine behind both EXIF segments. A layout says which entries
// each IFD holds by handing them, in ascending tag order, to a sink; the
// same visit measures the block and writes it, so sizes, offsets between
// IFDs and bytes cannot disagree. Two layouts use it: the 1.0 one of an
// ExifInfo (values packed, offsets may be odd, short text also copied
// behind the IFD) and the complete one of an EkoExif (exif_complete.h:
// values padded to even offsets, short text only in its entry).
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>
#include <ctime>

namespace tekoj {

// Length of the DateTime text, "YYYY:MM:DD HH:MM:SS", without its NUL.
inline constexpr uint32_t kExifDateLength = 19;
// Length of an offset from UTC, "+HH:MM", without its NUL.
inline constexpr uint32_t kOffsetTextLength = 6;
// Offsets from UTC that exist, in minutes.
inline constexpr int32_t kMinUtcOffset = -12 * 60;
inline constexpr int32_t kMaxUtcOffset = 14 * 60;
// Longest APP1 payload: everything behind the 16-bit length field.
inline constexpr uint32_t kMaxApp1Payload = 65533;

// Size of one IFD entry: tag, type, count, value-or-offset.
inline constexpr uint32_t kIfdEntrySize = 12;

// TIFF field types the EXIF segments use.
enum TiffType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffUndefined = 7,
};

// A rational both of whose words are 0 means "not given".
inline bool given(const ExifRational& r) { return r.numerator != 0 || r.denominator != 0; }

// One entry: its value is `head` (built here), then `tail` (the caller's
// bytes, copied only when written), then a NUL when `nul` is set.
struct TiffField {
    uint16_t tag;
    uint16_t type;
    uint32_t head_length;
    uint8_t head[24];  // at most three rationals
    const void* tail;
    uint64_t tail_length;  // 64 bits: an absurd string length cannot wrap into a plausible size
    uint32_t nul;

    uint64_t bytes() const { return head_length + tail_length + nul; }
    uint32_t count() const;
};

// Receives a layout's entries; the helpers build the usual kinds.
class TiffSink {
public:
    virtual void field(const TiffField& f) = 0;

    void short_value(uint32_t tag, uint32_t value);
    void long_value(uint32_t tag, uint64_t value);
    void rationals(uint32_t tag, const ExifRational* r, uint32_t count);
    // Up to 24 bytes of `type` copied into the entry's value.
    void bytes(uint32_t tag, uint32_t type, const void* data, uint32_t count);
    // `length` bytes of the caller's at `text` behind an optional built head
    // (at most 24 bytes), with a NUL when `nul`.
    void text(uint32_t tag, uint32_t type, const char* text, uint64_t length, bool nul = true,
              const void* head = nullptr, uint32_t head_length = 0);

protected:
    ~TiffSink() = default;
};

// Offsets entries point at; all zero while measuring (inline values, so no
// size depends on them).
struct TiffLinks {
    uint64_t exif_ifd = 0;
    uint64_t gps_ifd = 0;
    uint64_t ifd1 = 0;
    uint64_t end = 0;  // where the thumbnail follows the block
};

// One description in one layout: header, IFD0, Exif IFD, optional GPS IFD,
// optional thumbnail IFD (IFD1), the thumbnail right behind the block.
class TiffLayout {
public:
    bool even = false;       // values padded to even offsets, short text only in its entry
    bool has_gps = false;
    bool has_ifd1 = false;   // IFD1 written (and the thumbnail after the block)
    const uint8_t* thumbnail = nullptr;
    uint32_t thumbnail_length = 0;

    virtual void ifd0(const TiffLinks& links, TiffSink& s) const = 0;
    virtual void exif(TiffSink& s) const = 0;
    virtual void gps(TiffSink& s) const = 0;
    virtual void ifd1(const TiffLinks& links, TiffSink& s) const = 0;

protected:
    ~TiffLayout() = default;
};

// Size of the TIFF block (thumbnail not included), without writing.
uint64_t tiff_block_size(const TiffLayout& layout);
// Writes the block at `dst` and returns its size.
uint32_t write_tiff_block(const TiffLayout& layout, uint8_t* dst);

// The bytes of the APP1 segment (marker to thumbnail); EKO_OK, or
// EKO_ERR_TOO_LARGE past the 16-bit length field (`bytes` 0 then).
uint32_t app1_size(const TiffLayout& layout, uint32_t& bytes);
// Writes the APP1 segment; a failure fails the encode.
void write_app1(EncoderContext* ctx, const TiffLayout& layout);
// Bytes a thumbnail may take in the segment of `layout`, which describes
// one of any nonzero length (the entries do not depend on which).
uint64_t thumbnail_room(const TiffLayout& layout);

// The local time now as DateTime text and, when `offset` is given, its
// offset from UTC ("+HH:MM", clamped to -12:00..+14:00). Without a clock
// both take the form EXIF keeps for unknown values, of the same lengths.
void stamp_now(char date[kExifDateLength + 1], char offset[kOffsetTextLength + 1] = nullptr);
// "+HH:MM" / "-HH:MM" of an offset within kMinUtcOffset..kMaxUtcOffset.
void format_utc_offset(int32_t minutes, char out[kOffsetTextLength + 1]);
// Formats a broken-down local time as the 19 DateTime characters and a NUL.
// `out` is cleared first; the year is clamped to four digits so the text
// always keeps its fixed width.
void format_exif_date(const std::tm& local, char out[kExifDateLength + 1]);

// ---- the 1.0 layout of an ExifInfo ----

// Exact size of the TIFF block __eko_CreateExif writes for `exif` (null: an
// empty description), thumbnail bytes not included.
uint64_t exif_block_size(const ExifInfo* exif);
// Writes that block at `dst` and returns its size.
uint32_t create_exif(uint8_t* dst, const ExifInfo* exif);
// The bytes of the APP1 segment of `exif` with its thumbnail; EKO_OK, or
// EKO_ERR_ARGUMENT (a thumbnail length without its bytes) or
// EKO_ERR_TOO_LARGE, `bytes` 0 then.
uint32_t app1_size(const ExifInfo* exif, uint32_t& bytes);
// Writes the APP1 segment of `exif` (nothing when null); a refused
// description fails the encode.
void write_app1(EncoderContext* ctx, const ExifInfo* exif);
// The record with a thumbnail the library made.
ExifInfo with_thumbnail(const ExifInfo& exif, const uint8_t* jpeg, uint32_t length);
// Bytes the library's thumbnail may take in the segment of `exif`.
uint64_t thumbnail_room(const ExifInfo& exif);

}  // namespace tekoj
