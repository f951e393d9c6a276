// SPDX-License-Identifier: BSD-3-Clause
// The TIFF engine (measure and write through one visit) and the 1.0 layout
// of an ExifInfo.
#include "exif/exif_block.h"

#include "core/encoder_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tekoj {
namespace {

// Bytes an entry's value takes behind the IFD. The 1.0 layout keeps every
// text there, even one that stands in its entry, and packs values; the
// complete layout pads each to a word.
uint64_t data_bytes(const TiffField& f, bool even) {
    // With even=false, a 3-byte ASCII text keeps its inline copy and also takes 3 bytes behind the
    // IFD. A 4-byte SHORT pair takes nothing. With even=true, a 7-byte value takes 8 bytes.
    const uint64_t n = f.bytes();
    if (n <= 4) return !even && f.type == kTiffAscii ? n : 0;
    return even ? (n + 1) & ~uint64_t{1} : n;
}

// Counts the entries of an IFD and the bytes its values take behind it.
struct EntryCounter final : TiffSink {
    bool even;
    uint32_t entries = 0;
    uint64_t data = 0;

    explicit EntryCounter(bool even_values) : even(even_values) {}
    void field(const TiffField& f) override {
        ++entries;
        data += data_bytes(f, even);
    }
    // Size of one IFD: a 2-byte entry count, the entries, a 4-byte next-IFD offset, then the value
    // area.
    uint64_t ifd_bytes() const { return 2 + uint64_t{kIfdEntrySize} * entries + 4 + data; }
};

void put_value(const TiffField& f, uint8_t* out) {
    // Lays out the head bytes, then the tail text, then one NUL when requested.
    __eko_WriteUNDEFINED(out, f.head, f.head_length);
    __eko_WriteUNDEFINED(out + f.head_length, f.tail, static_cast<uint32_t>(f.tail_length));
    if (f.nul != 0) out[f.head_length + f.tail_length] = 0;
}

// Writes the entries. Lengths and offsets fit 32 bits here: the block was
// measured first. Inline values are zero-padded, so no stale byte shows.
struct EntryWriter final : TiffSink {
    bool even;
    uint8_t* base;
    uint8_t* entry;
    uint32_t data;

    // Values of 4 bytes or fewer go in the entry's own value field. Only a legacy ASCII text is
    // also copied into the value area. Larger values get their offset from `base`, the start of
    // the TIFF block, which is what TIFF offsets count from.
    void field(const TiffField& f) override {
        const auto n = static_cast<uint32_t>(f.bytes());
        __eko_WriteSHORT_LE(entry, f.tag);
        __eko_WriteSHORT_LE(entry + 2, f.type);
        __eko_WriteLONG_LE(entry + 4, f.count());
        uint8_t* value = entry + 8;
        entry += kIfdEntrySize;
        if (n <= 4) {
            DORVATEKO_OsMemset(value, 0, 4);
            put_value(f, value);
            if (data_bytes(f, even) == 0) return;
        } else {
            __eko_WriteLONG_LE(value, data);
        }
        put_value(f, base + data);
        // An odd-length value gets a zero byte after it, keeping the next value on an even offset.
        if (even && (n & 1) != 0) base[data + n] = 0;
        data += static_cast<uint32_t>(data_bytes(f, even));
    }
};

template <class Visit>
uint64_t measure_ifd(bool even, Visit&& visit) {
    EntryCounter counter(even);
    visit(counter);
    return counter.ifd_bytes();
}

// One IFD at `*at`: entry count, entries, the next IFD's offset, then its
// values; moves `*at` past all of them.
template <class Visit>
void write_ifd(bool even, uint8_t* base, uint32_t* at, uint64_t next_ifd, Visit&& visit) {
    // The layout is visited twice, first to count entries and then to write them. It must produce
    // the same fields both times, or the value area would begin at the wrong place.
    EntryCounter counter(even);
    visit(counter);
    const uint32_t start = *at;
    __eko_WriteSHORT_LE(base + start, counter.entries);
    EntryWriter writer;
    writer.even = even;
    writer.base = base;
    writer.entry = base + start + 2;
    // Values start right after the entry count, the entries and the next-IFD offset.
    writer.data = start + 2 + kIfdEntrySize * counter.entries + 4;
    visit(writer);
    __eko_WriteLONG_LE(writer.entry, static_cast<uint32_t>(next_ifd));
    *at = writer.data;
}

// IFD0 is measured with empty links. That is enough because its pointer entries are fixed-size
// LONGs whatever offsets they carry. IFDs follow the 8-byte header in the order IFD0, Exif, GPS,
// IFD1. `end` is the block size, and it is also where the thumbnail bytes begin.
TiffLinks links_of(const TiffLayout& d) {
    const TiffLinks none;
    TiffLinks links;
    uint64_t offset = 8;
    offset += measure_ifd(d.even, [&](TiffSink& s) { d.ifd0(none, s); });
    links.exif_ifd = offset;
    offset += measure_ifd(d.even, [&](TiffSink& s) { d.exif(s); });
    links.gps_ifd = offset;
    if (d.has_gps) offset += measure_ifd(d.even, [&](TiffSink& s) { d.gps(s); });
    links.ifd1 = offset;
    if (d.has_ifd1) offset += measure_ifd(d.even, [&](TiffSink& s) { d.ifd1(none, s); });
    links.end = offset;
    return links;
}

// The reference letters live in 4-byte fields; never read past the field even
// when the caller left no NUL in it.
size_t ref_length(const char (&ref)[4]) {
    const void* nul = std::memchr(ref, 0, sizeof ref);
    // For example, "N" followed by a NUL gives 1, and four letters with no NUL give 4.
    return nul == nullptr ? sizeof ref : static_cast<size_t>(static_cast<const char*>(nul) - ref);
}

bool given3(const ExifRational (&r)[3]) { return given(r[0]) || given(r[1]) || given(r[2]); }

// The 1.0 layout: each entry written only when its field is set.
class LegacyLayout final : public TiffLayout {
public:
    // Measuring calls pass stamp=false, so they do not read the clock. The date entry's length is
    // kExifDateLength either way, so sizes measured without a stamp match the written block.
    explicit LegacyLayout(const ExifInfo& e, bool stamp = true) : e_(e) {
        has_gps = e.gps != nullptr;
        has_ifd1 = e.has_thumbnail != 0;
        if (has_ifd1) thumbnail = e.thumb_data, thumbnail_length = e.thumb_length;
        if (stamp && e.stamp_date_time != 0) stamp_now(date_);
    }

    void ifd0(const TiffLinks& links, TiffSink& s) const override {
        if (e_.make != nullptr) s.text(0x010F, kTiffAscii, e_.make, std::strlen(e_.make));
        if (e_.model != nullptr) s.text(0x0110, kTiffAscii, e_.model, std::strlen(e_.model));
        if (e_.orientation != 0) s.short_value(0x0112, e_.orientation);
        if (given(e_.x_resolution)) s.rationals(0x011A, &e_.x_resolution, 1);
        if (given(e_.y_resolution)) s.rationals(0x011B, &e_.y_resolution, 1);
        if (e_.resolution_unit != 0) s.short_value(0x0128, e_.resolution_unit);
        if (e_.stamp_date_time != 0) s.text(0x0132, kTiffAscii, date_, kExifDateLength);
        if (e_.ycbcr_positioning != 0) s.short_value(0x0213, e_.ycbcr_positioning);
        // The Exif IFD pointer is always written, even when the description is empty.
        s.long_value(0x8769, links.exif_ifd);
        if (has_gps) s.long_value(0x8825, links.gps_ifd);
    }
    void exif(TiffSink& s) const override {
        if (given(e_.exposure_time)) s.rationals(0x829A, &e_.exposure_time, 1);
        if (given(e_.f_number)) s.rationals(0x829D, &e_.f_number, 1);
        if (e_.iso_speed != 0) s.short_value(0x8827, e_.iso_speed);
        if (e_.flash != 0) s.short_value(0x9209, e_.flash);
        if (given(e_.focal_length)) s.rationals(0x920A, &e_.focal_length, 1);
        // White balance is written even when it is zero, so the Exif IFD always has at least one
        // entry.
        s.short_value(0xA403, e_.white_balance);
    }
    void gps(TiffSink& s) const override {
        const GpsInfo& g = *e_.gps;
        if (g.latitude_ref[0] == 'N' || g.latitude_ref[0] == 'S')
            s.text(0x0001, kTiffAscii, g.latitude_ref, ref_length(g.latitude_ref));
        if (given3(g.latitude)) s.rationals(0x0002, g.latitude, 3);
        if (g.longitude_ref[0] == 'E' || g.longitude_ref[0] == 'W')
            s.text(0x0003, kTiffAscii, g.longitude_ref, ref_length(g.longitude_ref));
        if (given3(g.longitude)) s.rationals(0x0004, g.longitude, 3);
        // Only values 0 and 1 are written; anything larger leaves the entry out.
        if (g.altitude_ref <= 1) s.bytes(0x0005, kTiffByte, &g.altitude_ref, 1);
        if (given(g.altitude)) s.rationals(0x0006, &g.altitude, 1);
        if (given3(g.time_stamp)) s.rationals(0x0007, g.time_stamp, 3);
        // The method is stored with its NUL, as an UNDEFINED run.
        if (g.processing_method != nullptr)
            s.text(0x001B, kTiffUndefined, g.processing_method, std::strlen(g.processing_method));
    }
    void ifd1(const TiffLinks& links, TiffSink& s) const override {
        if (e_.thumb_width != 0) s.short_value(0x0100, e_.thumb_width);
        if (e_.thumb_height != 0) s.short_value(0x0101, e_.thumb_height);
        if (e_.thumb_compression != 0) s.short_value(0x0103, e_.thumb_compression);
        if (given(e_.thumb_x_resolution)) s.rationals(0x011A, &e_.thumb_x_resolution, 1);
        if (given(e_.thumb_y_resolution)) s.rationals(0x011B, &e_.thumb_y_resolution, 1);
        // Points at the block's end, where write_app1 appends the thumbnail's bytes.
        s.long_value(0x0201, links.end);
        if (e_.thumb_length != 0) s.long_value(0x0202, e_.thumb_length);
    }

private:
    // This is a reference, so a layout must not outlive the record it was built from; the callers
    // below use it only within one expression.
    const ExifInfo& e_;
    char date_[kExifDateLength + 1] = {};
};

// A null description falls back to this record. It yields only the Exif pointer in IFD0 and white
// balance in the Exif IFD.
const ExifInfo kNoDescription{};

}  // namespace

uint32_t TiffField::count() const {
    // Turns the byte size into the count of values of that type. For example, three rationals take
    // 24 bytes and give a count of 3.
    switch (type) {
        case kTiffShort: return static_cast<uint32_t>(bytes() / 2);
        case kTiffLong: return static_cast<uint32_t>(bytes() / 4);
        case kTiffRational: return static_cast<uint32_t>(bytes() / 8);
        default: return static_cast<uint32_t>(bytes());
    }
}

void TiffSink::short_value(uint32_t tag, uint32_t value) {
    TiffField f{static_cast<uint16_t>(tag), kTiffShort, 2, {}, nullptr, 0, 0};
    __eko_WriteSHORT_LE(f.head, value);
    field(f);
}

void TiffSink::long_value(uint32_t tag, uint64_t value) {
    TiffField f{static_cast<uint16_t>(tag), kTiffLong, 4, {}, nullptr, 0, 0};
    // Offsets are written as 32 bits.
    __eko_WriteLONG_LE(f.head, static_cast<uint32_t>(value));
    field(f);
}

void TiffSink::rationals(uint32_t tag, const ExifRational* r, uint32_t count) {
    TiffField f{static_cast<uint16_t>(tag), kTiffRational, 8 * count, {}, nullptr, 0, 0};
    for (uint32_t i = 0; i < count; ++i) __eko_WriteRATIONAL(f.head + 8 * i, r[i].numerator, r[i].denominator);
    field(f);
}

void TiffSink::bytes(uint32_t tag, uint32_t type, const void* data, uint32_t count) {
    TiffField f{static_cast<uint16_t>(tag), static_cast<uint16_t>(type), count, {}, nullptr, 0, 0};
    DORVATEKO_OsMemcpy(f.head, data, count);
    field(f);
}

void TiffSink::text(uint32_t tag, uint32_t type, const char* text, uint64_t length, bool nul, const void* head,
                    uint32_t head_length) {
    // Only the head bytes are copied into the field. The text is referenced by pointer and is read
    // when put_value writes it.
    TiffField f{static_cast<uint16_t>(tag), static_cast<uint16_t>(type), head_length, {}, text, length, nul ? 1u : 0u};
    __eko_WriteUNDEFINED(f.head, head, head_length);
    field(f);
}

uint64_t tiff_block_size(const TiffLayout& layout) { return links_of(layout).end; }

uint32_t write_tiff_block(const TiffLayout& d, uint8_t* dst) {
    const TiffLinks links = links_of(d);
    // "II", 42, offset of IFD0.
    dst[0] = 0x49;
    dst[1] = 0x49;
    __eko_WriteSHORT_LE(dst + 2, 42);
    __eko_WriteLONG_LE(dst + 4, 8);
    uint32_t at = 8;
    // Only IFD0 links onward, and only to IFD1 when there is one. Every other IFD ends the chain
    // with 0.
    write_ifd(d.even, dst, &at, d.has_ifd1 ? links.ifd1 : 0, [&](TiffSink& s) { d.ifd0(links, s); });
    write_ifd(d.even, dst, &at, 0, [&](TiffSink& s) { d.exif(s); });
    if (d.has_gps) write_ifd(d.even, dst, &at, 0, [&](TiffSink& s) { d.gps(s); });
    if (d.has_ifd1) write_ifd(d.even, dst, &at, 0, [&](TiffSink& s) { d.ifd1(links, s); });
    // `at` ends at links.end, the same size tiff_block_size reports.
    return at;
}

void format_exif_date(const std::tm& local, char out[kExifDateLength + 1]) {
    DORVATEKO_OsMemset(out, 0, kExifDateLength + 1);
    // Clamped so that every field keeps its width whatever the record holds.
    const auto two = [](int v) { return std::clamp(v, 0, 99); };
    // For example, tm_year 124 gives 2024, and a year above 9999 is held at 9999.
    const int year = std::clamp(local.tm_year + 1900, 0, 9999);
    std::snprintf(out, kExifDateLength + 1, "%04d:%02d:%02d %02d:%02d:%02d", year, two(local.tm_mon + 1),
                  two(local.tm_mday), two(local.tm_hour), two(local.tm_min), two(local.tm_sec));
}

void stamp_now(char date[kExifDateLength + 1], char offset[kOffsetTextLength + 1]) {
    // localtime_r: the result lands in our own record, so encoders stamping
    // on several threads never share conversion storage.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the clock or the conversion fails, fixed text of the same shape is copied instead.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        static constexpr char kUnknownDate[] = "    :  :     :  :  ";
        static constexpr char kUnknownOffset[] = "   :  ";
        DORVATEKO_OsMemcpy(date, kUnknownDate, sizeof kUnknownDate);
        if (offset != nullptr) DORVATEKO_OsMemcpy(offset, kUnknownOffset, sizeof kUnknownOffset);
        return;
    }
    format_exif_date(local, date);
    // tm_gmtoff counts seconds east of UTC; dividing by 60 gives minutes, clamped to the allowed
    // offset range.
    if (offset != nullptr)
        format_utc_offset(static_cast<int32_t>(std::clamp<long>(local.tm_gmtoff / 60, kMinUtcOffset, kMaxUtcOffset)),
                          offset);
}

void format_utc_offset(int32_t minutes, char out[kOffsetTextLength + 1]) {
    // For example, −330 minutes gives magnitude 330, h=5 and m=30, so the text is "-05:30".
    const uint32_t magnitude = static_cast<uint32_t>(minutes < 0 ? -minutes : minutes);
    const uint32_t h = magnitude / 60, m = magnitude % 60;
    out[0] = minutes < 0 ? '-' : '+';
    out[1] = static_cast<char>('0' + h / 10);
    out[2] = static_cast<char>('0' + h % 10);
    out[3] = ':';
    out[4] = static_cast<char>('0' + m / 10);
    out[5] = static_cast<char>('0' + m % 10);
    out[6] = 0;
}

uint64_t exif_block_size(const ExifInfo* exif) {
    // Measured without a stamp, so no clock is read just to learn the size.
    return tiff_block_size(LegacyLayout(exif != nullptr ? *exif : kNoDescription, false));
}

uint32_t create_exif(uint8_t* dst, const ExifInfo* exif) {
    // Returns the number of bytes written, as counted by write_tiff_block.
    return write_tiff_block(LegacyLayout(exif != nullptr ? *exif : kNoDescription), dst);
}

uint32_t app1_size(const ExifInfo* exif, uint32_t& bytes) {
    bytes = 0;
    // A thumbnail that is flagged, has a length and has no data is refused before anything is
    // measured.
    if (exif->has_thumbnail != 0 && exif->thumb_data == nullptr && exif->thumb_length != 0) return EKO_ERR_ARGUMENT;
    return app1_size(LegacyLayout(*exif, false), bytes);
}

void write_app1(EncoderContext* ctx, const ExifInfo* exif) {
    if (ctx == nullptr || exif == nullptr || failure(ctx) != 0) return;
    if (exif->has_thumbnail != 0 && exif->thumb_data == nullptr && exif->thumb_length != 0)
        return fail(ctx, EKO_ERR_ARGUMENT);
    // Here the layout is built with its default stamp, so a set stamp_date_time reads the clock
    // now.
    write_app1(ctx, LegacyLayout(*exif));
}

ExifInfo with_thumbnail(const ExifInfo& exif, const uint8_t* jpeg, uint32_t length) {
    // The caller's record is left untouched; only the copy carries the thumbnail fields.
    ExifInfo e = exif;
    e.has_thumbnail = 1;
    e.thumb_compression = 6;
    e.thumb_data = jpeg;
    e.thumb_length = length;
    return e;
}

uint64_t thumbnail_room(const ExifInfo& exif) {
    static constexpr uint8_t kStandIn[1] = {0};
    // A one-byte thumbnail keeps IFD1 and its length entry in the measurement, since that entry is
    // written only for a non-zero length. thumbnail_room(layout) then leaves the thumbnail bytes
    // themselves out.
    const ExifInfo probe = with_thumbnail(exif, kStandIn, 1);
    return thumbnail_room(LegacyLayout(probe, false));
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_CreateExif(uint8_t* dst, const ExifInfo* exif) {
    // The error state is cleared first, so a refusal below replaces any earlier code.
    eko_SetError(EKO_OK);
    if (dst == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);  // a real block is never empty
    return tekoj::create_exif(dst, exif);
}

}  // extern "C"
