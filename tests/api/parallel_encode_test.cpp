// SPDX-License-Identifier: BSD-3-Clause
// Row-parallel encoding: for every format, size, thread count and output
// kind the stream equals the single-threaded one; the callback gets it in
// order, one call at a time; failures anywhere leak nothing.
#include "api/app_support.h"
#include "encode/parallel_rows.h"
#include "incremental/incremental_support.h"
#include "support/fault_os_layer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>

using namespace tekoj_test;

namespace {

// A row-parallel encode to memory of our own; null when refused.
EkoParallelEncode* in_memory(const ImageInfo& info, uint32_t workers, const EncoderSettings* settings = nullptr) {
    const EncodeOptions options{75, nullptr, 0};
    const OutputRequest memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    return eko_enc_jpeg_parallel_create(&info, &memory, &options, settings, nullptr, nullptr, workers);
}

// Finishes `e`: the stream, or nothing when finish failed, which must then
// have cleared the caller's variables.
Bytes finished(EkoParallelEncode* e) {
    static uint8_t mark;
    uint8_t* block = &mark;
    uint32_t length = 1;
    if (eko_enc_jpeg_parallel_finish(e, &block, &length) != 1) {
        EXPECT_TRUE(block == nullptr && length == 0);
        return {};
    }
    const Bytes out(block, block + length);
    DORVATEKO_OsFree(block);
    return out;
}

// The same through the whole-image calls' create, `threads` threads taking
// `chunk` rows at a time, stream pieces of 4096 bytes at most.
Bytes parallel(const ImageInfo& info, uint32_t kind, uint32_t threads, uint32_t quality = 75,
               const EncoderSettings* settings = nullptr, uint32_t chunk = 1, uint8_t* given = nullptr,
               uint32_t given_size = 0) {
    const EncodeOptions options{quality, nullptr, 0};
    return parallel_by(
        [&](const OutputRequest& r, Collector& sink) {
            sink.most = 4096;
            return eko_enc_jpeg_parallel_create(&info, &r, &options, settings, Collector::take, &sink, threads);
        },
        kind, [&](EkoParallelEncode* e) { return drive(e, threads, chunk); }, given, given_size);
}

constexpr uint32_t kFormats[] = {EKO_FORMAT_RGB565,   EKO_FORMAT_RGB888,  EKO_FORMAT_YUV420,
                                 EKO_FORMAT_GREY,     EKO_FORMAT_RGBA8888, EKO_FORMAT_BGRA8888};
constexpr uint32_t kKinds[] = {EKO_OUTPUT_MEMORY, EKO_OUTPUT_FILE, EKO_OUTPUT_STREAM};

// EXIF whose thumbnail is longer than the segment's length field can announce.
const Bytes kLongThumb(70000, 0x5A);
const ExifInfo kLongExif = [] {
    ExifInfo e{};
    e.has_thumbnail = 1, e.thumb_compression = 6, e.thumb_data = kLongThumb.data();
    e.thumb_length = uint32_t(kLongThumb.size());
    return e;
}();

}  // namespace

TEST(Parallel, SameStreamForEveryThreadCountFormatSizeAndOutput) {
    std::mt19937 random(11);
    for (const uint32_t format : kFormats) {
        // Up to 64 workers (the most an encode takes), on images tall enough
        // that every worker gets rows.
        for (uint32_t threads : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 13u, 31u, 64u}) {
            const int w = 1 + int(random() % 300), h = 1 + int(random() % (threads > 8 ? 1200 : 200));
            const Bytes rgb = photo_rgb(w, h, threads);
            const Bytes pixels = rgb_to_format(rgb, w, h, format);
            const ImageInfo info = image_info(pixels.data(), w, h, format);
            const uint32_t quality = 20 + random() % 80;
            const Bytes reference = encode_to_memory(info, quality);
            ASSERT_FALSE(reference.empty());
            const uint32_t kind = kKinds[threads % 3];
            EXPECT_EQ(parallel(info, kind, threads, quality, nullptr, 1 + threads % 3), reference)
                << "format " << format << " " << w << "x" << h << " threads " << threads << " kind " << kind;
        }
    }
}

TEST(Parallel, ExifSettingsAndTallImages) {
    // A tall image whose rows outnumber the window (16 rows per worker)
    // many times over.
    const Bytes tall = photo_rgb(72, 8000, 3);
    ImageInfo info = image_info(tall.data(), 72, 8000, EKO_FORMAT_RGB888);
    for (const uint32_t kind : kKinds) EXPECT_EQ(parallel(info, kind, 3), encode_to_memory(info, 75));

    // EXIF with a thumbnail, which a file or stream target gets in one piece.
    Bytes thumb = encode_to_memory(image_info(photo_rgb(64, 48, 9).data(), 64, 48, EKO_FORMAT_RGB888), 80);
    ExifInfo exif{};
    exif.make = "Parallel", exif.model = "P-2", exif.has_thumbnail = 1, exif.thumb_width = 64;
    exif.thumb_height = 48, exif.thumb_compression = 6, exif.thumb_data = thumb.data();
    exif.thumb_length = uint32_t(thumb.size());
    const Bytes rgb = photo_rgb(100, 90, 4);
    info = image_info(rgb.data(), 100, 90, EKO_FORMAT_RGB888);
    info.exif_info = &exif;
    EXPECT_EQ(parallel(info, EKO_OUTPUT_MEMORY, 4), encode_to_memory(info, 75));

    // Settings: own tables, and no DRI (rows then depend on each other and
    // are coded one after another, whatever the thread count); one
    // component sampled 2x2 has two MCU rows, two restart intervals, a band.
    info.exif_info = nullptr;
    const Bytes yuv = rgb_to_yuv420(rgb, 100, 90);
    const ImageInfo planar = image_info(yuv.data(), 100, 90, EKO_FORMAT_YUV420);
    for (const ImageInfo* image : {static_cast<const ImageInfo*>(&info), &planar})
        for (const uint32_t dri : {1u, 0u})
            for (const uint8_t components : {3, 1}) {
                EncoderSettings s = settings(0, dri, 2, 2, 60);
                s.num_components = components;  // one: the luma plane alone
                if (components == 1 && image == &info) continue;  // RGB input is 4:2:0
                const Bytes reference = encode(*image, {.settings = &s});
                ASSERT_TRUE(decode_jpeg(reference).ok);
                for (const uint32_t kind : kKinds)
                    EXPECT_EQ(parallel(*image, kind, 4, 60, &s), reference)
                        << image->format << " dri " << dri << " components " << int(components);
            }
}

TEST(Parallel, RefusedCreatesLeaveTheCallersBlockAndWriteNothing) {
    const Bytes rgb = photo_rgb(64, 64, 5), yuv = rgb_to_yuv420(rgb, 64, 64);
    const ImageInfo info = image_info(rgb.data(), 64, 64, EKO_FORMAT_RGB888);
    const ImageInfo planar = image_info(yuv.data(), 64, 64, EKO_FORMAT_YUV420);
    ImageInfo no_pixels = info;
    no_pixels.data = nullptr;
    ImageInfo long_exif = info;
    long_exif.exif_info = &kLongExif;
    // The planes of EKO_FORMAT_YUV420 follow the 4:2:0 layout: a record that
    // samples them otherwise would read past the chroma planes.
    const EncoderSettings s422 = settings(0, 1, 2, 1), s444 = settings(0, 1, 1, 1), s440 = settings(0, 1, 1, 2);
    EncoderSettings s422_no_dri = s422, s444_no_dri = s444;
    s422_no_dri.write_dri = s444_no_dri.write_dri = 0;
    const struct {
        const char* what;
        const ImageInfo* info;
        const EncoderSettings* settings;
        uint32_t workers;
        uint32_t error;
    } rows[] = {
        {"no worker", &info, nullptr, 0, EKO_ERR_ARGUMENT},
        {"65 workers", &info, nullptr, 65, EKO_ERR_ARGUMENT},
        {"null pixels", &no_pixels, nullptr, 2, EKO_ERR_ARGUMENT},
        {"YUV420 with luma 2x1", &planar, &s422, 2, EKO_ERR_SAMPLING},
        {"YUV420 with luma 2x1, no DRI", &planar, &s422_no_dri, 2, EKO_ERR_SAMPLING},
        {"YUV420 with 4:4:4", &planar, &s444, 2, EKO_ERR_SAMPLING},
        {"YUV420 with 4:4:4, no DRI", &planar, &s444_no_dri, 1, EKO_ERR_SAMPLING},
        {"YUV420 with luma 1x2", &planar, &s440, 3, EKO_ERR_SAMPLING},
        {"an EXIF segment over 64 KB", &long_exif, nullptr, 2, EKO_ERR_TOO_LARGE},
    };
    const EncodeOptions options{75, nullptr, 0};
    const std::string path = temp_path("parallel-refused.jpg");
    for (const auto& row : rows)
        for (const uint32_t kind : kKinds) {
            SCOPED_TRACE(std::string(row.what) + ", kind " + std::to_string(kind));
            NoLeak no_leak;
            uint8_t* const block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(100));
            Collector sink;
            OutputRequest request{kind, nullptr, kind == EKO_OUTPUT_MEMORY ? block : nullptr, 100};
            if (kind == EKO_OUTPUT_FILE) request.file = DORVATEKO_OsFopen(path.c_str(), "wb");
            eko_SetError(99);  // stale: the refusal must give its own reason
            EXPECT_EQ(eko_enc_jpeg_parallel_create(row.info, &request, &options, row.settings, Collector::take, &sink,
                                                   row.workers),
                      nullptr);
            EXPECT_EQ(eko_GetLastError(), row.error);
            if (request.file != nullptr) DORVATEKO_OsFclose(request.file);
            EXPECT_TRUE(kind != EKO_OUTPUT_FILE || read_file(path).empty());
            EXPECT_TRUE(sink.bytes.empty());
            DORVATEKO_OsFree(block);  // still the caller's, whatever the kind
        }
    std::remove(path.c_str());
    const OutputRequest stream{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
    EXPECT_EQ(eko_enc_jpeg_parallel_create(&info, &stream, &options, nullptr, nullptr, nullptr, 2), nullptr);
    EXPECT_EQ(eko_GetLastError(), uint32_t(EKO_ERR_ARGUMENT));
}

namespace {

// Records the encode's events; holds row `hold` back, once coded, until
// released.
struct Script {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<tekoj::ParallelEvent, uint32_t>> events;
    uint32_t hold = UINT32_MAX;
    bool released = false;
    std::function<void(tekoj::ParallelEvent, uint32_t)> also = [](tekoj::ParallelEvent, uint32_t) {};

    static void on_event(void* arg, tekoj::ParallelEvent event, uint32_t row) {
        auto* s = static_cast<Script*>(arg);
        {
            std::lock_guard<std::mutex> g(s->m);
            s->events.emplace_back(event, row);
            s->cv.notify_all();
        }
        s->also(event, row);
        if (event == tekoj::ParallelEvent::row_coded && row == s->hold) {
            std::unique_lock<std::mutex> g(s->m);
            s->cv.wait(g, [&] { return s->released; });
        }
    }
    // Waits (at most 20 s, so that a fault fails rather than hangs) for an
    // event of `kind`; returns its row, or UINT32_MAX.
    uint32_t await(tekoj::ParallelEvent kind, uint32_t row = UINT32_MAX) {
        std::unique_lock<std::mutex> g(m);
        uint32_t found = UINT32_MAX;
        cv.wait_for(g, std::chrono::seconds(20), [&] {
            for (const auto& [k, r] : events)
                if (k == kind && (row == UINT32_MAX || r == row)) return found = r, true;
            return false;
        });
        return found;
    }
    void release() {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
    size_t position(tekoj::ParallelEvent kind, uint32_t row) {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].first == kind && events[i].second == row) return i;
        return events.size();
    }
};

struct RowsCall {
    uint32_t worker, first, count;
    uint32_t result, error;  // what the call returns and reports
};

}  // namespace

// Calls made one after another on one thread: rows left behind for an
// earlier row, refused calls (each fails the encode), and calls that would
// wait for rows nobody is coding, which fail instead of hanging. 40 rows: the
// window of one worker is 16 rows, of two 32.
TEST(Parallel, CallsInOneThreadNeverWaitForNothing) {
    const struct {
        const char* what;
        bool serial;  // settings without DRI: rows are coded one after another
        uint32_t workers;
        uint32_t grace_ms;  // 0: the library's own
        std::vector<RowsCall> calls;
        uint32_t finish_error;  // 0: finish gives the stream
    } rows[] = {
        {"every row in order", false, 1, 0, {{0, 0, 40, 1, 0}}, 0},
        {"rows coded before an earlier row, left behind for it", false, 2, 0,
         {{1, 3, 5, 1, 0}, {0, 8, 0, 1, 0}, {1, 1, 2, 1, 0}, {0, 0, 1, 1, 0}, {0, 8, 32, 1, 0}}, 0},
        {"a worker number equal to the count", false, 2, 0,
         {{2, 0, 1, 0, EKO_ERR_ARGUMENT}, {0, 0, 40, 0, EKO_ERR_ARGUMENT}}, EKO_ERR_ARGUMENT},
        {"rows past the last", false, 2, 0,
         {{0, 0, 2, 1, 0}, {0, 39, 2, 0, EKO_ERR_ARGUMENT}, {1, 2, 1, 0, EKO_ERR_ARGUMENT}}, EKO_ERR_ARGUMENT},
        {"a first row past the last", false, 1, 0, {{0, 41, 0, 0, EKO_ERR_ARGUMENT}}, EKO_ERR_ARGUMENT},
        {"a row coded twice", false, 2, 0,
         {{0, 0, 2, 1, 0}, {1, 1, 1, 0, EKO_ERR_STATE}, {0, 2, 38, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
        {"rows missing at finish", false, 1, 0, {{0, 0, 39, 1, 0}}, EKO_ERR_STATE},
        // The only worker waits for rows nobody can code: fails at once.
        {"one worker starting past its window", false, 1, 0, {{0, 17, 1, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
        {"one worker, rows taken before, then past the window", false, 1, 0,
         {{0, 1, 3, 1, 0}, {0, 18, 1, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
        // Another worker number might still come: fails after the grace period.
        {"two workers, one call past the window", false, 2, 0, {{1, 33, 1, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
        {"two workers, one call running past the window, short grace", false, 2, 5, {{0, 30, 4, 0, EKO_ERR_STATE}},
         EKO_ERR_STATE},
        {"without DRI: every row in order by two workers", true, 2, 0, {{1, 0, 7, 1, 0}, {0, 7, 33, 1, 0}}, 0},
        {"without DRI: row 1 first, one worker", true, 1, 0, {{0, 1, 1, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
        {"without DRI: row 1 first, three workers", true, 3, 5, {{2, 1, 1, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
        {"without DRI: a row coded twice", true, 1, 0, {{0, 0, 3, 1, 0}, {0, 2, 1, 0, EKO_ERR_STATE}}, EKO_ERR_STATE},
    };
    const Bytes rgb = photo_rgb(64, 640, 5);
    const ImageInfo info = image_info(rgb.data(), 64, 640, EKO_FORMAT_RGB888);
    const EncoderSettings no_dri = settings(0, 0, 2, 2, 75);
    const Bytes reference = encode_to_memory(info, 75), serial = encode(info, {.settings = &no_dri});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        NoLeak no_leak;
        EkoParallelEncode* e = in_memory(info, row.workers, row.serial ? &no_dri : nullptr);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(eko_enc_jpeg_parallel_row_count(e), 40u);
        if (row.grace_ms != 0) tekoj::set_parallel_test_hooks(e, {nullptr, nullptr, row.grace_ms});
        for (const RowsCall& c : row.calls) {
            SCOPED_TRACE(::testing::Message() << "worker " << c.worker << " rows " << c.first << " + " << c.count);
            eko_SetError(99);
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(eko_enc_jpeg_parallel_rows(e, c.worker, c.first, c.count), c.result);
            EXPECT_EQ(eko_GetLastError(), c.error);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        }
        eko_SetError(99);
        EXPECT_EQ(finished(e), row.finish_error != 0 ? Bytes{} : row.serial ? serial : reference);
        EXPECT_EQ(eko_GetLastError(), row.finish_error);
    }
}


TEST(Parallel, SchedulerWindowAndDeadlockRule) {
    // The scheduler alone, on one thread: a call whose row lies past the
    // window (or whose turn has not come) while no other call is inside
    // fails at once when every worker number is inside, after the grace
    // period when another may still come, and never waits for a row in
    // reach. No JPEG is coded.
    using tekoj::Guard;
    using tekoj::RowScheduler;
    const struct {
        const char* what;
        uint32_t workers, window;  // window 0: serial mode
        uint32_t grace_ms;
        uint32_t row;             // asked for by worker 0 after rows 0..handed-1 went on
        uint32_t handed;
        uint32_t error;           // 0: the row is had without waiting
    } rows[] = {
        {"in the window", 1, 2, 1000, 1, 0, 0},
        {"past the window, the only worker number", 1, 2, 1000, 2, 0, EKO_ERR_STATE},
        {"past the window after rows went on: in reach", 1, 2, 1000, 3, 2, 0},
        {"past the window, another worker number may come", 2, 4, 5, 4, 0, EKO_ERR_STATE},
        {"serial: its turn", 1, 0, 1000, 1, 1, 0},
        {"serial: not yet its turn, the only worker number", 1, 0, 1000, 2, 1, EKO_ERR_STATE},
        {"serial: a row coded before", 2, 0, 1000, 0, 1, EKO_ERR_STATE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RowScheduler s(8, row.workers, row.window, row.window == 0, false);
        s.hooks().grace_milliseconds = row.grace_ms;
        Guard g(s.lock());
        ASSERT_EQ(s.enter(0, 0, 8), uint32_t{EKO_OK});
        uint32_t slot = 0;
        for (uint32_t r = 0; r < row.handed; ++r) {
            if (row.window == 0) {
                ASSERT_TRUE(s.await_turn(g, r));
                s.turn_done(true, 0);
                continue;
            }
            ASSERT_TRUE(s.claim(g, r, slot));
            ASSERT_TRUE(s.coded(slot));  // the only call hands on
            ASSERT_TRUE(s.next_to_hand(slot) && slot == r % row.window);
            s.mark_handed();
            s.hand_on_done();
        }
        const auto start = std::chrono::steady_clock::now();
        const bool had = row.window == 0 ? s.await_turn(g, row.row) : s.claim(g, row.row, slot);
        EXPECT_EQ(had, row.error == 0);
        EXPECT_EQ(s.failed(), row.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        s.leave(0);
    }
    // Refused calls fail the schedule: a worker number past the count, one
    // already inside.
    RowScheduler s(8, 2, 4, false, false);
    Guard g(s.lock());
    EXPECT_EQ(s.enter(0, 0, 8), uint32_t{EKO_OK});
    EXPECT_EQ(s.enter(0, 1, 1), uint32_t{EKO_ERR_STATE});
    EXPECT_EQ(s.enter(2, 0, 1), uint32_t{EKO_ERR_ARGUMENT});
    EXPECT_EQ(s.failed(), uint32_t{EKO_ERR_STATE});
}

TEST(Parallel, RowsHeldBackOrWaitingAreDrivenDeterministically) {
    // Threads whose order the hooks fix: a row held back once coded, while
    // another worker codes the rows after it (left behind for it), runs into
    // the end of the window, or a call is refused (which fails the encode
    // and releases every waiting call at once).
    const Bytes rgb = photo_rgb(64, 800, 8);  // 50 rows; the window of two workers is 32
    const ImageInfo info = image_info(rgb.data(), 64, 800, EKO_FORMAT_RGB888);
    const Bytes reference = encode_to_memory(info, 75);
    using tekoj::ParallelEvent;
    const struct {
        const char* what;
        ParallelEvent release_on;  // row 0 is held until the first event of this kind
        uint32_t refused_worker;   // then a call with this worker number (UINT32_MAX: none) is made
        uint32_t refused_error;
    } rows[] = {
        {"row 1 finishes before row 0", ParallelEvent::row_coded, UINT32_MAX, 0},
        {"rows wait for the window", ParallelEvent::waiting, UINT32_MAX, 0},
        {"a worker number equal to the count while a call waits", ParallelEvent::waiting, 2, EKO_ERR_ARGUMENT},
        {"a worker number already in use while a call waits", ParallelEvent::waiting, 0, EKO_ERR_STATE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        NoLeak no_leak;
        EkoParallelEncode* e = in_memory(info, 2);
        ASSERT_NE(e, nullptr);
        Script script;
        script.hold = 0;
        tekoj::set_parallel_test_hooks(e, {&Script::on_event, &script, 60000});
        auto held = std::async(std::launch::async, [&] { return eko_enc_jpeg_parallel_rows(e, 0, 0, 1); });
        ASSERT_EQ(script.await(ParallelEvent::row_coded, 0), 0u);
        auto rest = std::async(std::launch::async, [&] { return eko_enc_jpeg_parallel_rows(e, 1, 1, 49); });
        const uint32_t seen = script.await(row.release_on, row.release_on == ParallelEvent::row_coded ? 1 : UINT32_MAX);
        ASSERT_NE(seen, UINT32_MAX);
        if (row.release_on == ParallelEvent::waiting) { EXPECT_EQ(seen, 32u); }  // the first row past the window
        bool refused = row.refused_worker != UINT32_MAX;
        if (refused) {
            EXPECT_EQ(eko_enc_jpeg_parallel_rows(e, row.refused_worker, 40, 1), 0u);
            EXPECT_EQ(eko_GetLastError(), row.refused_error);
            // The waiting call returns at once, while row 0 is still held.
            ASSERT_EQ(rest.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            EXPECT_EQ(rest.get(), 0u);
        }
        script.release();
        ASSERT_EQ(held.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(held.get(), refused ? 0u : 1u);
        if (!refused) {
            EXPECT_EQ(rest.get(), 1u);
            // Row 32 was coded only after row 0 had gone on.
            if (row.release_on == ParallelEvent::waiting) {
                EXPECT_GT(script.position(ParallelEvent::row_coded, 32), script.position(ParallelEvent::waiting, 32));
            }
        }
        EXPECT_EQ(finished(e), refused ? Bytes{} : reference);
        EXPECT_EQ(eko_GetLastError(), refused ? row.refused_error : 0u);
    }
    // A rows call with a worker number whose call is still running (here
    // from inside it, while its row is held) is refused and fails the encode.
    NoLeak no_leak;
    EkoParallelEncode* e = in_memory(info, 2);
    ASSERT_NE(e, nullptr);
    Script script;
    uint32_t inner = 7, inner_error = 0;
    script.also = [&](ParallelEvent event, uint32_t r) {
        if (event != ParallelEvent::row_coded || r != 0) return;
        inner = eko_enc_jpeg_parallel_rows(e, 0, 1, 1);
        inner_error = eko_GetLastError();
    };
    tekoj::set_parallel_test_hooks(e, {&Script::on_event, &script, 60000});
    EXPECT_EQ(eko_enc_jpeg_parallel_rows(e, 0, 0, 50), 0u);
    EXPECT_TRUE(inner == 0 && inner_error == EKO_ERR_STATE);
    EXPECT_EQ(eko_GetLastError(), uint32_t(EKO_ERR_STATE));
    EXPECT_TRUE(finished(e).empty());
}

TEST(Parallel, WorkersTakeMemoryOnTheirFirstRowsCall) {
    // 64 workers on a one-row image as wide as allowed: creation allocates
    // the same blocks whatever the worker count, and a worker's context and
    // its row buffer come with its first rows call.
    FaultScope scope;
    const Bytes rgb = noise(image_size(EKO_FORMAT_RGB888, 49999, 16), 4);
    const ImageInfo info = image_info(rgb.data(), 49999, 16, EKO_FORMAT_RGB888);
    const Bytes reference = encode_to_memory(info, 75);
    int64_t created[2] = {0, 0}, coded[2] = {0, 0};
    for (const uint32_t workers : {1u, 64u}) {
        const int64_t before = live_blocks();
        EkoParallelEncode* e = in_memory(info, workers);
        ASSERT_NE(e, nullptr);
        created[workers > 1] = live_blocks() - before;
        ASSERT_EQ(eko_enc_jpeg_parallel_rows(e, workers - 1, 0, 1), 1u);  // the last worker number
        coded[workers > 1] = live_blocks() - before;
        EXPECT_EQ(finished(e), reference);
        EXPECT_EQ(live_blocks(), before);
    }
    EXPECT_EQ(created[1], created[0]);
    EXPECT_EQ(coded[1], coded[0]);
    EXPECT_GT(coded[0], created[0]);
}

TEST(Parallel, FailuresAnywhereLeakNothing) {
    FaultScope scope;
    const int64_t live = live_blocks();
    // Every allocation in turn fails, with four threads racing: each run
    // either fails or gives the stream, and leaks nothing. Noise makes the
    // row buffers and the memory block grow while rows are coded.
    const Bytes pixels = noise(160 * 96 * 3, 3);
    const ImageInfo noisy = image_info(pixels.data(), 160, 96, EKO_FORMAT_RGB888);
    const Bytes reference = encode_to_memory(noisy, 95);
    reset_counters();
    ASSERT_EQ(parallel(noisy, EKO_OUTPUT_MEMORY, 4, 95), reference);
    const int64_t allocations = allocation_count();
    for (const uint32_t kind : kKinds) {
        for (int64_t n = 0; n <= allocations; ++n) {
            reset_counters();
            fail_allocation(n);
            const Bytes out = parallel(noisy, kind, 4, 95);
            fail_allocation(-1);
            EXPECT_TRUE(out.empty() || out == reference) << kind << " " << n;
            EXPECT_EQ(live_blocks(), live) << kind << " " << n;
        }
    }
    // A file that refuses bytes part-way.
    fail_writes_after(5000);
    EXPECT_TRUE(parallel(noisy, EKO_OUTPUT_FILE, 3, 95).empty());
    fail_writes_after(-1);
    EXPECT_EQ(live_blocks(), live);
}

TEST(Parallel, MemoryBlockGrowsAheadOfTheRows) {
    // Growing half again at a time copies a long stream over and over on the
    // worker handing rows on; growing ahead of the rows still to come takes
    // a few growths (the header's among them). Flat rows before noisy ones
    // make the first estimates wrong. One thread: a worker's memory comes
    // with its first rows call, so with more the count of allocations would
    // depend on which threads got rows.
    FaultScope scope;
    for (const int flat : {0, 500, 1500}) {
        Bytes rgb = photo_rgb(96, 2400, 7);
        std::mt19937 random(flat);
        for (size_t i = size_t(flat) * 96 * 3; i < rgb.size(); ++i) rgb[i] = uint8_t(rgb[i] ^ (random() & 0x3F));
        const ImageInfo info = image_info(rgb.data(), 96, 2400, EKO_FORMAT_RGB888);
        const Bytes reference = encode_to_memory(info, 85);
        reset_counters();
        ASSERT_EQ(parallel(info, EKO_OUTPUT_MEMORY, 1, 85), reference);
        const int64_t growing = allocation_count();
        reset_counters();
        const uint32_t roomy = uint32_t(reference.size() + 4096);
        uint8_t* block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(roomy));
        ASSERT_EQ(parallel(info, EKO_OUTPUT_MEMORY, 1, 85, nullptr, 1, block, roomy), reference);
        const int64_t growths = growing - (allocation_count() - 1);
        EXPECT_LE(growths, 6) << flat;  // the header's block among them
    }
}

TEST(Parallel, OptimisedTablesAreCountedByTheRowsCalls) {
    // The rows calls share the counting pass and the last to count writes the
    // header: whoever calls, in whatever order (a lone call counts every row,
    // a call without rows of its own still counts), the stream is the
    // one-call stream; an allocation failing anywhere fails cleanly; and a
    // header that can never be written is refused at create.
    const Bytes rgb = photo_rgb(120, 100, 8);
    const EkoImage image = eko_image(rgb.data(), 120, 100, EKO_PIXEL_RGB888);
    EkoEncodeParams p = eko_params(85, EKO_SAMPLING_AUTO, EKO_PROFILE_EXACT, EKO_HUFFMAN_OPTIMISED);
    using Driver = bool (*)(EkoParallelEncode*);
    const struct { const char* what; Driver drive; } drivers[] = {
        {"three threads", [](EkoParallelEncode* e) { return drive(e, 3); }},
        {"two halves in turn", [](EkoParallelEncode* e) {
             const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
             return eko_enc_jpeg_parallel_rows(e, 0, 0, rows / 2) == 1 &&
                    eko_enc_jpeg_parallel_rows(e, 1, rows / 2, rows - rows / 2) == 1;
         }},
        {"a call without rows first", [](EkoParallelEncode* e) {
             return eko_enc_jpeg_parallel_rows(e, 2, 0, 0) == 1 &&
                    eko_enc_jpeg_parallel_rows(e, 0, 0, eko_enc_jpeg_parallel_row_count(e)) == 1;
         }},
    };
    auto run = [&](Driver driver, uint32_t kind) {
        return parallel_by(
            [&](const OutputRequest& r, Collector& sink) {
                return eko_encode_parallel_create(&image, &p, &r, Collector::take, &sink, 3);
            },
            kind, driver);
    };
    for (const uint32_t profile : {EKO_PROFILE_EXACT, EKO_PROFILE_ACCURATE, EKO_PROFILE_COMPACT}) {
        p.profile = profile;
        const Bytes reference = encode_image(image, p);
        ASSERT_FALSE(reference.empty());
        for (const auto& d : drivers)
            for (const uint32_t kind : kKinds) {
                SCOPED_TRACE(std::string(d.what) + ", kind " + std::to_string(kind));
                NoLeak no_leak;
                EXPECT_EQ(run(d.drive, kind), reference);
            }
        FaultScope scope;
        const int64_t live = live_blocks();
        for (const uint32_t kind : {EKO_OUTPUT_MEMORY, EKO_OUTPUT_STREAM})
            for (int64_t n = 0;; ++n) {
                fail_allocation(n);
                const Bytes out = run(drivers[1].drive, kind);
                const bool injected = failure_injected();
                fail_allocation(-1);
                EXPECT_TRUE(out.empty() || out == reference) << kind << " " << n;
                EXPECT_EQ(live_blocks(), live) << kind << " " << n;
                if (!injected) break;
            }
    }
    p.exif = &kLongExif;
    uint8_t* const block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(100));
    block[0] = 0x77;
    OutputRequest given{EKO_OUTPUT_MEMORY, nullptr, block, 100};
    EXPECT_EQ(eko_encode_parallel_create(&image, &p, &given, nullptr, nullptr, 2), nullptr);
    EXPECT_EQ(eko_GetLastError(), uint32_t{EKO_ERR_TOO_LARGE});
    EXPECT_TRUE(given.buffer == block && block[0] == 0x77);
    DORVATEKO_OsFree(block);
}

TEST(Parallel, CompactCodesTheBlocksItsCountKept) {
    // Compact with optimised tables codes the blocks its counting pass kept
    // (in the block the header states: 65/64 of 3 bytes a pixel of the
    // MCU-padded image at 4:2:0, 4 at 4:2:2, 6 at 4:4:4, 2 grey); refused
    // that block, it searches again to the same bytes, leaking nothing. So in
    // one call and in the rows calls at any thread count, which count rows
    // into the block apart: a block kept in another band's or component's
    // place changes the stream.
    const struct { int w, h; uint32_t sampling; int mcu_w, mcu_h, bytes; } cases[] = {
        {131, 77, EKO_SAMPLING_420, 16, 16, 3}, {67, 45, EKO_SAMPLING_GREY, 8, 8, 2},
        {45, 33, EKO_SAMPLING_444, 8, 8, 6}, {33, 50, EKO_SAMPLING_422, 16, 8, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sampling " + std::to_string(c.sampling));
        const Bytes rgb = photo_rgb(c.w, c.h, 4);
        const EkoImage image = eko_image(rgb.data(), c.w, c.h, EKO_PIXEL_RGB888);
        const EkoEncodeParams p = eko_params(80, c.sampling, EKO_PROFILE_COMPACT, EKO_HUFFMAN_OPTIMISED);
        const Bytes reference = encode_image(image, p);
        ASSERT_TRUE(decode_jpeg(reference).ok);
        const auto padded = [](int n, int m) { return uint32_t((n + m - 1) / m * m); };
        for (const bool refused : {false, true}) {
            NoLeak no_leak;
            fail_allocations_of(refused ? padded(c.w, c.mcu_w) * padded(c.h, c.mcu_h) * c.bytes * 65 / 64 : 0);
            EXPECT_EQ(encode_image(image, p), reference) << refused;
            for (const uint32_t threads : {1u, 2u, 3u}) {
                const auto create = [&](const OutputRequest& r, Collector& sink) {
                    return eko_encode_parallel_create(&image, &p, &r, Collector::take, &sink, threads);
                };
                EXPECT_EQ(parallel_by(create, EKO_OUTPUT_MEMORY, [&](EkoParallelEncode* e) { return drive(e, threads); }),
                          reference) << refused << " " << threads;
            }
            EXPECT_EQ(failure_injected(), refused);
        }
    }
}

TEST(Parallel, ACacheCarriesWorkerMemoryFromImageToImage) {
    // A frame takes the worker contexts of the one before when their blocks
    // fit (the same width and sampling: kept, even at another height) and
    // makes new ones when not; a worker that sits a frame out keeps stale
    // counts, which must not reach that frame's tables. Same bytes as
    // without a cache, and the cache's free leaves nothing.
    NoLeak no_leak;
    EkoParallelCache* cache = eko_parallel_cache_create();
    ASSERT_NE(cache, nullptr);
    // Driven by threads (0), by worker 0 alone (1), or by the last worker
    // counting every row in a call without rows of its own, then worker 0 (2).
    // Compact frames too: a worker kept for the next frame keeps the row its
    // DC choice lays out (and makes it larger when a frame needs more).
    const struct { int w, h; uint32_t sampling, huffman, workers, driver, profile = EKO_PROFILE_EXACT; } frames[] = {
        {120, 100, EKO_SAMPLING_AUTO, EKO_HUFFMAN_OPTIMISED, 3, 2, EKO_PROFILE_COMPACT},
        {120, 64, EKO_SAMPLING_AUTO, EKO_HUFFMAN_OPTIMISED, 3, 1, EKO_PROFILE_COMPACT},
        {120, 40, EKO_SAMPLING_AUTO, EKO_HUFFMAN_STANDARD, 3, 0, EKO_PROFILE_COMPACT},
        {1500, 200, EKO_SAMPLING_444, EKO_HUFFMAN_STANDARD, 3, 1},  // a deeper window, rows past a kept buffer
        {120, 100, EKO_SAMPLING_444, EKO_HUFFMAN_STANDARD, 4, 0, EKO_PROFILE_COMPACT},
        {120, 90, EKO_SAMPLING_GREY, EKO_HUFFMAN_OPTIMISED, 2, 0},
        {333, 50, EKO_SAMPLING_422, EKO_HUFFMAN_STANDARD, 5, 0},
        {120, 100, EKO_SAMPLING_AUTO, EKO_HUFFMAN_STANDARD, 3, 0},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h) + " sampling " + std::to_string(f.sampling));
        // Noise: rows that outgrow a row buffer a narrower frame left.
        const Bytes rgb = noise(size_t(f.w) * f.h * 3, uint32_t(f.h));
        const EkoImage image = eko_image(rgb.data(), f.w, f.h, EKO_PIXEL_RGB888);
        const EkoEncodeParams params = eko_params(80, f.sampling, f.profile, f.huffman);
        OutputRequest memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
        EkoParallelEncode* e =
            eko_encode_parallel_create_cached(cache, &image, &params, &memory, nullptr, nullptr, f.workers);
        ASSERT_NE(e, nullptr);
        const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
        const bool counted_apart = f.driver != 2 || eko_enc_jpeg_parallel_rows(e, f.workers - 1, 0, 0) == 1;
        ASSERT_TRUE(counted_apart && (f.driver != 0 ? eko_enc_jpeg_parallel_rows(e, 0, 0, rows) == 1 : drive(e, f.workers)));
        EXPECT_EQ(finished(e), encode_image(image, params));
    }
    eko_parallel_cache_free(cache);
}
