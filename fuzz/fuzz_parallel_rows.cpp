// SPDX-License-Identifier: BSD-3-Clause
// The row-parallel calls: a random format, small size, quality, settings
// record or none, worker count and output kind, then any sequence of rows
// calls (worker, first row, row count), mostly made one after another on
// this thread, sometimes spread over threads by worker number, then finish.
//
// Calls made in sequence must never hang: a call that would wait for rows
// nobody codes fails the encode instead (the grace period for a worker
// number that might still come is set to 0 here; threads get a short one).
// Every call that fails gives a reason and every success none. A finish
// that reports success hands back exactly the stream of the one-call encode
// (with a settings record: of the MCU-row interface, band by band; through
// the application entry point's form with optimised tables, whose rows
// calls count the rows first: of eko_encode_to_memory), and a plan that
// gives every row once, in order, on one thread, must succeed.
#include "encode/parallel_rows.h"
#include "fuzz_support.h"

#include <algorithm>
#include <thread>

using namespace tekoj_fuzz;

namespace {

struct Call {
    uint32_t worker, first, count;
};

// The same image through the MCU-row interface, band by band: planar bands
// cut from the planes at the band buffer's fixed offsets, RGB read from
// ImageInfo.data. Empty when a call failed.
Bytes bands_reference(const ImageInfo& info, const EncodeOptions& options, const EncoderSettings* s) {
    const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    EncoderContext* ctx = eko_jpeg_enc_mcu_init(&info, &request, &options, s);
    if (ctx == nullptr) return {};
    const size_t w = size_t(info.width), chroma = (w + 1) / 2;
    const size_t region[3] = {0, 16 * w, 16 * w + 8 * chroma};
    const bool planar = ctx->format == EKO_FORMAT_YUV420 || ctx->format == EKO_FORMAT_GREY;
    Bytes band(16 * w + 16 * chroma);
    bool ok = true;
    uint32_t next = 0;
    for (uint32_t u = 0; ok && u < ctx->total_imcu_rows; ++u) {
        const auto* plane = static_cast<const uint8_t*>(info.data);
        for (int c = 0; planar && c < ctx->num_components; ++c) {
            const ComponentInfo& k = ctx->comp_info[c];
            const size_t top = size_t(u) * k.band_rows;
            const size_t n = std::min<size_t>(k.band_rows, k.downsampled_height - top);
            std::memcpy(&band[region[c]], plane + top * k.downsampled_width, n * k.downsampled_width);
            plane += size_t(k.downsampled_width) * k.downsampled_height;
        }
        ok = eko_jpeg_enc_muc_process(ctx, planar ? band.data() : nullptr, &next) == 1;
    }
    uint8_t* out = nullptr;
    uint32_t length = 0;
    eko_jpeg_enc_mcu_finish(ctx, &out, &length);
    Bytes stream = ok && out != nullptr ? Bytes(out, out + length) : Bytes{};
    DORVATEKO_OsFree(out);
    return stream;
}

// The pixels of a whole-image format code as the application entry point's
// description (an unknown code stays unknown).
EkoImage app_image(uint32_t format, int w, int h, const uint8_t* px) {
    EkoImage image{};
    image.struct_size = sizeof image, image.width = uint32_t(w), image.height = uint32_t(h), image.plane[0] = px;
    switch (format) {
        case EKO_FORMAT_RGB565: image.format = EKO_PIXEL_RGB565; break;
        case EKO_FORMAT_RGB888: image.format = EKO_PIXEL_RGB888; break;
        case EKO_FORMAT_GREY: image.format = EKO_PIXEL_GREY; break;
        case EKO_FORMAT_RGBA8888: image.format = EKO_PIXEL_RGBA8888; break;
        case EKO_FORMAT_BGRA8888: image.format = EKO_PIXEL_BGRA8888; break;
        case EKO_FORMAT_YUV420: {
            image.format = EKO_PIXEL_I420;
            const size_t luma = size_t(w) * h, chroma = size_t((w + 1) / 2) * ((h + 1) / 2);
            image.plane[1] = px == nullptr ? nullptr : px + luma;
            image.plane[2] = px == nullptr ? nullptr : px + luma + chroma;
            break;
        }
        default: image.format = 99;
    }
    return image;
}

void expect_reason(uint32_t result) {
    const uint32_t code = eko_GetLastError();
    if (result == 0 && code == EKO_OK) finding("a call failed without a reason");
    if (result != 0 && code != EKO_OK) finding("a call succeeded with a stale reason");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    const bool tall = in.flag();  // more rows than a window holds
    const int w = int(in.range(1, tall ? 40 : 96)), h = int(in.range(1, tall ? 400 : 96));
    static const uint32_t kFormats[] = {0, 1, 2, 4, 7, 8, 3};
    const uint32_t format = kFormats[in.u8() % 7];
    const uint32_t quality = in.range(0, 101);
    const bool with_settings = in.flag();
    const bool optimised = !with_settings && in.u8() % 3 == 0;  // the application form
    const uint8_t mode = in.u8();  // profile, and the tune of the compact one
    const uint32_t profile = mode % 3, tune = profile == EKO_PROFILE_COMPACT ? mode / 3 % 3 : 0;
    const EncoderSettings s = settings_from(in);
    const uint32_t workers = in.u8() % 8 == 0 ? in.range(0, 65) : in.range(1, 4);
    static const uint32_t kKinds[] = {EKO_OUTPUT_MEMORY, EKO_OUTPUT_FILE, EKO_OUTPUT_STREAM};
    const uint32_t kind = kKinds[in.u8() % 3];
    const uint32_t start = kind == EKO_OUTPUT_MEMORY && in.u8() % 2 ? in.range(1, 3000) : 0;
    const bool threaded = in.u8() % 8 == 0;
    const bool planned = in.u8() % 4 == 0;  // every row once, in order
    std::vector<Call> calls;
    const uint32_t count = in.u8() % 24;
    for (uint32_t k = 0; !planned && k < count; ++k) {
        const uint32_t worker = in.u8() % (workers + 1);  // sometimes one too many
        const uint32_t first = in.range(0, 30), rows = in.u8() % 8 ? in.range(0, 4) : in.range(0, 40);
        calls.push_back({worker, first, rows});
    }
    const uint32_t chunk = in.range(1, 5);
    const Bytes px = in.fill(image_bytes(format, w, h));
    const bool no_pixels = in.u8() % 32 == 0;
    const ImageInfo info{w, h, no_pixels ? nullptr : px.data(), 0, 0, 0, 0, 0, format, nullptr};

    Target target(kind, start);
    if (kind == EKO_OUTPUT_FILE && target.request.file == nullptr) return 0;
    const EncodeOptions options{quality, nullptr, 0};
    eko_SetError(99);
    const EkoImage image = app_image(format, w, h, no_pixels ? nullptr : px.data());
    EkoEncodeParams params{};
    params.struct_size = sizeof params, params.quality = std::clamp(quality, 1u, 100u);
    params.profile = profile, params.tune = tune, params.huffman = EKO_HUFFMAN_OPTIMISED;
    EkoParallelEncode* e =
        optimised ? eko_encode_parallel_create(&image, &params, &target.request, collect, &target.streamed, workers)
                  : eko_enc_jpeg_parallel_create(&info, &target.request, &options, with_settings ? &s : nullptr, collect,
                                                 &target.streamed, workers);
    if (e == nullptr) {
        if (eko_GetLastError() == EKO_OK || eko_GetLastError() == 99) finding("create refused without a reason");
        target.refused();
        return 0;
    }
    if (eko_GetLastError() != EKO_OK) finding("create succeeded with a stale reason");
    tekoj::set_parallel_test_hooks(e, {nullptr, nullptr, threaded ? 20u : 0u});
    const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
    if (planned)
        for (uint32_t first = 0, k = 0; first < rows; first += chunk, ++k)
            calls.push_back({k % workers, first, std::min(chunk, rows - first)});

    if (!threaded) {
        for (const Call& c : calls) {
            eko_SetError(99);
            expect_reason(eko_enc_jpeg_parallel_rows(e, c.worker, c.first, c.count));
        }
    } else {
        // One thread per worker number used, each making its calls in order.
        std::vector<std::thread> pool;
        for (uint32_t worker = 0; worker <= workers; ++worker) {
            std::vector<Call> mine;
            for (const Call& c : calls)
                if (c.worker == worker) mine.push_back(c);
            if (mine.empty()) continue;
            pool.emplace_back([e, mine] {
                for (const Call& c : mine) expect_reason(eko_enc_jpeg_parallel_rows(e, c.worker, c.first, c.count));
            });
        }
        for (auto& t : pool) t.join();
    }

    uint8_t* out = nullptr;
    uint32_t length = 0;
    eko_SetError(99);
    const uint32_t finished = eko_enc_jpeg_parallel_finish(e, &out, &length);
    expect_reason(finished);
    const bool handed_back = out != nullptr || length != 0;
    const Bytes stream = target.finish(out, length);
    if (finished == 0) {
        if (handed_back) finding("a failed finish handed back a stream");
        if (planned && !threaded) finding("every row given once in order, and the encode failed");
        return 0;
    }
    Bytes reference;
    if (optimised) {
        uint8_t* jpeg = nullptr;
        uint32_t n = 0;
        if (eko_encode_to_memory(&image, &params, &jpeg, &n) == 1) reference.assign(jpeg, jpeg + n);
        DORVATEKO_OsFree(jpeg);
    } else {
        if (with_settings) reference = bands_reference(info, options, &s);
        else to_buffer(info, quality, reference);
    }
    if (stream != reference) finding("parallel stream differs from the single-threaded one");
    return 0;
}
