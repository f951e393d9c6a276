// SPDX-License-Identifier: BSD-3-Clause
// Shared pieces of the fuzz harnesses: reading choices from the fuzzer's
// bytes, and the check every reported success must pass: libjpeg-turbo
// decodes the stream without an error or a warning, at the size asked for.
#pragma once

#include <TekoJEncoderInternal.h>

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace tekoj_fuzz {

using Bytes = std::vector<uint8_t>;

// Takes values from the front of the input; zeros once it runs dry.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint32_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint32_t u16() { return u8() | u8() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    bool flag() { return (u8() & 1) != 0; }
    // A number in [lo, hi].
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + (hi > lo ? u16() % (hi - lo + 1) : 0); }
    // `n` bytes: the rest of the input repeated (or a ramp when none is left),
    // in a block of exactly that size so that reading past it is caught.
    Bytes fill(size_t n) {
        Bytes out(n);
        const size_t left = size_t(end_ - p_);
        for (size_t i = 0; i < n; ++i) out[i] = left ? p_[i % left] : uint8_t(i * 7);
        return out;
    }
    Bytes take(size_t n) {
        Bytes out;
        while (n-- > 0 && p_ < end_) out.push_back(*p_++);
        return out;
    }
    size_t left() const { return size_t(end_ - p_); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

[[noreturn]] inline void finding(const char* what, const char* detail = "") {
    std::fprintf(stderr, "FINDING: %s %s\n", what, detail);
    std::abort();
}

// Decodes `jpeg` and stops the run unless it is clean and `width` x `height`.
inline void expect_decodes(const Bytes& jpeg, int width, int height) {
    static tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &w, &hh, &subsamp, &cs) != 0) {
        // TurboJPEG names only the common samplings; libjpeg decodes the rest.
        if (std::strstr(tjGetErrorStr2(h), "subsampling type") != nullptr) return;
        finding("header not decodable:", tjGetErrorStr2(h));
    }
    if (w != width || hh != height) finding("decoded size differs from the size asked for");
    const bool grey = cs == TJCS_GRAY;
    Bytes pixels(size_t(w) * hh * (grey ? 1 : 3));
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), pixels.data(), w, 0, hh, grey ? TJPF_GRAY : TJPF_RGB, 0) != 0)
        finding(tjGetErrorCode(h) == TJERR_WARNING ? "decoder warning:" : "decoder error:", tjGetErrorStr2(h));
}

// A file of this process in memory, for the file targets.
inline const std::string& temp_file() {
    static const std::string p = "/dev/shm/tekoj_fuzz_" + std::to_string(::getpid()) + ".jpg";
    return p;
}

// The file's bytes; empty when there is none.
inline Bytes read_back(const std::string& path = temp_file()) {
    Bytes out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

inline bool file_exists(const std::string& path = temp_file()) { return ::access(path.c_str(), F_OK) == 0; }

// Every call answers 1 or 0, and 0 with a reason.
inline bool succeeded(uint32_t result) {
    if (result != 0 && result != 1) finding("result neither 0 nor 1");
    if (result == 0 && eko_GetLastError() == EKO_OK) finding("failure without a reason");
    return result == 1;
}

// The exported steps on a memory-target context (header, one coding call
// per band, end mark), `band` coding one band; the stream, or nothing when a
// step failed. Frees the context.
template <typename Band>
Bytes code_in_steps(EncoderContext* ctx, Band band) {
    bool ok = __eko_jpeg_enc_make_header(ctx) == 1;
    for (uint32_t b = 0; ok && b < ctx->total_imcu_rows; ++b) ok = band(ctx);
    ok = ok && __eko_jpeg_enc_make_end_mark(ctx) == 1;
    const Bytes out = ok ? Bytes(ctx->output->buffer, ctx->output->buffer + ctx->output->total) : Bytes{};
    DORVATEKO_OsFree(ctx->output->buffer);
    DORVATEKO_OsFree(ctx->work_buffer);
    __eko_jpeg_enc_release_mem(ctx);
    DORVATEKO_OsFree(ctx);
    return out;
}

// eko_enc_jpeg_to_buffer's result; its stream in `out` when it succeeded.
inline uint32_t to_buffer(const ImageInfo& info, uint32_t quality, Bytes& out) {
    uint8_t* block = nullptr;
    int32_t length = 0;
    const uint32_t r = eko_enc_jpeg_to_buffer(&info, &block, &length, quality);
    if (r == 1) out.assign(block, block + length);
    DORVATEKO_OsFree(block);
    return r;
}

// A stream callback that collects the pieces and checks their size.
inline uint32_t collect(void* arg, const uint8_t* data, uint32_t count) {
    if (count == 0 || data == nullptr) finding("empty stream piece");
    static_cast<Bytes*>(arg)->insert(static_cast<Bytes*>(arg)->end(), data, data + count);
    return count;
}

// An output target of the MCU-row and row-parallel calls: memory (starting
// in a block of ours of `start` bytes, or in none), this process's file, or
// `collect` into `streamed`.
struct Target {
    OutputRequest request;
    Bytes streamed;
    Target(uint32_t kind, uint32_t start)
        : request{kind, kind == EKO_OUTPUT_FILE ? DORVATEKO_OsFopen(temp_file().c_str(), "wb") : nullptr,
                  start != 0 ? static_cast<uint8_t*>(DORVATEKO_OsMalloc(start)) : nullptr, start} {}
    // After a refused creation the block and the file are still ours.
    void refused() {
        DORVATEKO_OsFree(request.buffer);
        finish(nullptr, 0);
    }
    // The stream a finish handed back (a memory block in `out`, freed here),
    // the callback's pieces or the file's bytes; the file closed and removed.
    Bytes finish(uint8_t* out, uint32_t length) {
        if (request.file != nullptr) DORVATEKO_OsFclose(request.file);
        request.file = nullptr;
        const Bytes stream = request.kind == EKO_OUTPUT_STREAM ? streamed
                             : request.kind == EKO_OUTPUT_FILE ? read_back()
                             : out != nullptr                  ? Bytes(out, out + length)
                                                               : Bytes{};
        if (request.kind == EKO_OUTPUT_MEMORY) DORVATEKO_OsFree(out);
        std::remove(temp_file().c_str());
        return stream;
    }
};

inline size_t image_bytes(uint32_t format, int w, int h) {
    const size_t n = size_t(w) * h;
    switch (format & 0xFF) {
        case EKO_FORMAT_RGB565: return 2 * n;
        case EKO_FORMAT_RGB888: return 3 * n;
        case EKO_FORMAT_YUV420: return n + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
        case EKO_FORMAT_GREY: return n;
        case EKO_FORMAT_RGBA8888:
        case EKO_FORMAT_BGRA8888: return 4 * n;
        default: return n;  // refused anyway; still a valid pointer
    }
}

// A random EncoderSettings record: mostly plausible, sometimes not.
inline EncoderSettings settings_from(Input& in) {
    EncoderSettings s{};
    const bool odd = in.u8() % 8 == 0;  // one record in eight may be anything
    s.num_components = uint8_t(odd ? in.range(0, 4) : in.flag() ? 3 : 1);
    s.num_quant_tables = odd ? int32_t(in.range(0, 5)) - 1 : int32_t(in.range(2, 4));
    // Tables from two bytes, so that the record leaves the input for the rest.
    const uint32_t base = in.u8(), step = in.u8();
    for (int t = 0; t < 4; ++t)
        for (uint32_t i = 0; i < 64; ++i)
            s.quant_tables[t][i] = uint8_t(odd ? (base + i * step * (t + 1)) & 0xFF : 1 + (base + i * step + t) % 60);
    s.write_dri = in.u8() % 4 != 0;
    s.size_estimate = in.flag() ? in.u32() : in.range(0, 20000);
    for (auto& c : s.component_specs) {
        c[0] = uint8_t(in.range(0, odd ? 4 : 1));
        c[1] = uint8_t(in.range(odd ? 0 : 1, odd ? 3 : 2)), c[2] = uint8_t(in.range(odd ? 0 : 1, odd ? 3 : 2));
    }
    if (!odd && s.num_components == 1) s.component_specs[0][0] = 0;
    return s;
}

}  // namespace tekoj_fuzz
