// SPDX-License-Identifier: BSD-3-Clause
// Optimised Huffman tables: the table builder's codes (16 bits at most, the
// all-ones code left free, also when the counts force the limit), and
// two-pass encodes (count every band, install the tables, code) that
// libjpeg-turbo reads back to exactly the coefficients and pixels of the
// standard-table stream, in no more bytes, with the tables libjpeg-turbo's
// own optimisation builds from the same coefficients.
#include <TekoJEncoderInternal.h>

#include "core/band_driver.h"
#include "core/huffman_optimise.h"
#include "encode/band_loop.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tekoj_test;

namespace {

using tekoj::SymbolCounts;

// Code lengths of a table by symbol (0: no code).
std::vector<int> lengths_of(const HuffmanSpec& spec) {
    std::vector<int> len(256, 0);
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < spec.bits[l]; ++i) len[spec.huffval[p++]] = l;
    return len;
}

// The table's codes fill the code space except for at least the all-ones
// code of 16 bits, each counted symbol has one code and no other symbol has.
void expect_valid_table(const std::vector<uint32_t>& counts, const HuffmanSpec& spec) {
    uint64_t space = 0;  // in units of 2^-16
    int codes = 0;
    for (int l = 1; l <= 16; ++l) {
        space += uint64_t{spec.bits[l]} << (16 - l);
        codes += spec.bits[l];
    }
    EXPECT_LT(space, uint64_t{1} << 16) << "the all-ones code is taken";
    int counted = 0;
    for (uint32_t c : counts) counted += c != 0;
    EXPECT_EQ(codes, counted);
    const std::vector<int> len = lengths_of(spec);
    for (size_t s = 0; s < counts.size(); ++s) EXPECT_EQ(len[s] != 0, counts[s] != 0) << "symbol " << s;
    // A more frequent symbol never has the longer code.
    for (size_t a = 0; a < counts.size(); ++a)
        for (size_t b = 0; b < counts.size(); ++b)
            if (counts[a] != 0 && counts[b] != 0 && counts[a] > counts[b]) {
                ASSERT_LE(len[a], len[b]) << a << " " << b;
            }
}

// A two-pass whole-image encode through the band driver: every band
// counted, the context rewound, the tables installed, then header, bands
// and end mark as a one-pass encode writes them.
Bytes encode_optimised(const ImageInfo& info, const EncoderSettings* settings, uint32_t quality,
                       SymbolCounts* counts_out = nullptr) {
    Context c(info, settings, quality);
    if (c.ctx == nullptr) return {};
    const tekoj::ReadOrigin origin = tekoj::read_origin(c.ctx);
    SymbolCounts counts;
    tekoj::clear_counts(counts);
    const uint16_t band_rows = static_cast<uint16_t>(c->max_v_samp * 8);
    for (; c->next_row < uint32_t(c->height); c->next_row = uint16_t(c->next_row + band_rows))
        EXPECT_TRUE(tekoj::process_band(c.ctx, &counts));
    EXPECT_EQ(c->output->used, 0u) << "the counting pass wrote";
    tekoj::start_band(c.ctx, origin, 0);
    EXPECT_TRUE(tekoj::install_optimised_tables(c.ctx, counts));
    EXPECT_EQ(__eko_jpeg_enc_make_header(c.ctx), 1u);
    for (; c->next_row < uint32_t(c->height); c->next_row = uint16_t(c->next_row + band_rows))
        EXPECT_EQ(__eko_jpeg_enc_process_image_data(c.ctx), 1u);
    EXPECT_EQ(__eko_jpeg_enc_make_end_mark(c.ctx), 1u);
    if (counts_out != nullptr) *counts_out = counts;
    return Bytes(c->output->buffer, c->output->buffer + c->output->total);
}

std::vector<Bytes> other_segments(const Bytes& jpeg) {
    std::vector<Bytes> out;
    for (const Bytes& s : header_segments(jpeg))
        if (s.size() < 2 || s[1] != 0xC4) out.push_back(s);
    return out;
}

}  // namespace

TEST(OptimisedHuffman, TablesFitSixteenBitsAndLeaveTheAllOnesCodeFree) {
    uint32_t seed = 11;
    auto rng = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::vector<std::vector<uint32_t>> cases;
    auto add = [&](uint32_t symbols, auto count) {
        std::vector<uint32_t>& c = cases.emplace_back(symbols);
        for (uint32_t s = 0; s < symbols; ++s) c[s] = count(s);
    };
    add(12, [](uint32_t s) { return s == 0 ? 5u : 0u; });                  // one symbol
    add(12, [](uint32_t s) { return s == 11 ? 1u : 0u; });                 // one symbol, count 1
    add(16, [](uint32_t s) { return s < 2 ? 1000u : 0u; });                // two
    add(256, [](uint32_t) { return 7u; });                                 // all equal: 8 bits, one 9
    add(256, [](uint32_t) { return ~0u; });                                // saturated counts
    add(256, [&](uint32_t) { return rng() % 1000; });                      // random, zeros among them
    add(162, [&](uint32_t) { return 1 + rng() % 100000; });                // an AC table's worth
    add(40, [](uint32_t s) { return s < 32 ? 1u << s : 0u; });            // powers of two: 32 bits deep
    add(64, [](uint32_t s) {                                               // Fibonacci: over 40 deep
        uint32_t a = 1, b = 1;
        for (uint32_t i = 0; i < s && i < 44; ++i) b += a, a = b - a;
        return a;
    });
    add(256, [](uint32_t s) { return s == 0 ? 4000000000u : 1u; });       // one dominant
    for (const auto& counts : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<uint32_t>(counts.begin(), counts.begin() + 3)));
        HuffmanSpec spec, again;
        ASSERT_TRUE(tekoj::build_optimised_spec(counts.data(), static_cast<uint32_t>(counts.size()), spec));
        expect_valid_table(counts, spec);
        ASSERT_TRUE(tekoj::build_optimised_spec(counts.data(), static_cast<uint32_t>(counts.size()), again));
        EXPECT_EQ(std::memcmp(&spec, &again, sizeof spec), 0);
    }
    // Skewed counts need the limit: unlimited, their longest codes would have
    // over 30 bits; limited, the table reaches 16 and no further.
    for (size_t k : {size_t{7}, size_t{8}}) {
        HuffmanSpec spec;
        ASSERT_TRUE(tekoj::build_optimised_spec(cases[k].data(), static_cast<uint32_t>(cases[k].size()), spec));
        EXPECT_NE(spec.bits[16], 0);
    }
    // One symbol gets the one-bit code 0 (the reserved code is 1).
    HuffmanSpec spec;
    ASSERT_TRUE(tekoj::build_optimised_spec(cases[0].data(), 12, spec));
    EXPECT_EQ(spec.bits[1], 1);
    EXPECT_EQ(spec.huffval[0], 0);
    // No count: no table, and the HuffmanSpec is left alone.
    const std::vector<uint32_t> none(256, 0);
    std::memset(&spec, 0x5A, sizeof spec);
    EXPECT_FALSE(tekoj::build_optimised_spec(none.data(), 256, spec));
    EXPECT_EQ(spec.bits[3], 0x5A);
}

TEST(OptimisedHuffman, TwoPassStreamsDecodeToTheStandardStreamsPixelsInFewerBytes) {
    // Own tables with 4:2:2 input, and without restart markers (the rows
    // then depend on each other).
    const EncoderSettings s422 = settings(0, 1, 2, 1, 90), no_dri = settings(0, 0, 2, 2, 60);
    const Bytes astronaut = load_photo("astronaut-512x512.png", false, 203, 157).pixels;
    const Bytes synthetic = photo_rgb(33, 65, 5), tiny = photo_rgb(1, 1, 2);
    const Bytes noisy = noise_with_extremes(45 * 29 * 3, 9);
    const struct Case {
        const char* name;
        const Bytes* rgb;
        int w, h;
        uint32_t format;
        uint32_t quality;
        const EncoderSettings* settings;
    } cases[] = {
        {"astronaut q1", &astronaut, 203, 157, EKO_FORMAT_RGB888, 1, nullptr},
        {"astronaut q75", &astronaut, 203, 157, EKO_FORMAT_RGB888, 75, nullptr},
        {"astronaut 4:2:2", &astronaut, 203, 157, EKO_FORMAT_YUV420, 90, &s422},
        {"astronaut no restarts", &astronaut, 203, 157, EKO_FORMAT_YUV420, 90, &no_dri},
        {"astronaut grey q75", &astronaut, 203, 157, EKO_FORMAT_GREY, 75, nullptr},
        {"astronaut grey q100", &astronaut, 203, 157, EKO_FORMAT_GREY, 100, nullptr},
        {"astronaut rgb565 q30", &astronaut, 203, 157, EKO_FORMAT_RGB565, 30, nullptr},
        {"astronaut yuv420 q95", &astronaut, 203, 157, EKO_FORMAT_YUV420, 95, nullptr},
        {"astronaut rgba q75", &astronaut, 203, 157, EKO_FORMAT_RGBA8888, 75, nullptr},
        {"synthetic 33x65 q50", &synthetic, 33, 65, EKO_FORMAT_BGRA8888, 50, nullptr},
        {"1x1 q75", &tiny, 1, 1, EKO_FORMAT_RGB888, 75, nullptr},
        {"1x1 grey q1", &tiny, 1, 1, EKO_FORMAT_GREY, 1, nullptr},
        {"noise q100", &noisy, 45, 29, EKO_FORMAT_RGB888, 100, nullptr},
        {"noise grey q100", &noisy, 45, 29, EKO_FORMAT_GREY, 100, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.rgb->empty()) continue;  // the photo is missing from this checkout
        // (4:2:2 planes take the photo's bytes as they are: three bytes a
        // pixel is room enough.)
        const Bytes pixels = k.format == EKO_FORMAT_RGB888 || k.settings == &s422
                                 ? *k.rgb
                                 : rgb_to_format(*k.rgb, k.w, k.h, k.format);
        const ImageInfo info = image_info(pixels.data(), k.w, k.h, k.format);
        const Bytes standard = encode_in_steps(info, k.settings, k.quality);
        SymbolCounts counts;
        const Bytes optimised = encode_optimised(info, k.settings, k.quality, &counts);
        ASSERT_FALSE(standard.empty());
        ASSERT_FALSE(optimised.empty());
        const std::vector<int16_t> want = coefficients_of(standard), got = coefficients_of(optimised);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(got == want) << "coefficients differ";
        const Decoded a = decode_jpeg(standard), b = decode_jpeg(optimised);
        ASSERT_TRUE(b.ok && !b.warning) << b.message;
        EXPECT_TRUE(a.pixels == b.pixels);
        EXPECT_LE(optimised.size(), standard.size());
        // Only the tables differ; they are libjpeg-turbo's optimised ones.
        EXPECT_EQ(other_segments(optimised), other_segments(standard));
        const Bytes turbo = optimised_by_libjpeg(standard);
        ASSERT_FALSE(turbo.empty());
        EXPECT_EQ(dht_segments(optimised), dht_segments(turbo));
        // Grey images count nothing for the chroma tables.
        if (k.format == EKO_FORMAT_GREY) {
            for (uint32_t n : counts.ac[1]) ASSERT_EQ(n, 0u);
            EXPECT_EQ(dht_segments(optimised).size(), 2u);
        }
    }
}

TEST(OptimisedHuffman, RowsCountedApartInAnyOrderSumToTheWholeImagesCounts) {
    // What a row-parallel first pass does: each row on a context positioned
    // as a worker positions it, counted into its own counts, summed.
    const int w = 203, h = 157;
    const Bytes rgb = photo_rgb(w, h, 8);
    for (uint32_t format : {EKO_FORMAT_RGB888, EKO_FORMAT_GREY, EKO_FORMAT_YUV420}) {
        SCOPED_TRACE(format);
        const Bytes pixels = format == EKO_FORMAT_RGB888 ? rgb : rgb_to_format(rgb, w, h, format);
        const ImageInfo info = image_info(pixels.data(), w, h, format);
        SymbolCounts whole;
        encode_optimised(info, nullptr, 85, &whole);

        Context c(info, nullptr, 85);
        const tekoj::ReadOrigin origin = tekoj::read_origin(c.ctx);
        SymbolCounts sum;
        tekoj::clear_counts(sum);
        for (uint32_t row = c->total_imcu_rows; row-- > 0;) {
            tekoj::seek_band(c.ctx, origin, row);
            c->mcu_state->imcu_row = row;
            for (uint32_t k = 0; k < c->comps_in_scan; ++k) c->comp_info[k].rows_this_band = c->comp_info[k].band_rows;
            tekoj::setup_band(c.ctx);
            for (int k = 0; k < 3; ++k) c->entropy->last_dc_val[k] = 0;
            c->restart_mcu_count = row == 0 ? -1 : 0;
            SymbolCounts mine;
            tekoj::clear_counts(mine);
            ASSERT_TRUE(tekoj::process_band(c.ctx, &mine));
            tekoj::add_counts(sum, mine);
        }
        EXPECT_EQ(std::memcmp(&sum, &whole, sizeof sum), 0);
    }
    // Sums saturate instead of wrapping.
    SymbolCounts a, b;
    tekoj::clear_counts(a);
    tekoj::clear_counts(b);
    a.ac[0][0] = 0xFFFFFFF0u, b.ac[0][0] = 0x20, b.dc[1][3] = 4;
    tekoj::add_counts(a, b);
    EXPECT_EQ(a.ac[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(a.dc[1][3], 4u);
}
