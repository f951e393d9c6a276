// SPDX-License-Identifier: BSD-3-Clause
// The compact profile's 4:2:0 chroma from RGB input (input/chroma_sharpen.h):
// decoded as libjpeg-turbo decodes by default, a saturated colour edge comes
// back closer to the source than from the plain 2x2 average (the same
// samples given as I420, whose chroma the library takes as it is), in every
// RGB layout; and every SIMD level codes the same bytes as the portable path.
#include "api/app_support.h"
#include "input/chroma_sharpen.h"
#include "platform/kernel_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tekoj_test;

// Vertical stripes of two saturated colours, widths 5 to 11 so that edges
// fall on both columns of a chroma pair; the stripe pattern moves down the
// image by a column every 8 rows.
Bytes stripes(int w, int h, const uint8_t (&a)[3], const uint8_t (&b)[3]) {
    Bytes rgb(static_cast<size_t>(w) * h * 3);
    static const int kWidths[] = {5, 8, 11, 6, 9, 7, 10};
    for (int y = 0; y < h; ++y) {
        int x = -(y / 8), k = 0;
        bool first = true;
        while (x < w) {
            const int end = x + kWidths[k++ % 7];
            for (; x < end; ++x)
                if (x >= 0 && x < w)
                    for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = first ? a[c] : b[c];
            first = !first;
        }
    }
    return rgb;
}

double squared_error(const Bytes& a, const Bytes& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i) e += double(int(a[i]) - int(b[i])) * (int(a[i]) - int(b[i]));
    return e;
}

struct EdgeCase {
    const char* what;
    uint8_t a[3], b[3];
    uint32_t quality;
    double most;  // of the plain average's squared error (the same bytes give 1)
};

class CompactChroma : public testing::TestWithParam<EdgeCase> {};

TEST_P(CompactChroma, EdgesComeBackCloserThanFromThePlainAverage) {
    const EdgeCase& c = GetParam();
    constexpr int kW = 64, kH = 32;
    const Bytes rgb = stripes(kW, kH, c.a, c.b);
    const EkoEncodeParams p = eko_params(c.quality, EKO_SAMPLING_420, EKO_PROFILE_COMPACT);
    const Decoded plain = decode_jpeg(encode_image(lay_out(rgb, kW, kH, EKO_PIXEL_I420, 0).image, p));
    ASSERT_TRUE(plain.ok);
    const double plain_error = squared_error(plain.pixels, rgb);
    for (const uint32_t format : {EKO_PIXEL_RGB888, EKO_PIXEL_RGBA8888, EKO_PIXEL_BGRA8888, EKO_PIXEL_RGB565}) {
        const Decoded got = decode_jpeg(encode_image(lay_out(rgb, kW, kH, format, 3).image, p));
        ASSERT_TRUE(got.ok);
        EXPECT_LT(squared_error(got.pixels, rgb), c.most * plain_error) << "pixel format " << format;
    }
}

INSTANTIATE_TEST_SUITE_P(, CompactChroma, testing::ValuesIn(std::vector<EdgeCase>{
    {"red_blue_q95", {255, 0, 0}, {0, 0, 255}, 95, 0.97},       // 0.951
    {"red_blue_q75", {255, 0, 0}, {0, 0, 255}, 75, 0.97},       // 0.954
    {"green_magenta_q90", {0, 255, 0}, {255, 0, 255}, 90, 0.93},  // 0.888
}), [](const auto& info) { return std::string(info.param.what); });

// Across a band's rows: c + (2c - u - d) / 16 rounded half up and clamped,
// from the rows' originals, the band's ends taking their own sample. One
// column, by hand; then a band of random rows (wider than a stretch) against
// the same rule in floating point.
struct AcrossCase {
    std::vector<uint8_t> in, out;
};

TEST(CompactChromaAcross, SharpensEachSampleFromItsBandsRows) {
    for (const AcrossCase& c : std::vector<AcrossCase>{
             {{40, 200, 40}, {30, 220, 30}},
             {{0, 255, 0}, {0, 255, 0}},      // clamped both ways
             {{96, 100, 96}, {96, 101, 96}},  // half rounds up
             {{77}, {77}},                    // a lone row stays
             {{60, 40}, {61, 39}},
         }) {
        std::vector<uint8_t> band = c.in;
        std::vector<uint8_t*> rows;
        for (uint8_t& v : band) rows.push_back(&v);
        tekoj::sharpen_chroma_across(rows.data(), static_cast<uint32_t>(rows.size()), 1);
        EXPECT_EQ(band, c.out);
    }
    constexpr uint32_t kW = 300, kRows = 8;
    const Bytes in = noise_with_extremes(kW * kRows, 17);
    Bytes band = in;
    uint8_t* rows[kRows];
    for (uint32_t r = 0; r < kRows; ++r) rows[r] = band.data() + r * kW;
    tekoj::sharpen_chroma_across(rows, kRows, kW);
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t x = 0; x < kW; ++x) {
            const double c = in[r * kW + x], u = in[(r ? r - 1 : 0) * kW + x], d = in[(r + 1 < kRows ? r + 1 : r) * kW + x];
            const double want = std::clamp(std::floor(c + (2 * c - u - d) / 16 + 0.5), 0.0, 255.0);
            ASSERT_EQ(band[r * kW + x], want) << "row " << r << " column " << x;
        }
}

uint64_t fnv1a(uint64_t h, const Bytes& b) {
    for (uint8_t v : b) h = (h ^ v) * 0x100000001b3ull;
    return h;
}

// Run again at every forced level (tests/CMakeLists.txt): the compact
// profile's RGB streams of odd and even sizes (1031 wide: chroma rows longer
// than the sharpening's stretch), random samples.
TEST(SimdEquivalence, WholeCompactRgbMatchesThePortablePath) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint32_t format : {EKO_PIXEL_RGB888, EKO_PIXEL_RGB565})
        for (const auto& [w, hgt] : std::vector<std::pair<int, int>>{{1, 1}, {2, 3}, {7, 17}, {17, 16}, {33, 9}, {131, 41}, {1031, 5}}) {
            const Bytes rgb = noise_with_extremes(static_cast<size_t>(w) * hgt * 3, static_cast<uint32_t>(w * 31 + hgt));
            const Bytes stream = encode_image(lay_out(rgb, w, hgt, format, 1).image,
                                              eko_params(60 + static_cast<uint32_t>(w % 30), EKO_SAMPLING_420, EKO_PROFILE_COMPACT));
            EXPECT_FALSE(stream.empty());
            h = fnv1a(h, stream);
        }
    EXPECT_EQ(h, 0xabb26077bb4fbde0ull) << "at level " << tekoj::simd_level_name(tekoj::simd_level());
}

}  // namespace
