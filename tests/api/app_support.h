// SPDX-License-Identifier: BSD-3-Clause
// Helpers shared by the entry-point and C++ tests: one picture laid out in
// every pixel format, encode parameters, an encode to memory, the row writer
// fed a few rows at a time, the row-parallel calls one after another on this
// thread.
#pragma once
#include <TekoJEncoderInternal.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tekoj_test {

// An image laid out in one pixel format with bytes after every row: `pad`
// after plane 0's, two more after each later plane's, so that no plane
// shares another's stride.
struct Laid {
    std::vector<Bytes> planes;
    EkoImage image{};
};

// The whole-image calls' layout of the same samples: 4:2:0 planes for every
// YUV layout.
inline uint32_t legacy_code(uint32_t format) {
    static const uint32_t codes[] = {EKO_FORMAT_GREY, EKO_FORMAT_RGB565, EKO_FORMAT_RGB888, EKO_FORMAT_RGBA8888,
                                     EKO_FORMAT_BGRA8888};
    return format >= EKO_PIXEL_GREY ? codes[format - EKO_PIXEL_GREY] : uint32_t{EKO_FORMAT_YUV420};
}

// The same samples in each layout: I420 from the RGB image, the other YUV
// layouts rearranged from it (YUYV and UYVY repeat each chroma row for the
// two luma rows it covers, so their 4:2:0 coding sees the I420 chroma).
inline Laid lay_out(const Bytes& rgb, int w, int h, uint32_t format, uint32_t pad) {
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2, W = size_t(w), H = size_t(h);
    std::vector<std::pair<Bytes, size_t>> packed;  // each plane and its row size
    const Bytes yuv = rgb_to_yuv420(rgb, w, h);
    const uint8_t *Y = yuv.data(), *U = Y + W * H, *V = U + cw * ch;
    if (format == EKO_PIXEL_YV12) std::swap(U, V);
    if (format <= EKO_PIXEL_NV21) packed.push_back({Bytes(Y, Y + W * H), W});
    if (format <= EKO_PIXEL_YV12)
        packed.push_back({Bytes(U, U + cw * ch), cw}), packed.push_back({Bytes(V, V + cw * ch), cw});
    if (format == EKO_PIXEL_NV12 || format == EKO_PIXEL_NV21) {
        Bytes c(2 * cw * ch);
        for (size_t i = 0; i < cw * ch; ++i)
            c[2 * i + (format == EKO_PIXEL_NV21)] = U[i], c[2 * i + (format == EKO_PIXEL_NV12)] = V[i];
        packed.push_back({c, 2 * cw});
    }
    if (format == EKO_PIXEL_YUYV || format == EKO_PIXEL_UYVY) {
        Bytes p(4 * cw * H);
        const int yo = format == EKO_PIXEL_YUYV ? 0 : 1;
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x) {
                uint8_t* g = &p[y * 4 * cw + 4 * (x / 2)];
                g[2 * (x & 1) + yo] = Y[y * W + x];
                g[1 - yo] = U[(y / 2) * cw + x / 2], g[3 - yo] = V[(y / 2) * cw + x / 2];
                if (x + 1 == W && (x & 1) == 0) g[2 + yo] = Y[y * W + x];  // odd width: the pair's second is a copy
            }
        packed.push_back({p, 4 * cw});
    }
    if (format >= EKO_PIXEL_GREY)
        packed.push_back({rgb_to_format(rgb, w, h, legacy_code(format)), image_size(legacy_code(format), w, 1)});
    Laid out;
    out.image.struct_size = sizeof(EkoImage), out.image.format = format, out.image.width = w, out.image.height = h;
    for (size_t p = 0; p < packed.size(); ++p) {
        const auto& [bytes, row] = packed[p];
        const size_t rows = bytes.size() / row, stride = row + (pad == 0 ? 0 : pad + 2 * p);
        Bytes padded(stride * rows, 0x5A);
        for (size_t r = 0; r < rows; ++r) std::memcpy(&padded[r * stride], &bytes[r * row], row);
        out.planes.push_back(std::move(padded));
        out.image.stride[p] = pad == 0 && p % 2 == 1 ? 0 : uint32_t(stride);  // 0 means the row size
    }
    for (size_t p = 0; p < out.planes.size(); ++p) out.image.plane[p] = out.planes[p].data();
    return out;
}

inline uint32_t collect(void* arg, const uint8_t* data, uint32_t count) {
    static_cast<Bytes*>(arg)->insert(static_cast<Bytes*>(arg)->end(), data, data + count);
    return count;
}

// The row writer fed pieces of the given heights (the last repeated to the
// end; every plane's stride set), to memory or to a stream; empty when a call
// failed. Finish is called whatever happened, so that the writer is freed and
// the last code is the failure's.
inline Bytes rows_of(const EkoImage& image, const EkoEncodeParams& p, const std::vector<int>& pieces,
                     uint32_t target = EKO_OUTPUT_MEMORY) {
    EkoImage description = image;
    for (auto& plane : description.plane) plane = nullptr;
    const OutputRequest output{target, nullptr, nullptr, 0};
    Bytes streamed;
    // The parameters (and what they point at) need live only through begin.
    auto held = std::make_unique<EkoEncodeParams>(p);
    EkoRowWriter* w = eko_rows_begin(&description, held.get(), &output, collect, &streamed);
    held.reset();
    if (w == nullptr) return {};
    bool ok = true;
    for (int32_t i = 0, top = 0; ok && top < image.height; ++i) {
        EkoImage rows = image;
        rows.height = std::min(pieces[std::min(size_t(i), pieces.size() - 1)], image.height - top);
        for (size_t k = 0; k < 3; ++k)  // I420, YV12, NV12 and NV21 chroma rows cover two rows
            if (rows.plane[k] != nullptr)
                rows.plane[k] = static_cast<const uint8_t*>(rows.plane[k]) +
                                size_t(k > 0 && image.format <= EKO_PIXEL_NV21 ? top / 2 : top) * rows.stride[k];
        ok = eko_rows_write(w, &rows) == 1;
        top += rows.height;
    }
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    ok = eko_rows_finish(w, &jpeg, &length) == 1 && ok;
    EXPECT_TRUE(ok || (jpeg == nullptr && length == 0));
    const Bytes out = target == EKO_OUTPUT_STREAM ? streamed : Bytes(jpeg, jpeg + length);
    DORVATEKO_OsFree(jpeg);
    return ok ? out : Bytes{};
}

// A stream callback's pieces, and whether two calls overlapped or a piece
// was longer than `most` bytes.
struct Collector {
    Bytes bytes;
    std::atomic<int> inside{0};
    uint32_t most = UINT32_MAX;
    bool overlapped = false, oversized = false;
    static uint32_t take(void* arg, const uint8_t* data, uint32_t count) {
        auto* c = static_cast<Collector*>(arg);
        if (c->inside.fetch_add(1) != 0) c->overlapped = true;
        if (count > c->most) c->oversized = true;
        c->bytes.insert(c->bytes.end(), data, data + count);
        c->inside.fetch_sub(1);
        return count;
    }
};

// Row-parallel rows coded by `threads` threads taking them from a shared
// counter, `chunk` at a time.
inline bool drive(EkoParallelEncode* e, uint32_t threads, uint32_t chunk = 1) {
    const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (uint32_t k; (k = next.fetch_add(chunk)) < rows;)
                if (!eko_enc_jpeg_parallel_rows(e, t, k, std::min(chunk, rows - k))) ok = false;
        });
    for (auto& th : pool) th.join();
    return ok;
}

// One row-parallel encode to `kind`, made by `create` on the request and a
// Collector, driven by `driver`: the stream, or nothing when a call failed or
// the callback was misused.
using ParallelCreate = std::function<EkoParallelEncode*(const OutputRequest&, Collector&)>;
inline Bytes parallel_by(const ParallelCreate& create, uint32_t kind,
                         const std::function<bool(EkoParallelEncode*)>& driver, uint8_t* given = nullptr,
                         uint32_t given_size = 0) {
    const std::string path = temp_path("parallel.jpg");
    Collector sink;
    OutputRequest request{kind, nullptr, given, given_size};
    if (kind == EKO_OUTPUT_FILE) request.file = DORVATEKO_OsFopen(path.c_str(), "wb");
    EkoParallelEncode* e = create(request, sink);
    uint8_t* block = nullptr;
    uint32_t length = 0;
    bool ok = e != nullptr;
    if (ok) {
        const bool driven = driver(e);
        ok = eko_enc_jpeg_parallel_finish(e, &block, &length) == 1 && driven;  // finish frees it either way
    }
    Bytes out(block, block + length);
    DORVATEKO_OsFree(block);
    if (request.file != nullptr) DORVATEKO_OsFclose(request.file), out = read_file(path), std::remove(path.c_str());
    if (kind == EKO_OUTPUT_STREAM) out = sink.bytes;
    return ok && !sink.overlapped && !sink.oversized ? out : Bytes{};
}

// The row-parallel calls one after another, allocation `fail_at` from
// creation on made to fail: worker 1 codes the later half of the rows (left
// behind for the first), worker 0 the first half; in row order without DRI,
// where the rows depend on each other.
inline Bytes parallel_in_turn(const ImageInfo& info, uint32_t quality, const EncoderSettings* settings = nullptr,
                              uint32_t kind = EKO_OUTPUT_MEMORY, int64_t fail_at = -1) {
    const EncodeOptions options{quality, nullptr, 0};
    const bool in_turn = settings != nullptr && settings->write_dri == 0;
    const Bytes out = parallel_by(
        [&](const OutputRequest& r, Collector& sink) {
            fail_allocation(fail_at);
            return eko_enc_jpeg_parallel_create(&info, &r, &options, settings, Collector::take, &sink, 2);
        },
        kind, [&](EkoParallelEncode* e) {
            const uint32_t rows = eko_enc_jpeg_parallel_row_count(e), half = rows / 2;
            const bool ok = eko_enc_jpeg_parallel_rows(e, 1, in_turn ? 0 : half, in_turn ? half : rows - half) == 1;
            return eko_enc_jpeg_parallel_rows(e, 0, in_turn ? half : 0, in_turn ? rows - half : half) == 1 && ok;
        });
    fail_allocation(-1);
    return out;
}

}  // namespace tekoj_test
