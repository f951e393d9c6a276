// SPDX-License-Identifier: BSD-3-Clause
// Block kernels: every SIMD level this processor runs codes exactly the bytes
// of the portable kernel, on random and extreme blocks, from any accumulator
// state, and in whole streams of pixels and of a caller's coefficient blocks;
// both the exact profile's kernels (positions 1..62) and the accurate
// profile's (1..63, no EOB after a value at 63).
#include <TekoJEncoder.h>

#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "core/huffman_optimise.h"
#include "platform/kernel_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace tekoj_test;

namespace {

// A level's kernels coding AC positions 1 to `last_ac`.
const tekoj::CoderKernels& extent_kernels(tekoj::SimdLevel level, int last_ac) {
    return tekoj::kernel_table_for(level).coder[last_ac == tekoj::kFullLastAc ? 1 : 0];
}

using Block = std::array<int16_t, 64>;

// Blocks that probe the kernels' corners: empty, full, the int16 extremes,
// values either side of the baseline limits, runs longer than 16 zeros, a
// value at the last position after a short or a long run, a value at 62
// only, random sparse and dense (position 63 set in some, clear in others).
std::vector<Block> probe_blocks() {
    uint32_t seed = 7;
    auto rng = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    const int16_t extremes[] = {-32768, 32767, -1024, 1024, -1023, 1023, -2048, 2048, -1, 1, 0};
    std::vector<Block> blocks;
    for (int m = 0; m < 800; ++m) {
        Block& b = blocks.emplace_back();
        for (int i = 0; i < 64; ++i) {
            const uint32_t r = rng();
            switch (m % 8) {
                case 0: b[i] = 0; break;
                case 1: b[i] = extremes[r % 11]; break;
                case 2: b[i] = static_cast<int16_t>(r); break;
                case 3: b[i] = r % 9 == 0 ? static_cast<int16_t>(static_cast<int>(r % 2047) - 1023) : 0; break;
                case 4: b[i] = i == 63 || (i == 1 + static_cast<int>(r % 3)) ? -1 : 0; break;
                case 5: b[i] = i == 63 || i == 0 ? static_cast<int16_t>(static_cast<int>(r % 41) - 20) : 0; break;
                case 6: b[i] = i == 62 || (i == 61 && m % 16 == 6) ? static_cast<int16_t>(r % 5 + 1) : 0; break;
                default: b[i] = r % 3 == 0 ? static_cast<int16_t>(static_cast<int>(r % 31) - 15) : 0; break;
            }
        }
    }
    return blocks;
}

// Codes the blocks with one kernel from an accumulator holding `pending`
// bits: the bytes written, then the bits left waiting and their count.
Bytes run_kernel(tekoj::BlockKernel kernel, const std::vector<Block>& blocks, const uint32_t* dc, const uint32_t* ac,
                 int pending) {
    constexpr int kBits = static_cast<int>(sizeof(tekoj::BitAcc) * 8);
    Bytes out(blocks.size() * tekoj::kBlockWorstCase + 64);
    tekoj::BitState s{static_cast<tekoj::BitAcc>(0x5A5A5A5A5A5A5A5Aull), kBits - pending, out.data()};
    int32_t diff = 0;
    for (const Block& b : blocks) {
        kernel(s, std::clamp(b[0] - diff, -2047, 2047), b.data(), dc, ac);
        diff = b[0];
    }
    out.resize(static_cast<size_t>(s.out - out.data()));
    const int left = kBits - s.free;
    for (int at = left - 8; at > -8; at -= 8) out.push_back(static_cast<uint8_t>(at >= 0 ? s.acc >> at : s.acc << -at));
    out.push_back(static_cast<uint8_t>(left));
    return out;
}

// A memory-target context whose coder runs the kernels of `level` that code
// up to `last_ac`.
EncoderContext* context_for(const ImageInfo& info, uint32_t quality, tekoj::SimdLevel level, int last_ac) {
    const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, static_cast<uint8_t*>(DORVATEKO_OsMalloc(4096)), 4096};
    const EncodeOptions options{quality, nullptr, 0};
    EncoderContext* ctx = __eko_jpeg_enc_initiaize(&info, &request, &options, nullptr);
    const tekoj::CoderKernels& kernels = extent_kernels(level, last_ac);
    tekoj::CoderTables& tables = tekoj::shared_of(ctx).coder;
    tables.kernel = kernels.block;
    tables.mcu_kernel = kernels.mcu;
    tables.last_ac = static_cast<uint8_t>(last_ac);
    return ctx;
}

constexpr int kExtents[] = {tekoj::kExactLastAc, tekoj::kFullLastAc};

Bytes finish(EncoderContext* ctx) {
    EXPECT_EQ(__eko_jpeg_enc_make_end_mark(ctx), 1u);
    const Bytes out(ctx->output->buffer, ctx->output->buffer + ctx->output->total);
    release(ctx);
    return out;
}

// Hands copies of the blocks to `use` six at a time, as one 4:2:0 MCU; the
// copies as `use` left them.
std::vector<Block> by_mcu(std::vector<Block> blocks, const std::function<void(int16_t* const*)>& use) {
    for (size_t m = 0; m + 6 <= blocks.size(); m += 6) {
        int16_t* list[10];
        for (size_t k = 0; k < 6; ++k) list[k] = blocks[m + k].data();
        use(list);
    }
    return blocks;
}

}  // namespace

// Catches a SIMD block kernel that codes other bytes, or leaves other bits
// waiting, than the portable one from any accumulator state; and the two
// extents coding a block differently when its position 63 is clear.
TEST(BlockKernels, EveryLevelCodesThePortableBytesFromEveryAccumulatorState) {
    const std::vector<Block> blocks = probe_blocks();
    const Bytes px(64, 0x80);
    EncoderContext* ctx =
        context_for(image_info(px.data(), 8, 8, EKO_FORMAT_GREY), 75, tekoj::SimdLevel::portable, tekoj::kExactLastAc);
    const tekoj::CoderTables* t = &tekoj::coder_tables(ctx);
    auto kernel = [](tekoj::SimdLevel level, int last_ac) { return extent_kernels(level, last_ac).block; };
    size_t differ = 0;
    for (const Block& b : blocks) {
        const bool same = run_kernel(kernel(tekoj::SimdLevel::portable, tekoj::kExactLastAc), {b}, t->dc[0], t->ac[0], 0) ==
                          run_kernel(kernel(tekoj::SimdLevel::portable, tekoj::kFullLastAc), {b}, t->dc[0], t->ac[0], 0);
        EXPECT_EQ(same, b[63] == 0);
        differ += !same;
    }
    EXPECT_GT(differ, blocks.size() / 8);
    for (const int last_ac : kExtents)
        for (tekoj::SimdLevel level : simd_levels(true))
            for (int table = 0; table < 2; ++table)
                for (int pending : {0, 1, 7, 8, 31, static_cast<int>(sizeof(tekoj::BitAcc) * 8) - 1})
                    EXPECT_EQ(run_kernel(kernel(level, last_ac), blocks, t->dc[table], t->ac[table], pending),
                              run_kernel(kernel(tekoj::SimdLevel::portable, last_ac), blocks, t->dc[table], t->ac[table],
                                         pending))
                        << tekoj::simd_level_name(level) << ", last AC " << last_ac << ", table " << table << ", "
                        << pending << " bits waiting";
    release(ctx);
}

// Whole streams of pixels and of caller blocks (extremes included) at every
// level are the portable ones; the coder clamps what it codes and zeroes
// position 63 in the caller's block only when it does not code it.
TEST(BlockKernels, EveryLevelCodesThePortableStreamsOfPixelsAndCallerBlocks) {
    const int w = 77, h = 45;
    const Bytes rgb = photo_rgb(w, h, 3);
    const ImageInfo info = image_info(rgb.data(), w, h, EKO_FORMAT_RGB888);
    const std::vector<Block> probes = probe_blocks();
    for (const int last_ac : kExtents) {
        SCOPED_TRACE("last AC position " + std::to_string(last_ac));
        Bytes pixels0, blocks0;
        std::vector<Block> after0;
        for (tekoj::SimdLevel level : simd_levels(true)) {
            SCOPED_TRACE(tekoj::simd_level_name(level));
            EncoderContext* ctx = context_for(info, 97, level, last_ac);
            __eko_jpeg_enc_make_header(ctx);
            for (int band = 0; band < (h + 15) / 16; ++band) __eko_jpeg_enc_process_image_data(ctx);
            const Bytes pixels = finish(ctx);
            ctx = context_for(info, 97, level, last_ac);
            __eko_jpeg_enc_make_header(ctx);
            const std::vector<Block> after =
                by_mcu(probes, [&](int16_t* const* list) { ASSERT_EQ(__eko_jpeg_enc_encode_1mcu_blk(ctx, list), 1u); });
            const Bytes blocks = finish(ctx);
            if (level != tekoj::SimdLevel::portable) {
                EXPECT_EQ(pixels, pixels0);
                EXPECT_EQ(blocks, blocks0);
                EXPECT_EQ(after, after0);
                continue;
            }
            pixels0 = pixels, blocks0 = blocks, after0 = after;
            EXPECT_TRUE(decode_jpeg(pixels).ok);
            for (size_t m = 0; m < probes.size(); ++m) {
                Block expect = probes[m];
                if (last_ac < 63) expect[63] = 0;
                ASSERT_EQ(after[m], expect) << m;
            }
        }
    }
}

// The counter must see every symbol the coder emits for extreme blocks
// (clamped values and differences, ZRL runs, position 63): a symbol it
// missed would have no code and the stream would not read back. The tables
// are libjpeg-turbo's for the same coefficients, at every level.
TEST(BlockKernels, OptimisedTablesFromTheCountsCodeEveryProbeBlockAtEveryLevel) {
    std::vector<Block> probes = probe_blocks();
    probes.resize(600);  // 10 x 10 MCUs, restart markers between the rows
    const Bytes px(160 * 160 * 3, 0x80);
    const ImageInfo info = image_info(px.data(), 160, 160, EKO_FORMAT_RGB888);
    auto code = [&](tekoj::SimdLevel level, bool optimised) {
        EncoderContext* ctx = context_for(info, 97, level, tekoj::kExactLastAc);
        if (optimised) {
            tekoj::SymbolCounts counts;
            tekoj::clear_counts(counts);
            tekoj::SymbolCounter counter;
            tekoj::begin_counting(counter, ctx, &counts);
            by_mcu(probes, [&](int16_t* const* list) { tekoj::count_mcu(counter, tekoj::coder_tables(ctx), list); });
            EXPECT_TRUE(tekoj::install_optimised_tables(ctx, counts));
        }
        __eko_jpeg_enc_make_header(ctx);
        by_mcu(probes, [&](int16_t* const* list) { ASSERT_EQ(__eko_jpeg_enc_encode_1mcu_blk(ctx, list), 1u); });
        return finish(ctx);
    };
    const Bytes standard = code(tekoj::SimdLevel::portable, false), optimised = code(tekoj::SimdLevel::portable, true);
    const std::vector<int16_t> want = coefficients_of(standard);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(dht_segments(optimised), dht_segments(optimised_by_libjpeg(standard)));
    EXPECT_TRUE(coefficients_of(optimised) == want);
    EXPECT_LT(optimised.size(), standard.size());
    for (tekoj::SimdLevel level : simd_levels(true)) EXPECT_EQ(code(level, true), optimised) << tekoj::simd_level_name(level);
}
