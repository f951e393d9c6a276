// SPDX-License-Identifier: BSD-3-Clause
// The application entry point: every pixel format with any stride gives the
// bytes of the whole-image calls where both can express the image, other
// samplings decode at their factors, the segments it adds read back, the row
// writer joins any pieces into the one-call stream, and every bad
// description is refused before anything is allocated or opened.
#include "api/app_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tekoj_test;

namespace {

// The stream of the whole-image calls for the same samples.
Bytes legacy_bytes(const Bytes& rgb, int w, int h, uint32_t format, uint32_t quality) {
    const uint32_t code = legacy_code(format);
    const Bytes px = code == EKO_FORMAT_YUV420 ? rgb_to_yuv420(rgb, w, h) : rgb_to_format(rgb, w, h, code);
    return encode_to_memory(image_info(px.data(), w, h, code), quality);
}

// Sampling factors of the frame header: h << 4 | v of each component.
std::vector<int> factors(const Bytes& jpeg) {
    const Bytes sof = segment(jpeg, 0xC0);
    std::vector<int> out;
    for (size_t c = 0; sof.size() >= 10 && c < sof[9]; ++c) out.push_back(sof[11 + 3 * c]);
    return out;
}

// exiftool's output for `args` on the stream, through `filter`; empty
// without exiftool.
std::string exiftool(const Bytes& jpeg, const std::string& args, const std::string& filter = "") {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) return "";
    const std::string in = temp_path("application_exiftool.jpg"), out = temp_path("application_exiftool.out");
    FILE* f = std::fopen(in.c_str(), "wb");
    EXPECT_TRUE(f != nullptr && std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size() && std::fclose(f) == 0);
    EXPECT_EQ(std::system(("exiftool " + args + " " + in + filter + " > " + out).c_str()), 0);
    const Bytes text = read_file(out);
    return std::string(text.begin(), text.end());
}

}  // namespace

TEST(Application, EveryFormatAndStrideGivesTheWholeImageCallsBytes) {
    const int sizes[][2] = {{1, 1}, {17, 9}, {33, 31}, {64, 48}};
    for (const auto& s : sizes) {
        const Bytes rgb = photo_rgb(s[0], s[1], 3);
        for (uint32_t format = EKO_PIXEL_I420; format <= EKO_PIXEL_BGRA8888; ++format)
            for (uint32_t quality : {1u, 75u, 100u}) {
                const Bytes expected = legacy_bytes(rgb, s[0], s[1], format, quality);
                ASSERT_FALSE(expected.empty());
                for (uint32_t pad : {0u, 3u, 64u}) {
                    SCOPED_TRACE("format " + std::to_string(format) + " " + std::to_string(s[0]) + "x" +
                                 std::to_string(s[1]) + " q" + std::to_string(quality) + " pad " + std::to_string(pad));
                    const Laid laid = lay_out(rgb, s[0], s[1], format, pad);
                    EXPECT_EQ(encode_image(laid.image, eko_params(quality)), expected);
                }
            }
    }
}

TEST(Application, EverySamplingOfRgbAndPackedInputDecodesAtItsFactors) {
    const struct { uint32_t format, sampling; std::vector<int> factors; } cases[] = {
        {EKO_PIXEL_RGB888, EKO_SAMPLING_444, {0x11, 0x11, 0x11}}, {EKO_PIXEL_RGB888, EKO_SAMPLING_422, {0x21, 0x11, 0x11}},
        {EKO_PIXEL_RGB565, EKO_SAMPLING_444, {0x11, 0x11, 0x11}}, {EKO_PIXEL_BGRA8888, EKO_SAMPLING_422, {0x21, 0x11, 0x11}},
        {EKO_PIXEL_RGBA8888, EKO_SAMPLING_GREY, {0x11}},           {EKO_PIXEL_YUYV, EKO_SAMPLING_422, {0x21, 0x11, 0x11}},
        {EKO_PIXEL_UYVY, EKO_SAMPLING_GREY, {0x11}},               {EKO_PIXEL_NV21, EKO_SAMPLING_GREY, {0x11}},
    };
    for (const auto& c : cases)
        for (uint32_t profile : {EKO_PROFILE_EXACT, EKO_PROFILE_ACCURATE})
            for (const auto& s : {std::pair{37, 21}, std::pair{8, 8}}) {
                SCOPED_TRACE("format " + std::to_string(c.format) + " sampling " + std::to_string(c.sampling) +
                             " profile " + std::to_string(profile));
                const Bytes rgb = photo_rgb(s.first, s.second, 5);
                const Laid laid = lay_out(rgb, s.first, s.second, c.format, 5);
                const Bytes jpeg = encode_image(laid.image, eko_params(95, c.sampling, profile));
                EXPECT_EQ(factors(jpeg), c.factors);
                const Decoded d = decode_jpeg(jpeg);
                ASSERT_TRUE(d.ok && !d.warning) << d.message;
                if (c.factors.size() == 3) {
                    EXPECT_GT(psnr(d.pixels.data(), rgb.data(), rgb.size()), 24.0);
                }
            }
}

// Every bad description is refused with its code before a block is made or a
// file created.
TEST(Application, BadDescriptionsAreRefusedWithTheirCodeAndNothingLeft) {
    const Bytes rgb = photo_rgb(16, 16, 1);
    const Laid good = lay_out(rgb, 16, 16, EKO_PIXEL_NV12, 0);
    using Change = void (*)(EkoImage&, EkoEncodeParams&);
    const struct { const char* what; uint32_t code; Change change; } cases[] = {
        {"record size", EKO_ERR_ARGUMENT, [](EkoImage& i, EkoEncodeParams&) { i.struct_size = 8; }},
        {"format", EKO_ERR_FORMAT, [](EkoImage& i, EkoEncodeParams&) { i.format = 12; }},
        {"width 0", EKO_ERR_DIMENSIONS, [](EkoImage& i, EkoEncodeParams&) { i.width = 0; }},
        {"height 50000", EKO_ERR_DIMENSIONS, [](EkoImage& i, EkoEncodeParams&) { i.height = 50000; }},
        {"quality 0", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) { p.quality = 0; }},
        {"quality 101", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) { p.quality = 101; }},
        {"stride short", EKO_ERR_ARGUMENT, [](EkoImage& i, EkoEncodeParams&) { i.stride[1] = 15; }},
        {"plane missing", EKO_ERR_ARGUMENT, [](EkoImage& i, EkoEncodeParams&) { i.plane[1] = nullptr; }},
        {"4:4:4 from 4:2:0", EKO_ERR_SAMPLING, [](EkoImage&, EkoEncodeParams& p) { p.sampling = EKO_SAMPLING_444; }},
        {"sampling code", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) { p.sampling = 411; }},
        {"profile", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) { p.profile = 2; }},
        {"thumbnail without EXIF", EKO_ERR_ARGUMENT,
         [](EkoImage&, EkoEncodeParams& p) { p.thumbnail_width = p.thumbnail_height = 64; }},
        {"ICC without bytes", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) { p.icc_length = 4; }},
        {"APP0 segment", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) {
             static const EkoSegment app0{0xE0, 1, reinterpret_cast<const uint8_t*>("x")};
             p.segments = &app0, p.segment_count = 1;
         }},
        {"two EXIF descriptions", EKO_ERR_ARGUMENT, [](EkoImage&, EkoEncodeParams& p) {
             static const ExifInfo exif{};
             p.exif = &exif, p.exif_complete = reinterpret_cast<const EkoExif*>(&exif);
         }},
    };
    const std::string path = temp_path("application_refused.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NoLeak guard;
        EkoImage image = good.image;
        EkoEncodeParams p = eko_params(75);
        c.change(image, p);
        uint8_t* jpeg = reinterpret_cast<uint8_t*>(&image);
        uint32_t length = 7;
        EXPECT_EQ(eko_encode_to_memory(&image, &p, &jpeg, &length), 0u);
        EXPECT_TRUE(eko_GetLastError() == c.code && jpeg == nullptr);
        std::remove(path.c_str());
        EXPECT_EQ(eko_encode_to_file(&image, &p, path.c_str()), 0u);
        EXPECT_TRUE(eko_GetLastError() == c.code && !file_exists(path));
    }
}

TEST(Application, SegmentsAndThumbnailReadBack) {
    const Bytes rgb = photo_rgb(200, 150, 9);
    const Laid laid = lay_out(rgb, 200, 150, EKO_PIXEL_RGB888, 0);
    Bytes icc(150000);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7 + i / 251);
    for (int k = 0; k < 4; ++k) icc[k] = uint8_t(icc.size() >> (24 - 8 * k));  // the profile's own length field
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    const uint8_t app9[] = {'h', 'i'};
    const EkoSegment extra{0xE9, sizeof app9, app9};
    ExifInfo exif{};
    exif.make = "Acme";
    EkoEncodeParams p = eko_params(80);
    p.icc_profile = icc.data(), p.icc_length = uint32_t(icc.size()), p.comment = "made by a test";
    p.xmp = reinterpret_cast<const uint8_t*>(xmp.data()), p.xmp_length = uint32_t(xmp.size());
    p.segments = &extra, p.segment_count = 1, p.exif = &exif, p.thumbnail_width = 160, p.thumbnail_height = 120;
    const Bytes jpeg = encode_image(laid.image, p);
    ASSERT_TRUE(decode_jpeg(jpeg).ok);

    // ICC: three chunks in order, joined they are the profile.
    Bytes joined;
    std::vector<int> numbers;
    for (const Bytes& s : header_segments(jpeg))
        if (s.size() > 18 && s[1] == 0xE2 && std::memcmp(&s[4], "ICC_PROFILE", 12) == 0) {
            numbers.push_back(s[16] * 256 + s[17]);
            joined.insert(joined.end(), s.begin() + 18, s.end());
        }
    EXPECT_EQ(numbers, (std::vector<int>{0x103, 0x203, 0x303}));
    EXPECT_EQ(joined, icc);
    const Bytes com = segment(jpeg, 0xFE);
    EXPECT_EQ(std::string(com.begin() + 4, com.end()), "made by a test");
    EXPECT_EQ(segment(jpeg, 0xE9), (Bytes{0xFF, 0xE9, 0, 4, 'h', 'i'}));

    // The thumbnail: a JPEG inside the EXIF segment, 160x120 (4:3 kept).
    const Bytes app1 = segment(jpeg, 0xE1);
    const size_t soi = find_marker(Bytes(app1.begin() + 2, app1.end()), 0xD8) + 2;
    ASSERT_LT(soi, app1.size());
    const Decoded thumb = decode_jpeg(Bytes(app1.begin() + long(soi), app1.end()));
    EXPECT_TRUE(thumb.ok && thumb.width == 160 && thumb.height == 120) << thumb.message;

    // exiftool reads the profile back whole when it is there.
    const std::string profile = exiftool(jpeg, "-b -icc_profile");
    EXPECT_TRUE(profile.empty() || Bytes(profile.begin(), profile.end()) == icc);
}

TEST(Application, CompleteExifWithTheLibrarysThumbnailValidates) {
    const Bytes rgb = photo_rgb(320, 200, 4);
    const Laid laid = lay_out(rgb, 320, 200, EKO_PIXEL_NV12, 16);
    EkoExif exif{};
    exif.struct_size = sizeof exif, exif.make = "Acme", exif.model = "Cam 1";
    exif.date_time = "2026:12:07 10:30:00", exif.utc_offset_minutes = 60, exif.has_utc_offset = 1;
    for (uint32_t profile : {EKO_PROFILE_EXACT, EKO_PROFILE_ACCURATE}) {
        EkoEncodeParams p = eko_params(90, EKO_SAMPLING_AUTO, profile);
        p.exif_complete = &exif, p.thumbnail_width = 160, p.thumbnail_height = 120;
        const Bytes jpeg = encode_image(laid.image, p);
        ASSERT_TRUE(decode_jpeg(jpeg).ok);
        // Validation, the image's size, the chroma siting, and a thumbnail.
        const std::string got = exiftool(jpeg, "-s3 -validate -warning -a -ExifImageWidth -ExifImageHeight "
                                               "-YCbCrPositioning -ThumbnailImage#", " | head -4");
        const std::string siting = profile == EKO_PROFILE_EXACT ? "Co-sited" : "Centered";
        EXPECT_TRUE(got.empty() || got.rfind("OK\n320\n200\n" + siting + "\n", 0) == 0) << got;
    }
}

TEST(Application, RowWriterJoinsAnyPiecesIntoTheOneCallStream) {
    const struct { uint32_t format, sampling; int w, h; std::vector<int> pieces; } cases[] = {
        {EKO_PIXEL_RGB888, EKO_SAMPLING_AUTO, 37, 41, {1, 3, 16, 7, 14}},
        {EKO_PIXEL_RGB565, EKO_SAMPLING_AUTO, 37, 41, {16, 11, 14}},
        {EKO_PIXEL_RGBA8888, EKO_SAMPLING_AUTO, 37, 41, {16, 7, 14, 4}},
        {EKO_PIXEL_I420, EKO_SAMPLING_AUTO, 33, 35, {2, 32, 1}},
        {EKO_PIXEL_NV21, EKO_SAMPLING_AUTO, 20, 18, {18}},
        {EKO_PIXEL_YUYV, EKO_SAMPLING_422, 19, 23, {5, 5, 13}},
        {EKO_PIXEL_GREY, EKO_SAMPLING_AUTO, 9, 30, {8, 1, 21}},
        {EKO_PIXEL_BGRA8888, EKO_SAMPLING_444, 16, 16, {6, 10}},
    };
    for (const auto& c : cases)
        for (uint32_t profile : {EKO_PROFILE_EXACT, EKO_PROFILE_ACCURATE}) {
            SCOPED_TRACE("format " + std::to_string(c.format) + " profile " + std::to_string(profile));
            NoLeak guard;
            const Bytes rgb = photo_rgb(c.w, c.h, 11);
            const Laid laid = lay_out(rgb, c.w, c.h, c.format, 3);
            const EkoEncodeParams p = eko_params(85, c.sampling, profile);
            const Bytes whole = encode_image(laid.image, p);
            ASSERT_FALSE(whole.empty());
            EXPECT_EQ(rows_of(laid.image, p, c.pieces), whole);
        }
    // Finishing before the last row fails and frees everything.
    NoLeak guard;
    const Laid laid = lay_out(photo_rgb(8, 40, 1), 8, 40, EKO_PIXEL_GREY, 0);
    EkoImage rows = laid.image;
    rows.height = 8;
    const EkoEncodeParams p = eko_params(50);
    const OutputRequest memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    EkoRowWriter* w = eko_rows_begin(&laid.image, &p, &memory, nullptr, nullptr);
    ASSERT_EQ(eko_rows_write(w, &rows), 1u);
    uint8_t* jpeg = reinterpret_cast<uint8_t*>(&rows);
    uint32_t length = 1;
    EXPECT_EQ(eko_rows_finish(w, &jpeg, &length), 0u);
    EXPECT_TRUE(eko_GetLastError() == EKO_ERR_STATE && jpeg == nullptr);
}

TEST(Application, OptimisedTablesDecodeToTheStandardStreamsPixels) {
    const struct { uint32_t format, sampling, profile; int w, h; uint32_t quality; } cases[] = {
        {EKO_PIXEL_RGB888, EKO_SAMPLING_AUTO, EKO_PROFILE_ACCURATE, 129, 67, 30},
        {EKO_PIXEL_I420, EKO_SAMPLING_AUTO, EKO_PROFILE_EXACT, 48, 48, 90},
        {EKO_PIXEL_RGB565, EKO_SAMPLING_444, EKO_PROFILE_ACCURATE, 17, 9, 100},
        {EKO_PIXEL_GREY, EKO_SAMPLING_AUTO, EKO_PROFILE_EXACT, 1, 1, 75},
        {EKO_PIXEL_GREY, EKO_SAMPLING_AUTO, EKO_PROFILE_ACCURATE, 64, 64, 100},  // position 63 coded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        const Laid laid = lay_out(photo_rgb(c.w, c.h, 8), c.w, c.h, c.format, 0);
        EkoEncodeParams p = eko_params(c.quality, c.sampling, c.profile);
        const Bytes standard = encode_image(laid.image, p);
        p.huffman = EKO_HUFFMAN_OPTIMISED;
        const Bytes optimised = encode_image(laid.image, p);
        EXPECT_LE(optimised.size(), standard.size());
        EXPECT_NE(segment(optimised, 0xC4), segment(standard, 0xC4));
        EXPECT_EQ(coefficients_of(optimised), coefficients_of(standard));
        EXPECT_EQ(decode_jpeg(optimised).pixels, decode_jpeg(standard).pixels);
    }
}

TEST(Application, RowParallelFormGivesTheOneCallStream) {
    const struct { uint32_t format, sampling, profile, huffman; int w, h; } cases[] = {
        {EKO_PIXEL_NV21, EKO_SAMPLING_AUTO, EKO_PROFILE_EXACT, EKO_HUFFMAN_STANDARD, 97, 71},
        {EKO_PIXEL_RGB888, EKO_SAMPLING_444, EKO_PROFILE_ACCURATE, EKO_HUFFMAN_OPTIMISED, 64, 50},
        {EKO_PIXEL_UYVY, EKO_SAMPLING_422, EKO_PROFILE_EXACT, EKO_HUFFMAN_OPTIMISED, 33, 40},
        {EKO_PIXEL_BGRA8888, EKO_SAMPLING_GREY, EKO_PROFILE_ACCURATE, EKO_HUFFMAN_STANDARD, 40, 33},
    };
    ExifInfo exif{};
    exif.make = "Acme";
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        NoLeak guard;
        const Laid laid = lay_out(photo_rgb(c.w, c.h, 2), c.w, c.h, c.format, 7);
        EkoEncodeParams p = eko_params(80, c.sampling, c.profile);
        p.huffman = c.huffman, p.exif = &exif, p.thumbnail_width = p.thumbnail_height = 32;
        const Bytes whole = encode_image(laid.image, p);
        const OutputRequest memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
        EkoParallelEncode* e = eko_encode_parallel_create(&laid.image, &p, &memory, nullptr, nullptr, 3);
        ASSERT_NE(e, nullptr) << eko_GetErrorString(eko_GetLastError());
        const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
        std::vector<std::thread> threads;
        for (uint32_t w = 0; w < 3; ++w)
            threads.emplace_back([=] {
                for (uint32_t r = w; r < rows; r += 3) eko_enc_jpeg_parallel_rows(e, w, r, 1);
            });
        for (auto& t : threads) t.join();
        uint8_t* jpeg = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(eko_enc_jpeg_parallel_finish(e, &jpeg, &length), 1u);
        EXPECT_EQ(Bytes(jpeg, jpeg + length), whole);
        DORVATEKO_OsFree(jpeg);
    }
}

TEST(Application, AFailedFileEncodeRemovesOnlyAFileItMade) {
    const Laid laid = lay_out(photo_rgb(64, 64, 1), 64, 64, EKO_PIXEL_RGB888, 0);
    const EkoEncodeParams p = eko_params(90);
    {
        // A write that fails part way: the partial file goes.
        NoLeak guard;
        const std::string path = temp_path("application_short.jpg");
        fail_writes_after(100);
        EXPECT_EQ(eko_encode_to_file(&laid.image, &p, path.c_str()), 0u);
        EXPECT_TRUE(eko_GetLastError() == EKO_ERR_WRITE && !file_exists(path));
    }
    // A device that refuses bytes stays (the tests may run as root).
    if (file_exists("/dev/full")) {
        EXPECT_EQ(eko_encode_to_file(&laid.image, &p, "/dev/full"), 0u);
        EXPECT_TRUE(eko_GetLastError() == EKO_ERR_WRITE && file_exists("/dev/full"));
    }
}

TEST(Application, EveryErrorCodeHasItsOwnMessage) {
    std::vector<std::string> seen;
    for (uint32_t code : {EKO_OK, EKO_ERR_ALLOC, EKO_ERR_FORMAT, EKO_ERR_SAMPLING, EKO_ERR_DIMENSIONS, EKO_ERR_ARGUMENT,
                          EKO_ERR_WRITE, EKO_ERR_TOO_LARGE, EKO_ERR_STATE, EKO_ERR_OPEN}) {
        const std::string text = eko_GetErrorString(code);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
        seen.push_back(text);
    }
    EXPECT_EQ(std::string(eko_GetErrorString(99)), "unknown error");
}
