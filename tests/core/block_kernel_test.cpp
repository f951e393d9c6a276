// SPDX-License-Identifier: BSD-3-Clause
// Block kernels: every SIMD level this processor runs codes exactly the bytes
// of the portable kernel, on random and extreme blocks, from any accumulator
// state, and in whole streams of pixels and of a caller's coefficient blocks;
// both the exact profile's kernels (positions 1..62) and the accurate
// profile's (1..63, no EOB after a value at 63).
#include <TekoJEncoder.h>

#include "core/entropy_coder.h"
#include "core/huffman_optimise.h"
#include "platform/kernel_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

using namespace tekoj_test;

namespace {

// A level's kernels coding AC positions 1 to `last_ac`.
const tekoj::CoderKernels& extent_kernels(tekoj::SimdLevel level, int last_ac) {
    return tekoj::kernel_table_for(level).coder[last_ac == tekoj::kFullLastAc ? 1 : 0];
}

using Block = std::array<int16_t, 64>;

std::vector<tekoj::SimdLevel> fast_levels() {
    std::vector<tekoj::SimdLevel> levels;
    for (auto l : {tekoj::SimdLevel::sse2, tekoj::SimdLevel::avx2, tekoj::SimdLevel::avx512, tekoj::SimdLevel::neon})
        if (tekoj::simd_supported(l)) levels.push_back(l);
    return levels;
}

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

// Codes the blocks with one kernel from a given accumulator state; the bytes
// and the state left behind.
Bytes run_kernel(tekoj::BlockKernel kernel, const std::vector<Block>& blocks, const uint32_t* dc, const uint32_t* ac,
                 int pending, tekoj::BitState& end) {
    Bytes out(blocks.size() * tekoj::kBlockWorstCase + 64);
    tekoj::BitState s{static_cast<tekoj::BitAcc>(0x5A5A5A5A5A5A5A5Aull), static_cast<int32_t>(sizeof(tekoj::BitAcc) * 8) - pending,
                      out.data()};
    int32_t diff = 0;
    for (const Block& b : blocks) {
        kernel(s, std::clamp(b[0] - diff, -2047, 2047), b.data(), dc, ac);
        diff = b[0];
    }
    out.resize(static_cast<size_t>(s.out - out.data()));
    end = s;
    return out;
}

// A memory-target context whose coder runs the kernels of `level` that code
// up to `last_ac`.
EncoderContext* context_for(const ImageInfo& info, uint32_t quality, tekoj::SimdLevel level, int last_ac) {
    const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, static_cast<uint8_t*>(DORVATEKO_OsMalloc(4096)), 4096};
    const EncodeOptions options{quality, nullptr, 0};
    EncoderContext* ctx = __eko_jpeg_enc_initiaize(&info, &request, &options, nullptr);
    const tekoj::CoderKernels& kernels = extent_kernels(level, last_ac);
    ctx->coder_tables->kernel = kernels.block;
    ctx->coder_tables->mcu_kernel = kernels.mcu;
    ctx->coder_tables->last_ac = static_cast<uint8_t>(last_ac);
    return ctx;
}

constexpr int kExtents[] = {tekoj::kExactLastAc, tekoj::kFullLastAc};

Bytes finish(EncoderContext* ctx) {
    EXPECT_EQ(__eko_jpeg_enc_make_end_mark(ctx), 1u);
    const Bytes out(ctx->output->buffer, ctx->output->buffer + ctx->output->total);
    DORVATEKO_OsFree(ctx->output->buffer);
    __eko_jpeg_enc_release_mem(ctx);
    DORVATEKO_OsFree(ctx);
    return out;
}

}  // namespace

TEST(BlockKernels, EveryLevelCodesThePortableBytesFromEveryAccumulatorState) {
    const std::vector<Block> blocks = probe_blocks();
    const Bytes px(64, 0x80);
    EncoderContext* ctx =
        context_for(image_info(px.data(), 8, 8, EKO_FORMAT_GREY), 75, tekoj::SimdLevel::portable, tekoj::kExactLastAc);
    const tekoj::CoderTables* t = ctx->coder_tables;
    auto portable = [](int last_ac) { return extent_kernels(tekoj::SimdLevel::portable, last_ac).block; };
    // The two extents code a block alike (bytes and waiting bits) unless its
    // position 63 is set.
    auto coded = [&](int last_ac, const Block& b) {
        tekoj::BitState end{};
        Bytes out = run_kernel(portable(last_ac), {b}, t->dc[0], t->ac[0], 0, end);
        const int left = static_cast<int>(sizeof(tekoj::BitAcc) * 8) - end.free;
        for (int s = left - 8; s > -8; s -= 8)
            out.push_back(static_cast<uint8_t>(s >= 0 ? end.acc >> s : end.acc << -s));
        out.push_back(static_cast<uint8_t>(left));
        return out;
    };
    size_t differ = 0;
    for (const Block& b : blocks) {
        const bool same = coded(tekoj::kExactLastAc, b) == coded(tekoj::kFullLastAc, b);
        EXPECT_EQ(same, b[63] == 0);
        differ += !same;
    }
    EXPECT_GT(differ, blocks.size() / 8);
    for (const int last_ac : kExtents)
        for (tekoj::SimdLevel level : fast_levels()) {
            SCOPED_TRACE(std::string(tekoj::simd_level_name(level)) + ", last AC position " + std::to_string(last_ac));
            for (int table = 0; table < 2; ++table) {
                for (int pending : {0, 1, 7, 8, 31, static_cast<int>(sizeof(tekoj::BitAcc) * 8) - 1}) {
                    tekoj::BitState a{}, b{};
                    const Bytes want = run_kernel(portable(last_ac), blocks, t->dc[table], t->ac[table], pending, a);
                    const Bytes got = run_kernel(extent_kernels(level, last_ac).block, blocks,
                                                 t->dc[table], t->ac[table], pending, b);
                    EXPECT_EQ(got, want) << "table " << table << ", " << pending << " bits waiting";
                    const int left = static_cast<int>(sizeof(tekoj::BitAcc) * 8) - a.free;
                    const tekoj::BitAcc low = left == 0 ? 0 : static_cast<tekoj::BitAcc>(~tekoj::BitAcc{0} >> (sizeof(tekoj::BitAcc) * 8 - left));
                    EXPECT_TRUE(a.free == b.free && (a.acc & low) == (b.acc & low));
                }
            }
        }
    finish(ctx);
}

TEST(BlockKernels, EveryLevelCodesThePortableStreamsOfPixelsAndCallerBlocks) {
    const int w = 77, h = 45;
    const Bytes rgb = photo_rgb(w, h, 3);
    const std::vector<Block> probes = probe_blocks();
    std::vector<tekoj::SimdLevel> levels = fast_levels();
    levels.insert(levels.begin(), tekoj::SimdLevel::portable);
    for (const int last_ac : kExtents) {
        SCOPED_TRACE("last AC position " + std::to_string(last_ac));
        std::vector<Bytes> pixel_streams, block_streams;
        std::vector<std::vector<Block>> blocks_after;
        for (tekoj::SimdLevel level : levels) {
            const ImageInfo info = image_info(rgb.data(), w, h, EKO_FORMAT_RGB888);
            EncoderContext* ctx = context_for(info, 97, level, last_ac);
            __eko_jpeg_enc_make_header(ctx);
            for (int band = 0; band < (h + 15) / 16; ++band) __eko_jpeg_enc_process_image_data(ctx);
            pixel_streams.push_back(finish(ctx));

            // Caller blocks through the exported block coder, extremes
            // included; the coder clamps what it codes and zeroes position 63
            // only when it does not code it.
            ctx = context_for(info, 97, level, last_ac);
            __eko_jpeg_enc_make_header(ctx);
            std::vector<Block> blocks = probes;
            for (size_t m = 0; m + 6 <= blocks.size(); m += 6) {
                int16_t* list[10];
                for (int k = 0; k < 6; ++k) list[k] = blocks[m + static_cast<size_t>(k)].data();
                ASSERT_EQ(__eko_jpeg_enc_encode_1mcu_blk(ctx, list), 1u);
            }
            block_streams.push_back(finish(ctx));
            blocks_after.push_back(blocks);
        }
        EXPECT_TRUE(decode_jpeg(pixel_streams[0]).ok);
        for (size_t i = 1; i < levels.size(); ++i) {
            SCOPED_TRACE(tekoj::simd_level_name(levels[i]));
            EXPECT_EQ(pixel_streams[i], pixel_streams[0]);
            EXPECT_EQ(block_streams[i], block_streams[0]);
            EXPECT_EQ(blocks_after[i], blocks_after[0]);
        }
        for (size_t m = 0; m < probes.size(); ++m) {
            Block expect = probes[m];
            if (last_ac < 63) expect[63] = 0;
            ASSERT_EQ(blocks_after[0][m], expect) << m;
        }
    }
}

TEST(BlockKernels, OptimisedTablesFromTheCountsCodeEveryProbeBlockAtEveryLevel) {
    // The counter must see every symbol the coder emits for extreme blocks
    // (clamped values and differences, ZRL runs, position 63): a symbol it
    // missed would have no code, and the stream would not read back.
    std::vector<Block> probes = probe_blocks();
    // 10 x 10 MCUs: the first 600 probes, in rows of 10 with restart markers between.
    ASSERT_GE(probes.size(), 600u);
    probes.resize(600);
    const Bytes px(160 * 160 * 3, 0x80);
    const ImageInfo info = image_info(px.data(), 160, 160, EKO_FORMAT_RGB888);
    std::vector<tekoj::SimdLevel> levels = fast_levels();
    levels.insert(levels.begin(), tekoj::SimdLevel::portable);
    std::vector<Bytes> streams;
    for (bool optimised : {false, true})
        for (tekoj::SimdLevel level : levels) {
            EncoderContext* ctx = context_for(info, 97, level, tekoj::kExactLastAc);
            auto mcus = [&](auto&& use) {
                std::vector<Block> blocks = probes;
                for (size_t m = 0; m + 6 <= blocks.size(); m += 6) {
                    int16_t* list[10];
                    for (int k = 0; k < 6; ++k) list[k] = blocks[m + static_cast<size_t>(k)].data();
                    use(list);
                }
            };
            if (optimised) {
                tekoj::SymbolCounts counts;
                tekoj::clear_counts(counts);
                tekoj::SymbolCounter counter;
                tekoj::begin_counting(counter, ctx, &counts);
                mcus([&](int16_t* const* list) { tekoj::count_mcu(counter, *ctx->coder_tables, list); });
                ASSERT_TRUE(tekoj::install_optimised_tables(ctx, counts));
            }
            __eko_jpeg_enc_make_header(ctx);
            mcus([&](int16_t* const* list) { ASSERT_EQ(__eko_jpeg_enc_encode_1mcu_blk(ctx, list), 1u); });
            streams.push_back(finish(ctx));
        }
    const size_t n = levels.size();
    const std::vector<int16_t> want = coefficients_of(streams[0]);
    ASSERT_FALSE(want.empty());
    // The tables are those libjpeg-turbo builds from the coefficients coded.
    EXPECT_EQ(dht_segments(streams[n]), dht_segments(optimised_by_libjpeg(streams[0])));
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(tekoj::simd_level_name(levels[i]));
        EXPECT_EQ(streams[n + i], streams[n]);
        EXPECT_TRUE(coefficients_of(streams[n + i]) == want);
        EXPECT_LT(streams[n + i].size(), streams[0].size());
    }
}
