// SPDX-License-Identifier: BSD-3-Clause
// The APP1 segment in whole-image streams: the golden case and a full
// description with a thumbnail on every target, read back by exiftool and
// exiv2; long strings and refused descriptions. The complete segment
// (EkoExif): validated by exiftool and read by exiv2 in every combination,
// its layout rules, its refusals and its writer on every target. Exact bytes of the TIFF
// field writers and of the EXIF block: buffers start filled with 0xAA, so a
// byte a writer leaves alone, or writes too far, shows.
#include "core/encoder_state.h"
#include "exif/exif_block.h"
#include "exif/exif_complete.h"
#include "exif/exif_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

using namespace exif_test;
using namespace tekoj_test;

namespace {

// The golden case's description (whose bytes the golden suite checks at every
// SIMD level) or, when full, every field the library reads and a thumbnail
// it encoded itself.
struct Description {
    ExifInfo e{};
    GpsInfo g{};
    Bytes thumb;
    explicit Description(bool full) {
        golden_description(e, g);
        if (!full) return;
        thumb = encode_to_memory(image_info(photo_rgb(160, 120, 9).data(), 160, 120, EKO_FORMAT_RGB888), 80);
        e.make = "TekoJ Test Camera", e.model = "TJ-9 Mark II", e.orientation = 6, e.stamp_date_time = 1;
        e.exposure_time = {1, 250}, e.f_number = {28, 10}, e.iso_speed = 400, e.flash = 25, e.white_balance = 1;
        e.has_thumbnail = 1, e.thumb_width = 160, e.thumb_height = 120, e.thumb_compression = 6;
        e.thumb_x_resolution = e.thumb_y_resolution = {72, 1}, e.thumb_length = static_cast<uint32_t>(thumb.size());
        e.thumb_data = thumb.data();
        g = GpsInfo{0, "N", {{33, 1}, {52, 1}, {2412, 100}}, "E", {{2, 1}, {12, 1}, {3000, 100}}, 0, {}, {35, 1},
                    {{23, 1}, {59, 1}, {59, 1}}, 0, "HYBRID-FIX"};
    }
};

ImageInfo with_exif(const ExifInfo* exif, const Bytes& rgb48x32) {
    ImageInfo info = image_info(rgb48x32.data(), 48, 32, EKO_FORMAT_RGB888);
    info.exif_info = exif;
    return info;
}

// One encode to target 0 memory (a block the library allocates), 1 file,
// 2 stream; empty on failure.
constexpr int kMembersByTarget[3] = {kToBuffer, kToFile, kToStream};
Call encode(const ImageInfo& info, int target) {
    return call_member(kMembersByTarget[target], info, 75, temp_path("exif.jpg"));
}

uint32_t app1_length(const Bytes& jpeg) { return jpeg.size() < 24 ? 0 : (jpeg[22] << 8 | jpeg[23]); }
const uint8_t* tiff_of(const Bytes& jpeg) { return jpeg.data() + 30; }  // after SOI, APP0 and 10 APP1 bytes

// IFD0 (tag 0), IFD1 (tag 1) or the sub-IFD an IFD0 entry points at.
Ifd ifd_of(const Bytes& jpeg, uint32_t tag) {
    uint32_t next = 0;
    const Ifd ifd0 = read_ifd(tiff_of(jpeg), app1_length(jpeg) - 8, 8, &next);
    return tag == 0 ? ifd0 : read_ifd(tiff_of(jpeg), app1_length(jpeg) - 8, tag == 1 ? next : ifd0.at(tag).value);
}

std::string run(const std::string& command) {  // its standard output
    const std::string path = temp_path("tool.txt");
    EXPECT_NE(std::system((command + " > " + path).c_str()), -1) << command;
    const Bytes text = read_file(path);
    return std::string(text.begin(), text.end());
}

}  // namespace

TEST(ExifApp1, GoldenCaseAndFullDescriptionOnEveryTargetReadBackByExiftoolAndExiv2) {
    const Bytes input = read_file(golden_path("exif-rgb888-48x32-q75.in"));
    const Bytes expected = read_file(golden_path("exif-rgb888-48x32-q75.expected"));
    const Description golden(false), full(true);
    const uint32_t size = static_cast<uint32_t>(tekoj::exif_block_size(&full.e));
    for (int target : {0, 2, 1}) {  // the file written last stays for the readers
        EXPECT_TRUE(encode(with_exif(&golden.e, input), target).out == expected) << target;
        const Call call = encode(with_exif(&full.e, input), target);
        const Bytes& out = call.out;
        ASSERT_EQ(app1_length(out), 8 + size + full.thumb.size()) << target;
        const size_t at = 30 + ifd_of(out, 1).at(0x0201).value;  // where IFD1 puts the thumbnail
        EXPECT_TRUE(at + full.thumb.size() <= out.size() && std::equal(full.thumb.begin(), full.thumb.end(), &out[at]));
        const Decoded main = decode_jpeg(out), thumb = decode_jpeg(full.thumb);
        EXPECT_TRUE(main.ok && !main.warning && main.width == 48 && main.height == 32) << main.message;
        EXPECT_TRUE(thumb.ok && !thumb.warning && thumb.width == 160 && thumb.height == 120) << thumb.message;
        // The stream callback received the caller's own thumbnail, in one piece.
        EXPECT_EQ(std::count(call.pieces.begin(), call.pieces.end(), std::pair{full.thumb.data(), full.thumb}), target == 2);
    }
    const std::string path = temp_path("exif.jpg"), length = std::to_string(full.thumb.size());
    const Bytes jpeg = read_file(path);
    const auto at = [&](uint32_t ifd, uint32_t tag) { return std::to_string(ifd_of(jpeg, ifd).at(tag).value); };
    const std::string date(reinterpret_cast<const char*>(tiff_of(jpeg) + ifd_of(jpeg, 0).at(0x0132).value));

    // exiftool reads the segment with one complaint only: the method is
    // stored without the character-code prefix it looks for. (exiv2 below
    // pins every entry's type, count and value.)
    EXPECT_EQ(run("exiftool -a -s3 -Warning " + path), "Invalid EXIF text encoding for GPSProcessingMethod\n");

    // exiv2: type, count and raw value of every entry, and nothing else.
    const std::string want =
        "Image.Make Ascii 18 TekoJ Test Camera|Image.Model Ascii 13 TJ-9 Mark II|Image.Orientation Short 1 6|"
        "Image.XResolution Rational 1 300/1|Image.YResolution Rational 1 300/1|Image.ResolutionUnit Short 1 2|"
        "Image.DateTime Ascii 20 " + date + "|Image.YCbCrPositioning Short 1 1|Image.ExifTag Long 1 " +
        at(0, 0x8769) + "|Photo.ExposureTime Rational 1 1/250|Photo.FNumber Rational 1 28/10|Photo.ISOSpeedRatings "
        "Short 1 400|Photo.Flash Short 1 25|Photo.FocalLength Rational 1 35/1|Photo.WhiteBalance Short 1 1|Image."
        "GPSTag Long 1 " + at(0, 0x8825) + "|GPSInfo.GPSLatitudeRef Ascii 2 N|GPSInfo.GPSLatitude Rational 3 33/1 "
        "52/1 2412/100|GPSInfo.GPSLongitudeRef Ascii 2 E|GPSInfo.GPSLongitude Rational 3 2/1 12/1 3000/100|GPSInfo."
        "GPSAltitudeRef Byte 1 0|GPSInfo.GPSAltitude Rational 1 35/1|GPSInfo.GPSTimeStamp Rational 3 23/1 59/1 59/1|"
        "GPSInfo.GPSProcessingMethod Undefined 11|Thumbnail.ImageWidth Short 1 160|Thumbnail.ImageLength Short 1 "
        "120|Thumbnail.Compression Short 1 6|Thumbnail.XResolution Rational 1 72/1|Thumbnail.YResolution Rational 1 "
        "72/1|Thumbnail.JPEGInterchangeFormat Long 1 " + at(1, 0x0201) + "|Thumbnail.JPEGInterchangeFormatLength "
        "Long 1 " + length + "|";
    // One line per entry, "Exif." dropped, spaces folded; exiv2 takes the
    // method's first 8 bytes for a character code, so only its type and count.
    const std::string fold = R"(sed 's/^Exif\.//; s/  */ /g; s/ *$//; s/\(Method Undefined 11\).*/\1/' | tr '\n' '|')";
    EXPECT_EQ(run("exiv2 -PEkycv " + path + " 2>&1 | " + fold), want);
}

// Strings far longer than a work buffer fill the segment to its last byte
// (with a thumbnail as filler) on every target. One byte more, a thumbnail without
// data or a make too long on its own are refused, leaving no APP1 segment.
TEST(ExifApp1, LongStringsFitAndOversizedOrBrokenDescriptionsAreRefused) {
    const Bytes photo = photo_rgb(48, 32);
    const std::string make(60000, 'M'), model(3000, 'm'), method(1500, 'p'), huge(65600, 'H');
    ExifInfo e{};
    GpsInfo g{};
    e.make = make.c_str(), e.model = model.c_str(), e.gps = &g, g.processing_method = method.c_str();
    e.has_thumbnail = e.thumb_length = 1;
    const Bytes filler(65535 - 8 - tekoj::exif_block_size(&e), 0x5A);
    e.thumb_length = static_cast<uint32_t>(filler.size()), e.thumb_data = filler.data();
    const ImageInfo info = with_exif(&e, photo);
    for (int target = 0; target < 3; ++target) {
        const Bytes out = encode(info, target).out;
        ASSERT_EQ(app1_length(out), 65535u) << target;
        EXPECT_STREQ(reinterpret_cast<const char*>(tiff_of(out) + ifd_of(out, 0).at(0x010F).value), e.make);
        EXPECT_TRUE(decode_jpeg(out).ok) << target;
    }
    const auto refused = [&](uint32_t code) {
        for (int target = 0; target < 3; ++target) {
            eko_SetError(EKO_OK);
            const Call c = encode(info, target);
            EXPECT_TRUE(c.out.empty() && eko_GetLastError() == code) << target << " " << code;
            for (const auto& [at, bytes] : c.pieces) EXPECT_FALSE(bytes.size() > 21 && bytes[21] == 0xE1);
        }
    };
    e.thumb_length += 1;
    refused(EKO_ERR_TOO_LARGE);
    e.thumb_data = nullptr;
    refused(EKO_ERR_ARGUMENT);
    e.has_thumbnail = 0, e.make = huge.c_str();
    refused(EKO_ERR_TOO_LARGE);
}

TEST(TiffWriters, EachWriterFillsOneEntryAndItsDataArea) {
    Bytes b(96, 0xAA);
    uint8_t* const p = b.data();
    uint32_t o = 38;
    // Entry at 0, data area from offset 38: the entry, the data and the offset
    // after it are checked, then the buffer is restored for the next writer.
    const auto check = [&](const uint8_t* end, const std::string& entry, const std::string& data) {
        EXPECT_EQ(end, p + 12) << entry;
        EXPECT_EQ(Bytes(p, p + 13), hex(entry + " AA"));
        EXPECT_EQ(Bytes(p + 38, p + 39 + hex(data).size()), hex(data + " AA")) << entry;
        EXPECT_EQ(o, 38 + hex(data).size()) << entry;
        std::fill(b.begin(), b.end(), 0xAA), o = 38;
    };
    const uint8_t bytes[6] = {7, 1, 2, 3, 4, 5};
    check(__eko_WriteSHORTTag(p, p, 0x0112, 1), "1201 0300 01000000 01000000", "");
    check(__eko_WriteRATIONALTag(p, p, &o, 0x011A, 72, 1), "1A01 0500 01000000 26000000", "48000000 01000000");
    // Short values stand inline, zero-padded; short strings also in the data area.
    check(__eko_WriteASCIITag(p, p, &o, 0x010F, "XY"), "0F01 0200 03000000 58590000", "585900");
    check(__eko_WriteASCIITag(p, p, &o, 0x010F, "XYZ"), "0F01 0200 04000000 58595A00", "58595A00");  // 4 bytes: inline
    check(__eko_WriteASCIITag(p, p, &o, 0x010F, "WXYZ"), "0F01 0200 05000000 26000000", "5758595A00");
    check(__eko_WriteASCIITag(p, p, &o, 0x0110, "ABCDEFGHI"), "1001 0200 0A000000 26000000", "414243444546474849 00");
    check(__eko_WriteASCIITag(p, p, &o, 0x0110, ""), "1001 0200 01000000 00000000", "00");
    check(__eko_WriteBYTESTag(p, p, &o, 5, bytes, 1), "0500 0100 01000000 07000000", "");
    check(__eko_WriteBYTESTag(p, p, &o, 5, bytes, 4), "0500 0100 04000000 07010203", "");
    check(__eko_WriteBYTESTag(p, p, &o, 5, bytes, 5), "0500 0100 05000000 26000000", "07010203 04");
    check(__eko_WriteBYTESTag(p, p, &o, 5, bytes, 6), "0500 0100 06000000 26000000", "07010203 0405");
    check((__eko_WriteUNDEFINEDTag(p, p, &o, 0x1B, bytes, 3), p + 12), "1B00 0700 03000000 07010200", "");
    check((__eko_WriteUNDEFINEDTag(p, p, &o, 0x1B, nullptr, 9), p + 12), "1B00 0700 00000000 00000000", "");
    EXPECT_TRUE(__eko_GetStringSize(nullptr) == 1 && __eko_GetStringSize("") == 1 && __eko_GetStringSize("abc") == 4);
}

// Whole blocks: an empty description (44 bytes), an empty GPS record (74
// bytes), and entries that follow the description: a latitude reference that
// is no hemisphere, an altitude reference out of range and a thumbnail of
// length 0 leave their entries out, one non-zero word of a rational is
// enough, and the three bytes of "XY" put the resolution at an odd offset.
TEST(ExifBlock, ExactBlocks) {
    ExifInfo empty{}, with_gps{}, odd{}, four{};
    four.make = "XYZ";  // with its NUL exactly the four bytes that stand in the entry
    GpsInfo g{}, h{};
    with_gps.gps = &g;
    odd.make = "XY", odd.x_resolution = {72, 1}, odd.focal_length = {0, 10}, odd.has_thumbnail = 1, odd.gps = &h;
    h.latitude_ref[0] = 'X', h.latitude[2] = {5, 1}, h.altitude_ref = 2;
    const std::string head = "49492A00 08000000 ", white_balance = "03A4 0300 01000000 00000000 00000000 ";
    using Case = std::pair<const ExifInfo*, std::string>;
    for (const auto& [e, text] :
         {Case{&empty, head + "0100 6987 0400 01000000 1A000000 00000000 0100 " + white_balance},
          Case{&with_gps, head + "0200 6987 0400 01000000 26000000 2588 0400 01000000 38000000 00000000 0100 " +
                              white_balance + "0100 0500 0100 01000000 00000000 00000000 "},
          Case{&odd, head + "0400 0F01 0200 03000000 58590000 1A01 0500 01000000 41000000 6987 0400 01000000 49000000 "
                            "2588 0400 01000000 6F000000 99000000 585900 48000000 01000000 0200 0A92 0500 01000000 "
                            "67000000 " + white_balance + "00000000 0A000000 0100 0200 0500 03000000 81000000 00000000 "
                            "00000000 00000000 00000000 00000000 05000000 01000000 0100 0102 0400 01000000 AB000000 "
                            "00000000 "},
          Case{&four, head + "0200 0F01 0200 04000000 58595A00 6987 0400 01000000 2A000000 00000000 58595A00 0100 " +
                          white_balance}}) {
        const Bytes want = hex(text + "AA");
        Bytes b(256, 0xAA);
        ASSERT_EQ(__eko_CreateExif(b.data(), e), want.size() - 1);  // 44, 74, 171 and 60
        EXPECT_EQ(Bytes(b.begin(), b.begin() + want.size()), want);
        EXPECT_EQ(tekoj::exif_block_size(e), want.size() - 1);
    }
}

// The stamp is the local time now, and taking it leaves the process-wide
// localtime() result alone.
TEST(ExifBlock, DateStampIsNowAndThreadSafe) {
    const std::time_t epoch = 0, before = std::time(nullptr);
    const std::tm* shared = std::localtime(&epoch);
    const int shared_year = shared->tm_year;
    ExifInfo e{};
    e.stamp_date_time = 1;
    Bytes b(128, 0);
    const Entry date = read_ifd(b.data(), __eko_CreateExif(b.data(), &e), 8).at(0x0132);
    EXPECT_EQ(shared->tm_year, shared_year);
    const char* stamp = reinterpret_cast<const char*>(&b[date.value]);
    std::tm when{};
    ASSERT_TRUE(date.count == 20 && strptime(stamp, "%Y:%m:%d %H:%M:%S", &when) == stamp + 19) << stamp;
    when.tm_isdst = -1;
    EXPECT_NEAR(std::difftime(std::mktime(&when), before), 0.0, 2.0) << stamp;
}

namespace {

// A complete description: the camera fields, optionally a GPS fix and a
// thumbnail; the time given with an offset, given without one, or stamped.
enum class Time { GivenWithOffset, GivenAlone, Stamped, None };
struct Complete {
    EkoExif e{};
    EkoGps g{};
    Bytes thumb;
    Complete(bool gps, bool thumbnail, Time time) {
        e.struct_size = sizeof e, e.make = "TekoJ Test Camera", e.model = "TJ-9 Mark II", e.software = "tekoj 1.2";
        e.orientation = 6, e.exposure_time = {1, 250}, e.f_number = {28, 10}, e.focal_length = {35, 10};
        e.iso_speed = 400, e.flash = 0x19, e.white_balance = 1;
        e.date_time = time == Time::GivenWithOffset || time == Time::GivenAlone ? "2026:12:07 09:41:05" : nullptr;
        e.utc_offset_minutes = -150, e.has_utc_offset = time == Time::GivenWithOffset;
        e.stamp_date_time = time == Time::Stamped;
        g = EkoGps{sizeof g, 'S', 'W', 1, 1, {{33, 1}, {52, 1}, {2412, 100}}, {{151, 1}, {12, 1}, {3000, 100}},
                   {12, 1}, 1, {{23, 1}, {59, 1}, {59, 1}}, "2026:12:06", "GPS"};
        if (gps) e.gps = &g;
        if (!thumbnail) return;
        thumb = encode_to_memory(image_info(photo_rgb(160, 120, 9).data(), 160, 120, EKO_FORMAT_RGB888), 80);
        e.thumbnail = thumb.data(), e.thumbnail_length = static_cast<uint32_t>(thumb.size());
    }
};

constexpr tekoj::ExifImageFacts kFacts{48, 32, 2};

Bytes payload_of(const EkoExif& e, const tekoj::ExifImageFacts& facts = kFacts) {
    Bytes out(tekoj::kMaxApp1Payload, 0xAA);
    uint32_t length = 0;
    tekoj::build_complete_exif(&e, facts, out.data(), tekoj::kMaxApp1Payload, length);
    out.resize(length);
    return out;
}

// The payload's length, or the code of its refusal.
uint32_t payload_size(const EkoExif& e, const tekoj::ExifImageFacts& facts = kFacts) {
    uint32_t payload = 0;
    const uint32_t code = tekoj::complete_exif_payload(&e, facts, payload);
    return code != uint32_t{EKO_OK} ? code : payload;
}

uint32_t build_refusal(const EkoExif* e, const tekoj::ExifImageFacts& facts, uint8_t* out, uint32_t capacity) {
    uint32_t length = 0;
    const uint32_t code = tekoj::build_complete_exif(e, facts, out, capacity, length);
    return length == 0 ? code : uint32_t{EKO_OK};
}

// The APP1 segment of a payload: marker, length, payload.
Bytes app1(const Bytes& payload) {
    Bytes segment(4 + payload.size());
    segment[0] = 0xFF, segment[1] = 0xE1, segment[2] = uint8_t((payload.size() + 2) >> 8), segment[3] = uint8_t(payload.size() + 2);
    std::copy(payload.begin(), payload.end(), segment.begin() + 4);
    return segment;
}

// A 48x32 JPEG of ours with the APP1 payload spliced in after JFIF APP0.
Bytes with_payload(const Bytes& payload) {
    Bytes jpeg = encode_to_memory(image_info(photo_rgb(48, 32).data(), 48, 32, EKO_FORMAT_RGB888), 75);
    const Bytes segment = app1(payload);
    jpeg.insert(jpeg.begin() + 20, segment.begin(), segment.end());
    return jpeg;
}

// Walks the TIFF block: every IFD at an even offset with its tags rising,
// every value outside its entry at an even offset and inside the block.
// Returns the IFDs seen, named 0 (IFD0), 1 (IFD1), 0x8769 and 0x8825.
std::map<uint32_t, Ifd> walk(const Bytes& payload) {
    const uint8_t* tiff = payload.data() + 6;
    const uint32_t size = static_cast<uint32_t>(payload.size() - 6);
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 14), hex("45786966 0000 4949 2A00 08000000"));
    std::map<uint32_t, Ifd> out;
    const auto visit = [&](uint32_t name, uint32_t offset, uint32_t* next) {
        EXPECT_EQ(offset % 2, 0u) << name;
        out[name] = read_ifd(tiff, size, offset, next);
        const uint32_t n = le16(tiff + offset);
        EXPECT_EQ(out[name].size(), n) << name;  // nothing past the block, no tag twice
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = tiff + offset + 2 + 12 * i;
            if (i > 0) { EXPECT_LT(le16(e - 12), le16(e)) << name; }
            static const uint32_t kTypeSize[8] = {0, 1, 1, 2, 4, 8, 0, 1};
            if (kTypeSize[le16(e + 2) & 7] * le32(e + 4) > 4) { EXPECT_EQ(le32(e + 8) % 2, 0u) << name << " " << le16(e); }
        }
    };
    uint32_t ifd1 = 0;
    visit(0, 8, &ifd1);
    visit(0x8769, out[0].at(0x8769).value, nullptr);
    if (out[0].count(0x8825)) visit(0x8825, out[0].at(0x8825).value, nullptr);
    if (ifd1 != 0) visit(1, ifd1, nullptr);
    return out;
}

}  // namespace

// With and without GPS and a thumbnail, the time given (with or without its
// offset), stamped or absent: exiftool's validation finds not one warning,
// exiv2 reads every entry with the values given, the layout rules hold, the
// thumbnail sits where IFD1 says, and the image around the segment decodes.
TEST(CompleteExif, ValidatedByExiftoolAndReadByExiv2) {
    const std::string path = temp_path("complete.jpg");
    // Each of GPS and thumbnail with and without the other, each way of
    // giving the time at least once (about a second of tool runs per case).
    const struct { bool gps, thumbnail; Time time; } cases[] = {
        {false, false, Time::GivenWithOffset}, {true, true, Time::Stamped}, {true, false, Time::GivenAlone},
        {false, true, Time::None},             {true, true, Time::GivenWithOffset}, {false, false, Time::Stamped}};
    for (const auto& [gps, thumbnail, time] : cases) {
        SCOPED_TRACE(testing::Message() << "gps " << gps << " thumbnail " << thumbnail << " time "
                                        << static_cast<int>(time));
        const Complete c(gps, thumbnail, time);
        const Bytes payload = payload_of(c.e);
        ASSERT_EQ(payload.size(), payload_size(c.e));
        const auto ifds = walk(payload);
        EXPECT_EQ(ifds.count(0x8825), gps ? 1u : 0u);
        EXPECT_EQ(ifds.count(1), thumbnail ? 1u : 0u);
        if (thumbnail) {
            const Ifd& t = ifds.at(1);
            const uint32_t at = t.at(0x0201).value;
            ASSERT_TRUE(at % 2 == 0 && t.at(0x0202).value == c.thumb.size() && 6 + at + c.thumb.size() == payload.size());
            EXPECT_TRUE(std::equal(c.thumb.begin(), c.thumb.end(), payload.begin() + 6 + at));
        }
        const Bytes jpeg = with_payload(payload);
        const Decoded d = decode_jpeg(jpeg);
        EXPECT_TRUE(d.ok && !d.warning && d.width == 48) << d.message;
        ASSERT_TRUE(std::ofstream(path, std::ios::binary)
                        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<long>(jpeg.size())));
        EXPECT_EQ(run("exiftool -s3 -validate -warning -a " + path + " 2>&1"), "OK\n");

        // exiv2: every entry by key, type, count and value.
        const bool dated = time != Time::None, offset = time == Time::GivenWithOffset || time == Time::Stamped;
        std::string date = "2026:12:07 09:41:05", zone = "-02:30";
        if (time == Time::Stamped) {
            const Ifd& x = ifds.at(0x8769);
            date = std::string(reinterpret_cast<const char*>(payload.data() + 6 + x.at(0x9003).value), 19);
            zone = std::string(reinterpret_cast<const char*>(payload.data() + 6 + x.at(0x9010).value), 6);
        }
        std::string want = "Image.Make Ascii 18 TekoJ Test Camera|Image.Model Ascii 13 TJ-9 Mark II|"
                           "Image.Orientation Short 1 6|Image.XResolution Rational 1 72/1|"
                           "Image.YResolution Rational 1 72/1|Image.ResolutionUnit Short 1 2|"
                           "Image.Software Ascii 10 tekoj 1.2|";
        if (dated) want += "Image.DateTime Ascii 20 " + date + "|";
        want += "Image.YCbCrPositioning Short 1 2|Image.ExifTag Long 1 " +
                std::to_string(ifds.at(0).at(0x8769).value) + "|Photo.ExposureTime Rational 1 1/250|"
                "Photo.FNumber Rational 1 28/10|Photo.ISOSpeedRatings Short 1 400|"
                "Photo.ExifVersion Undefined 4 48 50 51 50|";
        if (dated) want += "Photo.DateTimeOriginal Ascii 20 " + date + "|Photo.DateTimeDigitized Ascii 20 " + date + "|";
        if (offset) {
            for (const char* name : {"OffsetTime", "OffsetTimeOriginal", "OffsetTimeDigitized"})
                want += std::string("Photo.") + name + " Ascii 7 " + zone + "|";
        }
        want += "Photo.ComponentsConfiguration Undefined 4 1 2 3 0|Photo.Flash Short 1 25|"
                "Photo.FocalLength Rational 1 35/10|Photo.FlashpixVersion Undefined 4 48 49 48 48|"
                "Photo.ColorSpace Short 1 1|Photo.PixelXDimension Long 1 48|Photo.PixelYDimension Long 1 32|"
                "Photo.WhiteBalance Short 1 1|";
        if (gps) {
            want += "Image.GPSTag Long 1 " + std::to_string(ifds.at(0).at(0x8825).value) +
                    "|GPSInfo.GPSVersionID Byte 4 2 3 0 0|GPSInfo.GPSLatitudeRef Ascii 2 S|"
                    "GPSInfo.GPSLatitude Rational 3 33/1 52/1 2412/100|GPSInfo.GPSLongitudeRef Ascii 2 W|"
                    "GPSInfo.GPSLongitude Rational 3 151/1 12/1 3000/100|GPSInfo.GPSAltitudeRef Byte 1 1|"
                    "GPSInfo.GPSAltitude Rational 1 12/1|GPSInfo.GPSTimeStamp Rational 3 23/1 59/1 59/1|"
                    "GPSInfo.GPSProcessingMethod Undefined 11 charset=Ascii GPS|"
                    "GPSInfo.GPSDateStamp Ascii 11 2026:12:06|";
        }
        if (thumbnail) {
            const std::string length = std::to_string(c.thumb.size());
            want += "Thumbnail.Compression Short 1 6|Thumbnail.XResolution Rational 1 72/1|"
                    "Thumbnail.YResolution Rational 1 72/1|Thumbnail.ResolutionUnit Short 1 2|"
                    "Thumbnail.JPEGInterchangeFormat Long 1 " + std::to_string(ifds.at(1).at(0x0201).value) +
                    "|Thumbnail.JPEGInterchangeFormatLength Long 1 " + length + "|";
        }
        EXPECT_EQ(run("exiv2 -PEkycv " + path + " 2>&1 | sed 's/^Exif\\.//; s/  */ /g; s/ *$//' | tr '\\n' '|'"),
                  want);
    }
    std::remove(path.c_str());
}

// Defaults and the library's own facts: resolution 72/72 inches, upright,
// no flash, centred chroma; the caller's resolution and unit when given.
TEST(CompleteExif, DefaultsAndFacts) {
    EkoExif e{};
    e.struct_size = sizeof e;
    const Bytes bare = payload_of(e, {49999, 1, 1});
    auto ifds = walk(bare);
    const auto value = [&](uint32_t ifd, uint32_t tag) { return ifds.at(ifd).at(tag).value; };
    const auto rational = [&](uint32_t tag) { return Bytes(&bare[6 + value(0, tag)], &bare[6 + value(0, tag) + 8]); };
    EXPECT_EQ(rational(0x011A), hex("48000000 01000000"));
    EXPECT_EQ(rational(0x011B), hex("48000000 01000000"));
    EXPECT_TRUE(value(0, 0x0112) == 1 && value(0, 0x0128) == 2 && value(0, 0x0213) == 1);
    EXPECT_TRUE(value(0x8769, 0xA002) == 49999 && value(0x8769, 0xA003) == 1 && value(0x8769, 0x9209) == 0);
    EXPECT_EQ(value(0x8769, 0xA001), 1u);
    EXPECT_EQ(value(0x8769, 0x9101), 0x00030201u);
    // Nothing the caller left out: no strings, dates, camera values or GPS.
    for (uint32_t tag : {0x010F, 0x0110, 0x0131, 0x0132, 0x8825}) EXPECT_EQ(ifds.at(0).count(tag), 0u) << tag;
    for (uint32_t tag : {0x829A, 0x829D, 0x8827, 0x9003, 0x9010, 0x920A}) EXPECT_EQ(ifds.at(0x8769).count(tag), 0u) << tag;
    EXPECT_EQ(ifds.size(), 2u);
    e.x_resolution = {300, 1}, e.y_resolution = {118, 1}, e.resolution_unit = 3;
    e.iso_speed = 102400;  // above what a SHORT holds: its largest value
    ifds = walk(payload_of(e));
    EXPECT_TRUE(value(0, 0x0128) == 3 && value(0x8769, 0x8827) == 0xFFFF);
}

// Each range at its bounds and one past, each bad field alone: refused with
// its code and nothing written, or written as given (`written` is in the
// payload); then the boundary cases around the 16-bit segment length.
// Rationals compare exactly, so a second's 1/4294967295 over the pole counts.
TEST(CompleteExif, RangesAndRefusals) {
    const Complete base(true, true, Time::GivenWithOffset);
    const std::string long_make(65600, 'M');
    const Bytes big_thumb = [] {
        Bytes b(70000, 0x5A);
        b[0] = 0xFF, b[1] = 0xD8;
        return b;
    }();
    const uint8_t not_jpeg[8] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    using Angle = std::array<ExifRational, 3>;
    using Field = ExifRational (EkoGps::*)[3];
    const Field lat = &EkoGps::latitude, lon = &EkoGps::longitude, time = &EkoGps::time_stamp;
    const auto set = [](Field field, Angle a) {
        return [field, a](EkoExif&, EkoGps& g, auto&) { std::copy(a.begin(), a.end(), g.*field); };
    };
    const auto date = [](const char* text) { return [text](EkoExif& e, EkoGps&, auto&) { e.date_time = text; }; };
    const auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    struct Case {
        const char* what;
        uint32_t code;
        std::function<void(EkoExif&, EkoGps&, tekoj::ExifImageFacts&)> change;
        Bytes written{};
    };
    const Case cases[] = {
        {"latitude 90 0 0", 0, set(lat, {{{90, 1}, {0, 1}, {0, 1}}}),
         hex("5A000000 01000000 00000000 01000000 00000000 01000000")},
        {"latitude 90 0 1", EKO_ERR_ARGUMENT, set(lat, {{{90, 1}, {0, 1}, {1, 1}}})},
        {"latitude 90 0 1/4294967295", EKO_ERR_ARGUMENT, set(lat, {{{90, 1}, {0, 1}, {1, 4294967295u}}})},
        {"latitude 89 59 59.999", 0, set(lat, {{{89, 1}, {59, 1}, {59999, 1000}}}), hex("5FEA0000 E8030000")},
        {"minutes 60", EKO_ERR_ARGUMENT, set(lat, {{{0, 1}, {60, 1}, {0, 1}}})},
        {"seconds 60", EKO_ERR_ARGUMENT, set(lat, {{{0, 1}, {0, 1}, {600, 10}}})},
        {"longitude 180 0 0", 0, set(lon, {{{180, 1}, {0, 1}, {0, 1}}}), hex("B4000000 01000000 00000000 01000000")},
        {"longitude 180 0 1", EKO_ERR_ARGUMENT, set(lon, {{{180, 1}, {0, 1}, {1, 1}}})},
        {"time 23:59:59.99", 0, set(time, {{{23, 1}, {59, 1}, {5999, 100}}}),
         hex("17000000 01000000 3B000000 01000000 6F170000 64000000")},
        {"time 24:00:00", EKO_ERR_ARGUMENT, set(time, {{{24, 1}, {0, 1}, {0, 1}}})},
        {"time 23:60:00", EKO_ERR_ARGUMENT, set(time, {{{23, 1}, {60, 1}, {0, 1}}})},
        {"time 23:59:60", EKO_ERR_ARGUMENT, set(time, {{{23, 1}, {59, 1}, {60, 1}}})},
        {"2024-02-29", 0, date("2024:02:29 23:59:59"), text("2024:02:29 23:59:59")},
        {"2000-02-29", 0, date("2000:02:29 00:00:00"), text("2000:02:29 00:00:00")},
        {"2023-02-29", EKO_ERR_ARGUMENT, date("2023:02:29 09:41:05")},
        {"1900-02-29", EKO_ERR_ARGUMENT, date("1900:02:29 09:41:05")},
        {"2024-02-30", EKO_ERR_ARGUMENT, date("2024:02:30 09:41:05")},
        {"2024-04-31", EKO_ERR_ARGUMENT, date("2024:04:31 09:41:05")},
        {"2024-12-31", 0, date("2024:12:31 09:41:05"), text("2024:12:31 09:41:05")},
        {"GPS date 2023-02-29", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.date_stamp = "2023:02:29"; }},
        {"offset +14:00", 0, [](EkoExif& e, EkoGps&, auto&) { e.utc_offset_minutes = 840; }, text("+14:00")},
        {"offset -12:00", 0, [](EkoExif& e, EkoGps&, auto&) { e.utc_offset_minutes = -720; }, text("-12:00")},
        {"offset 0", 0, [](EkoExif& e, EkoGps&, auto&) { e.utc_offset_minutes = 0; }, text("+00:00")},
        {"orientation 8", 0, [](EkoExif& e, EkoGps&, auto&) { e.orientation = 8; }, hex("1201 0300 01000000 0800")},
        {"flash 0x7F", 0, [](EkoExif& e, EkoGps&, auto&) { e.flash = 0x7F; }, hex("0992 0300 01000000 7F00")},
        {"short record", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.struct_size = sizeof e - 4; }},
        {"orientation 9", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.orientation = 9; }},
        {"unit 1", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.resolution_unit = 1; }},
        {"resolution n/0", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.x_resolution = {72, 0}; }},
        {"exposure n/0", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.exposure_time = {1, 0}; }},
        {"flash 0x80", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.flash = 0x80; }},
        {"white balance 2", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.white_balance = 2; }},
        {"month 13", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.date_time = "2026:13:07 09:41:05"; }},
        {"date short", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.date_time = "2026:12:07 09:41"; }},
        {"date long", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.date_time = "2026:12:07 09:41:05Z"; }},
        {"date dashes", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.date_time = "2026-12-07 09:41:05"; }},
        {"offset +14:01", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.utc_offset_minutes = 841; }},
        {"offset -12:01", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.utc_offset_minutes = -721; }},
        {"thumbnail no data", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.thumbnail = nullptr; }},
        {"thumbnail no length", EKO_ERR_ARGUMENT, [](EkoExif& e, EkoGps&, auto&) { e.thumbnail_length = 0; }},
        {"thumbnail not JPEG", EKO_ERR_ARGUMENT,
         [&](EkoExif& e, EkoGps&, auto&) { e.thumbnail = not_jpeg, e.thumbnail_length = sizeof not_jpeg; }},
        {"thumbnail 70000", EKO_ERR_TOO_LARGE,
         [&](EkoExif& e, EkoGps&, auto&) { e.thumbnail = big_thumb.data(), e.thumbnail_length = 70000; }},
        {"make 65600", EKO_ERR_TOO_LARGE, [&](EkoExif& e, EkoGps&, auto&) { e.make = long_make.c_str(); }},
        {"gps record short", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.struct_size = 0; }},
        {"latitude X", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.latitude_ref = 'X'; }},
        {"longitude n", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.longitude_ref = 'w'; }},
        {"latitude 0/0", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.latitude[2] = {0, 0}; }},
        {"altitude ref 2", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.altitude_ref = 2; }},
        {"time 0/0", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.time_stamp[1] = {0, 0}; }},
        {"gps date", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps& g, auto&) { g.date_stamp = "2026:12:6"; }},
        {"chroma siting 0", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps&, auto& f) { f.ycbcr_positioning = 0; }},
        {"width 0", EKO_ERR_ARGUMENT, [](EkoExif&, EkoGps&, auto& f) { f.width = 0; }},
    };
    for (const Case& c : cases) {
        Complete d(true, false, Time::GivenWithOffset);
        d.thumb = base.thumb, d.e.thumbnail = d.thumb.data(), d.e.thumbnail_length = static_cast<uint32_t>(d.thumb.size());
        tekoj::ExifImageFacts facts = kFacts;
        c.change(d.e, d.g, facts);
        if (c.code == 0) {
            const Bytes payload = payload_of(d.e, facts);
            const auto found = std::search(payload.begin(), payload.end(), c.written.begin(), c.written.end());
            EXPECT_NE(found, payload.end()) << c.what;
            EXPECT_EQ(payload.size(), payload_size(d.e, facts)) << c.what;
            continue;
        }
        Bytes out(tekoj::kMaxApp1Payload, 0xAA);
        EXPECT_EQ(payload_size(d.e, facts), c.code) << c.what;
        EXPECT_EQ(build_refusal(&d.e, facts, out.data(), tekoj::kMaxApp1Payload), c.code) << c.what;
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xAA), static_cast<long>(out.size())) << c.what;
    }

    // A thumbnail that fills the payload to its last byte fits; one byte
    // more does not; a buffer one byte short is refused without a write.
    Complete d(true, false, Time::GivenWithOffset);
    Bytes filler(4, 0x5A);
    filler[0] = 0xFF, filler[1] = 0xD8;
    d.e.thumbnail = filler.data(), d.e.thumbnail_length = 4;
    filler.resize(tekoj::kMaxApp1Payload - payload_size(d.e) + 4, 0x5A);
    d.e.thumbnail = filler.data(), d.e.thumbnail_length = static_cast<uint32_t>(filler.size());
    EXPECT_EQ(payload_of(d.e).size(), tekoj::kMaxApp1Payload);
    Bytes out(tekoj::kMaxApp1Payload, 0xAA);
    EXPECT_EQ(build_refusal(&d.e, kFacts, out.data(), tekoj::kMaxApp1Payload - 1), EKO_ERR_ARGUMENT);
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(build_refusal(&d.e, kFacts, nullptr, tekoj::kMaxApp1Payload), EKO_ERR_ARGUMENT);
    d.e.thumbnail_length += 1, filler.push_back(0x5A), d.e.thumbnail = filler.data();
    EXPECT_EQ(payload_size(d.e), EKO_ERR_TOO_LARGE);
    EXPECT_EQ(build_refusal(nullptr, kFacts, out.data(), tekoj::kMaxApp1Payload), EKO_ERR_ARGUMENT);
}

namespace {

struct Received {
    Bytes out;
    std::vector<std::pair<const uint8_t*, uint32_t>> pieces;
};
uint32_t receive(void* arg, const uint8_t* data, uint32_t count) {
    auto* r = static_cast<Received*>(arg);
    r->out.insert(r->out.end(), data, data + count);
    r->pieces.emplace_back(data, count);
    return count;
}

}  // namespace

// The segment writer on a memory block, a file and a stream callback, for
// a small segment and one longer than a work buffer (a long software
// string): FF E1, the length, then exactly the payload; the callback gets
// the caller's thumbnail in one piece. A refused description fails the
// encode with its code and writes nothing.
TEST(CompleteExif, SegmentWriterOnEveryTarget) {
    const std::string path = temp_path("segment.jpg"), software(9000, 's');
    const Bytes grey(16 * 16, 0x80);
    const ImageInfo info = image_info(grey.data(), 16, 16, EKO_FORMAT_GREY);
    const EncodeOptions options{75, nullptr, 0};
    for (const bool large : {false, true})
        for (const uint32_t kind : {EKO_OUTPUT_MEMORY, EKO_OUTPUT_FILE, EKO_OUTPUT_STREAM})
            for (const bool refused : {false, true}) {
                SCOPED_TRACE(testing::Message() << "large " << large << " kind " << kind << " refused " << refused);
                NoLeak no_leak;
                Complete c(true, true, Time::Stamped);
                if (large) c.e.software = software.c_str();
                if (refused) c.e.orientation = 9;
                OutputRequest request{kind, nullptr, nullptr, 0};
                if (kind == EKO_OUTPUT_MEMORY) request.buffer = static_cast<uint8_t*>(DORVATEKO_OsMalloc(2048)), request.capacity = 2048;
                if (kind == EKO_OUTPUT_FILE) request.file = DORVATEKO_OsFopen(path.c_str(), "wb");
                EncoderContext* ctx = eko_jpeg_enc_mcu_init(&info, &request, &options, nullptr);
                ASSERT_NE(ctx, nullptr);
                Received r;
                if (kind == EKO_OUTPUT_STREAM) { ASSERT_EQ(eko_jpeg_enc_mcu_set_stream(ctx, receive, &r), 1u); }
                tekoj::write_complete_app1(ctx, &c.e, {16, 16, 2});
                EXPECT_EQ(tekoj::failure(ctx), refused ? uint32_t{EKO_ERR_ARGUMENT} : uint32_t{EKO_OK});
                uint8_t* block = nullptr;
                uint32_t length = 0;
                eko_jpeg_enc_mcu_finish(ctx, &block, &length);
                Bytes out = r.out;
                if (kind == EKO_OUTPUT_MEMORY) out.assign(block, block + length), DORVATEKO_OsFree(block);
                if (kind == EKO_OUTPUT_FILE) DORVATEKO_OsFclose(request.file), out = read_file(path);
                if (refused) {
                    EXPECT_TRUE(block == nullptr && find_marker(out, 0xE1) == out.size());
                    continue;
                }
                const Bytes want = app1(payload_of(c.e, {16, 16, 2}));
                const size_t at = find_marker(out, 0xE1);
                ASSERT_LE(at + want.size(), out.size());
                // The stamp may tick between the two builds: dates compared apart.
                EXPECT_TRUE(without_date(Bytes(out.begin() + at, out.begin() + at + want.size())) == without_date(want));
                if (kind == EKO_OUTPUT_STREAM) {
                    EXPECT_EQ(std::count(r.pieces.begin(), r.pieces.end(), std::pair{c.e.thumbnail, c.e.thumbnail_length}), 1);
                }
            }
    std::remove(path.c_str());
}
