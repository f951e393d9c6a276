// SPDX-License-Identifier: BSD-3-Clause
// Exact-byte checks against the stored golden outputs (tests/data/golden:
// NAME.in, NAME.expected), one test a case. Each name gives the kind, format,
// size and quality; the table below says how its bytes are made. ctest runs
// them again at every forced SIMD level.
#include "exif/exif_test_helpers.h"
#include "incremental/incremental_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

using namespace tekoj_test;

namespace {

using Make = std::function<Bytes(const Bytes& in)>;

Make whole(uint32_t format, int w, int h, uint32_t quality) {
    return [=](const Bytes& in) { return encode_to_memory(image_info(in.data(), w, h, format), quality); };
}

// The accurate profile through the application entry point.
Make accurate(uint32_t pixel, int w, int h, uint32_t quality, uint32_t sampling, uint32_t huffman = 0) {
    return [=](const Bytes& in) {
        return encode_image(eko_image(in.data(), w, h, pixel), eko_params(quality, sampling, EKO_PROFILE_ACCURATE, huffman));
    };
}

// 64 x 40 RGB888 at quality 80 in bands of 16, 16 and 8 rows, joined.
Bytes bands(const Bytes& in) {
    Bytes joined;
    for (const int top : {0, 16, 32}) {
        ImageInfo info = image_info(in.data() + size_t(top) * 64 * 3, 64, top < 32 ? 16 : 8, EKO_FORMAT_RGB888);
        info.band_mode = 1, info.band_continued = top > 0, info.band_open_end = top < 32;
        info.total_height = 40, info.band_top_row = top;
        const Bytes piece = encode_to_memory(info, 80);
        if (piece.empty()) return {};
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    return joined;
}

// Planar 4:2:2 through the MCU-row interface, one band call per MCU row.
Bytes mcu_rows(const Bytes& in) {
    static const EncoderSettings s = settings(0, 1, 2, 1, 70);
    return encode(image_info(in.data(), 37, 21, EKO_FORMAT_YUV420), {.settings = &s});
}

// Coefficients (int16, little-endian as the host) through the row driver and
// column-split mode, to every target: one stream.
Bytes coefficients(const Bytes& in) {
    static const EncoderSettings s = settings(5000, 1, 2, 2, 60);
    std::vector<int16_t> blocks(in.size() / 2);
    std::memcpy(blocks.data(), in.data(), in.size());
    Bytes first;
    for (const Mode mode : {Mode::Rows, Mode::Columns})
        for (const uint32_t sink : {EKO_OUTPUT_MEMORY, EKO_OUTPUT_FILE, EKO_OUTPUT_STREAM}) {
            const Bytes got = encode(image_info(nullptr, 40, 36, EKO_FORMAT_YUV420), {&s, mode, sink, blocks});
            if (first.empty()) first = got;
            if (got != first) return {};
        }
    return first;
}

// A 17 x 9 frame to RGB565 as little-endian words; nothing when the call
// failed or wrote the guard word after the frame.
Make rgb565(uint32_t (*convert)(const uint8_t*, int32_t, int32_t, uint16_t*)) {
    return [convert](const Bytes& in) {
        std::vector<uint16_t> words(17 * 9 + 1, 0xBEEF);
        Bytes le;
        if (convert(in.data(), 17, 9, words.data()) != 1 || words.back() != 0xBEEF) return le;
        for (size_t i = 0; i + 1 < words.size(); ++i) le.insert(le.end(), {uint8_t(words[i]), uint8_t(words[i] >> 8)});
        return le;
    };
}

// Packed 4:2:2, 37 x 20 in rows of 40 groups, scaled to planar 4:2:0 13 x 7;
// nothing when the guard byte after the planes was written.
Bytes down_scale(const Bytes& in) {
    Bytes out(13 * 7 + 2 * 7 * 4 + 1, 0xA5);
    __eko_jpeg_enc_down_scale_yuv422(in.data(), 37, 20, 40, out.data(), 13, 7);
    if (out.back() != 0xA5) return {};
    out.pop_back();
    return out;
}

// 48 x 32 RGB888 at quality 75 with the golden EXIF description.
Bytes exif(const Bytes& in) {
    ExifInfo e;
    GpsInfo g;
    exif_test::golden_description(e, g);
    ImageInfo info = image_info(in.data(), 48, 32, EKO_FORMAT_RGB888);
    info.exif_info = &e;
    return encode_to_memory(info, 75);
}

struct Case {
    const char* name;
    const char* input;  // another case's input, or null for NAME.in
    Make make;
};

const Case kCases[] = {
    {"whole-yuv420-17x20-q75-pattern", nullptr, whole(EKO_FORMAT_YUV420, 17, 20, 75)},
    {"whole-grey-33x17-q50-pattern", nullptr, whole(EKO_FORMAT_GREY, 33, 17, 50)},
    {"whole-rgb565-33x17-q90-pattern", nullptr, whole(EKO_FORMAT_RGB565, 33, 17, 90)},
    {"whole-rgb888-17x20-q100-pattern", nullptr, whole(EKO_FORMAT_RGB888, 17, 20, 100)},
    {"whole-rgba8888-7x5-q1-pattern", nullptr, whole(EKO_FORMAT_RGBA8888, 7, 5, 1)},
    {"whole-bgra8888-64x48-q75-pattern", nullptr, whole(EKO_FORMAT_BGRA8888, 64, 48, 75)},
    {"whole-rgb888-96x64-q85-photo", nullptr, whole(EKO_FORMAT_RGB888, 96, 64, 85)},
    {"whole-yuv420-100x75-q90-photo", nullptr, whole(EKO_FORMAT_YUV420, 100, 75, 90)},
    {"whole-grey-1x1-q75-pattern", nullptr, whole(EKO_FORMAT_GREY, 1, 1, 75)},
    {"whole-rgb565-1x7-q75-pattern", nullptr, whole(EKO_FORMAT_RGB565, 1, 7, 75)},
    {"whole-rgb565-50x33-q60-photo", nullptr, whole(EKO_FORMAT_RGB565, 50, 33, 60)},
    {"whole-bgra8888-31x9-q95-photo", nullptr, whole(EKO_FORMAT_BGRA8888, 31, 9, 95)},
    // The accurate profile's bytes, frozen so that a change to them is made
    // on purpose: every sampling, optimised tables, position 63 at quality 100.
    {"accurate-rgb888-96x64-q85-420", "whole-rgb888-96x64-q85-photo",
     accurate(EKO_PIXEL_RGB888, 96, 64, 85, EKO_SAMPLING_420)},
    {"accurate-rgb888-96x64-q85-444-optimised", "whole-rgb888-96x64-q85-photo",
     accurate(EKO_PIXEL_RGB888, 96, 64, 85, EKO_SAMPLING_444, EKO_HUFFMAN_OPTIMISED)},
    {"accurate-rgb565-50x33-q60-422", "whole-rgb565-50x33-q60-photo",
     accurate(EKO_PIXEL_RGB565, 50, 33, 60, EKO_SAMPLING_422)},
    {"accurate-i420-100x75-q90-optimised", "whole-yuv420-100x75-q90-photo",
     accurate(EKO_PIXEL_I420, 100, 75, 90, EKO_SAMPLING_AUTO, EKO_HUFFMAN_OPTIMISED)},
    {"accurate-grey-33x17-q100", "whole-grey-33x17-q50-pattern", accurate(EKO_PIXEL_GREY, 33, 17, 100, EKO_SAMPLING_AUTO)},
    {"bands-rgb888-64x40-q80-16-16-8", nullptr, bands},
    {"mcurows-yuv422-37x21-q70", nullptr, mcu_rows},
    {"colsplit-yuv420-40x36-q60", nullptr, coefficients},
    {"rgb565-from-yuv420-17x9", nullptr, rgb565(eko_DuoYUV420toRGB565)},
    {"rgb565-from-pyv420-17x9", nullptr, rgb565(eko_DuoPYV0420toRGB565)},
    {"downscale-37x20s40-to-13x7", nullptr, down_scale},
    {"exif-rgb888-48x32-q75", nullptr, exif},
};

class Golden : public testing::TestWithParam<Case> {};

TEST_P(Golden, MatchesByteForByte) {
    const Case& c = GetParam();
    const Bytes in = read_file(golden_path(std::string(c.input != nullptr ? c.input : c.name) + ".in"));
    ASSERT_FALSE(in.empty());
    EXPECT_TRUE(c.make(in) == read_file(golden_path(std::string(c.name) + ".expected")));
}

INSTANTIATE_TEST_SUITE_P(, Golden, testing::ValuesIn(kCases), [](const auto& info) { return test_name(info.param.name); });

}  // namespace
