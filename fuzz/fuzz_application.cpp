// SPDX-License-Identifier: BSD-3-Clause
// The application entry point: any pixel format code, small sizes, strides
// that are packed, padded or too short, every sampling and profile, any
// quality, ICC profiles of many lengths, comments, XMP and extra segments
// (some with markers that must be refused), the calls' own EXIF record or
// the complete one, a thumbnail made by the library; the image coded whole
// (to memory, a file or a stream) and/or by the row writer fed in pieces of
// random heights. Every plane lives in a block of exactly the size the
// description needs, so that any read past it is caught. Each success must
// decode cleanly at its size; the row writer's bytes must be the whole-image
// bytes whenever both succeed; a failed file encode leaves no file.
#include "fuzz_support.h"

#include <string>

using namespace tekoj_fuzz;

namespace {

// Row bytes and rows of plane p of a W x H image as the header describes the
// format; 0 for planes it does not use (and for invalid codes, plane 0 as
// for grey so that something is there).
struct PlaneShape {
    size_t row = 0, rows = 0;
};
PlaneShape shape(uint32_t format, uint32_t p, size_t w, size_t h) {
    const size_t c = (w + 1) / 2, r = (h + 1) / 2;
    switch (format) {
        case EKO_PIXEL_I420:
        case EKO_PIXEL_YV12: return p == 0 ? PlaneShape{w, h} : PlaneShape{c, r};
        case EKO_PIXEL_NV12:
        case EKO_PIXEL_NV21: return p == 0 ? PlaneShape{w, h} : p == 1 ? PlaneShape{2 * c, r} : PlaneShape{};
        case EKO_PIXEL_YUYV:
        case EKO_PIXEL_UYVY: return p == 0 ? PlaneShape{4 * c, h} : PlaneShape{};
        case EKO_PIXEL_RGB565: return p == 0 ? PlaneShape{2 * w, h} : PlaneShape{};
        case EKO_PIXEL_RGB888: return p == 0 ? PlaneShape{3 * w, h} : PlaneShape{};
        case EKO_PIXEL_RGBA8888:
        case EKO_PIXEL_BGRA8888: return p == 0 ? PlaneShape{4 * w, h} : PlaneShape{};
        default: return p == 0 ? PlaneShape{w, h} : PlaneShape{};
    }
}

// Image rows per row of plane p: 2 for the chroma planes of the 4:2:0 layouts.
size_t row_step(uint32_t format, uint32_t p) { return format >= EKO_PIXEL_I420 && format <= EKO_PIXEL_NV21 && p > 0 ? 2 : 1; }

// Planes of `rows` image rows starting at image row `top` of a pixel source,
// each copied into a block of exactly the size its stride and rows need.
struct Planes {
    Bytes block[3];
    EkoImage image{};
};
void lay(Planes& out, const Bytes& source, uint32_t format, int w, int h, const uint32_t stride[3], size_t top,
         size_t rows) {
    out.image.struct_size = sizeof(EkoImage);
    out.image.format = format;
    out.image.width = w;
    out.image.height = int32_t(rows);
    for (uint32_t p = 0; p < 3; ++p) {
        const PlaneShape whole = shape(format, p, size_t(w), size_t(h));
        const PlaneShape piece = shape(format, p, size_t(w), rows);
        out.image.stride[p] = stride[p];
        if (whole.row == 0) continue;
        const size_t s = stride[p] != 0 ? stride[p] : piece.row;
        const size_t first = top / row_step(format, p);
        // Too short a stride must be refused before any read; the block is
        // then the smaller size the stride implies.
        out.block[p].resize(s * (piece.rows - 1) + piece.row);
        for (size_t i = 0; i < out.block[p].size(); ++i) {
            const size_t at = first * s + i + p * 977;  // the same sample wherever the piece starts
            out.block[p][i] = source.empty() ? uint8_t(at * 7 + at / 251) : source[at % source.size()];
        }
        out.image.plane[p] = out.block[p].data();
    }
}

struct Whole {
    bool ok = false;
    Bytes out;
};

Whole encode_whole(uint32_t target, const EkoImage& image, const EkoEncodeParams& params) {
    Whole r;
    uint32_t result = 0;
    if (target == 0) {
        uint8_t* jpeg = reinterpret_cast<uint8_t*>(&r);
        uint32_t length = 7;
        result = eko_encode_to_memory(&image, &params, &jpeg, &length);
        if (result == 1) {
            if (jpeg == nullptr || length == 0) finding("memory success without a stream");
            r.out.assign(jpeg, jpeg + length);
            DORVATEKO_OsFree(jpeg);
        } else if (jpeg != nullptr || length != 0) {
            finding("memory failure left a block or a length");
        }
    } else if (target == 1) {
        std::remove(temp_file().c_str());
        result = eko_encode_to_file(&image, &params, temp_file().c_str());
        if (result == 1) r.out = read_back();
        if (result == 0 && file_exists()) finding("failed file encode left its file");
        std::remove(temp_file().c_str());
    } else {
        result = eko_encode_to_stream(&image, &params, collect, &r.out);
    }
    r.ok = succeeded(result);
    return r;
}

// The thumbnail the library made: a JPEG inside the EXIF segment, no larger
// than asked for, that decodes cleanly.
void expect_thumbnail(const Bytes& jpeg, const EkoEncodeParams& params) {
    if (jpeg.size() < 6 || jpeg[2] != 0xFF) return;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xE1 && jpeg[at + 1] != 0xDA)
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    if (at + 4 > jpeg.size() || jpeg[at + 1] != 0xE1) finding("thumbnail asked for but no EXIF segment");
    const size_t end = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    size_t soi = at + 4;
    while (soi + 3 <= end && !(jpeg[soi] == 0xFF && jpeg[soi + 1] == 0xD8 && jpeg[soi + 2] == 0xFF)) ++soi;
    if (soi + 3 > end || end > jpeg.size()) finding("no thumbnail in the EXIF segment");
    static tjhandle t = tjInitDecompress();
    int tw = 0, th = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(t, &jpeg[soi], end - soi, &tw, &th, &subsamp, &cs) != 0)
        finding("thumbnail header not decodable:", tjGetErrorStr2(t));
    if (tw < 1 || th < 1 || uint32_t(tw) > params.thumbnail_width || uint32_t(th) > params.thumbnail_height)
        finding("thumbnail larger than asked for");
    expect_decodes(Bytes(jpeg.begin() + long(soi), jpeg.begin() + long(end)), tw, th);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // The description.
    uint32_t format = in.u8() % 13;  // 0 and 12 are refused
    const bool large = in.u8() >= 248;
    const int w = int(in.range(1, large ? 200 : 40)), h = int(in.range(1, large ? 120 : 40));
    uint32_t stride[3];
    for (uint32_t p = 0; p < 3; ++p) {
        const size_t row = shape(format, p, size_t(w), size_t(h)).row;
        switch (in.u8() % 8) {
            case 0: stride[p] = row > 0 ? uint32_t(row - 1 - in.range(0, uint32_t(row - 1))) : 0; break;  // short (0 on 1)
            case 1:
            case 2: stride[p] = uint32_t(row + in.range(1, 70)); break;                                     // padded
            case 3: stride[p] = uint32_t(row); break;                                                       // exact
            default: stride[p] = 0;                                                                         // packed
        }
    }
    const bool missing_plane = in.u8() == 0xFF;

    // The parameters.
    EkoEncodeParams params{};
    params.struct_size = in.u8() == 0xFF ? uint32_t(sizeof params - 4) : uint32_t(sizeof params);
    static const uint32_t kQualities[] = {0, 1, 2, 25, 50, 75, 90, 95, 99, 100, 101};
    params.quality = in.flag() ? kQualities[in.u8() % 11] : in.range(0, 101);
    static const uint32_t kSamplings[] = {EKO_SAMPLING_AUTO, EKO_SAMPLING_GREY, EKO_SAMPLING_420,
                                          EKO_SAMPLING_422,  EKO_SAMPLING_444,  411};
    params.sampling = kSamplings[in.u8() % 6];
    params.profile = in.u8() % 9 == 8 ? 2 : in.u8() % 2;
    params.huffman = in.u8() % 16 == 15 ? EKO_HUFFMAN_OPTIMISED : EKO_HUFFMAN_STANDARD;

    // ICC of lengths about the chunk size and beyond.
    static const uint32_t kIccLengths[] = {0, 1, 14, 255, 4096, 65517, 65518, 65519, 65520, 131037, 131038};
    const uint32_t icc_choice = in.u8();
    Bytes icc;
    if (icc_choice % 4 == 0) {
        icc = in.fill(kIccLengths[(icc_choice / 4) % 11]);
        params.icc_profile = icc.data();
        params.icc_length = uint32_t(icc.size());
        if (in.u8() == 0xFF) params.icc_profile = nullptr;  // a length without bytes
    }
    Bytes xmp;
    if (in.u8() % 8 == 0) {
        xmp = in.fill(in.flag() ? 65505 - in.range(0, 2) : in.range(0, 300));
        params.xmp = xmp.data();
        params.xmp_length = uint32_t(xmp.size());
    }
    std::string comment;
    if (in.u8() % 4 == 0) {
        comment.assign(in.flag() ? 65533 + in.range(0, 1) - in.range(0, 1) : in.range(0, 100), 'c');
        for (char& c : comment) c = char(1 + in.u8() % 255);
        params.comment = comment.c_str();
    }
    EkoSegment segments[4];
    Bytes payloads[4];
    params.segment_count = in.u8() % 8 == 0 ? in.range(1, 4) : 0;
    for (uint32_t i = 0; i < params.segment_count; ++i) {
        // Mostly APPn and COM; sometimes APP0, SOF, SOI, EOI, 0xFF or a
        // marker code beyond a byte.
        static const uint32_t kOdd[] = {0xE0, 0xC0, 0xD8, 0xD9, 0xDA, 0xFF, 0x1E1, 0};
        const uint32_t pick = in.u8();
        segments[i].marker = pick % 4 == 0 ? kOdd[pick / 4 % 8] : pick % 2 ? 0xFE : 0xE1 + pick / 2 % 15;
        payloads[i] = in.fill(in.u8() == 0xFF ? 65533 + in.range(0, 1) : in.range(0, 64));
        segments[i].length = uint32_t(payloads[i].size());
        segments[i].data = payloads[i].size() != 0 || in.flag() ? payloads[i].data() : nullptr;
    }
    params.segments = params.segment_count != 0 || in.u8() != 0xFF ? segments : nullptr;

    // EXIF: none, the calls' own record or the complete one.
    static const char* const kDates[] = {"2026:12:07 10:30:00", "2026:13:40 99:99:99", "", "not a date at all"};
    ExifInfo exif{};
    GpsInfo gps{};
    EkoExif complete{};
    EkoGps complete_gps{};
    std::string make, model;
    Bytes own_thumbnail;
    const uint32_t exif_kind = in.u8() % 3;
    if (exif_kind != 0) {
        make.assign(in.range(0, 40), 'M');
        model.assign(in.range(0, 3) == 0 ? 5000 : in.range(0, 20), 'm');
        for (char& c : make) c = char(1 + in.u8() % 255);
        if (in.u8() % 4 == 0) own_thumbnail = in.fill(in.range(1, 2000));
    }
    if (exif_kind == 1) {
        exif.make = make.c_str(), exif.model = in.flag() ? model.c_str() : nullptr;
        exif.orientation = in.range(0, 9), exif.x_resolution = {in.range(0, 300), in.range(0, 2)};
        exif.flash = in.u8() % 0x80, exif.white_balance = uint16_t(in.range(0, 2)), exif.iso_speed = in.u32();
        exif.f_number = {in.range(0, 100), in.range(0, 10)};
        if (!own_thumbnail.empty()) {
            exif.has_thumbnail = 1, exif.thumb_compression = 6;
            exif.thumb_data = own_thumbnail.data(), exif.thumb_length = uint32_t(own_thumbnail.size());
        }
        if (in.flag()) {
            gps.processing_method = in.flag() ? "GPS" : nullptr;
            std::memcpy(gps.latitude_ref, in.flag() ? "N" : "S", 2);
            gps.latitude[0] = {in.range(0, 90), 1}, gps.altitude_ref = uint8_t(in.range(0, 2));
            exif.gps = &gps;
        }
        params.exif = &exif;
    } else if (exif_kind == 2) {
        EkoExif& c = complete;
        c.struct_size = in.u8() == 0xFF ? uint32_t(sizeof c - 4) : uint32_t(sizeof c);
        c.make = make.c_str(), c.model = in.flag() ? model.c_str() : nullptr, c.software = in.flag() ? "fuzz" : nullptr;
        c.orientation = in.range(0, 9), c.resolution_unit = in.range(0, 4);
        c.x_resolution = {in.range(0, 300), in.range(0, 2)}, c.y_resolution = {in.range(0, 300), in.range(0, 2)};
        c.date_time = in.flag() ? kDates[in.u8() % 4] : nullptr;
        c.utc_offset_minutes = int32_t(in.range(0, 1600)) - 760, c.has_utc_offset = in.flag();
        c.exposure_time = {in.range(0, 2), in.range(0, 1000)}, c.f_number = {in.range(0, 100), in.range(0, 10)};
        c.focal_length = {in.range(0, 100), in.range(0, 10)}, c.iso_speed = in.flag() ? in.u32() : in.range(0, 3200);
        c.flash = in.range(0, 0x80), c.white_balance = in.range(0, 2);
        if (in.flag()) {
            EkoGps& g = complete_gps;
            g.struct_size = sizeof g, g.latitude_ref = "NSX\0"[in.u8() % 4], g.longitude_ref = "EWX\0"[in.u8() % 4];
            g.latitude[0] = {in.range(0, 91), in.range(0, 1)}, g.longitude[1] = {in.range(0, 60), 1};
            g.has_altitude = uint8_t(in.flag()), g.altitude_ref = uint8_t(in.range(0, 2)), g.altitude = {in.range(0, 9000), 1};
            g.has_time_stamp = in.flag(), g.time_stamp[0] = {in.range(0, 25), 1};
            g.date_stamp = in.flag() ? "2026:12:07" : nullptr;
            static const char* const kMethods[] = {"GPS", "CELLID", "WLAN", "MANUAL", "other", nullptr};
            g.processing_method = kMethods[in.u8() % 6];
            c.gps = &g;
        }
        c.thumbnail = own_thumbnail.empty() ? nullptr : own_thumbnail.data();
        c.thumbnail_length = uint32_t(own_thumbnail.size());
        params.exif_complete = &c;
    }
    if (in.u8() % 3 == 0) {  // the library's thumbnail (refused without EXIF, beside the caller's own, or > 1024)
        static const uint32_t kSides[] = {0, 1, 2, 7, 8, 16, 33, 160, 1024, 1025};
        params.thumbnail_width = kSides[in.u8() % 10];
        params.thumbnail_height = kSides[in.u8() % 10];
    }

    // What to run: the whole image (0 memory, 1 file, 2 stream), the row
    // writer (memory or stream), or both.
    const uint32_t run = in.u8() % 3;  // 0 whole, 1 rows, 2 both
    const uint32_t target = in.u8() % 3;
    const bool rows_to_stream = in.flag();
    std::vector<size_t> pieces;
    for (size_t left = size_t(h); left > 0;) {
        size_t n = in.u8() % 4 == 0 ? left : size_t(in.range(1, 24));
        if (n > left) n = left;
        pieces.push_back(n);
        left -= n;
    }

    const Bytes source = in.take(in.left());
    Planes whole;
    lay(whole, source, format, w, h, stride, 0, size_t(h));
    if (missing_plane) whole.image.plane[format <= EKO_PIXEL_NV21 ? 1 : 0] = nullptr;

    Whole a, b;
    if (run != 1) {
        a = encode_whole(target, whole.image, params);
        if (a.ok) expect_decodes(a.out, w, h);
        if (a.ok && params.thumbnail_width != 0) expect_thumbnail(a.out, params);
    }
    if (run != 0) {
        EkoImage description = whole.image;
        description.plane[0] = description.plane[1] = description.plane[2] = nullptr;
        const OutputRequest memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
        const OutputRequest stream{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
        EkoRowWriter* writer =
            eko_rows_begin(&description, &params, rows_to_stream ? &stream : &memory, collect, &b.out);
        if (succeeded(writer != nullptr)) {
            bool written = true;
            size_t top = 0;
            for (size_t n : pieces) {
                Planes piece;
                lay(piece, source, format, w, h, stride, top, n);
                if (missing_plane) piece.image.plane[format <= EKO_PIXEL_NV21 ? 1 : 0] = nullptr;
                if (!succeeded(eko_rows_write(writer, &piece.image))) {
                    written = false;
                    break;
                }
                top += n;
            }
            uint8_t* jpeg = reinterpret_cast<uint8_t*>(&b);
            uint32_t length = 7;
            const uint32_t done = eko_rows_finish(writer, &jpeg, &length);
            if (done == 1 && !written) finding("row writer finished after a refused piece");
            if (done == 0 && (jpeg != nullptr || length != 0)) finding("failed finish handed back a block");
            if (done == 1 && !rows_to_stream) b.out.assign(jpeg, jpeg + length);
            DORVATEKO_OsFree(jpeg);
            b.ok = done == 1;
            if (b.ok) expect_decodes(b.out, w, h);
        }
    }
    if (a.ok && b.ok && a.out != b.out) {
        std::fprintf(stderr, "format %u %dx%d sampling %u profile %u quality %u target %u, rows to %s\n", format, w, h,
                     params.sampling, params.profile, params.quality, target, rows_to_stream ? "a stream" : "memory");
        finding("row writer bytes differ from the whole-image bytes");
    }
    return 0;
}
