// SPDX-License-Identifier: BSD-3-Clause
// The complete EXIF segment. A description is first turned into a plan: the
// checked values and, per IFD, its entries in ascending tag order, each with
// the bytes of its value. The plan alone decides the layout (every IFD and
// every out-of-line value at an even offset) and then the bytes, so the
// size reserved for the segment and the bytes written cannot disagree.
//
// The plan holds no copy of the caller's strings or thumbnail, only their
// places and checked lengths, so its size is fixed (a few kilobytes on the
// stack) whatever the description holds; no allocation happens but the
// staging block of a segment too long for a file or stream work buffer.
#include "exif/exif_complete.h"
#include "core/encoder_state.h"

#include "exif/exif_block.h"
#include "exif/tiff_writers.h"
#include "sink/output_target.h"

#include <cstring>
#include <ctime>
#include <initializer_list>

namespace tekoj {
namespace {

constexpr uint32_t kIdentifierSize = 6;  // "Exif\0\0"
constexpr uint32_t kTiffHeaderSize = 8;
constexpr uint32_t kOffsetTextLength = 6;  // "+HH:MM"
constexpr uint32_t kGpsDateLength = 10;    // "YYYY:MM:DD"

// One IFD entry: the value is `head` (built here), then `tail` (the
// caller's text, not copied until written), then a NUL when `nul` is set.
struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t head_length;
    uint8_t head[24];  // at most three rationals
    const uint8_t* tail;
    uint32_t tail_length;
    uint32_t nul;

    uint32_t bytes() const { return head_length + tail_length + nul; }
    uint32_t count() const {
        switch (type) {
            case kTiffShort: return bytes() / 2;
            case kTiffLong: return bytes() / 4;
            case kTiffRational: return bytes() / 8;
            default: return bytes();
        }
    }
    // Bytes it takes behind the IFD: none when the value stands in the
    // entry, else its length rounded up to a word.
    uint32_t data_bytes() const { return bytes() <= 4 ? 0 : (bytes() + 1) & ~1u; }
};

// Enough for the largest IFD (the Exif IFD's 17 entries).
constexpr uint32_t kMaxFields = 20;

struct Ifd {
    Field fields[kMaxFields];
    uint32_t count = 0;
    uint32_t offset = 0;  // from the TIFF header

    // Inserted in ascending tag order, as readers expect.
    Field& add(uint32_t tag, uint32_t type) {
        uint32_t at = count;
        while (at > 0 && fields[at - 1].tag > tag) {
            fields[at] = fields[at - 1];
            --at;
        }
        ++count;
        fields[at] = Field{static_cast<uint16_t>(tag), static_cast<uint16_t>(type), 0, {}, nullptr, 0, 0};
        return fields[at];
    }
    void add_short(uint32_t tag, uint32_t value) {
        Field& f = add(tag, kTiffShort);
        __eko_WriteSHORT_LE(f.head, value);
        f.head_length = 2;
    }
    void add_long(uint32_t tag, uint32_t value) {
        Field& f = add(tag, kTiffLong);
        __eko_WriteLONG_LE(f.head, value);
        f.head_length = 4;
    }
    void add_rationals(uint32_t tag, const ExifRational* r, uint32_t n) {
        Field& f = add(tag, kTiffRational);
        for (uint32_t i = 0; i < n; ++i) __eko_WriteRATIONAL(f.head + 8 * i, r[i].numerator, r[i].denominator);
        f.head_length = 8 * n;
    }
    void add_bytes(uint32_t tag, uint32_t type, const void* bytes, uint32_t n) {
        Field& f = add(tag, type);
        DORVATEKO_OsMemcpy(f.head, bytes, n);
        f.head_length = n;
    }
    // Text with its NUL; the text itself stays where it is until written.
    void add_text(uint32_t tag, const char* text, uint32_t length) {
        Field& f = add(tag, kTiffAscii);
        f.tail = reinterpret_cast<const uint8_t*>(text);
        f.tail_length = length;
        f.nul = 1;
    }
    // A LONG entry whose value (an offset) is known only after the layout.
    void set_long(uint32_t tag, uint32_t value) {
        for (uint32_t i = 0; i < count; ++i)
            if (fields[i].tag == tag) __eko_WriteLONG_LE(fields[i].head, value);
    }
    uint64_t size() const {
        uint64_t bytes = 2 + uint64_t{kIfdEntrySize} * count + 4;
        for (uint32_t i = 0; i < count; ++i) bytes += fields[i].data_bytes();
        return bytes;
    }
};

struct Plan {
    // Texts the plan points into (the caller's strings are pointed at directly).
    char date[kExifDateLength + 1];
    char offset[kOffsetTextLength + 1];
    Ifd ifd0, exif, gps, ifd1;
    bool with_gps = false;
    const uint8_t* thumbnail = nullptr;
    uint32_t thumbnail_length = 0;
    uint32_t thumbnail_offset = 0;  // from the TIFF header
    uint32_t payload = 0;           // identifier, TIFF block, thumbnail
};

bool given(const ExifRational& r) { return r.numerator != 0 || r.denominator != 0; }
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
    Wide angle(uint64_t{a[0].numerator} * 3600);
    angle *= md;
    angle *= sd;
    Wide minutes(uint64_t{a[1].numerator} * 60);
    minutes *= dd;
    minutes *= sd;
    Wide seconds(a[2].numerator);
    seconds *= dd;
    seconds *= md;
    angle += minutes;
    angle += seconds;
    Wide most(uint64_t{limit} * 3600);
    most *= dd;
    most *= md;
    most *= sd;
    return angle <= most;
}

// Length of a caller's string, looked at no further than the segment can
// hold: a longer one is reported as one byte more than that.
uint32_t text_length(const char* text) {
    return static_cast<uint32_t>(strnlen(text, kMaxApp1Payload + 1));
}

// Two digits at `p` within [low, high].
bool two_digits(const char* p, int low, int high) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    const int v = (p[0] - '0') * 10 + (p[1] - '0');
    return v >= low && v <= high;
}

bool four_digits(const char* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// The number the `n` digits at `p` spell (already checked to be digits).
int digits(const char* p, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
    return v;
}

// Days of a month of the Gregorian calendar: February has 29 in years
// divisible by 4, but not in those divisible by 100 unless by 400.
int days_in_month(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY:MM:DD", the date part of the EXIF time format, naming a day that
// exists.
bool valid_date(const char* p) {
    return four_digits(p) && p[4] == ':' && two_digits(p + 5, 1, 12) && p[7] == ':' &&
           two_digits(p + 8, 1, days_in_month(digits(p, 4), digits(p + 5, 2)));
}

// "YYYY:MM:DD HH:MM:SS" and nothing more.
bool valid_date_time(const char* text) {
    if (strnlen(text, kExifDateLength + 1) != kExifDateLength) return false;
    const char* p = text;
    return valid_date(p) && p[10] == ' ' && two_digits(p + 11, 0, 23) && p[13] == ':' && two_digits(p + 14, 0, 59) &&
           p[16] == ':' && two_digits(p + 17, 0, 59);
}

// "+HH:MM" / "-HH:MM".
void format_offset(int32_t minutes, char out[kOffsetTextLength + 1]) {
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

constexpr int32_t kMinUtcOffset = -12 * 60;
constexpr int32_t kMaxUtcOffset = 14 * 60;

// The local time now and its offset from UTC. localtime_r fills our own
// record, so encoders stamping on several threads never share conversion
// storage. Without a clock both texts take the form EXIF keeps for unknown
// values, of the same lengths.
void stamp_now(char date[kExifDateLength + 1], char offset[kOffsetTextLength + 1]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        static constexpr char kUnknownDate[] = "    :  :     :  :  ";
        static constexpr char kUnknownOffset[] = "   :  ";
        DORVATEKO_OsMemcpy(date, kUnknownDate, sizeof kUnknownDate);
        DORVATEKO_OsMemcpy(offset, kUnknownOffset, sizeof kUnknownOffset);
        return;
    }
    format_exif_date(local, date);
    long minutes = local.tm_gmtoff / 60;
    if (minutes < kMinUtcOffset) minutes = kMinUtcOffset;
    if (minutes > kMaxUtcOffset) minutes = kMaxUtcOffset;
    format_offset(static_cast<int32_t>(minutes), offset);
}

// Strings: a null one is left out; the length is checked with the sizes.
void add_optional_text(Ifd& ifd, uint32_t tag, const char* text) {
    if (text != nullptr) ifd.add_text(tag, text, text_length(text));
}

// The checks return 0 or the error code of the refusal.
uint32_t plan_gps(const EkoGps& g, Ifd& ifd) {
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

    static constexpr uint8_t kVersion[4] = {2, 3, 0, 0};
    ifd.add_bytes(0x0000, kTiffByte, kVersion, 4);
    if (latitude) {
        const char ref[2] = {g.latitude_ref, 0};
        ifd.add_bytes(0x0001, kTiffAscii, ref, 2);
        ifd.add_rationals(0x0002, g.latitude, 3);
    }
    if (longitude) {
        const char ref[2] = {g.longitude_ref, 0};
        ifd.add_bytes(0x0003, kTiffAscii, ref, 2);
        ifd.add_rationals(0x0004, g.longitude, 3);
    }
    if (g.has_altitude != 0) {
        ifd.add_bytes(0x0005, kTiffByte, &g.altitude_ref, 1);
        ifd.add_rationals(0x0006, &g.altitude, 1);
    }
    if (g.has_time_stamp != 0) ifd.add_rationals(0x0007, g.time_stamp, 3);
    if (g.processing_method != nullptr) {
        // UNDEFINED text behind the 8-byte character code readers look for.
        static constexpr uint8_t kAsciiCode[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
        Field& f = ifd.add(0x001B, kTiffUndefined);
        DORVATEKO_OsMemcpy(f.head, kAsciiCode, sizeof kAsciiCode);
        f.head_length = sizeof kAsciiCode;
        f.tail = reinterpret_cast<const uint8_t*>(g.processing_method);
        f.tail_length = text_length(g.processing_method);
    }
    if (g.date_stamp != nullptr) ifd.add_text(0x001D, g.date_stamp, kGpsDateLength);
    return 0;
}

uint32_t make_plan(const EkoExif* exif, const ExifImageFacts& facts, Plan& plan) {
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
    if (e.gps != nullptr) {
        const uint32_t code = plan_gps(*e.gps, plan.gps);
        if (code != 0) return code;
        plan.with_gps = true;
    }

    // Dates: the caller's, or the stamp; offsets only when known.
    bool dated = false, offset = false;
    if (e.date_time != nullptr) {
        DORVATEKO_OsMemcpy(plan.date, e.date_time, kExifDateLength + 1);
        dated = true;
        if (e.has_utc_offset != 0) {
            format_offset(e.utc_offset_minutes, plan.offset);
            offset = true;
        }
    } else if (e.stamp_date_time != 0) {
        stamp_now(plan.date, plan.offset);
        dated = offset = true;
    }

    static constexpr ExifRational kDefaultResolution{72, 1};
    const ExifRational& x_resolution = given(e.x_resolution) ? e.x_resolution : kDefaultResolution;
    const ExifRational& y_resolution = given(e.y_resolution) ? e.y_resolution : kDefaultResolution;
    const uint32_t unit = e.resolution_unit != 0 ? e.resolution_unit : 2;

    Ifd& ifd0 = plan.ifd0;
    add_optional_text(ifd0, 0x010F, e.make);
    add_optional_text(ifd0, 0x0110, e.model);
    ifd0.add_short(0x0112, e.orientation != 0 ? e.orientation : 1);
    ifd0.add_rationals(0x011A, &x_resolution, 1);
    ifd0.add_rationals(0x011B, &y_resolution, 1);
    ifd0.add_short(0x0128, unit);
    add_optional_text(ifd0, 0x0131, e.software);
    if (dated) ifd0.add_text(0x0132, plan.date, kExifDateLength);
    ifd0.add_short(0x0213, facts.ycbcr_positioning);
    ifd0.add_long(0x8769, 0);
    if (plan.with_gps) ifd0.add_long(0x8825, 0);

    Ifd& x = plan.exif;
    if (given(e.exposure_time)) x.add_rationals(0x829A, &e.exposure_time, 1);
    if (given(e.f_number)) x.add_rationals(0x829D, &e.f_number, 1);
    if (e.iso_speed != 0) x.add_short(0x8827, e.iso_speed < 0xFFFF ? e.iso_speed : 0xFFFF);
    x.add_bytes(0x9000, kTiffUndefined, "0232", 4);
    if (dated) {
        x.add_text(0x9003, plan.date, kExifDateLength);
        x.add_text(0x9004, plan.date, kExifDateLength);
    }
    if (offset) {
        for (uint32_t tag : {0x9010u, 0x9011u, 0x9012u}) x.add_text(tag, plan.offset, kOffsetTextLength);
    }
    static constexpr uint8_t kComponents[4] = {1, 2, 3, 0};  // Y, Cb, Cr
    x.add_bytes(0x9101, kTiffUndefined, kComponents, 4);
    x.add_short(0x9209, e.flash);
    if (given(e.focal_length)) x.add_rationals(0x920A, &e.focal_length, 1);
    x.add_bytes(0xA000, kTiffUndefined, "0100", 4);
    x.add_short(0xA001, 1);  // sRGB
    x.add_long(0xA002, facts.width);
    x.add_long(0xA003, facts.height);
    x.add_short(0xA403, e.white_balance);

    if (e.thumbnail != nullptr) {
        // A JPEG thumbnail needs no dimensions of its own: its stream has them.
        Ifd& t = plan.ifd1;
        t.add_short(0x0103, 6);
        t.add_rationals(0x011A, &x_resolution, 1);
        t.add_rationals(0x011B, &y_resolution, 1);
        t.add_short(0x0128, unit);
        t.add_long(0x0201, 0);
        t.add_long(0x0202, e.thumbnail_length);
        plan.thumbnail = e.thumbnail;
        plan.thumbnail_length = e.thumbnail_length;
    }

    // Layout: header, IFD0, Exif IFD, GPS IFD, IFD1, thumbnail; every part
    // is a whole number of words long, so every offset is even.
    uint64_t at = kTiffHeaderSize;
    const auto place = [&at](Ifd& ifd) {
        ifd.offset = static_cast<uint32_t>(at);
        at += ifd.size();
    };
    const auto too_far = [&at] { return at > kMaxApp1Payload; };
    place(ifd0);
    if (too_far()) return EKO_ERR_TOO_LARGE;
    place(x);
    if (plan.with_gps) place(plan.gps);
    if (too_far()) return EKO_ERR_TOO_LARGE;
    if (plan.thumbnail != nullptr) {
        place(plan.ifd1);
        plan.thumbnail_offset = static_cast<uint32_t>(at);
        at += plan.thumbnail_length;
    }
    at += kIdentifierSize;
    if (too_far()) return EKO_ERR_TOO_LARGE;
    plan.payload = static_cast<uint32_t>(at);

    ifd0.set_long(0x8769, x.offset);
    if (plan.with_gps) ifd0.set_long(0x8825, plan.gps.offset);
    plan.ifd1.set_long(0x0201, plan.thumbnail_offset);
    return 0;
}

// Copies the value's parts to `out`.
void write_value(const Field& f, uint8_t* out) {
    __eko_WriteUNDEFINED(out, f.head, f.head_length);
    __eko_WriteUNDEFINED(out + f.head_length, f.tail, f.tail_length);
    if (f.nul != 0) out[f.head_length + f.tail_length] = 0;
}

// One IFD at its offset: entry count, entries, next-IFD offset, then the
// values that do not stand in their entries, each padded to a word.
void write_ifd(const Ifd& ifd, uint32_t next, uint8_t* tiff) {
    uint8_t* p = tiff + ifd.offset;
    __eko_WriteSHORT_LE(p, ifd.count);
    uint8_t* entry = p + 2;
    uint32_t data = ifd.offset + 2 + kIfdEntrySize * ifd.count + 4;
    for (uint32_t i = 0; i < ifd.count; ++i, entry += kIfdEntrySize) {
        const Field& f = ifd.fields[i];
        __eko_WriteSHORT_LE(entry, f.tag);
        __eko_WriteSHORT_LE(entry + 2, f.type);
        __eko_WriteLONG_LE(entry + 4, f.count());
        if (f.bytes() <= 4) {
            DORVATEKO_OsMemset(entry + 8, 0, 4);
            write_value(f, entry + 8);
            continue;
        }
        __eko_WriteLONG_LE(entry + 8, data);
        write_value(f, tiff + data);
        if (f.bytes() & 1) tiff[data + f.bytes()] = 0;
        data += f.data_bytes();
    }
    __eko_WriteLONG_LE(p + 2 + kIfdEntrySize * ifd.count, next);
}

// The identifier and the TIFF block; the thumbnail too when `with_thumbnail`
// (the segment writer hands it on by itself).
void write_payload(const Plan& plan, uint8_t* out, bool with_thumbnail) {
    static constexpr uint8_t kIdentifier[kIdentifierSize] = {'E', 'x', 'i', 'f', 0, 0};
    DORVATEKO_OsMemcpy(out, kIdentifier, kIdentifierSize);
    uint8_t* tiff = out + kIdentifierSize;
    tiff[0] = 'I';
    tiff[1] = 'I';
    __eko_WriteSHORT_LE(tiff + 2, 42);
    __eko_WriteLONG_LE(tiff + 4, kTiffHeaderSize);
    write_ifd(plan.ifd0, plan.thumbnail != nullptr ? plan.ifd1.offset : 0, tiff);
    write_ifd(plan.exif, 0, tiff);
    if (plan.with_gps) write_ifd(plan.gps, 0, tiff);
    if (plan.thumbnail != nullptr) {
        write_ifd(plan.ifd1, 0, tiff);
        if (with_thumbnail) __eko_WriteUNDEFINED(tiff + plan.thumbnail_offset, plan.thumbnail, plan.thumbnail_length);
    }
}

}  // namespace

uint32_t complete_exif_payload(const EkoExif* exif, const ExifImageFacts& facts, uint32_t& payload) {
    Plan plan;
    const uint32_t code = make_plan(exif, facts, plan);
    payload = code == 0 ? plan.payload : 0;
    return code;
}

uint32_t complete_exif_size(const EkoExif* exif, const ExifImageFacts& facts) {
    uint32_t payload = 0;
    const uint32_t code = complete_exif_payload(exif, facts, payload);
    if (code != 0) return eko_SetError(code), 0u;
    return payload;
}

uint32_t build_complete_exif(const EkoExif* exif, const ExifImageFacts& facts, uint8_t* dst, uint32_t capacity) {
    Plan plan;
    const uint32_t code = make_plan(exif, facts, plan);
    if (code != 0) return eko_SetError(code), 0u;
    if (dst == nullptr || capacity < plan.payload) return eko_SetError(EKO_ERR_ARGUMENT), 0u;
    write_payload(plan, dst, true);
    return plan.payload;
}

void write_complete_app1(EncoderContext* ctx, const EkoExif* exif, const ExifImageFacts& facts) {
    if (ctx == nullptr || failure(ctx) != 0) return;
    Plan plan;
    const uint32_t code = make_plan(exif, facts, plan);
    if (code != 0) {
        fail(ctx, code);
        return;
    }
    // Marker and length field, then the payload but for the thumbnail.
    const uint32_t bytes = 4 + plan.payload - plan.thumbnail_length;
    const auto build = [&](uint8_t* out) {
        out[0] = 0xFF;
        out[1] = 0xE1;
        out[2] = static_cast<uint8_t>((plan.payload + 2) >> 8);
        out[3] = static_cast<uint8_t>(plan.payload + 2);
        write_payload(plan, out + 4, false);
    };
    OutputTarget* t = ctx->output;
    if (bytes <= kind_of(t).longest_run) {
        if (!ensure_room(ctx, bytes)) return;
        build(t->buffer + t->used);
        t->used += bytes;
    } else {
        // Longer than a file or stream target's work buffer: built aside and
        // passed on in pieces.
        auto* staging = static_cast<uint8_t*>(DORVATEKO_OsMalloc(bytes));
        if (staging == nullptr) {
            fail(ctx, EKO_ERR_ALLOC);
            return;
        }
        build(staging);
        const bool written = write_bytes(ctx, staging, bytes);
        DORVATEKO_OsFree(staging);
        if (!written) return;
    }
    // The caller's thumbnail in one piece, as the ExifInfo segment passes it.
    if (plan.thumbnail != nullptr) write_direct(ctx, plan.thumbnail, plan.thumbnail_length);
}

}  // namespace tekoj
