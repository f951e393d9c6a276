// SPDX-License-Identifier: BSD-3-Clause
// libTekoJEncoder, C++ interface (C++17 and later), header-only over the
// public C calls of <TekoJEncoder.h> and nothing else.
//
//   tekoj::Encoder enc;
//   enc.quality(90);
//   std::vector<uint8_t> jpeg = enc.encode(tekoj::ImageView(pixels, w, h, tekoj::PixelFormat::rgb888, stride));
//
// - ImageView describes the caller's pixels, with a row stride per plane; it
//   never owns them and the library reads them in place (nothing is copied).
// - Output goes to a std::vector, a file, or any callable sink taking
//   (const uint8_t* data, size_t size); a sink may return bool, false meaning
//   "stop" (reported as EKO_ERR_WRITE; the rest of the stream is dropped).
// - Failures throw tekoj::Error (code() and a readable what(); for files the
//   path and the system's reason too); an exception thrown by a sink reaches
//   the caller unchanged. The try_ members throw nothing and return the error
//   code instead.
// - Encoder::threads codes one image on several threads (the encoder's own,
//   kept between encodes, or jobs handed to the caller's executor) into the
//   same bytes.
// - RowWriter takes an image a few rows at a time (a decoder, a camera
//   delivering bands); memory then holds one band, not the image.
#ifndef TEKOJ_ENCODER_HPP
#define TEKOJ_ENCODER_HPP

#include <TekoJEncoder.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tekoj {

// A readable sentence for each EkoError code.
inline std::string_view error_message(uint32_t code) noexcept {
    const char* text = eko_GetErrorString(code);
    return text != nullptr ? text : "unknown error";
}

class Error : public std::runtime_error {
public:
    explicit Error(uint32_t code) : std::runtime_error(compose(code, {}, 0)), code_(code) {}
    // A failure about a file: what() names it, and the system's reason when
    // `system_error` (an errno value) is not 0.
    Error(uint32_t code, std::string path, int system_error)
        : std::runtime_error(compose(code, path, system_error)),
          code_(code),
          path_(std::move(path)),
          system_error_(system_error) {}
    uint32_t code() const noexcept { return code_; }
    const std::string& path() const noexcept { return path_; }
    int system_error() const noexcept { return system_error_; }

private:
    static std::string compose(uint32_t code, const std::string& path, int system_error) {
        std::string text = "TekoJEncoder: ";
        if (!path.empty()) text += path + ": ";
        text += error_message(code);
        if (system_error != 0) text += std::string(": ") + std::strerror(system_error);
        return text;
    }
    uint32_t code_;
    std::string path_;
    int system_error_ = 0;
};

enum class PixelFormat {
    rgb565,    // little-endian 16-bit words
    rgb888,    // R, G, B
    rgba8888,  // R, G, B, A (A ignored)
    bgra8888,  // B, G, R, A (A ignored)
    grey,      // one 8-bit plane
    i420,      // planes Y, U (Cb), V (Cr), chroma halved both ways
    nv21,      // plane Y, then one plane of V, U pairs (Android camera default)
    nv12,      // plane Y, then one plane of U, V pairs
    yuyv,      // packed 4:2:2: Y0 U Y1 V per two pixels
    uyvy,      // packed 4:2:2: U Y0 V Y1 per two pixels
    yv12,      // planes Y, V (Cr), U (Cb): i420 with the chroma planes swapped
};

// The caller's pixels: width, height, format and up to three planes, each
// with its own row stride in bytes (0: rows without padding). Views are cheap
// to copy and own nothing; the pixels must stay valid during an encode.
struct ImageView {
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format = PixelFormat::rgb888;
    std::array<const uint8_t*, 3> plane{};
    std::array<size_t, 3> stride{};

    ImageView() = default;

    // One block of memory. `stride` (bytes from one row to the next; 0:
    // tightly packed) applies to the packed formats and to the luma plane of
    // the YUV ones. The chroma planes follow the luma plane (height rows):
    // i420 and yv12 with tight rows of (width + 1) / 2 bytes (each
    // (height + 1) / 2 rows; use planar() for padded chroma rows); nv21 and
    // nv12 with rows as long as the luma stride (at least width rounded up
    // to even).
    ImageView(const void* pixels, int32_t w, int32_t h, PixelFormat f, size_t row_stride = 0)
        : width(w), height(h), format(f) {
        const auto* p = static_cast<const uint8_t*>(pixels);
        const size_t rows = h > 0 ? static_cast<size_t>(h) : 0;
        const size_t chroma_rows = (rows + 1) / 2;
        const size_t cw = w > 0 ? (static_cast<size_t>(w) + 1) / 2 : 0;
        stride[0] = row_stride != 0 ? row_stride : row_bytes(f, w);
        plane[0] = p;
        if (p == nullptr) return;
        if (f == PixelFormat::i420 || f == PixelFormat::yv12) {
            stride[1] = stride[2] = cw;
            plane[1] = p + stride[0] * rows;
            plane[2] = plane[1] + cw * chroma_rows;
        } else if (f == PixelFormat::nv21 || f == PixelFormat::nv12) {
            stride[1] = std::max(stride[0], 2 * cw);
            plane[1] = p + stride[0] * rows;
        }
    }

    // Planes and strides as they are.
    ImageView(int32_t w, int32_t h, PixelFormat f, std::array<const uint8_t*, 3> planes, std::array<size_t, 3> strides)
        : width(w), height(h), format(f), plane(planes), stride(strides) {}

    // Three separate planes Y, U, V (i420).
    static ImageView planar(int32_t w, int32_t h, const uint8_t* y, size_t y_stride, const uint8_t* u,
                            size_t u_stride, const uint8_t* v, size_t v_stride) {
        return ImageView(w, h, PixelFormat::i420, {y, u, v}, {y_stride, u_stride, v_stride});
    }

    // A luma plane and an interleaved chroma plane (nv21 or nv12).
    static ImageView semi_planar(PixelFormat f, int32_t w, int32_t h, const uint8_t* y, size_t y_stride,
                                 const uint8_t* chroma, size_t chroma_stride) {
        return ImageView(w, h, f, {y, chroma, nullptr}, {y_stride, chroma_stride, 0});
    }

    // Bytes of one row of plane 0 without padding.
    static size_t row_bytes(PixelFormat f, int32_t w) noexcept {
        const size_t n = w > 0 ? static_cast<size_t>(w) : 0;
        switch (f) {
            case PixelFormat::rgb565: return 2 * n;
            case PixelFormat::rgb888: return 3 * n;
            case PixelFormat::rgba8888:
            case PixelFormat::bgra8888: return 4 * n;
            case PixelFormat::yuyv:
            case PixelFormat::uyvy: return 2 * ((n + 1) / 2) * 2;
            default: return n;
        }
    }
};

// The chroma resolution of the stream; automatic is 4:2:0 for colour input
// and grey for grey input.
enum class Sampling : uint32_t {
    automatic = EKO_SAMPLING_AUTO,
    grey = EKO_SAMPLING_GREY,
    yuv420 = EKO_SAMPLING_420,
    yuv422 = EKO_SAMPLING_422,
    yuv444 = EKO_SAMPLING_444,
};

// exact: the bytes of the library's calls since 1.0; accurate: smaller files
// at equal quality; compact: smaller still, rate-distortion quantised, shaped
// by a Tune (see EKO_PROFILE_* and EKO_TUNE_* in <TekoJEncoder.h>).
enum class Profile : uint32_t {
    exact = EKO_PROFILE_EXACT,
    accurate = EKO_PROFILE_ACCURATE,
    compact = EKO_PROFILE_COMPACT
};
enum class Tune : uint32_t { perceptual = EKO_TUNE_PERCEPTUAL, psnr = EKO_TUNE_PSNR, ssim = EKO_TUNE_SSIM };

struct Rational {
    uint32_t numerator = 0;
    uint32_t denominator = 0;  // 0/0: left out
};

struct Gps {
    char latitude_ref = 'N';  // 'N' or 'S'
    std::array<Rational, 3> latitude{};  // degrees, minutes, seconds
    char longitude_ref = 'E';  // 'E' or 'W'
    std::array<Rational, 3> longitude{};
    std::optional<bool> below_sea_level;  // unset: no altitude reference
    Rational altitude{};                   // metres
    std::array<Rational, 3> time_stamp{};  // UTC hours, minutes, seconds
    std::string processing_method;         // empty: left out
};

// The EXIF description. Empty strings and zero numbers are left out of the
// segment (white_balance is always written); the values are those of
// EkoExif in <TekoJEncoder.h> (ExifInfo with ExifLayout::basic). The complete
// record takes the chroma siting from the encode itself, so
// ycbcr_positioning counts in the basic layout only, and `software` in the
// complete one only.
struct Exif {
    std::string make;
    std::string model;
    uint32_t orientation = 0;  // 1 upright .. 8
    Rational x_resolution{};
    Rational y_resolution{};
    uint32_t resolution_unit = 0;  // 2 inches, 3 centimetres
    uint32_t ycbcr_positioning = 0;
    Rational exposure_time{};
    bool stamp_date_time = false;  // DateTime = local time of the encode
    // The capture time, "YYYY:MM:DD HH:MM:SS" local time, and its offset from
    // UTC in minutes (complete layout only; empty: stamp_date_time decides).
    std::string date_time;
    std::optional<int32_t> utc_offset_minutes;
    uint32_t flash = 0;
    uint16_t white_balance = 0;  // 0 auto, 1 manual
    Rational focal_length{};
    uint32_t iso_speed = 0;
    Rational f_number{};
    std::optional<Gps> gps;
    std::string software;
};

// Which C record an Exif description is handed over in: `complete` is the
// library's complete EXIF description, `basic` the ExifInfo layout of the
// 1.0 calls (for readers that expect exactly those tags).
enum class ExifLayout { complete, basic };

// An EXIF thumbnail made by the library from the image itself: down-scaled
// to fit max_width x max_height (aspect kept, never enlarged) and encoded as
// JPEG. `quality` is kept for source compatibility: the library chooses the
// thumbnail's quality so that the EXIF segment stays within 64 KB.
struct Thumbnail {
    int32_t max_width = 160;
    int32_t max_height = 120;
    uint32_t quality = 75;
};

// An extra marker segment, written after JFIF and EXIF: APPn (0xE1..0xEF)
// or COM (0xFE); `data` without marker and length, at most 65533 bytes.
struct Segment {
    uint8_t marker = 0xFE;
    std::vector<uint8_t> data;
};

// What the non-throwing encode gives back.
struct Result {
    std::vector<uint8_t> bytes;
    uint32_t error = EKO_OK;
    explicit operator bool() const noexcept { return error == EKO_OK; }
    std::string_view message() const noexcept { return error_message(error); }
};

// Runs each job it is given on some thread, in any order, and may return
// before they finish (a thread pool's submit). It may also run a job inline,
// defer it, drop it or throw: an encode never depends on its jobs starting.
using Executor = std::function<void(std::function<void()> job)>;

namespace detail {

// Pieces of the stream go to a type-erased sink; after a sink failure the
// rest of the stream is dropped and the encode reports EKO_ERR_WRITE.
struct SinkState {
    void* sink = nullptr;
    bool (*call)(void* sink, const uint8_t* data, size_t size) = nullptr;
    bool failed = false;
    std::exception_ptr exception;
};

inline uint32_t sink_trampoline(void* arg, const uint8_t* data, uint32_t count) {
    auto* state = static_cast<SinkState*>(arg);
    if (state->failed) return 0;
    try {
        if (!state->call(state->sink, data, count)) state->failed = true;
    } catch (...) {
        state->failed = true;
        state->exception = std::current_exception();
    }
    return state->failed ? 0 : count;
}

template <class Sink>
bool call_sink(void* sink, const uint8_t* data, size_t size) {
    auto& fn = *static_cast<std::remove_reference_t<Sink>*>(sink);
    if constexpr (std::is_void_v<decltype(fn(data, size))>)
        return fn(data, size), true;
    else
        return static_cast<bool>(fn(data, size));
}

// A null function pointer is refused before anything is coded.
template <class Sink>
bool null_sink(const Sink& sink) {
    if constexpr (std::is_pointer_v<Sink> || std::is_member_pointer_v<Sink>)
        return sink == nullptr;
    else
        return false;
}

template <class Sink>
SinkState make_sink(Sink& sink) {
    SinkState state;
    state.sink = const_cast<void*>(static_cast<const void*>(std::addressof(sink)));
    state.call = &call_sink<Sink>;
    return state;
}

// A file written as the stream comes. It is created (or truncated) with the
// first piece, so an encode refused before any byte leaves the path alone;
// after a failure it is removed again when the encode made or truncated a
// regular file there, never when the path names a device or a pipe.
class FileSink {
public:
    explicit FileSink(const std::string& path) : path_(path) {}
    bool operator()(const uint8_t* data, size_t size) {
        if (file_ == nullptr) {
            std::error_code ec;
            const std::filesystem::file_type type = std::filesystem::status(path_, ec).type();
            removable_ = type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found;
            if ((file_ = std::fopen(path_.c_str(), "wb")) == nullptr) return fail(EKO_ERR_OPEN);
        }
        return std::fwrite(data, 1, size, file_) == size || fail(EKO_ERR_WRITE);
    }
    // Closes the file: `code` of the encode, or the file's own failure with
    // its errno in `system_error`.
    uint32_t close(uint32_t code, int& system_error) noexcept {
        if (file_ != nullptr && std::fclose(file_) != 0) fail(EKO_ERR_WRITE);
        if (failure_ != EKO_OK && (code == EKO_OK || code == EKO_ERR_WRITE)) {
            code = failure_;
            system_error = errno_;
        }
        std::error_code ignored;
        if (code != EKO_OK && removable_) std::filesystem::remove(path_, ignored);
        return code;
    }

private:
    bool fail(uint32_t code) noexcept {
        if (failure_ == EKO_OK) failure_ = code, errno_ = errno;
        return false;
    }
    const std::string& path_;
    std::FILE* file_ = nullptr;
    bool removable_ = false;
    uint32_t failure_ = EKO_OK;
    int errno_ = 0;
};

inline uint32_t pixel_code(PixelFormat f) noexcept {
    switch (f) {
        case PixelFormat::rgb565: return EKO_PIXEL_RGB565;
        case PixelFormat::rgb888: return EKO_PIXEL_RGB888;
        case PixelFormat::rgba8888: return EKO_PIXEL_RGBA8888;
        case PixelFormat::bgra8888: return EKO_PIXEL_BGRA8888;
        case PixelFormat::grey: return EKO_PIXEL_GREY;
        case PixelFormat::i420: return EKO_PIXEL_I420;
        case PixelFormat::yv12: return EKO_PIXEL_YV12;
        case PixelFormat::nv21: return EKO_PIXEL_NV21;
        case PixelFormat::nv12: return EKO_PIXEL_NV12;
        case PixelFormat::yuyv: return EKO_PIXEL_YUYV;
        case PixelFormat::uyvy: return EKO_PIXEL_UYVY;
    }
    return 0;
}

// The C description of a view; the library checks it. A stride beyond the
// record's 32 bits cannot be described and is refused here.
inline uint32_t describe(const ImageView& v, EkoImage& image) noexcept {
    image = EkoImage{};
    image.struct_size = sizeof(EkoImage);
    image.format = pixel_code(v.format);
    image.width = v.width;
    image.height = v.height;
    for (size_t i = 0; i < 3; ++i) {
        if (v.stride[i] > UINT32_MAX) return EKO_ERR_ARGUMENT;
        image.plane[i] = v.plane[i];
        image.stride[i] = static_cast<uint32_t>(v.stride[i]);
    }
    return EKO_OK;
}

// The reason of the last failed call on this thread (never EKO_OK).
inline uint32_t last_error(uint32_t fallback = EKO_ERR_ARGUMENT) noexcept {
    const uint32_t code = eko_GetLastError();
    return code != EKO_OK ? code : fallback;
}

inline const char* c_text(const std::string& s) noexcept { return s.empty() ? nullptr : s.c_str(); }
inline ExifRational rational(const Rational& r) noexcept { return ExifRational{r.numerator, r.denominator}; }

// An Exif description in one of the two C records, EkoExif with EkoGps
// (complete) or ExifInfo with GpsInfo (basic): the fields they share, then
// each one's own. The basic record takes every GPS value as given; in the
// complete one a group is written when any of its values is given (0/0 is
// "not given"), its other values then counting as 0.
template <class Record, class GpsRecord>
void map_exif(const Exif& e, Record& x, GpsRecord& gps) {
    constexpr bool complete = std::is_same_v<Record, EkoExif>;
    x.make = c_text(e.make);
    x.model = c_text(e.model);
    x.orientation = e.orientation;
    x.resolution_unit = e.resolution_unit;
    x.x_resolution = rational(e.x_resolution);
    x.y_resolution = rational(e.y_resolution);
    x.exposure_time = rational(e.exposure_time);
    x.f_number = rational(e.f_number);
    x.focal_length = rational(e.focal_length);
    x.stamp_date_time = e.stamp_date_time ? 1 : 0;
    x.iso_speed = e.iso_speed;
    x.flash = e.flash;
    x.white_balance = e.white_balance;
    if constexpr (complete) {
        x.struct_size = sizeof(EkoExif);
        x.software = c_text(e.software);
        x.date_time = c_text(e.date_time);
        x.utc_offset_minutes = e.utc_offset_minutes.value_or(0);
        x.has_utc_offset = e.utc_offset_minutes ? 1 : 0;
    } else {
        x.ycbcr_positioning = e.ycbcr_positioning;
    }
    if (!e.gps) return;
    const Gps& g = *e.gps;
    const auto value = [](const Rational& r) {
        return complete && r.denominator == 0 ? ExifRational{r.numerator, 1} : rational(r);
    };
    const auto group = [&](const std::array<Rational, 3>& in, ExifRational* out) {
        bool given = false;
        for (size_t i = 0; i < 3; ++i) {
            given = given || in[i].numerator != 0 || in[i].denominator != 0;
            out[i] = value(in[i]);
        }
        return given;
    };
    const bool latitude = group(g.latitude, gps.latitude);
    const bool longitude = group(g.longitude, gps.longitude);
    const bool time_stamp = group(g.time_stamp, gps.time_stamp);
    gps.altitude = value(g.altitude);
    gps.processing_method = c_text(g.processing_method);
    if constexpr (complete) {
        gps.struct_size = sizeof(EkoGps);
        gps.latitude_ref = latitude ? g.latitude_ref : '\0';
        gps.longitude_ref = longitude ? g.longitude_ref : '\0';
        gps.has_time_stamp = time_stamp ? 1 : 0;
        gps.has_altitude = g.below_sea_level ? 1 : 0;
        gps.altitude_ref = g.below_sea_level && *g.below_sea_level ? 1 : 0;
    } else {
        gps.latitude_ref[0] = g.latitude_ref;
        gps.longitude_ref[0] = g.longitude_ref;
        gps.altitude_ref = g.below_sea_level ? (*g.below_sea_level ? 1 : 0) : 0xFF;
    }
    x.gps = &gps;
}

// The C parameter record of an encode and the records it points to; they
// point into the Encoder's own strings and bytes, which outlive the call.
struct Params {
    EkoEncodeParams params{};
    ExifInfo exif_info{};
    GpsInfo gps{};
    EkoExif exif{};
    EkoGps eko_gps{};
    std::vector<EkoSegment> segments;

    Params() = default;
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    // Hands `e` to the library in the record `layout` names.
    void set_exif(const Exif& e, ExifLayout layout) {
        if (layout == ExifLayout::basic) {
            map_exif(e, exif_info, gps);
            params.exif = &exif_info;
        } else {
            map_exif(e, exif, eko_gps);
            params.exif_complete = &exif;
        }
    }
};

// The helper threads of an Encoder and its copies: started with the first
// job, kept between encodes, blocked on a condition variable while there is
// nothing to do, joined when the last copy goes.
class Pool {
public:
    explicit Pool(uint32_t size) : size_(size) {}
    ~Pool() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    uint32_t size() const noexcept { return size_; }

    void submit(std::function<void()> job) {
        std::lock_guard<std::mutex> g(lock_);
        while (threads_.size() < size_) threads_.emplace_back([this] { serve(); });
        queue_.push_back(std::move(job));
        wake_.notify_one();
    }

private:
    void serve() noexcept {
        std::unique_lock<std::mutex> g(lock_);
        for (;;) {
            wake_.wait(g, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            std::function<void()> job = std::move(queue_.front());
            queue_.pop_front();
            g.unlock();
            job();
            g.lock();
        }
    }

    const uint32_t size_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
};

// The state shared by a parallel encode and the jobs it hands out. A job
// claims itself when it starts; jobs that have not started when the calling
// thread is done are cancelled, so the encode never waits for a job that an
// executor defers, drops or runs after the call. The jobs hold the state, so
// one that runs after the encode returned finds itself cancelled and stops.
struct RowJobs {
    enum : uint8_t { pending, running, done, cancelled };
    EkoParallelEncode* encode = nullptr;
    uint32_t rows = 0;
    std::atomic<uint32_t> next{0};
    std::unique_ptr<std::atomic<uint8_t>[]> state;
    std::mutex lock;
    std::condition_variable changed;

    // Worker `worker` takes rows in order from the shared counter, so a row
    // waits only for rows that running workers have taken.
    void work(uint32_t worker) noexcept {
        for (uint32_t row; (row = next.fetch_add(1)) < rows;)
            if (eko_enc_jpeg_parallel_rows(encode, worker, row, 1) != 1) break;
    }
    static void run_job(const std::shared_ptr<RowJobs>& jobs, uint32_t worker) noexcept {
        uint8_t expected = pending;
        if (!jobs->state[worker].compare_exchange_strong(expected, running)) return;
        jobs->work(worker);
        std::lock_guard<std::mutex> g(jobs->lock);
        jobs->state[worker].store(done);
        jobs->changed.notify_all();
    }
};

// Codes every MCU row of `encode` on the calling thread (worker 0) and up to
// `workers` - 1 helpers: jobs handed to `executor`, or else to `pool`.
inline void run_rows(EkoParallelEncode* encode, uint32_t workers, const Executor& executor, Pool* pool) noexcept {
    std::shared_ptr<RowJobs> jobs;
    const uint32_t rows = eko_enc_jpeg_parallel_row_count(encode);
    const uint32_t helpers = executor || pool != nullptr ? std::min(workers, std::max(rows, 1u)) - 1 : 0;
    try {
        jobs = std::make_shared<RowJobs>();
        jobs->encode = encode;
        jobs->rows = rows;
        jobs->state.reset(new std::atomic<uint8_t>[helpers + 1]);
        for (uint32_t w = 0; w <= helpers; ++w) jobs->state[w].store(RowJobs::pending);
    } catch (...) {
        // No memory for helpers: the calling thread codes every row.
        for (uint32_t row = 0; row < rows; ++row)
            if (eko_enc_jpeg_parallel_rows(encode, 0, row, 1) != 1) break;
        return;
    }
    for (uint32_t w = 1; w <= helpers; ++w) {
        // A helper that cannot be handed out, or an executor that throws
        // (before or after running the job), leaves the job's state to tell.
        try {
            auto job = [jobs, w] { RowJobs::run_job(jobs, w); };
            if (executor)
                executor(job);
            else
                pool->submit(job);
        } catch (...) {
        }
    }
    jobs->work(0);
    std::unique_lock<std::mutex> g(jobs->lock);
    for (uint32_t w = 1; w <= helpers; ++w) {
        uint8_t expected = RowJobs::pending;
        jobs->state[w].compare_exchange_strong(expected, RowJobs::cancelled);
    }
    jobs->changed.wait(g, [&] {
        for (uint32_t w = 1; w <= helpers; ++w)
            if (jobs->state[w].load() == RowJobs::running) return false;
        return true;
    });
}

}  // namespace detail

// Encodes images with one set of options; it can be reused and copied, and
// each encode is independent. With threads it also holds helper threads,
// started by its first threaded encode and kept for the next ones (a video
// stream starts them once); copies share them, and the last copy to go
// ends them.
class Encoder {
public:
    // 1 (smallest) .. 100 (best); others throw EKO_ERR_ARGUMENT.
    Encoder& quality(uint32_t q) {
        if (q < 1 || q > 100) throw Error(EKO_ERR_ARGUMENT);
        return set(quality_, q);
    }
    Encoder& sampling(Sampling s) { return set(sampling_, s); }
    Encoder& profile(Profile p) { return set(profile_, p); }
    Encoder& tune(Tune t) { return set(tune_, t); }
    // Huffman tables built for the image (whole images only; the row writer
    // refuses them): smaller files that decode to the same pixels.
    Encoder& optimise_huffman(bool on = true) { return set(optimise_huffman_, on); }
    // A byte budget (0: none): the best quality up to quality() whose stream
    // fits (EkoEncodeParams::target_size; whole images and threads only).
    Encoder& target_size(uint32_t bytes) { return set(target_size_, bytes); }
    Encoder& exif(Exif description) { return set(exif_, std::move(description)); }
    Encoder& no_exif() { return set(exif_, std::nullopt); }
    Encoder& exif_layout(ExifLayout layout) { return set(exif_layout_, layout); }
    Encoder& thumbnail(Thumbnail t = Thumbnail{}) { return set(thumbnail_, t); }
    Encoder& no_thumbnail() { return set(thumbnail_, std::nullopt); }
    // An ICC profile (APP2 ICC_PROFILE chunks); empty: none.
    Encoder& icc_profile(std::vector<uint8_t> profile) { return set(icc_, std::move(profile)); }
    // An XMP packet (APP1); empty: none.
    Encoder& xmp(std::vector<uint8_t> packet) { return set(xmp_, std::move(packet)); }
    // A COM segment; empty: none.
    Encoder& comment(std::string text) { return set(comment_, std::move(text)); }
    // Further segments, written in order after the others.
    Encoder& segments(std::vector<Segment> list) { return set(segments_, std::move(list)); }
    Encoder& add_segment(uint8_t marker, std::vector<uint8_t> data) {
        segments_.push_back(Segment{marker, std::move(data)});
        return *this;
    }
    // Workers per encode (0: one per core): the calling thread and helpers,
    // the encoder's own threads or jobs handed to `executor`. Same bytes for
    // every count; with optimised Huffman tables the threads share the
    // counting pass too. The helper threads stay while the count does, and
    // so does the workers' memory (kept from one encode to the next).
    Encoder& threads(unsigned count, Executor executor = {}) {
        threads_ = count;
        executor_ = std::move(executor);
        const uint32_t helpers = workers() - 1;
        if (executor_ || helpers == 0)
            pool_.reset();
        else if (pool_ == nullptr || pool_->size() != helpers)
            pool_ = std::make_shared<detail::Pool>(helpers);
        if (helpers == 0)
            cache_.reset();
        else if (cache_ == nullptr)
            cache_ = std::shared_ptr<EkoParallelCache>(eko_parallel_cache_create(), eko_parallel_cache_free);
        return *this;
    }

    // Throwing members.
    std::vector<uint8_t> encode(const ImageView& view) const {
        std::vector<uint8_t> out;
        if (const uint32_t code = to_vector(view, out); code != EKO_OK) throw Error(code);
        return out;
    }
    template <class Sink>
    void encode_to(const ImageView& view, Sink&& sink) const {
        if (detail::null_sink(sink)) throw Error(EKO_ERR_ARGUMENT);
        detail::SinkState state = detail::make_sink(sink);
        const uint32_t code = run(view, &state);
        if (state.exception) std::rethrow_exception(state.exception);
        if (code != EKO_OK) throw Error(code);
    }
    // Writes the file; on failure a regular file is removed again. The
    // exception names the path and, where there is one, the system's reason.
    void encode_to_file(const ImageView& view, const std::string& path) const {
        int system_error = 0;
        const uint32_t code = to_file(view, path, system_error);
        if (code != EKO_OK) throw Error(code, path, system_error);
    }

    // Non-throwing members: the error code (EKO_OK on success). A sink's
    // exception is swallowed and reported as EKO_ERR_WRITE.
    Result try_encode(const ImageView& view) const noexcept {
        Result result;
        result.error = to_vector(view, result.bytes);
        if (result.error != EKO_OK) result.bytes = std::vector<uint8_t>();
        return result;
    }
    template <class Sink>
    uint32_t try_encode_to(const ImageView& view, Sink&& sink) const noexcept {
        if (detail::null_sink(sink)) return EKO_ERR_ARGUMENT;
        detail::SinkState state = detail::make_sink(sink);
        return run(view, &state);
    }
    uint32_t try_encode_to_file(const ImageView& view, const std::string& path) const noexcept {
        int system_error = 0;
        return to_file(view, path, system_error);
    }

private:
    friend class RowWriter;

    template <class T, class V>
    Encoder& set(T& option, V&& value) {
        option = std::forward<V>(value);
        return *this;
    }

    // Fills `p` from the options.
    void fill(detail::Params& p) const {
        EkoEncodeParams& e = p.params;
        e.struct_size = sizeof(EkoEncodeParams);
        e.quality = quality_;
        e.sampling = static_cast<uint32_t>(sampling_);
        e.profile = static_cast<uint32_t>(profile_);
        e.tune = static_cast<uint32_t>(tune_);
        e.huffman = optimise_huffman_ ? EKO_HUFFMAN_OPTIMISED : EKO_HUFFMAN_STANDARD;
        e.target_size = target_size_;
        if (exif_) {
            p.set_exif(*exif_, exif_layout_);
        } else if (thumbnail_) {
            p.set_exif(Exif{}, exif_layout_);  // the thumbnail's segment
        }
        if (thumbnail_) {
            e.thumbnail_width = static_cast<uint32_t>(std::max(thumbnail_->max_width, 1));
            e.thumbnail_height = static_cast<uint32_t>(std::max(thumbnail_->max_height, 1));
        }
        if (!icc_.empty()) {
            e.icc_profile = icc_.data();
            e.icc_length = static_cast<uint32_t>(std::min<size_t>(icc_.size(), UINT32_MAX));
        }
        if (!xmp_.empty()) {
            e.xmp = xmp_.data();
            e.xmp_length = static_cast<uint32_t>(std::min<size_t>(xmp_.size(), UINT32_MAX));
        }
        if (!comment_.empty()) e.comment = comment_.c_str();
        for (const Segment& s : segments_)
            p.segments.push_back(
                EkoSegment{s.marker, static_cast<uint32_t>(std::min<size_t>(s.data.size(), UINT32_MAX)), s.data.data()});
        e.segments = p.segments.empty() ? nullptr : p.segments.data();
        e.segment_count = static_cast<uint32_t>(p.segments.size());
    }

    uint32_t workers() const noexcept {
        const unsigned n = threads_ != 0 ? threads_ : std::max(1u, std::thread::hardware_concurrency());
        return std::min(n, 64u);
    }

    // Every encode: the view described, the options filled in, the stream
    // coded on the calling thread or, with more than one worker, through the
    // row-parallel calls (the same bytes); into the sink of `state`, or with
    // none into a block of the library's copied to `out` (the library grows
    // it in fewer, larger steps than a vector would). A sink failure shows as
    // EKO_ERR_WRITE, with the sink's exception in `state`.
    uint32_t run(const ImageView& view, detail::SinkState* state, std::vector<uint8_t>* out = nullptr) const noexcept {
        uint32_t code = EKO_OK;
        uint8_t* block = nullptr;
        uint32_t length = 0;
        try {
            EkoImage image;
            if ((code = detail::describe(view, image)) != EKO_OK) return code;
            detail::Params p;
            fill(p);
            const EkoStreamCallback callback = state != nullptr ? &detail::sink_trampoline : nullptr;
            const uint32_t n = workers();
            bool ok;
            if (n <= 1) {
                ok = state != nullptr ? eko_encode_to_stream(&image, &p.params, callback, state) == 1
                                      : eko_encode_to_memory(&image, &p.params, &block, &length) == 1;
            } else {
                const OutputRequest output{state != nullptr ? EKO_OUTPUT_STREAM : EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
                EkoParallelEncode* encode =
                    eko_encode_parallel_create_cached(cache_.get(), &image, &p.params, &output, callback, state, n);
                if ((ok = encode != nullptr)) {
                    detail::run_rows(encode, n, executor_, pool_.get());
                    ok = eko_enc_jpeg_parallel_finish(encode, state != nullptr ? nullptr : &block, &length) == 1;
                }
            }
            if (!ok) code = detail::last_error(EKO_ERR_STATE);
            if (block != nullptr) out->assign(block, block + length);
        } catch (const std::exception&) {
            code = EKO_ERR_ALLOC;
        }
        if (block != nullptr) DORVATEKO_OsFree(block);
        return state != nullptr && state->failed ? uint32_t{EKO_ERR_WRITE} : code;
    }

    uint32_t to_vector(const ImageView& view, std::vector<uint8_t>& out) const noexcept {
        return run(view, nullptr, &out);
    }

    uint32_t to_file(const ImageView& view, const std::string& path, int& system_error) const noexcept {
        detail::FileSink file(path);
        detail::SinkState state = detail::make_sink(file);
        const uint32_t code = run(view, &state);
        return file.close(state.exception ? uint32_t{EKO_ERR_ALLOC} : code, system_error);
    }

    uint32_t quality_ = 85;
    Sampling sampling_ = Sampling::automatic;
    Profile profile_ = Profile::exact;
    Tune tune_ = Tune::perceptual;
    bool optimise_huffman_ = false;
    uint32_t target_size_ = 0;
    unsigned threads_ = 1;
    Executor executor_;
    std::shared_ptr<detail::Pool> pool_;
    std::shared_ptr<EkoParallelCache> cache_;  // null: none (one thread, or no memory for it)
    std::optional<Exif> exif_;
    ExifLayout exif_layout_ = ExifLayout::complete;
    std::optional<Thumbnail> thumbnail_;
    std::vector<uint8_t> icc_, xmp_;
    std::string comment_;
    std::vector<Segment> segments_;
};

// An image handed over a few rows at a time, coded as soon as a band of rows
// is there; memory holds one band, not the image. The encoder's options
// apply (thumbnails, byte budgets and optimised Huffman tables need the
// whole image and are refused, but the compact profile's optimised tables,
// whose blocks are kept and coded at finish). The stream goes to the sink as
// it is made.
//
//   tekoj::RowWriter writer(encoder, width, height, tekoj::PixelFormat::rgb888, sink);
//   while (...) writer.write(tekoj::ImageView(rows, width, count, tekoj::PixelFormat::rgb888));
//   writer.finish();
//
// Each write takes the next rows (any count; 4:2:0 chroma planes start at an
// even row, so give an even count but for the last write). A writer that is
// destroyed unfinished is abandoned: the stream stops where it is.
class RowWriter {
public:
    template <class Sink>
    RowWriter(const Encoder& encoder, int32_t width, int32_t height, PixelFormat format, Sink sink)
        : width_(width), height_(height), format_(format) {
        auto owned = std::make_shared<Sink>(std::move(sink));
        if (detail::null_sink(*owned)) throw Error(EKO_ERR_ARGUMENT);
        state_ = detail::make_sink(*owned);
        sink_ = std::move(owned);
        detail::Params p;
        encoder.fill(p);
        EkoImage image;  // no planes: begin takes the size and format
        detail::describe(ImageView(width, height, format, {}, {}), image);
        const OutputRequest output{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
        EkoRowWriter* writer = eko_rows_begin(&image, &p.params, &output, &detail::sink_trampoline, &state_);
        if (writer != nullptr && state_.failed) eko_rows_finish(writer, nullptr, nullptr);
        check(writer != nullptr);
        writer_ = writer;
    }
    ~RowWriter() {
        if (writer_ != nullptr) {
            state_.failed = true;  // nothing more reaches the sink
            eko_rows_finish(writer_, nullptr, nullptr);
        }
    }
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // The next `rows.height` rows, of the writer's width and format.
    void write(const ImageView& rows) {
        if (writer_ == nullptr) throw Error(EKO_ERR_STATE);
        if (rows.width != width_ || rows.format != format_) throw Error(EKO_ERR_ARGUMENT);
        EkoImage image;
        if (const uint32_t bad = detail::describe(rows, image); bad != EKO_OK) throw Error(bad);
        check(eko_rows_write(writer_, &image) == 1);
        written_ += static_cast<uint32_t>(rows.height);
    }
    // After the last row: completes the stream.
    void finish() {
        if (writer_ == nullptr) throw Error(EKO_ERR_STATE);
        EkoRowWriter* writer = writer_;
        writer_ = nullptr;
        check(eko_rows_finish(writer, nullptr, nullptr) == 1, EKO_ERR_STATE);
    }
    uint32_t rows_written() const noexcept { return written_; }
    int32_t width() const noexcept { return width_; }
    int32_t height() const noexcept { return height_; }

private:
    // Right after a library call: the sink's exception, a sink failure, or
    // the call's own failure.
    void check(bool ok, uint32_t fallback = EKO_ERR_ARGUMENT) {
        const uint32_t code = ok ? uint32_t{EKO_OK} : detail::last_error(fallback);
        if (state_.exception) std::rethrow_exception(std::exchange(state_.exception, nullptr));
        if (state_.failed) throw Error(EKO_ERR_WRITE);
        if (!ok) throw Error(code);
    }

    int32_t width_, height_;
    PixelFormat format_;
    uint32_t written_ = 0;
    std::shared_ptr<void> sink_;
    detail::SinkState state_;
    EkoRowWriter* writer_ = nullptr;
};

}  // namespace tekoj

#endif  // TEKOJ_ENCODER_HPP
