// SPDX-License-Identifier: BSD-3-Clause
// The packed 4:2:2 entry points. The readers: band rows of the defined
// examples and edges on real contexts. The down-scaler: its
// closed form (the planar 4:2:0 layout the encoder takes as format 2) and
// refusals; its golden case is in tests/core.
#include <TekoJEncoderInternal.h>

#include "input/down_scale_reference.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace tekoj_test;

// Three components, two quantisation tables, restart markers; sampling Y
// 2x1, Cb and Cr 1x1: the frame coded 4:2:2.
const EncoderSettings k422 = [] {
    EncoderSettings s{3, {}, 2, {}, {}, 1, 0, {{0, 2, 1}, {1, 1, 1}, {1, 1, 1}}};
    std::memset(s.quant_tables, 3, sizeof s.quant_tables);
    return s;
}();

// A context coding a w x h packed frame 4:2:0, or 4:2:2 when keep422, with
// its reader; band rows start as 0xEE so unwritten cells show.
struct PackedContext : Context {
    uint32_t (*const read)(EncoderContext*);
    PackedContext(const uint8_t* data, int w, int h, bool keep422)
        : Context(image_info(data, w, h, EKO_FORMAT_YUV420), keep422 ? &k422 : nullptr, 90),
          read(keep422 ? __eko_jpeg_enc_get_raw_duoview422_data_for_yuv422 : __eko_jpeg_enc_get_raw_duoview422_data) {
        if (ctx != nullptr) mark_band_rows();
    }
};

// Reads the first band of the frame in `src` (a heap block that ends where
// the frame does, so the sanitizer build catches an over-read) and expects
// `used` bytes (default: all) consumed. Band rows of Y, Cb and Cr are the
// given rows in order, the last repeated down to the band's end, each its
// last value repeated to the padded width.
void expect_band(const Bytes& src, int w, int h, bool keep422, const std::vector<Bytes>& y,
                 const std::vector<Bytes>& cb, const std::vector<Bytes>& cr, size_t used = SIZE_MAX) {
    PackedContext f(src.data(), w, h, keep422);
    ASSERT_EQ(f.read(f.ctx), 1u);
    EXPECT_EQ(f.ctx->read_ptr, src.data() + std::min(used, src.size()));
    const std::vector<Bytes>* rows[3] = {&y, &cb, &cr};
    for (int c = 0; c < 3; ++c)
        for (uint32_t r = 0; r < f.ctx->comp_info[c].band_rows; ++r) {
            Bytes want = (*rows[c])[std::min<size_t>(r, rows[c]->size() - 1)];
            want.resize(f.ctx->comp_info[c].padded_width, want.back());
            EXPECT_EQ(f.cells(c, r), want) << w << "x" << h << " component " << c << " row " << r;
        }
}

TEST(Packed422Reader, DefinedExamplesEdgesAndUnfitContexts) {
    // 4:2:2, width 4, one row.
    expect_band({10, 128, 20, 130, 30, 129, 40, 131}, 4, 1, true, {{10, 20, 30, 40}}, {{128, 129}}, {{130, 131}});
    // 4:2:0, width 2, two rows: chroma of the upper row, 6 and 8 dropped.
    expect_band({1, 2, 3, 4, 5, 6, 7, 8}, 2, 2, false, {{1, 3}, {5, 7}}, {{2}}, {{4}});
    // Width 5 in 8-byte rows: Y column 4 and chroma column 2 have no sample.
    expect_band({11, 21, 12, 31, 13, 22, 14, 32, 15, 23, 16, 33, 17, 24, 18, 34}, 5, 2, true,
                {{11, 12, 13, 14}, {15, 16, 17, 18}}, {{21, 22}, {23, 24}}, {{31, 32}, {33, 34}});
    // Height 3 in 4:2:0: the band's second pair has only its upper row, which
    // stands for both.
    Bytes ramp(36);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(50 + i);
    expect_band(ramp, 6, 3, false, {{50, 52, 54, 56, 58, 60}, {62, 64, 66, 68, 70, 72}, {74, 76, 78, 80, 82, 84}},
                {{51, 55, 59}, {75, 79, 83}}, {{53, 57, 61}, {77, 81, 85}});
    // Width 1 holds no group: nothing is read, the band is grey.
    expect_band(Bytes(32, 9), 1, 8, true, {{128}}, {{128}}, {{128}}, 0);
    // Contexts that cannot take the rows are refused untouched: 4:2:2 rows
    // would need 16 chroma rows of 8.
    PackedContext f420(ramp.data(), 8, 16, false);
    EXPECT_TRUE(__eko_jpeg_enc_get_raw_duoview422_data(nullptr) == 0 && eko_GetLastError() == EKO_ERR_ARGUMENT);
    EXPECT_TRUE(__eko_jpeg_enc_get_raw_duoview422_data_for_yuv422(f420.ctx) == 0 &&
                eko_GetLastError() == EKO_ERR_SAMPLING);
    EXPECT_TRUE(f420.ctx->read_ptr == ramp.data() && f420.cells(1, 0) == Bytes(8, 0xEE));
}

// Scales into a buffer with a guard tail and checks that nothing beyond the
// planar image was touched.
Bytes scale(const Bytes& src, int sw, int sh, int stride, int dw, int dh) {
    Bytes dst(size_t(dw) * dh + 2 * size_t((dw + 1) / 2) * ((dh + 1) / 2) + 16, 0xA5);
    __eko_jpeg_enc_down_scale_yuv422(src.data(), sw, sh, stride, dst.data(), dw, dh);
    EXPECT_EQ(Bytes(dst.end() - 16, dst.end()), Bytes(16, 0xA5)) << "written beyond the image";
    return Bytes(dst.begin(), dst.end() - 16);
}

TEST(DownScale, TheClosedFormOfEveryTap) {
    // Sizes whose quarter and three-quarter positions fall on every
    // remainder, scale 1, odd destinations, wide strides, and halved widths
    // (which take a separate contiguous path).
    const int cases[][5] = {{37, 20, 40, 13, 7},  {18, 18, 18, 7, 5},   {19, 17, 20, 19, 17}, {40, 22, 40, 20, 11},
                            {641, 3, 700, 3, 1},   {6, 41, 8, 5, 40},    {23, 23, 24, 1, 1},   {101, 99, 102, 37, 29},
                            {74, 9, 76, 37, 4},    {3842, 5, 3842, 1921, 2}, {2, 1, 2, 1, 1}, {100, 50, 104, 33, 17}};
    for (const auto& [sw, sh, stride, dw, dh] : cases) {
        const Bytes src = noise(size_t(sh) * stride * 2, uint32_t(sw * 131 + sh));
        EXPECT_EQ(scale(src, sw, sh, stride, dw, dh), down_scale_reference(src, sw, sh, stride, dw, dh))
            << sw << "x" << sh << " to " << dw << "x" << dh;
    }
}

TEST(DownScale, RefusesBadArgumentsAndWritesNothing) {
    NoLeak no_leak;
    const Bytes src(128, 7);
    Bytes dst(256, 0x5A);
    const auto code = [&](const uint8_t* s, int sw, int sh, int stride, uint8_t* d, int dw, int dh) {
        eko_SetError(EKO_OK);
        __eko_jpeg_enc_down_scale_yuv422(s, sw, sh, stride, d, dw, dh);
        return eko_GetLastError();
    };
    const uint8_t* s = src.data();
    uint8_t* d = dst.data();
    const std::vector<uint32_t> codes{code(s, 8, 8, 8, d, 9, 4), code(s, 8, 8, 8, d, 4, 9),  // enlargement
                                      code(s, 8, 8, 7, d, 4, 4), code(s, 7, 8, 7, d, 4, 4),  // short stride
                                      code(s, 0, 8, 8, d, 4, 4), code(s, 8, -1, 8, d, 4, 4), code(s, 8, 8, 8, d, 0, 4),
                                      code(s, 8, 8, 8, d, 4, -3), code(nullptr, 8, 8, 8, d, 4, 4),
                                      code(s, 8, 8, 8, nullptr, 4, 4)};
    EXPECT_EQ(codes, std::vector<uint32_t>(10, EKO_ERR_ARGUMENT));
    fail_allocation(0);
    EXPECT_EQ(code(s, 8, 8, 8, d, 4, 4), EKO_ERR_ALLOC);
    EXPECT_EQ(dst, Bytes(256, 0x5A));
}

}  // namespace
