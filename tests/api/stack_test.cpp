// SPDX-License-Identifier: BSD-3-Clause
// Encodes on small thread stacks (camera pipelines and GStreamer elements
// run us on worker threads sized by others) and application-entry-point
// encodes on many threads at once. Working memory lives on the heap; the
// deepest path (the thumbnail we make for EXIF) touches about 17 KB of a
// thread's stack on x86-64 and 16 KB on armhf, the thread's own descriptor
// and TLS (about 5.4 KB) included, so 32 KiB leave room for every one of
// them: the whole-image calls, every sampling and profile, EXIF with our
// thumbnail, the row writer and a two-worker row-parallel encode.
#include <TekoJEncoderInternal.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace tekoj_test;

namespace {

// The sanitizers give every frame red zones and shadow bookkeeping; their
// builds get the same check at a multiple of the size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kInstrumented = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kInstrumented = 8;
#else
constexpr size_t kInstrumented = 1;
#endif
#else
constexpr size_t kInstrumented = 1;
#endif
constexpr size_t kSmallStack = 32 * 1024 * kInstrumented;

// Runs `job` on a thread of its own with a `bytes` stack; a job that needs
// more overflows into the guard page and ends the test program.
void on_stack(size_t bytes, const std::function<void()>& job) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
    pthread_t thread;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

EkoEncodeParams params(uint32_t quality, uint32_t sampling = EKO_SAMPLING_AUTO, uint32_t profile = EKO_PROFILE_EXACT) {
    EkoEncodeParams p{};
    p.struct_size = sizeof p;
    p.quality = quality;
    p.sampling = sampling;
    p.profile = profile;
    return p;
}

EkoImage rgb_image(const Bytes& rgb, int w, int h) {
    EkoImage image{};
    image.struct_size = sizeof image;
    image.format = EKO_PIXEL_RGB888;
    image.width = w;
    image.height = h;
    image.plane[0] = rgb.data();
    return image;
}

Bytes to_memory(const EkoImage& image, const EkoEncodeParams& p) {
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    if (eko_encode_to_memory(&image, &p, &jpeg, &length) != 1) return {};
    Bytes out(jpeg, jpeg + length);
    DORVATEKO_OsFree(jpeg);
    return out;
}

uint32_t append(void* arg, const uint8_t* data, uint32_t count) {
    static_cast<Bytes*>(arg)->insert(static_cast<Bytes*>(arg)->end(), data, data + count);
    return count;
}

// The row writer fed `piece` rows at a time (to memory, or to a stream).
Bytes by_rows(const EkoImage& image, const EkoEncodeParams& p, int piece, bool to_stream = false) {
    EkoImage description = image;
    description.plane[0] = description.plane[1] = description.plane[2] = nullptr;
    const OutputRequest output{to_stream ? uint32_t{EKO_OUTPUT_STREAM} : uint32_t{EKO_OUTPUT_MEMORY}, nullptr,
                               nullptr, 0};
    Bytes streamed;
    EkoRowWriter* w = eko_rows_begin(&description, &p, &output, append, &streamed);
    if (w == nullptr) return {};
    const size_t stride = image.stride[0] != 0 ? image.stride[0] : size_t(image.width) * 3;
    bool ok = true;
    for (int top = 0; ok && top < image.height; top += piece) {
        EkoImage rows = image;
        rows.height = std::min(piece, image.height - top);
        rows.plane[0] = static_cast<const uint8_t*>(image.plane[0]) + size_t(top) * stride;
        ok = eko_rows_write(w, &rows) == 1;
    }
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    ok = eko_rows_finish(w, &jpeg, &length) == 1 && ok;
    Bytes out = to_stream ? streamed : Bytes(jpeg, jpeg + length);
    DORVATEKO_OsFree(jpeg);
    return ok ? out : Bytes{};
}

// A two-worker row-parallel encode, each worker on a thread of `stack` bytes.
Bytes two_workers(const ImageInfo& info, uint32_t quality, size_t stack) {
    const OutputRequest memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    const EncodeOptions options{quality, nullptr, 0};
    EkoParallelEncode* e = eko_enc_jpeg_parallel_create(&info, &memory, &options, nullptr, nullptr, nullptr, 2);
    if (e == nullptr) return {};
    const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> ok{true};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack);
    struct Worker {
        EkoParallelEncode* e;
        uint32_t id, rows;
        std::atomic<uint32_t>* next;
        std::atomic<bool>* ok;
    } workers[2] = {{e, 0, rows, &next, &ok}, {e, 1, rows, &next, &ok}};
    pthread_t threads[2];
    for (int t = 0; t < 2; ++t)
        pthread_create(&threads[t], &attr, [](void* arg) -> void* {
            auto* w = static_cast<Worker*>(arg);
            for (uint32_t k; (k = w->next->fetch_add(1)) < w->rows;)
                if (eko_enc_jpeg_parallel_rows(w->e, w->id, k, 1) != 1) *w->ok = false;
            return nullptr;
        }, &workers[t]);
    for (pthread_t t : threads) pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    uint8_t* block = nullptr;
    uint32_t length = 0;
    const bool finished = eko_enc_jpeg_parallel_finish(e, &block, &length) == 1;
    Bytes out(block, block + length);
    DORVATEKO_OsFree(block);
    return finished && ok ? out : Bytes{};
}

}  // namespace

TEST(Stack, EveryEncodeRunsOnA32KiBThreadStack) {
    // Wide enough that a band of every sampling spans many MCUs, with an
    // odd edge in both directions.
    const int w = 333, h = 77;
    const Bytes rgb = photo_rgb(w, h, 21), yuv = rgb_to_yuv420(rgb, w, h);
    const EkoImage image = rgb_image(rgb, w, h);
    const ImageInfo legacy = image_info(rgb.data(), w, h, EKO_FORMAT_RGB888);
    const ImageInfo planar = image_info(yuv.data(), w, h, EKO_FORMAT_YUV420);
    ExifInfo exif{};
    exif.make = "Stack", exif.model = "S-1";
    ImageInfo legacy_exif = legacy;
    legacy_exif.exif_info = &exif;
    EkoExif complete{};
    complete.struct_size = sizeof complete;
    complete.make = "Stack";
    complete.date_time = "2026:12:07 11:00:00";
    EkoGps gps{};
    gps.struct_size = sizeof gps;
    gps.latitude_ref = 'N';
    gps.latitude[0] = {52, 1}, gps.latitude[1] = {31, 1}, gps.latitude[2] = {0, 1};
    complete.gps = &gps;

    struct Case {
        std::string what;
        std::function<Bytes()> run;
    };
    std::vector<Case> cases = {
        {"whole-image call, RGB to memory", [&] { return call_member(kToBuffer, legacy, 85, "").out; }},
        {"whole-image call, YUV with EXIF to a stream",
         [&] {
             ImageInfo i = planar;
             i.exif_info = &exif;
             return call_member(kToStreamEx, i, 85, "").out;
         }},
        {"whole-image call, EXIF to a file", [&] { return call_member(kToFile, legacy_exif, 60, temp_path("stack.jpg")).out; }},
    };
    for (uint32_t sampling : {EKO_SAMPLING_AUTO, EKO_SAMPLING_GREY, EKO_SAMPLING_420, EKO_SAMPLING_422, EKO_SAMPLING_444})
        for (uint32_t profile : {EKO_PROFILE_EXACT, EKO_PROFILE_ACCURATE})
            cases.push_back({"application, sampling " + std::to_string(sampling) + " profile " + std::to_string(profile),
                             [&image, sampling, profile] { return to_memory(image, params(90, sampling, profile)); }});
    cases.push_back({"application, complete EXIF and the library's thumbnail", [&] {
                         EkoEncodeParams p = params(80, EKO_SAMPLING_AUTO, EKO_PROFILE_ACCURATE);
                         p.exif_complete = &complete;
                         p.thumbnail_width = 160, p.thumbnail_height = 120;
                         return to_memory(image, p);
                     }});
    cases.push_back({"application, calls' EXIF and the library's thumbnail, to a stream", [&] {
                         EkoEncodeParams p = params(80);
                         p.exif = &exif;
                         p.thumbnail_width = 64, p.thumbnail_height = 64;
                         Bytes out;
                         return eko_encode_to_stream(&image, &p, append, &out) == 1 ? out : Bytes{};
                     }});
    for (uint32_t sampling : {EKO_SAMPLING_420, EKO_SAMPLING_444})
        cases.push_back({"row writer, sampling " + std::to_string(sampling), [&image, sampling] {
                             EkoEncodeParams p = params(75, sampling, EKO_PROFILE_ACCURATE);
                             return by_rows(image, p, 7, sampling == EKO_SAMPLING_444);
                         }});
    cases.push_back({"row-parallel, two workers", [&] { return two_workers(legacy_exif, 70, kSmallStack); }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes expected = c.run();
        ASSERT_FALSE(expected.empty());
        ASSERT_TRUE(decode_jpeg(expected).ok);
        Bytes got;
        on_stack(kSmallStack, [&] { got = c.run(); });
        EXPECT_EQ(got, expected);
    }
    // The row-parallel case against the one-call stream too.
    EXPECT_EQ(two_workers(legacy_exif, 70, kSmallStack), call_member(kToBuffer, legacy_exif, 70, "").out);
    std::remove(temp_path("stack.jpg").c_str());
}

TEST(Threads, ApplicationEncodesAtOnceMatchASequentialRun) {
    // Every output of the application entry point, with every sampling and
    // profile, the complete EXIF and the thumbnail we make, on 12 threads at
    // once; each thread takes the jobs in its own order.
    EkoExif exif{};
    exif.struct_size = sizeof exif;
    exif.make = "Threads";
    exif.date_time = "2026:12:07 11:30:00";
    struct Job {
        uint32_t sampling, profile;
        int w, h;
        bool thumbnail;
        Bytes rgb, expected;
    };
    std::vector<Job> jobs = {{EKO_SAMPLING_AUTO, EKO_PROFILE_EXACT, 300, 200, true, {}, {}},
                             {EKO_SAMPLING_422, EKO_PROFILE_ACCURATE, 77, 45, false, {}, {}},
                             {EKO_SAMPLING_444, EKO_PROFILE_EXACT, 64, 33, true, {}, {}},
                             {EKO_SAMPLING_GREY, EKO_PROFILE_ACCURATE, 1, 700, false, {}, {}},
                             {EKO_SAMPLING_420, EKO_PROFILE_ACCURATE, 129, 17, true, {}, {}}};
    auto params_of = [&exif](const Job& j) {
        EkoEncodeParams p = params(85, j.sampling, j.profile);
        if (j.thumbnail) p.exif_complete = &exif, p.thumbnail_width = 96, p.thumbnail_height = 96;
        return p;
    };
    for (Job& j : jobs) {
        j.rgb = photo_rgb(j.w, j.h, 17);
        j.expected = to_memory(rgb_image(j.rgb, j.w, j.h), params_of(j));
        ASSERT_FALSE(j.expected.empty());
    }
    const int64_t live_before = live_blocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            const std::string path = temp_path("app_threads" + std::to_string(t) + ".jpg");
            for (size_t k = 0; k < jobs.size(); ++k) {
                const Job& j = jobs[(k + size_t(t)) % jobs.size()];
                const EkoImage image = rgb_image(j.rgb, j.w, j.h);
                const EkoEncodeParams p = params_of(j);
                EXPECT_EQ(to_memory(image, p), j.expected) << "memory, thread " << t;
                Bytes streamed;
                EXPECT_EQ(eko_encode_to_stream(&image, &p, append, &streamed), 1u);
                EXPECT_EQ(streamed, j.expected) << "stream, thread " << t;
                EXPECT_EQ(eko_encode_to_file(&image, &p, path.c_str()), 1u);
                EXPECT_EQ(read_file(path), j.expected) << "file, thread " << t;
                if (!j.thumbnail) { EXPECT_EQ(by_rows(image, p, 5 + t, t % 2 == 1), j.expected) << "rows, thread " << t; }
            }
            std::remove(path.c_str());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(live_blocks(), live_before);
}
