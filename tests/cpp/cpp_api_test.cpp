// SPDX-License-Identifier: BSD-3-Clause
// The C++ interface: what it adds over the C calls (views with row strides
// read in place, sinks, error translation, EXIF lifetimes, executors, the row
// writer). The encoder's own output is pinned elsewhere; here the wrapper's
// streams are compared with the C entry points' streams for the same pixels
// and with each other.
#include <TekoJEncoder.hpp>

#include "api/app_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace {

using tekoj::ImageView;
using tekoj::PixelFormat;
using tekoj_test::Bytes;

// Each format and the C interface's code for it.
const struct { PixelFormat format; uint32_t code; } kFormats[] = {
    {PixelFormat::rgb565, EKO_PIXEL_RGB565}, {PixelFormat::rgb888, EKO_PIXEL_RGB888},
    {PixelFormat::rgba8888, EKO_PIXEL_RGBA8888}, {PixelFormat::bgra8888, EKO_PIXEL_BGRA8888},
    {PixelFormat::grey, EKO_PIXEL_GREY}, {PixelFormat::i420, EKO_PIXEL_I420}, {PixelFormat::yv12, EKO_PIXEL_YV12},
    {PixelFormat::nv21, EKO_PIXEL_NV21}, {PixelFormat::nv12, EKO_PIXEL_NV12}, {PixelFormat::yuyv, EKO_PIXEL_YUYV},
    {PixelFormat::uyvy, EKO_PIXEL_UYVY}};

uint32_t code_of(PixelFormat f) {
    for (const auto& k : kFormats)
        if (k.format == f) return k.code;
    return 0;
}

// A photo-like picture in one format with `pad` bytes after every row of
// every plane (bytes that would show if they were read).
struct Image {
    PixelFormat format;
    tekoj_test::Laid laid;
    Image(PixelFormat f, int w, int h, uint32_t seed = 1, uint32_t pad = 0)
        : format(f), laid(tekoj_test::lay_out(tekoj_test::photo_rgb(w, h, seed), w, h, code_of(f), pad)) {}
    ImageView view() const {
        ImageView v;
        v.width = laid.image.width, v.height = laid.image.height, v.format = format;
        for (int i = 0; i < 3; ++i)
            v.plane[i] = static_cast<const uint8_t*>(laid.image.plane[i]), v.stride[i] = laid.image.stride[i];
        return v;
    }
    // The planes one after another, as the one-block constructor reads them
    // (without padding).
    Bytes block() const {
        Bytes out;
        for (const Bytes& p : laid.planes) out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

// The code of the tekoj::Error `f` throws (EKO_OK if none); its message and
// path in `what` and `path`.
template <class F>
uint32_t error_of(F&& f, std::string* what = nullptr, std::string* path = nullptr) {
    try {
        f();
    } catch (const tekoj::Error& e) {
        if (what != nullptr) *what = e.what();
        if (path != nullptr) *path = e.path();
        return e.code();
    }
    return EKO_OK;
}

bool contains(const Bytes& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

tekoj_test::Decoded thumbnail_of(const Bytes& jpeg) { return tekoj_test::decode_jpeg(tekoj_test::thumbnail_of(jpeg)); }

// Every format reaches the library as its own code (the C call's stream on
// the same planes); strides, the one-block and per-plane constructors and 2
// to 4 threads change no byte.
TEST(CppApi, EveryFormatAndStrideGivesTheCCallsStream) {
    for (const auto& [f, code] : kFormats)
        for (const auto& [w, h] : {std::pair{1, 1}, {37, 23}, {46, 17}}) {
            SCOPED_TRACE(testing::Message() << "format " << code << " " << w << "x" << h);
            const Image image(f, w, h, uint32_t(w + h));
            const auto& pl = image.laid.planes;
            const Bytes expected = tekoj_test::encode_image(image.laid.image, tekoj_test::eko_params(80));
            const Bytes block = image.block();
            tekoj::Encoder enc;
            enc.quality(80);
            EXPECT_EQ(enc.encode(ImageView(block.data(), w, h, f)), expected);
            for (const uint32_t pad : {0u, 7u, 301u})
                EXPECT_EQ(enc.encode(Image(f, w, h, uint32_t(w + h), pad).view()), expected) << "pad " << pad;
            const Image padded(f, w, h, uint32_t(w + h), 3);
            for (const unsigned threads : {2u, 3u, 4u, 100u})  // 100: the library's 64 workers at most
                EXPECT_EQ(tekoj::Encoder(enc).threads(threads).encode(padded.view()), expected) << threads << " threads";
            const size_t cw = (w + 1) / 2;
            if (f == PixelFormat::i420 || f == PixelFormat::yv12) {
                ImageView planar = ImageView::planar(w, h, pl[0].data(), w, pl[1].data(), cw, pl[2].data(), cw);
                planar.format = f;
                EXPECT_EQ(enc.encode(planar), expected);
            }
            if (f == PixelFormat::nv21 || f == PixelFormat::nv12) {
                EXPECT_EQ(enc.encode(ImageView::semi_planar(f, w, h, pl[0].data(), w, pl[1].data(), 2 * cw)), expected);
            }
        }
}

// Sampling, profile and Huffman choices reach the library: the stream has
// the sampling asked for, or the library's refusal comes back as an Error.
TEST(CppApi, SamplingProfileAndHuffmanChoices) {
    using S = tekoj::Sampling;
    // The sampling factors read back; none when refused.
    const std::vector<int> s420{0x22, 0x11, 0x11}, s422{0x21, 0x11, 0x11}, s444{0x11, 0x11, 0x11}, grey{0x11}, none;
    const struct { PixelFormat format; S sampling; const std::vector<int>& factors; } cases[] = {
        {PixelFormat::rgb888, S::automatic, s420}, {PixelFormat::rgb888, S::yuv444, s444},
        {PixelFormat::bgra8888, S::yuv422, s422},  {PixelFormat::rgb565, S::grey, grey},
        {PixelFormat::grey, S::automatic, grey},   {PixelFormat::grey, S::yuv420, none},
        {PixelFormat::nv21, S::grey, grey},        {PixelFormat::i420, S::yuv444, none},
        {PixelFormat::yuyv, S::yuv422, s422},      {PixelFormat::uyvy, S::yuv444, none},
    };
    for (const auto& c : cases) {
        const Image image(c.format, 45, 29);
        const Bytes block = image.block();
        const ImageView view(block.data(), 45, 29, c.format);
        Bytes exact;
        for (const tekoj::Profile profile : {tekoj::Profile::exact, tekoj::Profile::accurate}) {
            SCOPED_TRACE(testing::Message() << int(c.format) << " sampling " << int(c.sampling) << " profile "
                                            << int(profile));
            tekoj::Encoder enc;
            const tekoj::Result r = enc.sampling(c.sampling).profile(profile).try_encode(view);
            if (c.factors.empty()) {
                EXPECT_EQ(r.error, uint32_t(EKO_ERR_SAMPLING));
                continue;
            }
            ASSERT_TRUE(r) << r.message();
            EXPECT_EQ(tekoj_test::factors(r.bytes), c.factors);
            EXPECT_NE(r.bytes, exact);  // the profile reaches the library
            exact = r.bytes;
            // Optimised tables: no larger, other tables, the same pixels.
            const Bytes optimised = enc.optimise_huffman(true).encode(view);
            EXPECT_LE(optimised.size(), r.bytes.size());
            EXPECT_NE(tekoj_test::dht_segments(optimised), tekoj_test::dht_segments(r.bytes));
            EXPECT_EQ(tekoj_test::decode_jpeg(optimised).pixels, tekoj_test::decode_jpeg(r.bytes).pixels);
        }
    }
}

// Every sink receives the stream; a sink that refuses or throws stops it, as
// do a file that cannot be created or grow, a pipe whose reader goes and a
// full device. A failed file is removed, never a pipe; a refused encode
// leaves the path alone; file errors carry the path and the system's reason.
TEST(CppApi, SinksFilesAndTheirFailures) {
    const Bytes rgb = tekoj_test::photo_rgb(300, 200, 9), large = tekoj_test::photo_rgb(1000, 400, 9);
    const ImageView view(rgb.data(), 300, 200, PixelFormat::rgb888);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        tekoj::Encoder enc;
        enc.quality(95).threads(threads);
        const Bytes whole = enc.encode(view);
        EXPECT_TRUE(tekoj_test::decode_jpeg(whole).ok);

        Bytes pieces;
        size_t largest = 0, calls = 0;
        enc.encode_to(view, [&](const uint8_t* data, size_t size) {
            pieces.insert(pieces.end(), data, data + size);
            largest = std::max(largest, size), ++calls;
        });
        EXPECT_TRUE(pieces == whole && calls > 1 && largest <= 4096);
        const std::string path = tekoj_test::temp_path("cpp_sink.jpg");
        enc.encode_to_file(view, path);
        EXPECT_EQ(tekoj_test::read_file(path), whole);
        std::remove(path.c_str());
        const tekoj::Result r = enc.try_encode(view);
        EXPECT_TRUE(r && r.bytes == whole);

        size_t after_refusal = 0;
        bool refused = false;
        auto refusing = [&](const uint8_t*, size_t) {
            after_refusal += refused, refused = true;
            return false;
        };
        EXPECT_EQ(error_of([&] { enc.encode_to(view, refusing); }), uint32_t(EKO_ERR_WRITE));
        EXPECT_EQ(after_refusal, 0u);
        struct Full {};
        auto throwing = [](const uint8_t*, size_t) { throw Full{}; };
        EXPECT_THROW(enc.encode_to(view, throwing), Full);
        EXPECT_EQ(enc.try_encode_to(view, throwing), uint32_t(EKO_ERR_WRITE));
        std::string what, where;
        EXPECT_EQ(error_of([&] { enc.encode_to_file(view, "/nonexistent-dir/out.jpg"); }, &what, &where),
                  uint32_t(EKO_ERR_OPEN));
        EXPECT_EQ(where, "/nonexistent-dir/out.jpg");
        EXPECT_NE(what.find(where), std::string::npos) << what;
        EXPECT_NE(what.find(std::strerror(ENOENT)), std::string::npos) << what;
        // A file that stops growing (EFBIG past the size limit) is removed
        // again; an encode refused before its first byte leaves what was
        // there.
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit small{4096, limit.rlim_max};
        const auto sigxfsz = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        EXPECT_EQ(error_of([&] { enc.encode_to_file(view, path); }, &what), uint32_t(EKO_ERR_WRITE));
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, sigxfsz);
        EXPECT_NE(what.find(std::strerror(EFBIG)), std::string::npos) << what;
        EXPECT_FALSE(tekoj_test::file_exists(path));
        // A pipe whose reader goes (the stream being longer than the pipe
        // holds) fails the encode, and stays.
        const std::string fifo = path + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread reader([&] { std::fclose(std::fopen(fifo.c_str(), "rb")); });
        const auto sigpipe = std::signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(error_of([&] { enc.encode_to_file(ImageView(large.data(), 1000, 400, PixelFormat::rgb888), fifo); }),
                  uint32_t(EKO_ERR_WRITE));
        std::signal(SIGPIPE, sigpipe);
        reader.join();
        ASSERT_TRUE(std::filesystem::exists(fifo));  // before a device is tried
        std::remove(fifo.c_str());
        if (tekoj_test::file_exists("/dev/full")) {
            EXPECT_EQ(error_of([&] { enc.encode_to_file(view, "/dev/full"); }), uint32_t(EKO_ERR_WRITE));
        }
        std::FILE* kept = std::fopen(path.c_str(), "wb");
        std::fputs("kept", kept);
        std::fclose(kept);
        EXPECT_EQ(enc.try_encode_to_file(ImageView(nullptr, 4, 4, PixelFormat::grey), path),
                  uint32_t(EKO_ERR_ARGUMENT));
        EXPECT_EQ(tekoj_test::read_file(path), Bytes({'k', 'e', 'p', 't'}));
        std::remove(path.c_str());
    }
}

TEST(CppApi, RefusalsBecomeErrorsWithCodeAndMessage) {
    const Bytes rgb = tekoj_test::photo_rgb(40, 30);
    // A stride the C record's 32 bits cannot hold, where size_t has more (a
    // truncated one would read other rows); a short one elsewhere.
    const size_t wide = sizeof(size_t) > 4 ? size_t(UINT64_C(0x100000078)) : 119;
    const struct { const char* what; ImageView view; uint32_t code; } cases[] = {
        {"null pixels", ImageView(nullptr, 40, 30, PixelFormat::rgb888), EKO_ERR_ARGUMENT},
        {"stride shorter than a row", ImageView(rgb.data(), 40, 30, PixelFormat::rgb888, 119), EKO_ERR_ARGUMENT},
        {"stride beyond 32 bits", ImageView(rgb.data(), 40, 30, PixelFormat::rgb888, wide), EKO_ERR_ARGUMENT},
        {"width 0", ImageView(rgb.data(), 0, 30, PixelFormat::rgb888), EKO_ERR_DIMENSIONS},
        {"height 50000", ImageView(rgb.data(), 1, 50000, PixelFormat::grey), EKO_ERR_DIMENSIONS},
        {"null chroma plane", ImageView::planar(40, 30, rgb.data(), 40, nullptr, 20, rgb.data(), 20),
         EKO_ERR_ARGUMENT},
        {"short interleaved chroma", ImageView::semi_planar(PixelFormat::nv21, 41, 30, rgb.data(), 41, rgb.data(), 41),
         EKO_ERR_ARGUMENT},
    };
    tekoj::Encoder enc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const unsigned threads : {1u, 2u}) {
            enc.threads(threads);
            std::string what;
            EXPECT_EQ(error_of([&] { enc.encode(c.view); }, &what), c.code);
            EXPECT_NE(what.find(eko_GetErrorString(c.code)), std::string::npos) << what;
            const tekoj::Result r = enc.try_encode(c.view);
            EXPECT_TRUE(r.error == c.code && r.bytes.empty());
        }
    }
    void (*no_sink)(const uint8_t*, size_t) = nullptr;
    EXPECT_EQ(enc.try_encode_to(ImageView(rgb.data(), 40, 30, PixelFormat::rgb888), no_sink),
              uint32_t(EKO_ERR_ARGUMENT));
    EXPECT_THROW(enc.quality(0), tekoj::Error);
    EXPECT_THROW(enc.quality(101), tekoj::Error);
}

// The description is copied into the encoder; both EXIF layouts carry it.
TEST(CppApi, ExifStringsAreCopiedIntoTheEncoder) {
    const Bytes grey(64 * 48, 90);
    const ImageView view(grey.data(), 64, 48, PixelFormat::grey);
    for (const tekoj::ExifLayout layout : {tekoj::ExifLayout::complete, tekoj::ExifLayout::basic}) {
        tekoj::Encoder enc;
        enc.exif_layout(layout);
        {
            tekoj::Exif exif;
            exif.make = std::string("Maker-") + std::to_string(42);
            exif.model = "Model Z";
            exif.orientation = 6;
            tekoj::Gps gps;
            gps.latitude = {{{52, 1}, {31, 1}, {0, 1}}};
            gps.processing_method = "NETWORK";
            exif.gps = gps;
            enc.exif(exif);
        }  // the description and its strings are gone
        const tekoj::Encoder copy = enc;
        enc.exif(tekoj::Exif{});
        const Bytes app1 = tekoj_test::segment(copy.encode(view), 0xE1);
        EXPECT_TRUE(contains(app1, "Maker-42") && contains(app1, "Model Z") && contains(app1, "NETWORK"));
        EXPECT_FALSE(contains(tekoj_test::segment(enc.encode(view), 0xE1), "Maker-42"));
    }
}

// Every field of the description, GPS included, reaches the C record it is
// handed over in: the segment is the one the C call writes from that record
// filled by hand (south, west, below the sea, a UTC offset).
TEST(CppApi, ExifFieldsMapOntoBothCRecords) {
    const Bytes grey(16 * 16, 90);
    const ImageView view(grey.data(), 16, 16, PixelFormat::grey);
    tekoj::Exif exif;
    exif.make = "Maker", exif.model = "Model", exif.software = "Soft", exif.orientation = 8;
    exif.x_resolution = {300, 1}, exif.y_resolution = {301, 1}, exif.resolution_unit = 3, exif.ycbcr_positioning = 2;
    exif.exposure_time = {1, 250}, exif.f_number = {28, 10}, exif.focal_length = {50, 1}, exif.iso_speed = 400;
    exif.flash = 0x19, exif.white_balance = 1, exif.date_time = "2024:02:29 23:59:58", exif.utc_offset_minutes = -330;
    tekoj::Gps gps;
    gps.latitude_ref = 'S', gps.latitude = {{{33, 1}, {51, 1}, {54, 10}}};
    gps.longitude_ref = 'W', gps.longitude = {{{70, 1}, {39, 1}, {0, 1}}};
    gps.below_sea_level = true, gps.altitude = {428, 1}, gps.time_stamp = {{{12, 1}, {30, 1}, {5, 1}}};
    gps.processing_method = "GPS";
    exif.gps = gps;
    const ExifRational lat[3] = {{33, 1}, {51, 1}, {54, 10}}, lon[3] = {{70, 1}, {39, 1}, {0, 1}}, alt{428, 1},
                       when[3] = {{12, 1}, {30, 1}, {5, 1}};

    EkoGps g{};
    g.struct_size = sizeof g, g.latitude_ref = 'S', g.longitude_ref = 'W', g.altitude_ref = 1, g.has_altitude = 1;
    std::copy(lat, lat + 3, g.latitude), std::copy(lon, lon + 3, g.longitude), g.altitude = alt;
    g.has_time_stamp = 1, std::copy(when, when + 3, g.time_stamp), g.processing_method = "GPS";
    EkoExif x{};
    x.struct_size = sizeof x, x.make = "Maker", x.model = "Model", x.software = "Soft", x.orientation = 8;
    x.resolution_unit = 3, x.x_resolution = {300, 1}, x.y_resolution = {301, 1};
    x.date_time = "2024:02:29 23:59:58", x.utc_offset_minutes = -330, x.has_utc_offset = 1;
    x.exposure_time = {1, 250}, x.f_number = {28, 10}, x.focal_length = {50, 1}, x.iso_speed = 400;
    x.flash = 0x19, x.white_balance = 1, x.gps = &g;

    GpsInfo bg{};
    bg.latitude_ref[0] = 'S', bg.longitude_ref[0] = 'W', bg.altitude_ref = 1, bg.altitude = alt;
    std::copy(lat, lat + 3, bg.latitude), std::copy(lon, lon + 3, bg.longitude), std::copy(when, when + 3, bg.time_stamp);
    bg.processing_method = "GPS";
    ExifInfo b{};
    b.make = "Maker", b.model = "Model", b.orientation = 8, b.x_resolution = {300, 1}, b.y_resolution = {301, 1};
    b.resolution_unit = 3, b.ycbcr_positioning = 2, b.exposure_time = {1, 250}, b.flash = 0x19, b.white_balance = 1;
    b.focal_length = {50, 1}, b.iso_speed = 400, b.f_number = {28, 10}, b.gps = &bg;

    // The C call's segment from a record, and the C++ one from a description.
    const auto c_app1 = [&](const ExifInfo* basic, const EkoExif* complete) {
        EkoImage image{};
        image.struct_size = sizeof image, image.format = EKO_PIXEL_GREY, image.width = image.height = 16;
        image.plane[0] = grey.data();
        EkoEncodeParams p = tekoj_test::eko_params(85);
        p.exif = basic, p.exif_complete = complete;
        return tekoj_test::segment(tekoj_test::encode_image(image, p), 0xE1);
    };
    const auto cpp_app1 = [&](const tekoj::Exif& e, tekoj::ExifLayout layout) {
        return tekoj_test::segment(tekoj::Encoder().exif_layout(layout).exif(e).encode(view), 0xE1);
    };
    EXPECT_EQ(cpp_app1(exif, tekoj::ExifLayout::complete), c_app1(nullptr, &x));
    EXPECT_EQ(cpp_app1(exif, tekoj::ExifLayout::basic), c_app1(&b, nullptr));
    // No position given: none written (not 0 N 0 E); no UTC offset: none.
    tekoj::Exif bare;
    bare.date_time = "2020:01:01 00:00:00";
    bare.gps = tekoj::Gps{}, bare.gps->below_sea_level = false, bare.gps->altitude = {5, 1};
    EkoGps g0{};
    g0.struct_size = sizeof g0, g0.has_altitude = 1, g0.altitude = {5, 1};
    EkoExif x0{};
    x0.struct_size = sizeof x0, x0.gps = &g0, x0.date_time = "2020:01:01 00:00:00";
    EXPECT_EQ(cpp_app1(bare, tekoj::ExifLayout::complete), c_app1(nullptr, &x0));
}

// ICC profile, XMP, comment and further segments all reach the stream.
TEST(CppApi, ExtraSegmentsReachTheStream) {
    const Bytes grey(32 * 32, 40);
    const ImageView view(grey.data(), 32, 32, PixelFormat::grey);
    tekoj::Encoder enc;
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    enc.icc_profile(Bytes(3000, 0x42)).xmp(Bytes(xmp.begin(), xmp.end())).comment("made by tekoj");
    enc.add_segment(0xEB, {'h', 'e', 'l', 'l', 'o'});
    for (const bool rows : {false, true}) {
        SCOPED_TRACE(rows ? "row writer" : "whole image");
        Bytes jpeg;
        if (rows) {
            tekoj::RowWriter writer(enc, 32, 32, PixelFormat::grey,
                                    [&](const uint8_t* d, size_t n) { jpeg.insert(jpeg.end(), d, d + n); });
            writer.write(view);
            writer.finish();
        } else {
            jpeg = enc.encode(view);
        }
        ASSERT_TRUE(tekoj_test::decode_jpeg(jpeg).ok);
        EXPECT_TRUE(contains(tekoj_test::segment(jpeg, 0xE2), "ICC_PROFILE"));
        EXPECT_TRUE(contains(jpeg, xmp));
        EXPECT_TRUE(contains(tekoj_test::segment(jpeg, 0xFE), "made by tekoj"));
        EXPECT_TRUE(contains(tekoj_test::segment(jpeg, 0xEB), "hello"));
    }
}

// The thumbnail: the JPEG behind IFD1 inside APP1, made by the library,
// decodable, of the fitted size, on one thread or several.
TEST(CppApi, ThumbnailIsMadeByTheLibraryAndFitsTheSegment) {
    const struct { PixelFormat format; int w, h; tekoj::Thumbnail thumb; int tw, th; } cases[] = {
        {PixelFormat::rgb888, 640, 480, {}, 160, 120},
        {PixelFormat::yuyv, 320, 400, {}, 96, 120},
        {PixelFormat::nv21, 300, 100, {100, 100, 90}, 100, 33},
        {PixelFormat::grey, 90, 60, {}, 90, 60},
        {PixelFormat::rgb565, 1200, 900, {600, 450, 100}, 600, 450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " " << c.w << "x" << c.h);
        const Image image(c.format, c.w, c.h, 5);
        const Bytes block = image.block();
        tekoj::Encoder enc;
        enc.thumbnail(c.thumb);
        const Bytes jpeg = enc.encode(ImageView(block.data(), c.w, c.h, c.format));
        EXPECT_EQ(tekoj_test::without_date(enc.threads(3).encode(ImageView(block.data(), c.w, c.h, c.format))),
                  tekoj_test::without_date(jpeg));
        ASSERT_TRUE(tekoj_test::decode_jpeg(jpeg).ok);
        const auto thumb = thumbnail_of(jpeg);
        EXPECT_TRUE(thumb.ok && thumb.width == c.tw && thumb.height == c.th) << thumb.message;
    }
}

// Executors of every behaviour finish the encode with the single-thread
// bytes: std::threads, inline, deferred until after the call (a pool used
// from inside its own job), dropped, throwing before or after running the
// job. Jobs that run after the call returned do nothing.
TEST(CppApi, EveryExecutorFinishesWithTheSameBytes) {
    const Bytes rgb = tekoj_test::photo_rgb(96, 200, 4);
    const ImageView view(rgb.data(), 96, 200, PixelFormat::rgb888);
    const Bytes expected = tekoj::Encoder().encode(view);
    std::deque<std::function<void()>> later;
    std::vector<std::thread> started;
    const struct { const char* what; tekoj::Executor executor; } cases[] = {
        {"std::thread", {}},
        {"inline", [](std::function<void()> job) { job(); }},
        {"deferred", [&](std::function<void()> job) { later.push_back(std::move(job)); }},
        {"dropped", [](std::function<void()>) {}},
        {"throws before running", [](std::function<void()>) { throw std::runtime_error("pool full"); }},
        {"throws after running",
         [](std::function<void()> job) {
             job();
             throw std::runtime_error("pool closed");
         }},
        {"own thread, then throws",
         [&](std::function<void()> job) {
             started.emplace_back(job);
             throw std::runtime_error("pool closed");
         }},
    };
    for (const auto& c : cases) {
        for (unsigned threads = 1; threads <= 4; ++threads) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " threads");
            EXPECT_EQ(tekoj::Encoder().threads(threads, c.executor).encode(view), expected);
            for (; !later.empty(); later.pop_front()) later.front()();
            for (std::thread& t : started) t.join();
            started.clear();
        }
    }
}

// This process's threads, once there are `want` of them (a joined thread
// may linger a moment) or after a second.
size_t threads_of_process(size_t want = 0) {
    size_t n = 0;
    for (int tries = 0; tries < 100; ++tries) {
        n = size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
        if (want == 0 || n == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return n;
}

// The encoder starts its helper threads with its first threaded encode and
// keeps them for every later one, of its own and of its copies (the count
// set again unchanged); the last copy to go ends them.
TEST(CppApi, HelperThreadsAreStartedOnceAndEndWithTheLastCopy) {
    const Bytes rgb = tekoj_test::photo_rgb(64, 256, 2);
    const ImageView view(rgb.data(), 64, 256, PixelFormat::rgb888);
    const Bytes expected = tekoj::Encoder().encode(view);
    const size_t before = threads_of_process();
    {
        tekoj::Encoder enc;
        enc.threads(3);
        EXPECT_EQ(threads_of_process(), before);
        EXPECT_EQ(enc.encode(view), expected);
        EXPECT_EQ(threads_of_process(), before + 2);
        const tekoj::Encoder copy = enc;
        enc.threads(3);
        EXPECT_TRUE(enc.encode(view) == expected && copy.encode(view) == expected);
        enc = tekoj::Encoder();
        EXPECT_EQ(copy.encode(view), expected);
        EXPECT_EQ(threads_of_process(), before + 2);
    }
    EXPECT_EQ(threads_of_process(before), before);
}

// Rows handed over a few at a time give the whole image's stream; the
// writer refuses what needs the whole image and a finish before the end.
TEST(CppApi, RowWriterGivesTheWholeImageStream) {
    const struct { PixelFormat format; int chunk; } cases[] = {
                 {PixelFormat::rgb888, 1}, {PixelFormat::grey, 5},  {PixelFormat::i420, 2},
                 {PixelFormat::nv12, 16},  {PixelFormat::yuyv, 6},  {PixelFormat::bgra8888, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " by " << c.chunk);
        const int w = 37, h = 41;
        const Image image(c.format, w, h, 8, 9);
        const ImageView whole = image.view();
        tekoj::Encoder enc;
        enc.quality(75);
        Bytes out;
        tekoj::RowWriter writer(enc, w, h, c.format,
                                [&](const uint8_t* d, size_t n) { out.insert(out.end(), d, d + n); });
        for (int top = 0; top < h; top += c.chunk) {
            ImageView rows = whole;
            rows.height = std::min(c.chunk, h - top);
            for (int i = 0; i < 3; ++i)
                if (rows.plane[i] != nullptr) rows.plane[i] += rows.stride[i] * size_t(i == 0 ? top : top / 2);
            writer.write(rows);
        }
        writer.finish();
        EXPECT_EQ(out, enc.encode(whole));
    }
    const Bytes grey(16 * 16, 7);
    auto discard = [](const uint8_t*, size_t) {};
    EXPECT_EQ(error_of([&] { tekoj::RowWriter(tekoj::Encoder().optimise_huffman(), 16, 16, PixelFormat::grey, discard); }),
              uint32_t(EKO_ERR_ARGUMENT));
    EXPECT_EQ(error_of([&] {
                  tekoj::RowWriter writer(tekoj::Encoder(), 16, 16, PixelFormat::grey, discard);
                  writer.write(ImageView(grey.data(), 16, 8, PixelFormat::grey));
                  writer.finish();
              }),
              uint32_t(EKO_ERR_STATE));
    // Abandoned unfinished, and a sink that throws: the exception comes through.
    { tekoj::RowWriter writer(tekoj::Encoder(), 16, 16, PixelFormat::grey, discard); }
    struct Full {};
    EXPECT_THROW(
        {
            tekoj::RowWriter writer(tekoj::Encoder(), 16, 160, PixelFormat::grey, [](const uint8_t*, size_t) { throw Full{}; });
            for (int i = 0; i < 10; ++i) writer.write(ImageView(grey.data(), 16, 16, PixelFormat::grey));
            writer.finish();  // the stream reaches the sink by the end at the latest
        },
        Full);
}

// The README's example, as written there.
std::vector<uint8_t> encode_frame(const uint8_t* frame, int width, int height, size_t stride) {
    tekoj::Exif exif;
    exif.make = "Acme";
    exif.model = "Cam 1";
    exif.orientation = 6;              // turn 90 degrees clockwise to view
    exif.stamp_date_time = true;

    tekoj::Encoder encoder;
    encoder.quality(90).exif(exif).thumbnail();   // 160x120 thumbnail made by the library
    return encoder.encode(tekoj::ImageView(frame, width, height, tekoj::PixelFormat::nv21, stride));
    // throws tekoj::Error (code() and what()) on failure
}

TEST(CppApi, ReadmeExampleWorks) {
    const int w = 640, h = 480;
    const size_t stride = 704;
    Bytes frame(stride * h + stride * (h / 2), 0x80);
    const Bytes photo = tekoj_test::photo_rgb(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) frame[y * stride + x] = photo[(size_t(y) * w + x) * 3 + 1];
    const Bytes jpeg = encode_frame(frame.data(), w, h, stride);
    const auto decoded = tekoj_test::decode_jpeg(jpeg);
    EXPECT_TRUE(decoded.ok && decoded.width == w) << decoded.message;
    const Bytes app1 = tekoj_test::segment(jpeg, 0xE1);
    EXPECT_TRUE(contains(app1, "Acme") && contains(app1, "Cam 1"));
    EXPECT_EQ(thumbnail_of(jpeg).width, 160);
}

}  // namespace
