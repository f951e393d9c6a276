// SPDX-License-Identifier: BSD-3-Clause
// Coding core: header bytes against libjpeg-turbo's own header, quantisation
// tables at every quality, the forward transform, the Huffman tables, the bit
// writer with its padding and restart steps, and coefficient blocks read back
// by libjpeg.
#include <TekoJEncoderInternal.h>

#include "support/reference_jpeg.h"
#include "support/test_support.h"

#include "core/accurate_dct.h"
#include "core/forward_dct.h"
#include "core/quant_tables.h"
#include "core/rd_quantise.h"
#include "encode/context.h"
#include "encode/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tekoj_test;

namespace {

constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// libjpeg-turbo's stream of RGB (4:2:0) or grey pixels, accurate transform.
Bytes turbo_jpeg(const Bytes& px, int w, int h, int quality, bool grey) {
    return tekoj_reference::encode(px.data(), w, h, grey ? tekoj_reference::Layout::grey : tekoj_reference::Layout::rgb,
                                   {quality, true, false});
}

// Our header must be libjpeg-turbo's (same tables, same JFIF segment) plus
// the DRI segment before SOS.
void expect_turbo_header_plus_dri(const Bytes& ours, const Bytes& turbo, uint16_t dri) {
    std::vector<Bytes> expected = header_segments(turbo);
    expected.insert(expected.end() - 1, Bytes{0xFF, 0xDD, 0x00, 0x04, uint8_t(dri >> 8), uint8_t(dri)});
    EXPECT_EQ(header_segments(ours), expected);
}

// Grey samples for the contexts the bit writer and block coder write through.
const Bytes kGrey(64 * 64, 0x80);

}  // namespace

TEST(Header, HeadersAreLibjpegTurbosPlusAnMcuRowDriAtEveryQuality) {
    // 16 x 16 at every quality; 0 counts as 1, above 100 as 100. (The frame
    // header's sizes above 255 are read back by every larger decode.)
    const Bytes small = photo_rgb(16, 16), small_grey = rgb_to_grey(small, 16, 16);
    for (uint32_t q = 0; q <= 102; ++q) {
        SCOPED_TRACE(q);
        const int turbo_q = std::clamp(static_cast<int>(q), 1, 100);
        expect_turbo_header_plus_dri(encode_to_memory(image_info(small.data(), 16, 16, EKO_FORMAT_RGB888), q),
                                     turbo_jpeg(small, 16, 16, turbo_q, false), 1);
        expect_turbo_header_plus_dri(encode_to_memory(image_info(small_grey.data(), 16, 16, EKO_FORMAT_GREY), q),
                                     turbo_jpeg(small_grey, 16, 16, turbo_q, true), 2);
    }
    // The interval is one MCU row, in two bytes.
    const struct { uint32_t format; int width; uint16_t dri; } cases[] = {
        {EKO_FORMAT_YUV420, 49999, 3125}, {EKO_FORMAT_RGBA8888, 49999, 3125}, {EKO_FORMAT_GREY, 49999, 6250},
        {EKO_FORMAT_RGB565, 17, 2},       {EKO_FORMAT_GREY, 17, 3},           {EKO_FORMAT_BGRA8888, 1, 1}};
    const Bytes row(49999 * 4, 0x33);
    for (const auto& c : cases) {
        const std::vector<Bytes> segs = header_segments(encode_to_memory(image_info(row.data(), c.width, 1, c.format), 75));
        ASSERT_GE(segs.size(), 2u);
        EXPECT_EQ(segs[segs.size() - 2], (Bytes{0xFF, 0xDD, 0, 4, uint8_t(c.dri >> 8), uint8_t(c.dri)})) << c.width;
    }
}

TEST(ForwardDct, DefinedExamples) {
    // Uniform blocks and DC rounding: positive truncates, negative rounds.
    const struct { int fill, changed; int16_t dc; } cases[] = {
        {128, 128, 0}, {255, 255, 63}, {0, 0, -64}, {128, 64, 0}, {128, 63, -1}, {128, 192, 0}, {128, 255, 0}};
    const std::vector<uint32_t> divisors(64, 512);
    for (const auto& c : cases) {
        std::array<std::array<uint8_t, 8>, 8> samples;
        uint8_t* rows[8];
        for (int y = 0; y < 8; ++y) samples[y].fill(static_cast<uint8_t>(c.fill)), rows[y] = samples[y].data();
        samples[3][4] = static_cast<uint8_t>(c.changed);
        int16_t out[64];
        BlockPosition pos{0, 0, 1};
        __eko_jpeg_enc_do_forward_dct(divisors.data(), nullptr, rows, out, &pos);
        EXPECT_EQ(out[0], c.dc) << c.fill << " " << c.changed;
        for (int i = 1; i < 64 && c.fill == c.changed; ++i) EXPECT_EQ(out[i], 0) << c.fill;
    }
}

TEST(BitWriter, StuffingPaddingAndRestartStep) {
    Context coder(image_info(kGrey.data(), 24, 8, EKO_FORMAT_GREY));
    EncoderContext* ctx = coder.ctx;
    WorkingState ws{0, 0, {5, 6, 7}, ctx};
    __eko_jpeg_enc_write_bits(&ws, 0xFF, 8);     // FF, stuffed
    __eko_jpeg_enc_write_bits(&ws, 0x1234, 16);  // two bytes at once
    __eko_jpeg_enc_write_bits(&ws, 0xFD, 3);     // only the low bits: 101 waits
    EXPECT_EQ(coder.written(), (Bytes{0xFF, 0x00, 0x12, 0x34}));
    EXPECT_EQ(ws.put_bits, 3);
    // Restart step: nothing before the first MCU, then a marker where due,
    // after padding the waiting bits with ones; predictors back to 0.
    ASSERT_EQ(ctx->restart_interval, 3u);
    EXPECT_EQ(__eko_jpeg_write_restart_marker(ctx, &ws), 1u);
    EXPECT_TRUE(ctx->restart_mcu_count == 1 && coder.written().size() == 4);
    ctx->restart_mcu_count = 3;
    EXPECT_EQ(__eko_jpeg_write_restart_marker(ctx, &ws), 1u);
    EXPECT_EQ(coder.written(4), (Bytes{0xBF, 0xFF, 0xD0}));
    EXPECT_TRUE(ws.put_bits == 0 && ws.last_dc_val[0] == 0);
    EXPECT_TRUE(ctx->restart_index == 1 && ctx->restart_mcu_count == 4);
    // Completion pads with ones: nothing waiting, 101 waiting, 1111111 waiting.
    const struct { uint32_t bits, size; Bytes tail; } pads[] = {
        {0, 0, {0xFF, 0xD9}}, {5, 3, {0xBF, 0xFF, 0xD9}}, {0x7F, 7, {0xFF, 0x00, 0xFF, 0xD9}}};
    for (const auto& p : pads) {
        Context fresh(image_info(kGrey.data(), 8, 8, EKO_FORMAT_GREY));
        WorkingState w{0, 0, {0, 0, 0}, fresh.ctx};
        __eko_jpeg_enc_write_bits(&w, p.bits, p.size);
        fresh.ctx->entropy->put_buffer = w.put_buffer;
        fresh.ctx->entropy->put_bits = w.put_bits;
        EXPECT_EQ(__eko_jpeg_enc_make_end_mark(fresh.ctx), 1u);
        EXPECT_TRUE(fresh.written() == p.tail && fresh.ctx->output->total == p.tail.size()) << p.size;
    }
}

TEST(BlockCoder, CoefficientsReadBackByLibjpeg) {
    // Random and extreme blocks coded through the exported block coder, read
    // back as coefficients: in the exact profile position 63 comes back 0 and
    // is cleared in the block, in the accurate one it is coded (no EOB after
    // it) and left alone; AC values beyond the baseline categories come back
    // clamped to +-1023, every write stays inside the target, and RST
    // markers reset the predictor in step.
    for (const uint32_t profile : {0u, 1u}) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        const bool codes_63 = profile != 0;
        Context coder(image_info(kGrey.data(), 64, 64, EKO_FORMAT_GREY), nullptr, 75, profile);
        EncoderContext* ctx = coder.ctx;
        ASSERT_EQ(__eko_jpeg_enc_make_header(ctx), 1u);
        uint32_t seed = 64;
        auto rng = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        std::vector<std::array<int16_t, 64>> sent;
        int16_t* const block = ctx->mcu_state->mcu_buffer[0];
        for (int m = 0; m < 64; ++m) {
            auto& expect = sent.emplace_back();
            // Every third block is worst-case: the longest codes with all-ones
            // extra bits, the most stuffed FF bytes.
            for (int k = 0; k < 64; ++k) {
                int v = m % 3 == 0 ? 1023
                      : m % 3 == 1 ? (k % 2 ? 1 : -1) * (2000 + k)  // beyond category 10
                      : m % 4 == 0 ? (k == 21 || k == 63 ? -1 : 0)  // a run of 20, then the last position
                      : m % 4 == 1 ? (k == 62 ? 5 : 0)               // EOB right after position 62
                                   : (rng() % 6 == 0 ? static_cast<int>(rng() % 201) - 100 : 0);
                if (k == 0) v = static_cast<int>(rng() % 2041) - 1024;
                block[kZigzag[k]] = static_cast<int16_t>(v);
                expect[kZigzag[k]] = static_cast<int16_t>(k == 63 && !codes_63 ? 0 : k == 0 ? v : std::clamp(v, -1023, 1023));
            }
            const int16_t last = block[63];
            ASSERT_EQ(__eko_jpeg_enc_encode_1mcu_blk(ctx, ctx->mcu_state->mcu_buffer), 1u);
            ASSERT_LE(ctx->output->used, ctx->output->capacity);
            EXPECT_EQ(block[63], codes_63 ? last : 0);
        }
        ASSERT_EQ(__eko_jpeg_enc_make_end_mark(ctx), 1u);
        std::vector<int16_t> flat;
        for (const auto& b : sent) flat.insert(flat.end(), b.begin(), b.end());
        EXPECT_EQ(coefficients_of(Bytes(ctx->output->buffer, ctx->output->buffer + ctx->output->total)), flat);
    }
}

TEST(AccurateProfile, QuantTablesAreLibjpegsAtEveryQuality) {
    // Against the DQT segments libjpeg-turbo writes (zig-zag order), 0 and
    // above 100 clamped like the library's quality.
    const Bytes small = photo_rgb(16, 16);
    for (uint32_t q = 0; q <= 101; ++q) {
        uint8_t luma[64], chroma[64];
        tekoj::build_accurate_quant_tables(q, luma, chroma);
        Bytes tables;  // the 8-bit tables' entries, after their id bytes
        for (const Bytes& seg : header_segments(turbo_jpeg(small, 16, 16, std::clamp(static_cast<int>(q), 1, 100), false)))
            for (size_t at = 4; seg[1] == 0xDB && at + 65 <= seg.size(); at += 65) tables.insert(tables.end(), &seg[at + 1], &seg[at + 65]);
        ASSERT_EQ(tables.size(), 128u) << q;
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(luma[kZigzag[k]], tables[k]) << q << " " << k;
            EXPECT_EQ(chroma[kZigzag[k]], tables[64 + k]) << q << " " << k;
        }
    }
}

TEST(CompactProfile, TablesCoarsenAsQualityFallsAtEveryTune) {
    // The tables' shape moves with quality between two anchors: no step may
    // grow finer as quality falls, nor leave 1..255.
    for (const tekoj::Tune tune : {tekoj::Tune::perceptual, tekoj::Tune::psnr, tekoj::Tune::ssim}) {
        uint8_t above[3][64], t[3][64];
        tekoj::build_compact_quant_tables(100, tune, above);
        for (uint32_t q = 99; q >= 1; --q, std::memcpy(above, t, sizeof t)) {
            tekoj::build_compact_quant_tables(q, tune, t);
            for (int i = 0; i < 3 * 64; ++i) ASSERT_GE(t[i / 64][i % 64], std::max<uint8_t>(above[i / 64][i % 64], 1)) << q << " " << i;
        }
    }
}

// The quantisation of every level's transform kernel against the 64-bit
// reference, on every 16-bit input value and every divisor word a table can
// hold (65536 / d for each quantiser step d from 1 to 2040 in the
// transform's scale, that is raw values 1 to 255 at every position). The
// words below 32768 run through the kernels' narrow 16-bit path; the first
// group, with the words 65536 and 32768, through the wide one. The accurate
// kernels' quantiser likewise against direct division, every step 1..255.
namespace {

constexpr uint32_t kBlocks = 65536;

// Block b of the sweep holds the value b - 32768 at every position.
const std::vector<int16_t>& every_value() {
    static const std::vector<int16_t> x = [] {
        std::vector<int16_t> v(64 * kBlocks);
        for (uint32_t k = 0; k < v.size(); ++k) v[k] = static_cast<int16_t>(static_cast<int32_t>(k / 64) - 32768);
        return v;
    }();
    return x;
}

std::vector<std::vector<uint32_t>> divisor_groups() {
    std::vector<std::vector<uint32_t>> groups(1);
    for (uint32_t d = 1; d <= 64; ++d) groups[0].push_back(65536 / d);
    std::set<uint32_t> narrow;
    for (uint32_t d = 3; d <= 2040; ++d) narrow.insert(65536 / d);
    for (uint32_t m : narrow) {
        if (groups.back().size() == 64 || groups.size() == 1) groups.emplace_back();
        groups.back().push_back(m);
    }
    while (groups.back().size() < 64) groups.back().push_back(groups.back().front());
    return groups;
}

}  // namespace

// Catches a kernel whose 16-bit multiply rounds or overflows differently
// from the wide reference, or a table put on the wrong path.
TEST(QuantisationSweep, EveryLevelMatchesTheWideReferenceOnEveryValueAndWord) {
    const std::vector<int16_t>& x = every_value();
    std::vector<int16_t> got(x.size());
    const auto groups = divisor_groups();
    for (tekoj::SimdLevel level : simd_levels(true)) {
        for (size_t g = 0; g < groups.size(); ++g) {
            tekoj::QuantTable quant;
            tekoj::prepare_quant_table(groups[g].data(), quant);
            ASSERT_EQ(quant.narrow, g != 0);
            tekoj::kernel_table_for(level).quantise_blocks(x.data(), kBlocks, quant, got.data());
            for (uint32_t k = 0; k < x.size(); ++k)
                ASSERT_EQ(got[k], tekoj::dct_detail::quantise_wide(x[k], groups[g][k % 64]))
                    << tekoj::simd_level_name(level) << " x " << x[k] << " word " << groups[g][k % 64];
        }
    }
}

// sign(x) * floor((|x| - 4z + 8q) / 16q) by division, z the AC dead zone;
// catches a tie rounded the wrong way or a step's reciprocal off by one.
TEST(QuantisationSweep, AccurateQuantiserRoundsHalfAwayFromZeroOnEveryValueAndStep) {
    const std::vector<int16_t>& x = every_value();
    std::vector<int16_t> got(x.size());
    for (tekoj::SimdLevel level : simd_levels(true)) {
        for (uint32_t first = 1; first <= 255; first += 64) {  // four tables: steps 1..255
            std::vector<uint32_t> steps(64);
            for (uint32_t i = 0; i < 64; ++i) steps[i] = std::min(first + i, 255u);
            tekoj::AccurateQuant quant;
            tekoj::prepare_accurate_quant(steps.data(), quant);
            tekoj::kernel_table_for(level).accurate_quantise_blocks(x.data(), kBlocks, quant, got.data());
            for (uint32_t k = 0; k < x.size(); ++k) {
                const int32_t v = x[k], q = static_cast<int32_t>(steps[k % 64]), z = k % 64 == 0 ? 0 : (q + 2) / 4;
                const int32_t c = (std::max(std::abs(v) - 4 * z, 0) + 8 * q) / (16 * q);
                ASSERT_EQ(got[k], v < 0 ? -c : c) << tekoj::simd_level_name(level) << " x " << v << " step " << q;
            }
        }
    }
}

// The rate-distortion search against every combination of its candidates
// (rounded value, the smaller size category's largest, zero) on blocks of up
// to seven nonzero rounded values among small noise, at every tune (and with
// error factors from 1/4 to past the clamp of 4): it must reach the least
// cost, report the cost of what it wrote, and never cost more than plain
// rounding.
struct RdSearchCase {
    tekoj::Tune tune;
    bool factors;
};
class RdSearch : public testing::TestWithParam<RdSearchCase> {};

TEST_P(RdSearch, FindsTheLeastCostOfEveryCandidateCombination) {
    // Optimised tables lack symbols the image never used: every other trial
    // prices with such a table, which the search must never step outside.
    tekoj::RdRates standard, sparse;
    tekoj::standard_rates(false, standard);
    sparse = standard;
    for (int s = 1; s < 256; ++s) sparse.len[s] = (s % 3 == 0 && s != 0xF0) ? 0 : sparse.len[s];
    tekoj::check_rates(sparse);
    uint32_t seed = 7;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int trial = 0; trial < 400; ++trial) {
        const tekoj::RdRates& rates = trial % 4 < 2 ? standard : sparse;
        std::vector<uint32_t> steps(64);
        // Every tenth trial at the extremes: steps 1 or 255, |O| = 16384.
        const bool extreme = trial % 10 == 9;
        for (uint32_t& q : steps) q = extreme ? (trial % 20 == 9 ? 1 : 255) : 1 + next() % (trial % 2 ? 8 : 120);
        std::vector<uint16_t> factors(64);
        if (GetParam().factors)
            for (uint16_t& f : factors) f = static_cast<uint16_t>(1024 + next() % 20000);
        tekoj::RdTable table;
        tekoj::prepare_rd_table(steps.data(), GetParam().factors ? factors.data() : nullptr, table);
        int32_t o[64];
        for (int i = 0; i < 64; ++i) o[i] = static_cast<int32_t>(next() % (8 * steps[i])) - 4 * int32_t(steps[i]);
        std::vector<int> spots;
        for (int k = 0; k < 5; ++k) {
            const int n = kZigzag[1 + next() % (trial % 3 ? 20 : 63)];
            o[n] = extreme ? (next() % 2 ? 16384 : -16384) : static_cast<int32_t>(next() % 4000) - 2000;
            if (std::find(spots.begin(), spots.end(), n) == spots.end()) spots.push_back(n);
        }
        // Every sixth trial, a value just past the least one offered 15
        // zeros before another (zig-zag 18 and 34): dropping it takes the run
        // past 15, to a predecessor only ZRLs reach.
        for (const int z : {18, 34})
            if (const int n = kZigzag[z]; trial % 6 == 5 && std::find(spots.begin(), spots.end(), n) == spots.end())
                o[n] = z == 18 ? int32_t(tekoj::rd_least_offered(table.half, z)) + 1 : 1500, spots.push_back(n);
        int16_t zigzag[64], got[64], plain[64] = {}, trial_values[64] = {};
        // The search counts from the errors of zeroing every value (EOB left out).
        const tekoj::RdCost zeroed = tekoj::rd_block_cost(o, table, rates, GetParam().tune, plain) - rates.len[0] * tekoj::kRdBit;
        uint64_t nonzero = ~0ull;
        uint32_t counted[256] = {}, symbols[256] = {};
        const tekoj::RdCost cost =
            tekoj::rd_quantise_block(o, table, rates, GetParam().tune, zigzag, nonzero, trial % 2 ? counted : nullptr) + zeroed;
        // Its values in zig-zag order, zeros beyond the last, their map and
        // (every other trial) their run/size symbols, ZRLs included.
        for (int k = 0, run = 0; k < 64; ++k) {
            got[kZigzag[k]] = zigzag[k];
            ASSERT_EQ(k > 0 && zigzag[k] != 0, (nonzero >> k & 1) != 0) << "trial " << trial << " position " << k;
            if (k == 0 || zigzag[k] == 0) {
                run += k > 0;
                continue;
            }
            for (; run > 15; run -= 16) ++symbols[0xF0];
            ++symbols[run << 4 | (32 - __builtin_clz(uint32_t(std::abs(zigzag[k]))))];
            run = 0;
        }
        if (trial % 2) {
            ASSERT_TRUE(std::equal(counted, counted + 256, symbols)) << "trial " << trial;
        }
        ASSERT_EQ(cost, tekoj::rd_block_cost(o, table, rates, GetParam().tune, got));
        // Plain rounding of the values offered: below rd_least_offered (past
        // the first positions, within 1/16 step of the rounding point) 0.
        for (int k = 1; k < 64; ++k) {
            const int n = kZigzag[k];
            const int32_t q = static_cast<int32_t>(steps[n]), v = (std::abs(o[n]) + 8 * q) / (16 * q);
            const bool offered = std::min(std::abs(int64_t{o[n]}), int64_t{16384}) >= tekoj::rd_least_offered(table.half, k);
            plain[n] = static_cast<int16_t>(offered ? std::min(v, 1023) * (o[n] < 0 ? -1 : 1) : 0);
        }
        ASSERT_LE(cost, tekoj::rd_block_cost(o, table, rates, GetParam().tune, plain));
        tekoj::RdCost least = tekoj::kRdNever;
        int combinations = 1;
        for (size_t k = 0; k < spots.size(); ++k) combinations *= 3;
        for (int pick = 0; pick < combinations; ++pick) {
            std::copy(plain, plain + 64, trial_values);
            for (size_t k = 0, p = pick; k < spots.size(); ++k, p /= 3) {
                const int v = std::abs(plain[spots[k]]), bits = v == 0 ? 0 : 32 - __builtin_clz(uint32_t(v));
                const int c = p % 3 == 0 ? v : p % 3 == 1 ? (bits > 1 ? (1 << (bits - 1)) - 1 : v) : 0;
                trial_values[spots[k]] = static_cast<int16_t>(plain[spots[k]] < 0 ? -c : c);
            }
            for (int n = 1; n < 64; ++n)  // the noise rounds to zero
                if (std::find(spots.begin(), spots.end(), n) == spots.end()) trial_values[n] = 0;
            least = std::min(least, tekoj::rd_block_cost(o, table, rates, GetParam().tune, trial_values));
        }
        ASSERT_EQ(cost, least) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(, RdSearch, testing::Values(RdSearchCase{tekoj::Tune::perceptual, false}, RdSearchCase{tekoj::Tune::psnr, false},
                                                     RdSearchCase{tekoj::Tune::ssim, false}, RdSearchCase{tekoj::Tune::perceptual, true}));

TEST(CodingCore, HeaderSizeIsWhatTheWriterWrites) {
    // The row-parallel create sizes the header before writing it (a caller's
    // block too small is replaced before a byte goes in): every kind of
    // segment, each EXIF record, with and without a thumbnail of ours.
    const Bytes rgb = photo_rgb(40, 24, 3), icc(70000, 0x1C), xmp(300, 'x'), app(5, 0xA5), thumb{0xFF, 0xD8, 0xFF, 0xD9};
    ExifInfo basic{};
    basic.make = "TekoJ";
    EkoExif complete{};
    complete.struct_size = sizeof complete;
    const EkoSegment segments[] = {{0xE5, uint32_t(app.size()), app.data()}, {0xFE, 0, nullptr}};
    for (int variant = 0; variant < 6; ++variant) {
        SCOPED_TRACE(variant);
        EkoImage image{};
        image.struct_size = sizeof image;
        image.format = variant == 5 ? EKO_PIXEL_GREY : EKO_PIXEL_RGB888;
        image.width = 40, image.height = 24, image.plane[0] = rgb.data();
        EkoEncodeParams params{};
        params.struct_size = sizeof params;
        params.quality = 80;
        params.sampling = variant == 4 ? EKO_SAMPLING_444 : EKO_SAMPLING_AUTO;
        if (variant == 1 || variant == 3) params.exif = &basic;
        if (variant == 2 || variant == 4) params.exif_complete = &complete;
        if (variant >= 3) {
            params.icc_profile = icc.data(), params.icc_length = uint32_t(icc.size());
            params.xmp = xmp.data(), params.xmp_length = uint32_t(xmp.size());
            params.segments = segments, params.segment_count = 2, params.comment = "made here";
        }
        tekoj::EncodePlan plan;
        ASSERT_EQ(tekoj::make_plan(&image, &params, true, plan), uint32_t{EKO_OK});
        if (variant == 3 || variant == 4) plan.header.thumbnail = thumb.data(), plan.header.thumbnail_length = 4;
        EncoderContext* ctx = nullptr;
        ASSERT_EQ(tekoj::create_context(plan, {{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0}, nullptr, nullptr, true}, &ctx),
                  uint32_t{EKO_OK});
        uint64_t bytes = 0;
        EXPECT_EQ(tekoj::header_size(ctx, plan.header, bytes), uint32_t{EKO_OK});
        EXPECT_TRUE(tekoj::write_header(ctx, plan.header));
        EXPECT_EQ(ctx->output->used, bytes);
        DORVATEKO_OsFree(ctx->output->buffer);
        tekoj::discard_context(ctx);
    }
}
