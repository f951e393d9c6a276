// SPDX-License-Identifier: BSD-3-Clause
// The C++ interface: every pixel format as a strided view (each plane in a
// block of exactly its size, so a read past a row or a plane is caught),
// every sampling, every profile and tune, optimised tables, 1 to 4 threads on
// the encoder's own threads or on executors that run jobs inline, defer them
// until after the call, or throw. A success must decode at the size asked for, and every
// thread count, executor and the row writer must give the single-thread
// result: the same bytes, or the same refusal.
#include "fuzz_support.h"

#include <TekoJEncoder.hpp>

#include <deque>

using namespace tekoj_fuzz;

namespace {

const tekoj::PixelFormat kFormats[] = {
    tekoj::PixelFormat::rgb565, tekoj::PixelFormat::rgb888, tekoj::PixelFormat::rgba8888, tekoj::PixelFormat::bgra8888,
    tekoj::PixelFormat::grey,   tekoj::PixelFormat::i420,   tekoj::PixelFormat::yv12,     tekoj::PixelFormat::nv21,
    tekoj::PixelFormat::nv12,   tekoj::PixelFormat::yuyv,   tekoj::PixelFormat::uyvy};
const tekoj::Sampling kSamplings[] = {tekoj::Sampling::automatic, tekoj::Sampling::grey, tekoj::Sampling::yuv420,
                                      tekoj::Sampling::yuv422, tekoj::Sampling::yuv444};

bool four_two_zero(tekoj::PixelFormat f) {
    return f == tekoj::PixelFormat::i420 || f == tekoj::PixelFormat::yv12 || f == tekoj::PixelFormat::nv21 ||
           f == tekoj::PixelFormat::nv12;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const tekoj::PixelFormat format = kFormats[in.range(0, 10)];
    const int w = int(in.range(1, 70)), h = int(in.range(1, 70));
    const size_t cw = size_t(w + 1) / 2, ch = size_t(h + 1) / 2;
    std::array<size_t, 3> row{tekoj::ImageView::row_bytes(format, w), 0, 0}, rows{size_t(h), 0, 0};
    if (format == tekoj::PixelFormat::i420 || format == tekoj::PixelFormat::yv12) row[1] = row[2] = cw, rows[1] = rows[2] = ch;
    if (format == tekoj::PixelFormat::nv21 || format == tekoj::PixelFormat::nv12) row[1] = 2 * cw, rows[1] = ch;

    tekoj::Encoder enc;
    enc.quality(in.range(1, 100)).sampling(kSamplings[in.range(0, 4)]);
    const bool optimise = in.u8() % 4 == 0;
    const uint8_t mode = in.u8();  // profile, and the tune of the compact one
    const auto profile = static_cast<tekoj::Profile>(mode % 3);
    enc.profile(profile).optimise_huffman(optimise);
    if (profile == tekoj::Profile::compact) enc.tune(static_cast<tekoj::Tune>(mode / 3 % 3));
    const unsigned threads = in.range(1, 4);
    const uint32_t executor_kind = in.range(0, 4), chunk = in.range(1, 20);

    // Planes with no padding, odd padding or a large one; the rest of the
    // input becomes the pixels.
    tekoj::ImageView view(w, h, format, {}, {});
    std::array<Bytes, 3> planes;
    for (int i = 0; i < 3; ++i) {
        if (row[i] == 0) continue;
        const uint32_t kind = in.range(0, 2);
        const size_t stride = row[i] + (kind == 0 ? 0 : kind == 1 ? 2 * in.range(0, 8) + 1 : 509);
        planes[i] = in.fill(stride * (rows[i] - 1) + row[i]);  // the last row without padding
        view.plane[i] = planes[i].data();
        view.stride[i] = stride;
    }

    const tekoj::Result single = enc.try_encode(view);
    if (single) expect_decodes(single.bytes, w, h);

    std::deque<std::function<void()>> deferred;
    tekoj::Executor executor;
    switch (executor_kind) {
        case 1: executor = [](std::function<void()> job) { job(); }; break;
        case 2: executor = [&deferred](std::function<void()> job) { deferred.push_back(std::move(job)); }; break;
        case 3:
            executor = [](std::function<void()> job) {
                job();
                throw std::runtime_error("executor closed");
            };
            break;
        case 4: executor = [](std::function<void()>) { throw std::runtime_error("executor full"); }; break;
        default: break;
    }
    const tekoj::Result threaded = tekoj::Encoder(enc).threads(threads, executor).try_encode(view);
    for (; !deferred.empty(); deferred.pop_front()) deferred.front()();  // they find themselves cancelled
    if (threaded.error != single.error || threaded.bytes != single.bytes)
        finding("threaded encode differs from the single-thread one");

    // The row writer, a few rows at a time (an even count for 4:2:0 planes).
    if (!single) return 0;
    Bytes streamed;
    try {
        tekoj::RowWriter writer(enc, w, h, format,
                                [&streamed](const uint8_t* d, size_t n) { streamed.insert(streamed.end(), d, d + n); });
        const int step = int(four_two_zero(format) ? (chunk + 1) & ~1u : chunk);
        for (int top = 0; top < h; top += step) {
            tekoj::ImageView rows_view = view;
            rows_view.height = std::min(step, h - top);
            for (int i = 0; i < 3; ++i)
                if (view.plane[i] != nullptr) rows_view.plane[i] += view.stride[i] * size_t(i == 0 ? top : top / 2);
            writer.write(rows_view);
        }
        writer.finish();
    } catch (const tekoj::Error& e) {
        if (optimise && e.code() == EKO_ERR_ARGUMENT) return 0;  // optimised tables: whole images only
        finding("row writer refused what the whole-image call took:", e.what());
    }
    if (streamed != single.bytes) finding("row writer stream differs from the whole-image one");
    return 0;
}
