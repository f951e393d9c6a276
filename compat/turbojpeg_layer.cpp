// SPDX-License-Identifier: BSD-3-Clause
// libtekoj-turbojpeg: the compression calls of the TurboJPEG 2 interface on
// our public C interface. Only tjCompress2, tjCompressFromYUV and
// tjCompressFromYUVPlanes are defined here; handles, buffers (tjAlloc,
// tjFree, tjBufSize...), error strings, decompression and transforms stay
// the real libturbojpeg.so.0's. A call whose arguments our interface cannot
// express, or that fails here for any reason, goes to the real library
// whole, so its result and its error string are the real library's.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <turbojpeg.h>

#include <TekoJEncoder.h>

#include "real_library.h"

#define TEKOJ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct RealLibrary {
    int (*compress2)(tjhandle, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*, int, int,
                     int);
    int (*compress_from_yuv)(tjhandle, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*,
                             int, int);
    int (*compress_from_yuv_planes)(tjhandle, const unsigned char**, int, const int*, int, int, unsigned char**,
                                    unsigned long*, int, int);
};

template <typename F>
void bind(F& slot, const char* version, const char* name) {
    tekoj_compat::bind_real(slot, "libtekoj-turbojpeg", "libturbojpeg.so.0", version, name);
}

const RealLibrary& real() {
    static const RealLibrary table = [] {
        RealLibrary r{};
        bind(r.compress2, "TURBOJPEG_1.2", "tjCompress2");
        bind(r.compress_from_yuv, "TURBOJPEG_1.4", "tjCompressFromYUV");
        bind(r.compress_from_yuv_planes, "TURBOJPEG_1.4", "tjCompressFromYUVPlanes");
        return r;
    }();
    return table;
}

// Settings every call must leave to the real library: its progressive and
// arithmetic modes, the environment variables through which it takes
// optimised tables, restart intervals and those modes, and a caller who
// promises a buffer it may not replace (TJFLAG_NOREALLOC) but passes none,
// which the real library refuses with its own error.
bool ours_can_code(int quality, int flags, unsigned char** jpeg) {
    if (!jpeg || ((flags & TJFLAG_NOREALLOC) && !*jpeg)) return false;
    if (quality < 1 || quality > 100 || (flags & TJFLAG_PROGRESSIVE)) return false;
    for (const char* name : {"TJ_OPTIMIZE", "TJ_ARITHMETIC", "TJ_RESTART", "TJ_PROGRESSIVE"})
        if (std::getenv(name)) return false;
    return true;
}

EkoEncodeParams params_for(int subsamp, int quality) {
    EkoEncodeParams params{};
    params.struct_size = sizeof params;
    params.quality = uint32_t(quality);
    params.sampling = subsamp == TJSAMP_444 ? EKO_SAMPLING_444
                      : subsamp == TJSAMP_422 ? EKO_SAMPLING_422
                      : subsamp == TJSAMP_420 ? EKO_SAMPLING_420
                                              : EKO_SAMPLING_GREY;
    // Both TJFLAG_ACCURATEDCT and TJFLAG_FASTDCT: see the libjpeg layer.
    params.profile = EKO_PROFILE_ACCURATE;
    return params;
}

// The caller's JPEG buffer as TurboJPEG treats it: with TJFLAG_NOREALLOC a
// block of tjBufSize() bytes that must hold the stream; otherwise a tjAlloc
// block of *jpegSize bytes (or none) that is replaced by a larger one, the
// old one freed, when the stream outgrows it.
struct Sink {
    unsigned char* original;
    unsigned char* buffer;
    unsigned long capacity;
    unsigned long used;
    bool may_grow;
};

uint32_t append(void* arg, const uint8_t* data, uint32_t count) {
    auto sink = static_cast<Sink*>(arg);
    if (count > sink->capacity - sink->used) {
        if (!sink->may_grow) return 0;
        unsigned long capacity = sink->capacity < 65536 ? 65536 : sink->capacity;
        while (capacity - sink->used < count) capacity *= 2;
        auto grown = tjAlloc(int(capacity));
        if (!grown || capacity > INT32_MAX) {
            tjFree(grown);
            return 0;
        }
        if (sink->used) std::memcpy(grown, sink->buffer, sink->used);
        if (sink->buffer != sink->original) tjFree(sink->buffer);
        sink->buffer = grown;
        sink->capacity = capacity;
    }
    std::memcpy(sink->buffer + sink->used, data, count);
    sink->used += count;
    return count;
}

Sink sink_for(unsigned char** jpeg, unsigned long* size, int width, int height, int subsamp, int flags) {
    Sink sink{*jpeg, *jpeg, 0, 0, !(flags & TJFLAG_NOREALLOC)};
    if (!sink.may_grow) sink.capacity = tjBufSize(width, height, subsamp);
    else if (*jpeg) sink.capacity = *size;
    return sink;
}

// Hands the stream over (1), or undoes what the encode did (0).
bool settle(Sink& sink, uint32_t ok, unsigned char** jpeg, unsigned long* size) {
    if (!ok) {
        if (sink.buffer != sink.original) tjFree(sink.buffer);
        return false;
    }
    if (sink.buffer != sink.original) tjFree(sink.original);
    *jpeg = sink.buffer;
    *size = sink.used;
    return true;
}

bool dimensions_ok(int width, int height) {
    return width >= 1 && width <= EKO_MAX_DIMENSION && height >= 1 && height <= EKO_MAX_DIMENSION;
}

bool compress_packed(const unsigned char* src, int width, int pitch, int height, int pixel_format,
                     unsigned char** jpeg, unsigned long* size, int subsamp, int quality, int flags) {
    if (!src || !size || !dimensions_ok(width, height) || pitch < 0 || !ours_can_code(quality, flags, jpeg))
        return false;
    uint32_t format, bytes;
    switch (pixel_format) {
    case TJPF_RGB: format = EKO_PIXEL_RGB888, bytes = 3; break;
    case TJPF_RGBX:
    case TJPF_RGBA: format = EKO_PIXEL_RGBA8888, bytes = 4; break;
    case TJPF_BGRX:
    case TJPF_BGRA: format = EKO_PIXEL_BGRA8888, bytes = 4; break;
    case TJPF_GRAY: format = subsamp == TJSAMP_GRAY ? EKO_PIXEL_GREY : 0, bytes = 1; break;
    default: return false;  // BGR, XRGB, XBGR, ARGB, ABGR, CMYK
    }
    if (!format || (subsamp != TJSAMP_444 && subsamp != TJSAMP_422 && subsamp != TJSAMP_420 && subsamp != TJSAMP_GRAY))
        return false;
    const uint64_t stride = pitch ? uint64_t(pitch) : uint64_t(width) * bytes;
    if (stride < uint64_t(width) * bytes || stride > UINT32_MAX) return false;

    EkoImage image{};
    image.struct_size = sizeof image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.stride[0] = uint32_t(stride);
    const EkoEncodeParams params = params_for(subsamp, quality);
    Sink sink = sink_for(jpeg, size, width, height, subsamp, flags);
    uint32_t ok;
    if (!(flags & TJFLAG_BOTTOMUP)) {
        image.plane[0] = src;
        ok = eko_encode_to_stream(&image, &params, append, &sink);
    } else {
        // The rows from the last in memory to the first, one at a time.
        OutputRequest output{};
        output.kind = EKO_OUTPUT_STREAM;
        EkoRowWriter* writer = eko_rows_begin(&image, &params, &output, append, &sink);
        ok = writer != nullptr;
        for (int row = height - 1; ok && row >= 0; --row) {
            EkoImage one = image;
            one.height = 1;
            one.plane[0] = src + uint64_t(row) * stride;
            ok = eko_rows_write(writer, &one);
        }
        if (writer) ok = eko_rows_finish(writer, nullptr, nullptr) && ok;
    }
    return settle(sink, ok, jpeg, size);
}

bool compress_planes(const unsigned char** planes, int width, const int* strides, int height, int subsamp,
                     unsigned char** jpeg, unsigned long* size, int quality, int flags) {
    if (!planes || !planes[0] || !size || !dimensions_ok(width, height) || !ours_can_code(quality, flags, jpeg) ||
        (subsamp != TJSAMP_420 && subsamp != TJSAMP_GRAY))
        return false;
    EkoImage image{};
    image.struct_size = sizeof image;
    image.format = subsamp == TJSAMP_GRAY ? EKO_PIXEL_GREY : EKO_PIXEL_I420;
    image.width = width;
    image.height = height;
    const int components = subsamp == TJSAMP_GRAY ? 1 : 3;
    for (int c = 0; c < components; ++c) {
        if (!planes[c]) return false;
        // A stride of 0 (or no strides) is the plane's padded width.
        const int stride = strides && strides[c] ? strides[c] : tjPlaneWidth(c, width, subsamp);
        if (stride < 0) return false;  // bottom-up planes: the real library's
        image.plane[c] = planes[c];
        image.stride[c] = uint32_t(stride);
    }
    const EkoEncodeParams params = params_for(subsamp, quality);
    Sink sink = sink_for(jpeg, size, width, height, subsamp, flags);
    return settle(sink, eko_encode_to_stream(&image, &params, append, &sink), jpeg, size);
}

}  // namespace

TEKOJ_EXPORT int tjCompress2(tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height,
                             int pixelFormat, unsigned char** jpegBuf, unsigned long* jpegSize, int jpegSubsamp,
                             int jpegQual, int flags) {
    if (handle && compress_packed(srcBuf, width, pitch, height, pixelFormat, jpegBuf, jpegSize, jpegSubsamp,
                                  jpegQual, flags))
        return 0;
    return real().compress2(handle, srcBuf, width, pitch, height, pixelFormat, jpegBuf, jpegSize, jpegSubsamp,
                            jpegQual, flags);
}

TEKOJ_EXPORT int tjCompressFromYUVPlanes(tjhandle handle, const unsigned char** srcPlanes, int width,
                                         const int* strides, int height, int subsamp, unsigned char** jpegBuf,
                                         unsigned long* jpegSize, int jpegQual, int flags) {
    if (handle && compress_planes(srcPlanes, width, strides, height, subsamp, jpegBuf, jpegSize, jpegQual, flags))
        return 0;
    return real().compress_from_yuv_planes(handle, srcPlanes, width, strides, height, subsamp, jpegBuf, jpegSize,
                                           jpegQual, flags);
}

// One buffer: the planes one after another, each row padded to `pad` bytes.
TEKOJ_EXPORT int tjCompressFromYUV(tjhandle handle, const unsigned char* srcBuf, int width, int pad, int height,
                                   int subsamp, unsigned char** jpegBuf, unsigned long* jpegSize, int jpegQual,
                                   int flags) {
    if (handle && srcBuf && pad >= 1 && (pad & (pad - 1)) == 0 && dimensions_ok(width, height) &&
        (subsamp == TJSAMP_420 || subsamp == TJSAMP_GRAY)) {
        const unsigned char* planes[3] = {srcBuf, nullptr, nullptr};
        int strides[3] = {0, 0, 0};
        auto padded = [pad](int w) { return (w + pad - 1) & ~(pad - 1); };
        strides[0] = padded(tjPlaneWidth(0, width, subsamp));
        if (subsamp == TJSAMP_420) {
            strides[1] = strides[2] = padded(tjPlaneWidth(1, width, subsamp));
            planes[1] = planes[0] + size_t(strides[0]) * tjPlaneHeight(0, height, subsamp);
            planes[2] = planes[1] + size_t(strides[1]) * tjPlaneHeight(1, height, subsamp);
        }
        if (compress_planes(planes, width, strides, height, subsamp, jpegBuf, jpegSize, jpegQual, flags)) return 0;
    }
    return real().compress_from_yuv(handle, srcBuf, width, pad, height, subsamp, jpegBuf, jpegSize, jpegQual, flags);
}
