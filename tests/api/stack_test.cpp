// SPDX-License-Identifier: BSD-3-Clause
// Encodes on small thread stacks (camera pipelines and GStreamer elements
// run us on worker threads sized by others) and many encodes on threads at
// once. Working memory lives on the heap; the
// deepest path (the thumbnail we make for EXIF) touches about 17 KB of a
// thread's stack on x86-64 and 16 KB on armhf, the thread's own descriptor
// and TLS (about 5.4 KB) included, so 32 KiB leave room for every one of
// them: the whole-image calls, every sampling and profile, EXIF with our
// thumbnail, the row writer and a two-worker row-parallel encode.
#include "api/app_support.h"

#include <pthread.h>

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

}  // namespace

TEST(Stack, EveryEncodeRunsOnA32KiBThreadStack) {
    // Wide enough that a band of every sampling spans many MCUs, with an
    // odd edge in both directions.
    const int w = 333, h = 77;
    const Bytes rgb = photo_rgb(w, h, 21), yuv = rgb_to_yuv420(rgb, w, h);
    const Laid laid = lay_out(rgb, w, h, EKO_PIXEL_RGB888, 0);
    const EkoImage& image = laid.image;
    const ImageInfo legacy = image_info(rgb.data(), w, h, EKO_FORMAT_RGB888);
    const ImageInfo planar = image_info(yuv.data(), w, h, EKO_FORMAT_YUV420);
    ExifInfo exif{};
    exif.make = "Stack", exif.model = "S-1";
    ImageInfo legacy_exif = legacy;
    legacy_exif.exif_info = &exif;
    EkoGps gps{};
    gps.struct_size = sizeof gps, gps.latitude_ref = 'N';
    gps.latitude[0] = {52, 1}, gps.latitude[1] = {31, 1}, gps.latitude[2] = {0, 1};
    EkoExif complete{};
    complete.struct_size = sizeof complete, complete.make = "Stack", complete.date_time = "2026:12:07 11:00:00";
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
                             [&image, sampling, profile] { return encode_image(image, eko_params(90, sampling, profile)); }});
    cases.push_back({"application, complete EXIF and the library's thumbnail", [&] {
                         EkoEncodeParams p = eko_params(80, EKO_SAMPLING_AUTO, EKO_PROFILE_ACCURATE);
                         p.exif_complete = &complete, p.thumbnail_width = 160, p.thumbnail_height = 120;
                         return encode_image(image, p);
                     }});
    cases.push_back({"application, calls' EXIF and the library's thumbnail, to a stream", [&] {
                         EkoEncodeParams p = eko_params(80);
                         p.exif = &exif, p.thumbnail_width = 64, p.thumbnail_height = 64;
                         Bytes out;
                         return eko_encode_to_stream(&image, &p, collect, &out) == 1 ? out : Bytes{};
                     }});
    for (uint32_t sampling : {EKO_SAMPLING_420, EKO_SAMPLING_444})
        cases.push_back({"row writer, sampling " + std::to_string(sampling), [&image, sampling] {
                             return rows_of(image, eko_params(75, sampling, EKO_PROFILE_ACCURATE), {7},
                                            sampling == EKO_SAMPLING_444 ? EKO_OUTPUT_STREAM : EKO_OUTPUT_MEMORY);
                         }});
    cases.push_back({"row-parallel, two workers", [&] { return parallel_in_turn(legacy_exif, 70); }});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes expected = c.run();
        ASSERT_FALSE(expected.empty());
        ASSERT_TRUE(decode_jpeg(expected).ok);
        Bytes got;
        on_stack(kSmallStack, [&] { got = c.run(); });
        EXPECT_EQ(got, expected);
    }
    std::remove(temp_path("stack.jpg").c_str());
}

// Many encoders at once match a sequential run: the whole-image calls on
// every output kind (memory from no block, a short one and a roomy one; files
// by name and by handle; streams in pieces of at most 4096 bytes), and the
// application entry point with every sampling and profile, the complete EXIF
// and the thumbnail we make, on every output and the row writer. Catches
// shared state between calls and leaks under contention.
TEST(Threads, ManyEncodersAtOnceOnEveryOutputMatchASequentialRun) {
    // An APP1 segment that leaves a file or stream target's work buffer too
    // little room for the rest of the header, were it not made.
    const std::string make(3580, 'M');
    ExifInfo exif{};
    exif.make = make.c_str(), exif.stamp_date_time = 1;
    struct Legacy { uint32_t format; int w, h; uint32_t quality; const ExifInfo* exif; Bytes pixels, expected; };
    std::vector<Legacy> legacy = {
        {EKO_FORMAT_YUV420, 300, 200, 90, nullptr, {}, {}}, {EKO_FORMAT_RGB565, 33, 17, 75, &exif, {}, {}},
        {EKO_FORMAT_GREY, 1, 3001, 100, nullptr, {}, {}},   {EKO_FORMAT_RGBA8888, 77, 77, 40, &exif, {}, {}},
        {EKO_FORMAT_BGRA8888, 64, 48, 1, &exif, {}, {}},    {EKO_FORMAT_RGB888, 100, 75, 60, nullptr, {}, {}}};
    auto info_of = [](const Legacy& j) {
        ImageInfo info = image_info(j.pixels.data(), j.w, j.h, j.format);
        info.exif_info = j.exif;
        return info;
    };
    for (Legacy& j : legacy) {
        j.pixels = rgb_to_format(photo_rgb(j.w, j.h, 11), j.w, j.h, j.format);
        j.expected = without_date(call_member(kToBufferEx, info_of(j), j.quality, "").out);
    }
    EkoExif complete{};
    complete.struct_size = sizeof complete, complete.make = "Threads", complete.date_time = "2026:12:07 11:30:00";
    struct Job { uint32_t sampling, profile; int w, h; bool thumbnail; Laid rgb; Bytes expected; };
    std::vector<Job> jobs = {{EKO_SAMPLING_AUTO, EKO_PROFILE_EXACT, 300, 200, true, {}, {}},
                             {EKO_SAMPLING_422, EKO_PROFILE_ACCURATE, 77, 45, false, {}, {}},
                             {EKO_SAMPLING_444, EKO_PROFILE_EXACT, 64, 33, true, {}, {}},
                             {EKO_SAMPLING_GREY, EKO_PROFILE_ACCURATE, 1, 700, false, {}, {}},
                             {EKO_SAMPLING_420, EKO_PROFILE_ACCURATE, 129, 17, true, {}, {}}};
    auto params_of = [&complete](const Job& j) {
        EkoEncodeParams p = eko_params(85, j.sampling, j.profile);
        if (j.thumbnail) p.exif_complete = &complete, p.thumbnail_width = 96, p.thumbnail_height = 96;
        return p;
    };
    for (Job& j : jobs) {
        j.rgb = lay_out(photo_rgb(j.w, j.h, 17), j.w, j.h, EKO_PIXEL_RGB888, 0);
        j.expected = encode_image(j.rgb.image, params_of(j));
        ASSERT_FALSE(j.expected.empty());
    }
    const int64_t live_before = live_blocks();
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            const std::string path = temp_path("threads" + std::to_string(t) + ".jpg");
            const Legacy& l = legacy[size_t(t) % legacy.size()];
            for (int m = 0; m < kMembers; ++m)
                for (int32_t start : {0, 100, 1 << 20}) {
                    if (start != 0 && !is_memory_member(m)) continue;
                    const Call c = call_member(m, info_of(l), l.quality, path, start);
                    EXPECT_TRUE(c.result == 1 && without_date(c.out) == l.expected && c.largest_piece <= 4096)
                        << member_name(m) << " " << start << " thread " << t;
                }
            for (size_t k = 0; k < jobs.size(); ++k) {  // each thread in its own order
                const Job& j = jobs[(k + size_t(t)) % jobs.size()];
                const EkoImage& image = j.rgb.image;
                const EkoEncodeParams p = params_of(j);
                EXPECT_EQ(encode_image(image, p), j.expected) << "memory, thread " << t;
                Bytes streamed;
                EXPECT_TRUE(eko_encode_to_stream(&image, &p, collect, &streamed) == 1 && streamed == j.expected) << t;
                EXPECT_TRUE(eko_encode_to_file(&image, &p, path.c_str()) == 1 && read_file(path) == j.expected) << t;
                if (j.thumbnail) continue;
                EXPECT_EQ(rows_of(image, p, {5 + t}, t % 2 ? EKO_OUTPUT_STREAM : EKO_OUTPUT_MEMORY), j.expected) << t;
            }
            std::remove(path.c_str());
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(live_blocks(), live_before);
}
