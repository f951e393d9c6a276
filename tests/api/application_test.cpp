// SPDX-License-Identifier: BSD-3-Clause
// The application entry point: every pixel format with any stride gives the
// bytes of the whole-image calls where both can express the image, other
// samplings decode at their factors, the segments it adds read back, the row
// writer joins any pieces into the one-call stream, and every bad
// description is refused before anything is allocated or opened.
#include "api/app_support.h"
#include "encode/byte_budget.h"
#include "encode/encode_plan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace tekoj_test;

namespace {

// The stream of the whole-image calls for the same samples.
Bytes legacy_bytes(const Bytes& rgb, int w, int h, uint32_t format, uint32_t quality) {
    const uint32_t code = legacy_code(format);
    const Bytes px = code == EKO_FORMAT_YUV420 ? rgb_to_yuv420(rgb, w, h) : rgb_to_format(rgb, w, h, code);
    return encode_to_memory(image_info(px.data(), w, h, code), quality);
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

// Planes copied flush against a page the process may not touch (after the
// last row's last byte, or before the first row's first), so that any read
// outside the caller's bytes faults at every SIMD level, NEON under qemu-arm
// included, where no sanitiser watches. The last row has no stride padding
// after it: a caller's buffer may end with the row.
struct GuardedPlanes {
    std::vector<std::pair<uint8_t*, size_t>> maps;
    EkoImage image{};
    GuardedPlanes(const Laid& laid, const uint32_t* row_bytes, const uint32_t* rows, bool at_end) : image(laid.image) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        for (size_t p = 0; p < laid.planes.size(); ++p) {
            const size_t stride = image.stride[p] ? image.stride[p] : row_bytes[p];
            const size_t size = (rows[p] - 1) * stride + row_bytes[p], span = ((size + page - 1) / page + 2) * page;
            auto* map = static_cast<uint8_t*>(mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            EXPECT_NE(map, MAP_FAILED);
            mprotect(map, page, PROT_NONE);
            mprotect(map + span - page, page, PROT_NONE);
            uint8_t* at = at_end ? map + span - page - size : map + page;
            std::memcpy(at, laid.planes[p].data(), size);
            image.plane[p] = at, image.stride[p] = uint32_t(stride);  // the row writer's pieces need it
            maps.push_back({map, span});
        }
    }
    ~GuardedPlanes() {
        for (auto& [map, span] : maps) munmap(map, span);
    }
};

TEST(Application, NoKernelReadsOutsideThePlanes) {
    for (uint32_t format = EKO_PIXEL_I420; format <= EKO_PIXEL_BGRA8888; ++format)
        for (const int w : {1, 15, 16, 17, 32, 33, 48, 64, 65})
            for (const int h : {1, 17}) {
                const uint32_t c = uint32_t(w + 1) / 2, ch = uint32_t(h + 1) / 2;
                const uint32_t bpp[] = {1, 2, 3, 4, 4};
                const uint32_t row0 = format == EKO_PIXEL_YUYV || format == EKO_PIXEL_UYVY ? 4 * c
                                      : format >= EKO_PIXEL_GREY ? uint32_t(w) * bpp[format - EKO_PIXEL_GREY] : uint32_t(w);
                const uint32_t row_bytes[] = {row0, format >= EKO_PIXEL_NV12 ? 2 * c : c, c}, rows[] = {uint32_t(h), ch, ch};
                const bool rgb = format >= EKO_PIXEL_RGB565, packed = format == EKO_PIXEL_YUYV || format == EKO_PIXEL_UYVY;
                for (const uint32_t sampling : {0u, 1u, 422u, 444u}) {
                    if ((sampling == 422 && !rgb && !packed) || (sampling == 444 && !rgb) || (sampling == 1 && format == EKO_PIXEL_GREY))
                        continue;
                    const Laid laid = lay_out(photo_rgb(w, h, 5), w, h, format, w % 2 ? 5 : 0);
                    for (const uint32_t profile : {0u, 1u, 2u})
                        for (const bool at_end : {true, false}) {
                            SCOPED_TRACE(testing::Message() << "format " << format << " " << w << "x" << h << " sampling "
                                                            << sampling << " profile " << profile << " at end " << at_end);
                            const GuardedPlanes guarded(laid, row_bytes, rows, at_end);
                            const EkoEncodeParams p = eko_params(90, sampling, profile);
                            const Bytes expected = encode_image(laid.image, p);
                            ASSERT_FALSE(expected.empty());
                            EXPECT_EQ(encode_image(guarded.image, p), expected);
                            if (profile == 2 && at_end) {
                                EXPECT_EQ(rows_of(guarded.image, p, {4, 16}), expected);
                            }
                        }
                }
            }
}

TEST(Application, RgbAndPackedInputDecodesAtItsFactors) {
    const std::vector<int> s444{0x11, 0x11, 0x11}, s422{0x21, 0x11, 0x11}, grey{0x11};
    const struct { uint32_t format, sampling; const std::vector<int>& factors; } cases[] = {
        {EKO_PIXEL_RGB888, EKO_SAMPLING_444, s444},   {EKO_PIXEL_RGB888, EKO_SAMPLING_422, s422},
        {EKO_PIXEL_RGB565, EKO_SAMPLING_444, s444},   {EKO_PIXEL_BGRA8888, EKO_SAMPLING_422, s422},
        {EKO_PIXEL_RGBA8888, EKO_SAMPLING_GREY, grey}, {EKO_PIXEL_YUYV, EKO_SAMPLING_422, s422},
        {EKO_PIXEL_UYVY, EKO_SAMPLING_GREY, grey},    {EKO_PIXEL_NV21, EKO_SAMPLING_GREY, grey}};
    for (const auto& c : cases)
        for (uint32_t profile : {EKO_PROFILE_EXACT, EKO_PROFILE_ACCURATE, EKO_PROFILE_COMPACT})
            for (const auto& [w, h] : {std::pair{37, 21}, std::pair{8, 8}}) {
                SCOPED_TRACE(testing::Message() << "format " << c.format << " sampling " << c.sampling << " profile "
                                                << profile << " " << w << "x" << h);
                const Bytes rgb = photo_rgb(w, h, 5);
                const Bytes jpeg = encode_image(lay_out(rgb, w, h, c.format, 5).image, eko_params(95, c.sampling, profile));
                EXPECT_EQ(factors(jpeg), c.factors);
                const Decoded d = decode_jpeg(jpeg);
                EXPECT_TRUE(d.ok && !d.warning) << d.message;
                // Grey from any layout is the photo's luma (a channel or byte
                // order taken for another is off by tens).
                const Bytes want = c.factors.size() == 3 ? rgb : rgb_to_grey(rgb, w, h);
                if (d.ok) { EXPECT_GT(psnr(d.pixels.data(), want.data(), want.size()), 24.0); }
            }
}

// Small noisy images end every block at position 63, so a table built for
// them may lack EOB: compact with optimised tables must code exactly the
// blocks it counted.
// Noise, and black and white blocks in turn, whose DC differences at quality
// 100 reach the largest category: every symbol must have its code.
TEST(Application, CompactOptimisedTablesCodeEveryBlockOfNoise) {
    for (const auto& [w, h] : {std::pair{8, 8}, std::pair{8, 16}, std::pair{16, 16}})
        for (uint32_t format : {EKO_PIXEL_GREY, EKO_PIXEL_RGB888})
            for (uint32_t q = 90; q <= 101; ++q) {
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(format) +
                             " q" + std::to_string(q));
                const size_t channels = format == EKO_PIXEL_GREY ? 1 : 3;
                Bytes pixels = noise(size_t(w) * h * channels, q);
                if (q == 101)
                    for (size_t i = 0; i < pixels.size(); ++i)
                        pixels[i] = ((i / channels % w / 8 + i / channels / w / 8) & 1) ? 255 : 0;
                EkoEncodeParams p = eko_params(q > 100 ? 100 : q, EKO_SAMPLING_AUTO, EKO_PROFILE_COMPACT);
                p.huffman = EKO_HUFFMAN_OPTIMISED;
                const Decoded d = decode_jpeg(encode_image(eko_image(pixels.data(), w, h, format), p));
                ASSERT_TRUE(d.ok && !d.warning) << d.message;
            }
}

// Every limit of the records at its value (where no other test takes it
// there) and one past, and every refusal of two sources for one thing. A
// refused call makes no block and no file; an accepted one gives a stream
// that decodes, which it would not if a segment's length field had wrapped.
TEST(Application, EachLimitAtItsValueAndOnePast) {
    const Laid good = lay_out(photo_rgb(16, 16, 1), 16, 16, EKO_PIXEL_NV12, 0);
    const Bytes bytes(255u * 65519 + 1, 0x5A), grey(49999, 0x80);  // the most ICC chunks hold, and one more
    const std::string text(65534, 'c');
    const ExifInfo exif{};
    ExifInfo exif_with_thumbnail{};
    exif_with_thumbnail.has_thumbnail = 1;
    EkoExif complete{}, complete_with_thumbnail{};
    complete.struct_size = complete_with_thumbnail.struct_size = sizeof complete;
    const Bytes thumbnail = encode_to_memory(image_info(grey.data(), 8, 8, EKO_FORMAT_GREY), 50);
    complete_with_thumbnail.thumbnail = thumbnail.data();
    complete_with_thumbnail.thumbnail_length = uint32_t(thumbnail.size());
    EkoSegment extra{};
    const auto one_segment = [&](EkoEncodeParams& p, uint32_t marker, uint32_t length) {
        extra = {marker, length, bytes.data()};
        p.segments = &extra, p.segment_count = 1;
    };
    const auto long_or_tall = [&](EkoImage& i, int32_t width, int32_t height) {
        i.format = EKO_PIXEL_GREY, i.width = width, i.height = height, i.plane[0] = grey.data(), i.stride[0] = 0;
    };
    const auto thumbnail_of_size = [&](EkoEncodeParams& p, uint32_t w, uint32_t h) {
        p.exif = &exif, p.thumbnail_width = w, p.thumbnail_height = h;
    };
    using Change = std::function<void(EkoImage&, EkoEncodeParams&)>;
    const struct { const char* what; uint32_t code; Change change; } cases[] = {
        {"image record one byte short", EKO_ERR_ARGUMENT, [](EkoImage& i, auto&) { i.struct_size = sizeof i - 1; }},
        {"parameters before the byte budget (which is then not read)", 0,
         [](auto&, EkoEncodeParams& p) { p.struct_size = offsetof(EkoEncodeParams, target_size), p.target_size = 1; }},
        {"parameters one byte short of those", EKO_ERR_ARGUMENT,
         [](auto&, EkoEncodeParams& p) { p.struct_size = offsetof(EkoEncodeParams, target_size) - 1; }},
        {"budget under the smallest stream", EKO_ERR_TOO_LARGE, [](auto&, EkoEncodeParams& p) { p.target_size = 100; }},
        {"format 0", EKO_ERR_FORMAT, [](EkoImage& i, auto&) { i.format = 0; }},
        {"format 12", EKO_ERR_FORMAT, [](EkoImage& i, auto&) { i.format = 12; }},
        {"width 0", EKO_ERR_DIMENSIONS, [](EkoImage& i, auto&) { i.width = 0; }},
        {"height -1", EKO_ERR_DIMENSIONS, [](EkoImage& i, auto&) { i.height = -1; }},
        {"49999 wide", 0, [&](EkoImage& i, auto&) { long_or_tall(i, 49999, 1); }},
        {"50000 wide", EKO_ERR_DIMENSIONS, [&](EkoImage& i, auto&) { long_or_tall(i, 50000, 1); }},
        {"49999 high", 0, [&](EkoImage& i, auto&) { long_or_tall(i, 1, 49999); }},
        {"50000 high", EKO_ERR_DIMENSIONS, [&](EkoImage& i, auto&) { long_or_tall(i, 1, 50000); }},
        {"quality 0", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.quality = 0; }},
        {"quality 101", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.quality = 101; }},
        {"sampling code", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.sampling = 411; }},
        {"4:4:4 from 4:2:0", EKO_ERR_SAMPLING, [](auto&, EkoEncodeParams& p) { p.sampling = EKO_SAMPLING_444; }},
        {"profile 3", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.profile = 3; }},
        {"tune 3", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.tune = 3; }},
        {"Huffman 2", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.huffman = 2; }},
        {"luma stride one short", EKO_ERR_ARGUMENT, [](EkoImage& i, auto&) { i.stride[0] = 15; }},
        {"chroma stride one short", EKO_ERR_ARGUMENT, [](EkoImage& i, auto&) { i.stride[1] = 15; }},
        {"plane missing", EKO_ERR_ARGUMENT, [](EkoImage& i, auto&) { i.plane[1] = nullptr; }},
        {"thumbnail 1024 x 1024", 0, [&](auto&, EkoEncodeParams& p) { thumbnail_of_size(p, 1024, 1024); }},
        {"thumbnail 1025 wide", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { thumbnail_of_size(p, 1025, 8); }},
        {"thumbnail 1025 high", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { thumbnail_of_size(p, 8, 1025); }},
        {"thumbnail 0 high", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { thumbnail_of_size(p, 8, 0); }},
        {"thumbnail without EXIF", EKO_ERR_ARGUMENT,
         [&](auto&, EkoEncodeParams& p) { thumbnail_of_size(p, 8, 8), p.exif = nullptr; }},
        {"two EXIF descriptions", EKO_ERR_ARGUMENT,
         [&](auto&, EkoEncodeParams& p) { p.exif = &exif, p.exif_complete = &complete; }},
        {"two thumbnails, ExifInfo", EKO_ERR_ARGUMENT,
         [&](auto&, EkoEncodeParams& p) { thumbnail_of_size(p, 8, 8), p.exif = &exif_with_thumbnail; }},
        {"two thumbnails, EkoExif", EKO_ERR_ARGUMENT,
         [&](auto&, EkoEncodeParams& p) {
             thumbnail_of_size(p, 8, 8), p.exif = nullptr, p.exif_complete = &complete_with_thumbnail;
         }},
        {"XMP 65504", 0, [&](auto&, EkoEncodeParams& p) { p.xmp = bytes.data(), p.xmp_length = 65504; }},
        {"XMP 65505", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { p.xmp = bytes.data(), p.xmp_length = 65505; }},
        {"XMP without bytes", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.xmp_length = 4; }},
        {"ICC in 255 whole chunks", 0,
         [&](auto&, EkoEncodeParams& p) { p.icc_profile = bytes.data(), p.icc_length = uint32_t(bytes.size() - 1); }},
        {"ICC one byte more", EKO_ERR_ARGUMENT,
         [&](auto&, EkoEncodeParams& p) { p.icc_profile = bytes.data(), p.icc_length = uint32_t(bytes.size()); }},
        {"ICC without bytes", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.icc_length = 4; }},
        {"comment 65533", 0, [&](auto&, EkoEncodeParams& p) { p.comment = text.c_str() + 1; }},
        {"comment 65534", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { p.comment = text.c_str(); }},
        {"APP1 65533", 0, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xE1, 65533); }},
        {"APP15 65534", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xEF, 65534); }},
        {"APP15", 0, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xEF, 1); }},
        {"COM 65533", 0, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xFE, 65533); }},
        {"COM 65534", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xFE, 65534); }},
        {"APP0", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xE0, 1); }},
        {"marker F0", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xF0, 1); }},
        {"marker FD", EKO_ERR_ARGUMENT, [&](auto&, EkoEncodeParams& p) { one_segment(p, 0xFD, 1); }},
        {"segments without their records", EKO_ERR_ARGUMENT, [](auto&, EkoEncodeParams& p) { p.segment_count = 1; }},
    };
    const std::string path = temp_path("application_limits.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NoLeak guard;
        EkoImage image = good.image;
        EkoEncodeParams p = eko_params(75);
        c.change(image, p);
        uint8_t* jpeg = reinterpret_cast<uint8_t*>(&image);
        uint32_t length = 7;
        EXPECT_EQ(eko_encode_to_memory(&image, &p, &jpeg, &length), c.code == 0 ? 1u : 0u);
        EXPECT_EQ(eko_GetLastError(), c.code);
        const Bytes out(jpeg, jpeg + (c.code == 0 ? length : 0));
        if (c.code == 0) DORVATEKO_OsFree(jpeg);
        EXPECT_TRUE(c.code == 0 ? decode_jpeg(out).ok : jpeg == nullptr);
        std::remove(path.c_str());
        EXPECT_EQ(eko_encode_to_file(&image, &p, path.c_str()), c.code == 0 ? 1u : 0u);
        EXPECT_TRUE(eko_GetLastError() == c.code && (c.code == 0 ? read_file(path) == out : !file_exists(path)));
    }
    std::remove(path.c_str());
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
    const Decoded thumb = decode_jpeg(thumbnail_of(jpeg));
    EXPECT_TRUE(thumb.ok && thumb.width == 160 && thumb.height == 120) << thumb.message;

    // exiftool reads the profile back whole when it is there.
    const std::string profile = exiftool(jpeg, "-b -icc_profile");
    EXPECT_TRUE(profile.empty() || Bytes(profile.begin(), profile.end()) == icc);
}

// The library's thumbnail of every input format (each plane with a stride
// of its own) and of grey sampling: each pixel the mean of its box of source
// pixels, the size the largest that fits (aspect kept, rounded, never
// enlarged). Thumbnail row ty covers source rows [ty h / th, (ty + 1) h / th),
// column tx the columns x with x tw / w = tx. The model works from the
// samples the layout holds (Y, Cb, Cr for YUV input, R, G, B else) and is
// compared with the decoded Y, Cb and Cr samples, its chroma averaged over
// each sample's 2x2 pixels. Noise makes a box one row or column off, a
// swapped chroma pair or a plane read with another's stride miss by tens of
// levels; the means must also not lean (rounding).
TEST(Application, LibraryThumbnailIsTheBoxFilteredImage) {
    const struct { uint32_t format, sampling; int w, h, tw, th; } cases[] = {
        {EKO_PIXEL_I420, 0, 61, 45, 24, 18},      {EKO_PIXEL_YV12, 0, 61, 45, 24, 18},
        {EKO_PIXEL_NV12, 0, 61, 45, 24, 18},      {EKO_PIXEL_NV21, 0, 45, 61, 18, 24},
        {EKO_PIXEL_YUYV, 0, 61, 45, 24, 18},      {EKO_PIXEL_UYVY, 0, 45, 61, 18, 24},
        {EKO_PIXEL_GREY, 0, 61, 45, 24, 18},      {EKO_PIXEL_RGB565, 0, 61, 45, 24, 18},
        {EKO_PIXEL_RGB888, 0, 20, 13, 20, 13},    {EKO_PIXEL_RGBA8888, 0, 61, 45, 24, 18},
        {EKO_PIXEL_BGRA8888, 0, 45, 61, 18, 24},  {EKO_PIXEL_RGB888, EKO_SAMPLING_GREY, 61, 45, 24, 18},
        {EKO_PIXEL_NV21, EKO_SAMPLING_GREY, 61, 45, 24, 18},
    };
    ExifInfo exif{};
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " sampling " + std::to_string(c.sampling));
        const int w = c.w, h = c.h, tw = c.tw, th = c.th, cw = (w + 1) / 2, ch = (h + 1) / 2;
        const Bytes rgb = noise(size_t(w) * h * 3, uint32_t(c.format));
        const bool yuv = c.format <= EKO_PIXEL_UYVY, grey = c.format == EKO_PIXEL_GREY || c.sampling != 0;
        const Bytes px = yuv ? rgb_to_yuv420(rgb, w, h) : rgb_to_format(rgb, w, h, legacy_code(c.format));
        const auto sample = [&](int x, int y, int k) -> int {
            const size_t i = size_t(y) * w + x;
            if (yuv) return k == 0 ? px[i] : px[size_t(w) * h + size_t(k - 1) * cw * ch + size_t(y / 2) * cw + x / 2];
            if (c.format == EKO_PIXEL_GREY) return px[i];
            if (c.format == EKO_PIXEL_RGB565) {
                const int v = px[2 * i] | px[2 * i + 1] << 8, bits = k == 1 ? 6 : 5;
                const int q = v >> (k == 0 ? 11 : k == 1 ? 5 : 0) & ((1 << bits) - 1);
                return q << (8 - bits) | q >> (2 * bits - 8);
            }
            return px[(c.format == EKO_PIXEL_RGB888 ? 3 : 4) * i + (c.format == EKO_PIXEL_BGRA8888 ? 2 - k : k)];
        };
        // Y, Cb, Cr of each thumbnail pixel.
        std::vector<double> model(size_t(tw) * th * 3);
        for (int ty = 0; ty < th; ++ty)
            for (int tx = 0; tx < tw; ++tx) {
                double m[3] = {0, 0, 0};
                const int x0 = (tx * w + tw - 1) / tw, x1 = ((tx + 1) * w + tw - 1) / tw;
                const int y0 = ty * h / th, y1 = (ty + 1) * h / th;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        for (int k = 0; k < 3; ++k) m[k] += sample(x, y, k) / double((x1 - x0) * (y1 - y0));
                double* out = &model[3 * (size_t(ty) * tw + tx)];
                if (yuv || c.format == EKO_PIXEL_GREY) {
                    std::copy(m, m + 3, out);
                } else {
                    out[0] = 0.299 * m[0] + 0.587 * m[1] + 0.114 * m[2];
                    out[1] = 128 - 0.168736 * m[0] - 0.331264 * m[1] + 0.5 * m[2];
                    out[2] = 128 + 0.5 * m[0] - 0.418688 * m[1] - 0.081312 * m[2];
                }
            }
        const Laid laid = lay_out(rgb, w, h, c.format, 5);
        EkoEncodeParams p = eko_params(100, c.sampling, EKO_PROFILE_ACCURATE);
        p.exif = &exif, p.thumbnail_width = 24, p.thumbnail_height = 24;
        const Bytes thumbnail = thumbnail_of(encode_image(laid.image, p));
        const Decoded d = decode_jpeg(thumbnail);
        ASSERT_TRUE(d.ok && d.width == tw && d.height == th) << d.width << "x" << d.height;
        const std::vector<Bytes> planes = decode_planes(thumbnail);
        ASSERT_EQ(planes.size(), grey ? 1u : 3u);
        double worst = 0, lean = 0, count = 0;
        const auto compare = [&](int got, double want) {
            worst = std::max(worst, std::abs(got - want));
            lean += got - want, ++count;
        };
        for (size_t i = 0; i < size_t(tw) * th; ++i) compare(planes[0][i], model[3 * i]);
        for (int k = 1; k < int(planes.size()); ++k)
            for (int y = 0; y + 1 < th; y += 2)
                for (int x = 0; x + 1 < tw; x += 2) {
                    const auto at = [&](int dx, int dy) { return model[3 * (size_t(y + dy) * tw + x + dx) + k]; };
                    const double mean = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4;
                    compare(planes[k][size_t(y / 2) * ((tw + 1) / 2) + x / 2], mean);
                }
        EXPECT_LE(worst, 3.0);
        EXPECT_LE(std::abs(lean / count), 0.25);
    }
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
        {EKO_PIXEL_BGRA8888, EKO_SAMPLING_444, 16, 16, {6, 10}}};
    // The compact profile also with optimised tables: counted and kept as
    // the rows arrive, coded at finish.
    for (const auto& c : cases)
        for (const uint32_t profile : {0u, 1u, 2u, 2u + 8}) {  // EKO_PROFILE_*, 8: optimised tables
            SCOPED_TRACE(testing::Message() << "format " << c.format << " profile " << profile);
            NoLeak guard;
            const Laid laid = lay_out(photo_rgb(c.w, c.h, 11), c.w, c.h, c.format, 3);
            EkoEncodeParams p = eko_params(85, c.sampling, profile & 7);
            if (profile & 8) p.huffman = EKO_HUFFMAN_OPTIMISED, p.comment = "kept";
            const Bytes whole = encode_image(laid.image, p);
            EXPECT_FALSE(whole.empty());
            EXPECT_EQ(rows_of(laid.image, p, c.pieces), whole);
        }
}

TEST(Application, RowWriterRefusesAnEarlyFinishAndWholeImageChoices) {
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
    // Optimised tables (but the compact profile's), a byte budget and a
    // thumbnail need the whole image.
    ExifInfo exif{};
    EkoEncodeParams optimised = p, thumbnail = p, budget = p;
    optimised.huffman = EKO_HUFFMAN_OPTIMISED;
    thumbnail.exif = &exif, thumbnail.thumbnail_width = thumbnail.thumbnail_height = 8;
    budget.target_size = 100000;
    for (const EkoEncodeParams* refused : {&optimised, &thumbnail, &budget}) {
        EXPECT_EQ(eko_rows_begin(&laid.image, refused, &memory, nullptr, nullptr), nullptr);
        EXPECT_EQ(eko_GetLastError(), uint32_t{EKO_ERR_ARGUMENT});
    }
    // The compact profile's, without room for its blocks (2 bytes a pixel
    // when grey, and a count a block).
    optimised.profile = EKO_PROFILE_COMPACT;
    fail_allocations_of(8 * 40 * 2 * 65 / 64);
    EXPECT_EQ(eko_rows_begin(&laid.image, &optimised, &memory, nullptr, nullptr), nullptr);
    EXPECT_TRUE(eko_GetLastError() == EKO_ERR_ALLOC && failure_injected());
}

// A byte budget: the stream fits and reaches 97 % of it, or is the stream of
// the quality ceiling, or falls into a gap between neighbouring fine
// qualities' streams (near the top a step of 2 becomes 1 at many positions
// at once). The row-parallel form searches on a context of its own
// and counts the chosen quality afresh, so it gives the stream the chosen
// tables make: the whole-image call must equal it, whichever quality its
// last count (whose blocks the compact profile keeps) was at.
TEST(Application, ByteBudgetFitsWithinThreePercent) {
    const Photo rain = load_photo("train/raindrops-640x480.png"), aqua = load_photo("train/aqua-640x480.png");
    const Photo wood = load_photo("wood-2560x1920.jpg");
    if (rain.pixels.empty() || aqua.pixels.empty() || wood.pixels.empty()) GTEST_SKIP() << "shared images missing";
    const Bytes odd = photo_rgb(131, 77, 2);
    constexpr uint32_t kExact = EKO_PROFILE_EXACT, kAccurate = EKO_PROFILE_ACCURATE, kCompact = EKO_PROFILE_COMPACT;
    constexpr uint32_t kRgb = EKO_PIXEL_RGB888, kI420 = EKO_PIXEL_I420;
    enum Reach { kFills, kCeiling, kGap };
    const struct { const Bytes& rgb; int w, h; uint32_t format, quality, profile, target; Reach reach; } cases[] = {
        {rain.pixels, 640, 480, kRgb, 100, kAccurate, 11520, kFills},  // 0.3 bits per pixel
        {rain.pixels, 640, 480, kRgb, 100, kAccurate, 26880, kFills},  // 0.7
        {rain.pixels, 640, 480, kRgb, 100, kAccurate, 46080, kFills},  // 1.2
        {rain.pixels, 640, 480, kRgb, 100, kAccurate, 76800, kFills},  // 2
        {rain.pixels, 640, 480, kRgb, 100, kAccurate, 115200, kFills},  // 3
        {rain.pixels, 640, 480, kRgb, 50, kAccurate, 115200, kCeiling},
        // Streams within 0.4 % of these budgets' ends unless stuffed bytes are foreseen.
        {rain.pixels, 640, 480, kRgb, 100, kAccurate, 16500, kFills},
        {rain.pixels, 640, 480, kRgb, 100, kCompact, 16500, kFills},
        // The compact profile searches its own three tables.
        {rain.pixels, 640, 480, kRgb, 100, kCompact, 11520, kFills},
        {rain.pixels, 640, 480, kRgb, 100, kCompact, 76800, kFills},
        // Counts overshoot by 0.1-1.2 % on a flat stretch of the scale (such
        // a budget once fell to quality 1, then took four counts).
        {wood.pixels, 2560, 1920, kRgb, 100, kCompact, 176000, kFills},
        // The last count overshoots: the quality before it is the one coded
        // (at 20000 bytes with its blocks searched again: the count after it
        // was at the next tables up).
        {aqua.pixels, 640, 480, kRgb, 100, kCompact, 29000, kGap},
        {aqua.pixels, 640, 480, kRgb, 100, kCompact, 20000, kGap},
        // Near the top rounded counts barely move while the compact stream
        // does: a count that falls short tries the next tables up (99.5 %
        // with, 97.1 % without: this budget is held to 98 %).
        {rain.pixels, 640, 480, kRgb, 100, kCompact, 119040, kFills},
        // Odd sizes.
        {odd, 131, 77, kI420, 80, kExact, 3000, kGap},
        {odd, 131, 77, kI420, 80, kCompact, 3000, kGap},
        {odd, 1, 1, EKO_PIXEL_GREY, 80, kAccurate, 2000, kCeiling},
    };
    uint32_t rain_rows = 0;  // band rows the search counted for raindrops' accurate budgets
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " bytes, quality " + std::to_string(c.quality) + " profile " +
                     std::to_string(c.profile) + ", " + std::to_string(c.w) + " wide");
        NoLeak guard;
        const Laid laid = lay_out(c.rgb, c.w, c.h, c.format, 7);
        EkoEncodeParams p = eko_params(c.quality, EKO_SAMPLING_AUTO, c.profile);
        p.target_size = c.target;
        const Bytes out = encode_image(laid.image, p);
        ASSERT_TRUE(decode_jpeg(out).ok);
        EXPECT_LE(out.size(), c.target);
        tekoj::EncodePlan plan;
        tekoj::BudgetWork work;
        ASSERT_EQ(tekoj::make_plan(&laid.image, &p, true, plan), 0u);
        ASSERT_EQ(tekoj::plan_budget(plan, &work), 0u);
        if (&c.rgb == &rain.pixels && c.profile == kAccurate) rain_rows += work.sampled_rows + work.whole_rows;
        // The compact profile's search on rounded counts, calibrated on the
        // sampled rows, spends one whole count of its own where the budget
        // is in reach (two on wood's flat stretch of the scale, where the
        // counts overshoot by 0.1-1.2 %, and near the top), and at most two
        // wholes' worth of rounded rows.
        if (c.profile == kCompact && c.reach == kFills) {
            EXPECT_LE(work.whole_counts, &c.rgb == &wood.pixels || c.target == 119040 ? 2u : 1u);
            EXPECT_LE(work.rounded_rows, 2 * work.bands);
        }
        const Bytes rows = parallel_by(
            [&](const OutputRequest& r, Collector&) {
                return eko_encode_parallel_create(&laid.image, &p, &r, nullptr, nullptr, 2);
            },
            EKO_OUTPUT_MEMORY,
            [](EkoParallelEncode* e) {
                return eko_enc_jpeg_parallel_rows(e, 1, 0, 0) == 1 &&
                       eko_enc_jpeg_parallel_rows(e, 0, 0, eko_enc_jpeg_parallel_row_count(e)) == 1;
            });
        EXPECT_EQ(rows, out);
        p.target_size = 0, p.huffman = EKO_HUFFMAN_OPTIMISED;
        if (c.reach == kFills) {
            EXPECT_GE(out.size(), c.target * (c.target == 119040 ? 0.98 : 0.97));
        } else if (c.reach == kCeiling) {
            EXPECT_EQ(out, encode_image(laid.image, p));
        }
    }
    // The search's cost on a small photo (30 rows, a sample 6 of them), in
    // rows counted: 19.4 whole counts' worth for these 7 budgets (18.3 with
    // samples of 10 rows, each whole count counting every row, which took a
    // third more over the training photos' 160 budgets).
    EXPECT_LE(rain_rows, 582u);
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

// A stream callback that does not take a piece whole: the whole-image call,
// the row writer and the row-parallel calls stop at that piece and fail with
// EKO_ERR_WRITE, having handed the callback the stream's first bytes and
// nothing after; the 1.0 calls hand it the whole stream and succeed, as they
// always have.
TEST(Application, AStreamCallbackThatRefusesAPieceFailsTheEncode) {
    // Rows of noise long enough to be handed on in several pieces each.
    const int w = 640, h = 120;
    const Bytes rgb = noise(size_t(w) * h * 3, 6), grey = rgb_to_grey(rgb, w, h);
    const Laid laid = lay_out(rgb, w, h, EKO_PIXEL_RGB888, 0);
    const ImageInfo info = image_info(rgb.data(), w, h, EKO_FORMAT_RGB888);
    const ImageInfo grey_info = image_info(grey.data(), w, h, EKO_FORMAT_GREY);
    ExifInfo exif{};
    EkoEncodeParams p = eko_params(95), with_thumbnail = p;
    with_thumbnail.exif = &exif, with_thumbnail.thumbnail_width = with_thumbnail.thumbnail_height = 64;
    const Bytes whole = encode_image(laid.image, with_thumbnail), rows = encode_image(laid.image, p);
    const Bytes legacy = encode_to_memory(info, 95), legacy_grey = encode_to_memory(grey_info, 95);
    // The calls; the row writer gets the rows in two pieces.
    const auto to_stream = [&](Refuser& r) {
        return eko_encode_to_stream(&laid.image, &with_thumbnail, Refuser::take, &r);
    };
    const auto row_writer = [&](Refuser& r) {
        EkoImage top = laid.image, bottom = laid.image;
        top.height = 64, bottom.height = h - 64, bottom.plane[0] = rgb.data() + 64 * 3 * w;
        const OutputRequest stream{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
        EkoRowWriter* writer = eko_rows_begin(&laid.image, &p, &stream, Refuser::take, &r);
        const bool written = eko_rows_write(writer, &top) == 1 && eko_rows_write(writer, &bottom) == 1;
        const uint32_t code = eko_GetLastError();
        const uint32_t finished = eko_rows_finish(writer, nullptr, nullptr);
        EXPECT_TRUE(written || (finished == 0 && eko_GetLastError() == code));  // the failure stays
        return written ? finished : 0u;
    };
    const auto legacy_stream = [&](Refuser& r) { return eko_enc_jpeg_to_stream(&info, Refuser::take, 95, &r); };
    const auto mcu_rows = [&](Refuser& r) {
        const OutputRequest stream{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
        const EncodeOptions options{95, nullptr, 0};
        EncoderContext* ctx = eko_jpeg_enc_mcu_init(&grey_info, &stream, &options, nullptr);
        uint32_t ok = eko_jpeg_enc_mcu_set_stream(ctx, Refuser::take, &r);
        for (uint32_t next = 0; ok == 1 && next < uint32_t(h);)
            ok = eko_jpeg_enc_muc_process(ctx, &grey[next * w], &next);
        eko_jpeg_enc_mcu_finish(ctx, nullptr, nullptr);
        return ok;
    };
    // Both row-parallel creates, two threads: a rows call whose piece was
    // refused fails too.
    const auto parallel = [&](bool application) {
        return [&, application](Refuser& r) {
            const OutputRequest stream{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
            const EncodeOptions options{95, nullptr, 0};
            EkoParallelEncode* e =
                application ? eko_encode_parallel_create(&laid.image, &p, &stream, Refuser::take, &r, 2)
                            : eko_enc_jpeg_parallel_create(&info, &stream, &options, nullptr, Refuser::take, &r, 2);
            const bool driven = drive(e, 2);
            EXPECT_EQ(driven, r.refused == 0 || r.refused > r.calls);
            return eko_enc_jpeg_parallel_finish(e, nullptr, nullptr);
        };
    };
    const struct {
        const char* what;
        std::function<uint32_t(Refuser&)> call;
        const Bytes& stream;
        bool reads_result;
    } calls[] = {
        {"eko_encode_to_stream", to_stream, whole, true},
        {"row writer", row_writer, rows, true},
        {"eko_encode_parallel_create", parallel(true), rows, true},
        {"eko_enc_jpeg_parallel_create", parallel(false), legacy, true},
        {"eko_enc_jpeg_to_stream", legacy_stream, legacy, false},
        {"MCU rows", mcu_rows, legacy_grey, false},
    };
    for (const auto& call : calls) {
        Refuser all;
        ASSERT_EQ(call.call(all), 1u);
        ASSERT_EQ(all.given, call.stream);
        // Every call, the first, the second (of the whole-image call: the
        // thumbnail), the one before the last one byte short, the last.
        for (const Refuser& refuser : {Refuser{1, true}, Refuser{1}, Refuser{2}, Refuser{all.calls - 1, false, 1},
                                      Refuser{all.calls}}) {
            SCOPED_TRACE(std::string(call.what) + " refusing call " + std::to_string(refuser.refused));
            NoLeak guard;
            Refuser r = refuser;
            eko_SetError(99);
            const uint32_t result = call.call(r);
            if (!call.reads_result) {
                EXPECT_TRUE(result == 1 && eko_GetLastError() == 0 && r.given == call.stream);
                continue;
            }
            EXPECT_TRUE(result == 0 && eko_GetLastError() == EKO_ERR_WRITE);
            EXPECT_EQ(r.calls, r.refused);
            EXPECT_TRUE(r.given.size() <= call.stream.size() &&
                        std::equal(r.given.begin(), r.given.end(), call.stream.begin()));
        }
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
