// SPDX-License-Identifier: BSD-3-Clause
// Whole-image entry points: streams decode cleanly for every format, size and
// quality; every output kind yields the same bytes; bands coded by separate
// calls join to the one-call stream; memory targets grow by 4096 bytes, then geometrically, keeping the bytes
// written and never writing past their capacity.
#include <TekoJEncoderInternal.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tekoj_test;

namespace {

constexpr uint32_t kFormats[] = {EKO_FORMAT_RGB565, EKO_FORMAT_RGB888,   EKO_FORMAT_YUV420,
                                 EKO_FORMAT_GREY,   EKO_FORMAT_RGBA8888, EKO_FORMAT_BGRA8888};

std::string describe(uint32_t format, int w, int h, uint32_t q) {
    return "format " + std::to_string(format) + " " + std::to_string(w) + "x" + std::to_string(h) + " q" +
           std::to_string(q);
}

// The pixels of rows [top, top + rows) of an image, laid out as a band image
// of the same format (planar 4:2:0 gets its own three planes).
Bytes band_pixels(const Bytes& px, uint32_t format, int w, int h, int top, int rows) {
    const size_t row = format == EKO_FORMAT_YUV420 ? size_t(w) : image_size(format, w, 1);
    Bytes out(px.begin() + long(row * top), px.begin() + long(row * (top + rows)));
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (size_t plane = 0; format == EKO_FORMAT_YUV420 && plane < 2; ++plane) {
        auto first = px.begin() + long(size_t(w) * h + plane * cw * ch + cw * (top / 2));
        out.insert(out.end(), first, first + long(cw * ((rows + 1) / 2)));
    }
    return out;
}

}  // namespace

TEST(EntryPoints, EverySmallSizeFormatQualityAndOutputKindDecodesCleanlyAndAgrees) {
    // Every width and height 1..48: partial blocks, partial MCUs and last
    // bands of every height. Tiles of saturated blue beside saturated yellow
    // put chroma DC differences in the largest category (11); tiles of noise
    // at quality 100 are the densest data the coder can be given, so memory
    // targets grow from short blocks (the sanitizer build turns a write past
    // a block into a failure). The coarsest and finest tables (every
    // quality's tables are pinned by the header test). The memory stream is
    // the reference; the other members take turns.
    const std::string path = temp_path("small.jpg");
    int turn = 0;
    for (int w = 1; w <= 48; ++w)
        for (int h = 1; h <= 48; ++h) {
            Bytes rgb = noise(size_t(w) * h * 3, uint32_t(w * 64 + h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int tile = (x / 16 + y / 16) % 3;
                    if (tile < 2) std::copy_n(tile == 0 ? "\0\0\xFF" : "\xFF\xFF\0", 3, &rgb[(size_t(y) * w + x) * 3]);
                }
            for (uint32_t format : kFormats) {
                const Bytes px = rgb_to_format(rgb, w, h, format);
                const ImageInfo info = image_info(px.data(), w, h, format);
                for (uint32_t q : {1u, 100u}) {
                    const Bytes memory = encode_to_memory(info, q);
                    const Decoded d = decode_jpeg(memory);
                    ASSERT_TRUE(d.ok && !d.warning && d.width == w && d.height == h) << describe(format, w, h, q) << d.message;
                    const int m = turn++ % kMembers;
                    const Call c = call_member(m, info, q, path, m == kToBuffer ? 100 : 0);
                    ASSERT_TRUE(c.result == 1 && c.out == memory && c.largest_piece <= 4096)
                        << describe(format, w, h, q) << " " << member_name(m);
                }
            }
        }
    std::remove(path.c_str());
}

TEST(BandMode, BandsJoinToTheOneCallStreamEachLaterOneOpeningWithItsRestartMarker) {
    const struct { uint32_t format; int w; std::vector<int> heights; uint32_t quality; } cases[] = {
        {EKO_FORMAT_YUV420, 37, {16, 16, 13}, 75},  {EKO_FORMAT_GREY, 1, {40, 8, 8, 3}, 100},
        {EKO_FORMAT_RGB565, 33, {32, 3}, 80},       {EKO_FORMAT_RGB888, 17, {16, 16, 16, 16, 16, 16, 16, 16, 16, 7}, 60},
        {EKO_FORMAT_RGBA8888, 50, {48, 17}, 100},   {EKO_FORMAT_BGRA8888, 16, {16}, 30},
    };
    for (const auto& c : cases) {
        int h = 0;
        for (int b : c.heights) h += b;
        SCOPED_TRACE(describe(c.format, c.w, h, c.quality) + " in " + std::to_string(c.heights.size()) + " bands");
        const Bytes px = rgb_to_format(photo_rgb(c.w, h, 5), c.w, h, c.format);
        Bytes joined;
        int top = 0;
        for (size_t b = 0; b < c.heights.size(); ++b) {
            const Bytes band = band_pixels(px, c.format, c.w, h, top, c.heights[b]);
            const bool last = b + 1 == c.heights.size();
            const ImageInfo info{c.w, c.heights[b], band.data(), 1, b > 0, !last, h, top, c.format, nullptr};
            const Bytes piece = encode_to_memory(info, c.quality);
            ASSERT_GT(piece.size(), 2u);
            const int mcu_rows_before = top / (c.format == EKO_FORMAT_GREY ? 8 : 16);
            EXPECT_TRUE(b == 0 || (piece[0] == 0xFF && piece[1] == 0xD0 + (mcu_rows_before - 1) % 8)) << b;
            EXPECT_EQ(piece[piece.size() - 2] == 0xFF && piece.back() == 0xD9, last) << b;
            joined.insert(joined.end(), piece.begin(), piece.end());
            top += c.heights[b];
        }
        EXPECT_EQ(joined, encode_to_memory(image_info(px.data(), c.w, h, c.format), c.quality));
    }
}

TEST(BandMode, RefusesBandWordsThatCannotDescribeOneStreamAndTakesTheLimits) {
    // error 0: accepted, the header announcing total_height rows.
    const struct { const char* what; uint32_t format; int h; uint32_t continued, open; int total, top; uint32_t error; } cases[] = {
        {"later colour band off the MCU-row grid", EKO_FORMAT_RGB888, 16, 1, 1, 0, 8, EKO_ERR_ARGUMENT},
        {"first colour band of 10 rows with more to follow", EKO_FORMAT_YUV420, 10, 0, 1, 64, 0, EKO_ERR_ARGUMENT},
        {"first band taller than the image", EKO_FORMAT_RGB888, 32, 0, 1, 16, 0, EKO_ERR_ARGUMENT},
        {"first band announcing 50000 rows", EKO_FORMAT_RGB888, 16, 0, 1, 50000, 0, EKO_ERR_ARGUMENT},
        {"first band announcing 49999 rows", EKO_FORMAT_RGB888, 16, 0, 1, 49999, 0, EKO_OK},
        {"first grey band announcing 49999 rows", EKO_FORMAT_GREY, 8, 0, 1, 49999, 0, EKO_OK},
        {"later band at row 0", EKO_FORMAT_GREY, 8, 1, 0, 0, 0, EKO_ERR_ARGUMENT},
    };
    const Bytes px(image_size(EKO_FORMAT_RGB888, 32, 32), 0x80);
    const EncodeOptions options{75, nullptr, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageInfo info{32, c.h, px.data(), 1, c.continued, c.open, c.total, c.top, c.format, nullptr};
        uint8_t* const block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(4096));
        const int64_t live = live_blocks();
        uint8_t* buffer = block;
        int32_t length = 4096;
        EXPECT_EQ(eko_enc_jpeg_to_buffer_ex(&info, &buffer, &length, &options), c.error == EKO_OK ? 1u : 0u);
        EXPECT_EQ(eko_GetLastError(), c.error);
        if (c.error == EKO_OK) {
            const Bytes sof = segment(Bytes(buffer, buffer + length), 0xC0);
            EXPECT_TRUE(sof.size() > 8 && (sof[5] << 8 | sof[6]) == c.total);
            DORVATEKO_OsFree(buffer);
            continue;
        }
        // The caller's block is still the caller's; a null one stays null.
        EXPECT_TRUE(buffer == block && length == 4096 && live_blocks() == live);
        DORVATEKO_OsFree(block);
        buffer = nullptr, length = 0;
        eko_SetError(99);  // stale: the refusal gives its own code
        EXPECT_EQ(eko_enc_jpeg_to_buffer(&info, &buffer, &length, 75), 0u);
        EXPECT_TRUE(buffer == nullptr && length == 0 && eko_GetLastError() == c.error && live_blocks() == live - 1);
    }
}

TEST(MemoryTarget, GrowsBy4096ThenGeometricallyKeepingTheBytesWritten) {
    // One MCU per band, so that every growth is seen.
    const Bytes px = noise(image_size(EKO_FORMAT_YUV420, 16, 512), 21);
    const ImageInfo info = image_info(px.data(), 16, 512, EKO_FORMAT_YUV420);
    Context c(info, nullptr, 100);
    EncoderContext* const ctx = c.ctx;
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(__eko_jpeg_enc_make_header(ctx), 1u);
    const OutputTarget* t = ctx->output;
    const Bytes header(t->buffer, t->buffer + t->used);
    std::vector<uint32_t> capacities{t->capacity};
    for (; ctx->next_row < 512; ctx->next_row = static_cast<uint16_t>(ctx->next_row + 16)) {
        EXPECT_EQ(__eko_jpeg_enc_process_image_data(ctx), 1u);
        EXPECT_TRUE(t->total <= t->used && t->used <= t->capacity);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), t->buffer));
        if (t->capacity != capacities.back()) capacities.push_back(t->capacity);
    }
    EXPECT_EQ(__eko_jpeg_enc_make_end_mark(ctx), 1u);
    EXPECT_EQ(Bytes(t->buffer, t->buffer + t->total), encode_to_memory(info, 100));
    // Completion makes its own room for the pad byte, its stuffing and EOI,
    // whatever room the coding left.
    const Bytes small = noise(image_size(EKO_FORMAT_GREY, 8, 8), 5);
    const ImageInfo tiny = image_info(small.data(), 8, 8, EKO_FORMAT_GREY);
    for (uint32_t room = 0; room <= 12; ++room) {
        Context e(tiny, nullptr, 100);
        ASSERT_TRUE(e.ctx != nullptr && __eko_jpeg_enc_make_header(e.ctx) == 1 && __eko_jpeg_enc_process_image_data(e.ctx) == 1);
        e->output->capacity = e->output->used + room;  // the block is larger; only the bookkeeping says less
        EXPECT_TRUE(__eko_jpeg_enc_make_end_mark(e.ctx) == 1 && e->output->used <= e->output->capacity) << room;
        EXPECT_EQ(Bytes(e->output->buffer, e->output->buffer + e->output->total), encode_to_memory(tiny, 100)) << room;
    }
    ASSERT_GE(capacities.size(), 5u);
    EXPECT_TRUE(capacities[0] == 2048 && capacities[1] == 6144);  // the first growth adds 4096
    for (size_t i = 1; i < capacities.size(); ++i)
        EXPECT_GE(capacities[i], capacities[i - 1] + std::max(4096u, capacities[i - 1] / 2)) << i;
}
