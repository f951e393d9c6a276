// SPDX-License-Identifier: BSD-3-Clause
// The complete layout of an EkoExif: every entry photo tools expect of a
// camera JPEG, values at even offsets, written by the TIFF engine. The
// description is checked whole first; the layout then holds no copy of the
// caller's strings or thumbnail, only their places and checked lengths.
#include "exif/exif_complete.h"
#include "core/encoder_state.h"

#include <cstring>
#include <initializer_list>

namespace tekoj {
namespace {

constexpr uint32_t kIdentifierSize = 6;  // "Exif\0\0"
constexpr uint32_t kGpsDateLength = 10;  // "YYYY:MM:DD"

bool usable(const ExifRational& r) { return r.denominator != 0 || r.numerator == 0; }
// GPS values are always written once their group is set, so each needs a
// denominator.
bool all_defined(const ExifRational* r, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (r[i].denominator == 0) return false;
    return true;
}

// r < limit, exactly (r has a denominator).
bool below(const ExifRational& r, uint32_t limit) {
    return r.numerator < uint64_t{limit} * r.denominator;
}

// An unsigned number of four 32-bit limbs, lowest first: room for the
// products of three 32-bit words and a constant below 2^20 that an angle's
// exact check forms, on targets without a 128-bit type.
struct Wide {
    uint32_t limb[4] = {};

    explicit Wide(uint64_t v) : limb{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), 0, 0} {}
    Wide& operator*=(uint32_t f) {
        uint64_t carry = 0;
        for (uint32_t& l : limb) {
            const uint64_t p = uint64_t{l} * f + carry;
            l = static_cast<uint32_t>(p);
            carry = p >> 32;
        }
        return *this;
    }
    Wide& operator+=(const Wide& o) {
        uint64_t carry = 0;
        for (int i = 0; i < 4; ++i) {
            const uint64_t s = uint64_t{limb[i]} + o.limb[i] + carry;
            limb[i] = static_cast<uint32_t>(s);
            carry = s >> 32;
        }
        return *this;
    }
    bool operator<=(const Wide& o) const {
        for (int i = 3; i >= 0; --i)
            if (limb[i] != o.limb[i]) return limb[i] < o.limb[i];
        return true;
    }
};

// Degrees, minutes and seconds of a latitude (limit 90) or a longitude
// (180): minutes and seconds below 60, and the whole angle
// d + m / 60 + s / 3600 at most the limit, compared exactly:
// 3600 d m' s' + 60 m d' s' + s d' m' <= 3600 limit d' m' s', where d', m'
// and s' are the denominators.
bool valid_angle(const ExifRational* a, uint32_t limit) {
    if (!below(a[1], 60) || !below(a[2], 60)) return false;
    const uint32_t dd = a[0].denominator, md = a[1].denominator, sd = a[2].denominator;
    const auto product = [](uint64_t v, uint32_t f, uint32_t g) { return (Wide(v) *= f) *= g; };
    Wide angle = product(uint64_t{a[0].numerator} * 3600, md, sd);
    angle += product(uint64_t{a[1].numerator} * 60, dd, sd);
    angle += product(a[2].numerator, dd, md);
    return angle <= (product(uint64_t{limit} * 3600, dd, md) *= sd);
}

// Length of a caller's string, looked at no further than the segment can
// hold: a longer one is reported as one byte more than that.
uint32_t text_length(const char* text) {
    return static_cast<uint32_t>(strnlen(text, kMaxApp1Payload + 1));
}

// The number the `n` digits at `p` spell, or -1 when they are not all digits.
int number(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool within(int v, int low, int high) { return v >= low && v <= high; }

// Days of a month of the Gregorian calendar: February has 29 in years
// divisible by 4, but not in those divisible by 100 unless by 400.
int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY:MM:DD", the date part of the EXIF time format, naming a day that
// exists (all ten characters are there).
bool valid_date(const char* p) {
    const int year = number(p, 4), month = number(p + 5, 2);
    return year >= 0 && p[4] == ':' && within(month, 1, 12) && p[7] == ':' &&
           within(number(p + 8, 2), 1, days_in_month(year, month));
}

// "YYYY:MM:DD HH:MM:SS" and nothing more.
bool valid_date_time(const char* text) {
    if (strnlen(text, kExifDateLength + 1) != kExifDateLength) return false;
    const char* p = text;
    return valid_date(p) && p[10] == ' ' && within(number(p + 11, 2), 0, 23) && p[13] == ':' &&
           within(number(p + 14, 2), 0, 59) && p[16] == ':' && within(number(p + 17, 2), 0, 59);
}
// The checks return 0 or the error code of the refusal.
uint32_t check_gps(const EkoGps& g) {
    if (g.struct_size < sizeof(EkoGps)) return EKO_ERR_ARGUMENT;
    const bool latitude = g.latitude_ref != 0, longitude = g.longitude_ref != 0;
    if (latitude && g.latitude_ref != 'N' && g.latitude_ref != 'S') return EKO_ERR_ARGUMENT;
    if (longitude && g.longitude_ref != 'E' && g.longitude_ref != 'W') return EKO_ERR_ARGUMENT;
    if (g.has_altitude != 0 && g.altitude_ref > 1) return EKO_ERR_ARGUMENT;
    if ((latitude && !all_defined(g.latitude, 3)) || (longitude && !all_defined(g.longitude, 3)) ||
        (g.has_altitude != 0 && !all_defined(&g.altitude, 1)) || (g.has_time_stamp != 0 && !all_defined(g.time_stamp, 3)))
        return EKO_ERR_ARGUMENT;
    if ((latitude && !valid_angle(g.latitude, 90)) || (longitude && !valid_angle(g.longitude, 180)))
        return EKO_ERR_ARGUMENT;
    if (g.has_time_stamp != 0 &&
        (!below(g.time_stamp[0], 24) || !below(g.time_stamp[1], 60) || !below(g.time_stamp[2], 60)))
        return EKO_ERR_ARGUMENT;
    if (g.date_stamp != nullptr &&
        (strnlen(g.date_stamp, kGpsDateLength + 1) != kGpsDateLength || !valid_date(g.date_stamp)))
        return EKO_ERR_ARGUMENT;
    return 0;
}

uint32_t check(const EkoExif* exif, const ExifImageFacts& facts) {
    if (exif == nullptr || exif->struct_size < sizeof(EkoExif)) return EKO_ERR_ARGUMENT;
    const EkoExif& e = *exif;
    if (e.orientation > 8 || (e.resolution_unit != 0 && e.resolution_unit != 2 && e.resolution_unit != 3))
        return EKO_ERR_ARGUMENT;
    if (!usable(e.x_resolution) || !usable(e.y_resolution) || !usable(e.exposure_time) || !usable(e.f_number) ||
        !usable(e.focal_length))
        return EKO_ERR_ARGUMENT;
    if (e.flash > 0x7F || e.white_balance > 1) return EKO_ERR_ARGUMENT;
    if (e.date_time != nullptr && !valid_date_time(e.date_time)) return EKO_ERR_ARGUMENT;
    if (e.date_time != nullptr && e.has_utc_offset != 0 &&
        (e.utc_offset_minutes < kMinUtcOffset || e.utc_offset_minutes > kMaxUtcOffset))
        return EKO_ERR_ARGUMENT;
    if ((e.thumbnail == nullptr) != (e.thumbnail_length == 0)) return EKO_ERR_ARGUMENT;
    if (e.thumbnail != nullptr && (e.thumbnail_length < 4 || e.thumbnail[0] != 0xFF || e.thumbnail[1] != 0xD8))
        return EKO_ERR_ARGUMENT;  // not a JPEG stream
    if (facts.width < 1 || facts.height < 1 || (facts.ycbcr_positioning != 1 && facts.ycbcr_positioning != 2))
        return EKO_ERR_ARGUMENT;
    return e.gps != nullptr ? check_gps(*e.gps) : 0;
}

// The layout of a checked description. IFDs list their entries in ascending
// tag order, as readers expect.
class CompleteLayout final : public TiffLayout {
public:
    CompleteLayout(const EkoExif& e, const ExifImageFacts& facts) : e_(e), facts_(facts) {
        even = true;
        has_gps = e.gps != nullptr;
        has_ifd1 = e.thumbnail != nullptr;
        thumbnail = e.thumbnail;
        thumbnail_length = e.thumbnail_length;
        // Dates: the caller's, or the stamp; offsets only when known.
        if (e.date_time != nullptr) {
            DORVATEKO_OsMemcpy(date_, e.date_time, kExifDateLength + 1);
            dated_ = true;
            if (e.has_utc_offset != 0) format_utc_offset(e.utc_offset_minutes, offset_), offset_known_ = true;
        } else if (e.stamp_date_time != 0) {
            stamp_now(date_, offset_);
            dated_ = offset_known_ = true;
        }
        if (given(e.x_resolution)) x_resolution_ = e.x_resolution;
        if (given(e.y_resolution)) y_resolution_ = e.y_resolution;
        if (e.resolution_unit != 0) unit_ = e.resolution_unit;
    }

    void ifd0(const TiffLinks& links, TiffSink& s) const override {
        optional_text(s, 0x010F, e_.make);
        optional_text(s, 0x0110, e_.model);
        s.short_value(0x0112, e_.orientation != 0 ? e_.orientation : 1);
        resolution(s);
        optional_text(s, 0x0131, e_.software);
        if (dated_) s.text(0x0132, kTiffAscii, date_, kExifDateLength);
        s.short_value(0x0213, facts_.ycbcr_positioning);
        s.long_value(0x8769, links.exif_ifd);
        if (has_gps) s.long_value(0x8825, links.gps_ifd);
    }
    void exif(TiffSink& s) const override {
        if (given(e_.exposure_time)) s.rationals(0x829A, &e_.exposure_time, 1);
        if (given(e_.f_number)) s.rationals(0x829D, &e_.f_number, 1);
        if (e_.iso_speed != 0) s.short_value(0x8827, e_.iso_speed < 0xFFFF ? e_.iso_speed : 0xFFFF);
        s.bytes(0x9000, kTiffUndefined, "0232", 4);
        if (dated_) {
            s.text(0x9003, kTiffAscii, date_, kExifDateLength);
            s.text(0x9004, kTiffAscii, date_, kExifDateLength);
        }
        if (offset_known_)
            for (uint32_t tag : {0x9010u, 0x9011u, 0x9012u}) s.text(tag, kTiffAscii, offset_, kOffsetTextLength);
        static constexpr uint8_t kComponents[4] = {1, 2, 3, 0};  // Y, Cb, Cr
        s.bytes(0x9101, kTiffUndefined, kComponents, 4);
        s.short_value(0x9209, e_.flash);
        if (given(e_.focal_length)) s.rationals(0x920A, &e_.focal_length, 1);
        s.bytes(0xA000, kTiffUndefined, "0100", 4);
        s.short_value(0xA001, 1);  // sRGB
        s.long_value(0xA002, facts_.width);
        s.long_value(0xA003, facts_.height);
        s.short_value(0xA403, e_.white_balance);
    }
    void gps(TiffSink& s) const override {
        const EkoGps& g = *e_.gps;
        static constexpr uint8_t kVersion[4] = {2, 3, 0, 0};
        s.bytes(0x0000, kTiffByte, kVersion, 4);
        if (g.latitude_ref != 0) {
            const char ref[2] = {g.latitude_ref, 0};
            s.bytes(0x0001, kTiffAscii, ref, 2);
            s.rationals(0x0002, g.latitude, 3);
        }
        if (g.longitude_ref != 0) {
            const char ref[2] = {g.longitude_ref, 0};
            s.bytes(0x0003, kTiffAscii, ref, 2);
            s.rationals(0x0004, g.longitude, 3);
        }
        if (g.has_altitude != 0) {
            s.bytes(0x0005, kTiffByte, &g.altitude_ref, 1);
            s.rationals(0x0006, &g.altitude, 1);
        }
        if (g.has_time_stamp != 0) s.rationals(0x0007, g.time_stamp, 3);
        if (g.processing_method != nullptr) {
            // UNDEFINED text behind the 8-byte character code readers look for.
            static constexpr uint8_t kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
            s.text(0x001B, kTiffUndefined, g.processing_method, text_length(g.processing_method), false, kAsciiCode,
                   sizeof kAsciiCode);
        }
        if (g.date_stamp != nullptr) s.text(0x001D, kTiffAscii, g.date_stamp, kGpsDateLength);
    }
    void ifd1(const TiffLinks& links, TiffSink& s) const override {
        // A JPEG thumbnail needs no dimensions of its own: its stream has them.
        s.short_value(0x0103, 6);
        resolution(s);
        s.long_value(0x0201, links.end);
        s.long_value(0x0202, e_.thumbnail_length);
    }

private:
    static void optional_text(TiffSink& s, uint32_t tag, const char* text) {
        if (text != nullptr) s.text(tag, kTiffAscii, text, text_length(text));
    }
    void resolution(TiffSink& s) const {
        s.rationals(0x011A, &x_resolution_, 1);
        s.rationals(0x011B, &y_resolution_, 1);
        s.short_value(0x0128, unit_);
    }

    const EkoExif& e_;
    const ExifImageFacts& facts_;
    char date_[kExifDateLength + 1] = {};
    char offset_[kOffsetTextLength + 1] = {};
    bool dated_ = false, offset_known_ = false;
    ExifRational x_resolution_{72, 1}, y_resolution_{72, 1};
    uint32_t unit_ = 2;
};

// The payload behind the length field: identifier, block, thumbnail.
uint32_t payload_of(const CompleteLayout& layout, uint32_t& payload) {
    const uint64_t bytes = kIdentifierSize + tiff_block_size(layout) + layout.thumbnail_length;
    payload = bytes <= kMaxApp1Payload ? static_cast<uint32_t>(bytes) : 0;
    return payload != 0 ? EKO_OK : EKO_ERR_TOO_LARGE;
}

}  // namespace

uint32_t complete_exif_payload(const EkoExif* exif, const ExifImageFacts& facts, uint32_t& payload) {
    payload = 0;
    if (const uint32_t code = check(exif, facts); code != 0) return code;
    return payload_of(CompleteLayout(*exif, facts), payload);
}

uint32_t build_complete_exif(const EkoExif* exif, const ExifImageFacts& facts, uint8_t* dst, uint32_t capacity,
                             uint32_t& length) {
    length = 0;
    if (const uint32_t code = check(exif, facts); code != 0) return code;
    const CompleteLayout layout(*exif, facts);
    uint32_t payload = 0;
    if (const uint32_t code = payload_of(layout, payload); code != EKO_OK) return code;
    if (dst == nullptr || capacity < payload) return EKO_ERR_ARGUMENT;
    static constexpr uint8_t kIdentifier[kIdentifierSize] = {'E', 'x', 'i', 'f', 0, 0};
    DORVATEKO_OsMemcpy(dst, kIdentifier, kIdentifierSize);
    const uint32_t block = write_tiff_block(layout, dst + kIdentifierSize);
    __eko_WriteUNDEFINED(dst + kIdentifierSize + block, layout.thumbnail, layout.thumbnail_length);
    length = payload;
    return EKO_OK;
}

void write_complete_app1(EncoderContext* ctx, const EkoExif* exif, const ExifImageFacts& facts) {
    if (ctx == nullptr || failure(ctx) != 0) return;
    if (const uint32_t code = check(exif, facts); code != 0) return fail(ctx, code);
    write_app1(ctx, CompleteLayout(*exif, facts));
}

EkoExif with_thumbnail(const EkoExif& exif, const uint8_t* jpeg, uint32_t length) {
    EkoExif e = exif;
    e.thumbnail = jpeg;
    e.thumbnail_length = length;
    return e;
}

uint64_t thumbnail_room(const EkoExif& exif, const ExifImageFacts& facts) {
    static constexpr uint8_t kStandIn[4] = {0xFF, 0xD8, 0xFF, 0xD9};
    const EkoExif probe = with_thumbnail(exif, kStandIn, sizeof kStandIn);
    if (check(&probe, facts) != 0) return 0;
    return thumbnail_room(CompleteLayout(probe, facts));
}

}  // namespace tekoj
