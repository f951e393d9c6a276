// SPDX-License-Identifier: BSD-3-Clause
// Encodes one raw frame N times, with this library or with libjpeg-turbo (the
// reference encoder of tests/support/reference_jpeg.h), so that
// an instruction counter (scripts/arm-icount-bench.sh runs it under qemu-arm)
// can take the cost of one encode as half the difference between 3 and 1
// repetitions. Timing under emulation means nothing; instruction counts do.
//
//   arm_icount_bench prepare image.jpg frame.rgb WIDTH HEIGHT
//       decodes the top-left WIDTH x HEIGHT crop of image.jpg to raw RGB888
//   arm_icount_bench ours|turbo|parallel FORMAT QUALITY REPS frame.rgb WIDTH HEIGHT
//       FORMAT: rgb888 rgba8888 bgra8888 rgb565 yuv420 grey (both), nv21
//       packed422 packed422k downscale rgb565conv pyv565conv (ours only);
//       parallel: the whole-image formats through the row-parallel calls
//   arm_icount_bench accurate|accurate-opt|compact|compact-opt|turbo-accurate|turbo-accurate-opt FORMAT ...
//       ours through the application entry point (eko_encode_to_memory) with
//       the accurate or compact profile, standard or optimised tables;
//       libjpeg-turbo with its accurate integer DCT (JDCT_ISLOW), standard or
//       optimised tables; whole-image formats
//   arm_icount_bench ours|accurate i420|i420pad|nv12|nv12pad ...
//       planar frames through eko_encode_to_memory, rows packed or padded by
//       64 bytes (the same pixels)
//
// All other codings are 4:2:0 (grey: one component) with the fast integer DCT, to
// memory. The derived inputs (YUV planes, packed 4:2:2, RGB565) are built
// before the repetitions, so their cost cancels out of the difference.
#include <TekoJEncoderInternal.h>
#include <TekoJEncoder.h>
#include <turbojpeg.h>

#include "support/reference_jpeg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Returns 1 so that callers can write `return fail(...)` and hand the value straight back as the
// process's exit status.
int fail(const char* what) {
    std::fprintf(stderr, "arm_icount_bench: %s\n", what);
    return 1;
}

// Appends to `out` without clearing it, in chunks of up to 64 KiB, until fread returns 0; only a
// failed open returns false.
bool read_file(const char* path, Bytes& out) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return true;
}

// Decodes the whole JPEG to tightly packed RGB and then writes only its top-left w x h crop, 3 * w
// bytes per row, as the raw frame that the other modes read back.
int prepare(const char* jpeg_path, const char* raw_path, int w, int h) {
    Bytes jpeg;
    if (!read_file(jpeg_path, jpeg)) return fail("cannot read the JPEG");
    tjhandle t = tjInitDecompress();
    int iw, ih, subsamp, cs;
    // The crop must fit inside the image: a 100 x 80 JPEG with w = 120 fails here.
    if (tjDecompressHeader3(t, jpeg.data(), jpeg.size(), &iw, &ih, &subsamp, &cs) != 0 || iw < w || ih < h)
        return fail("JPEG header unreadable or image too small");
    Bytes rgb(static_cast<size_t>(iw) * ih * 3);
    // Pitch 0 makes TurboJPEG use iw * 3 bytes per row, matching the buffer allocated above.
    if (tjDecompress2(t, jpeg.data(), jpeg.size(), rgb.data(), iw, 0, ih, TJPF_RGB, 0) != 0) return fail("decode");
    tjDestroy(t);
    FILE* f = std::fopen(raw_path, "wb");
    if (f == nullptr) return fail("cannot write the raw frame");
    // The crop origin: row y starts at byte ((y0 + y) * iw + x0) * 3, so with iw = 100 row 2
    // starts at byte 600.
    const int x0 = 0, y0 = 0;
    for (int y = 0; y < h; ++y) std::fwrite(&rgb[(static_cast<size_t>(y0 + y) * iw + x0) * 3], 3, w, f);
    return std::fclose(f) == 0 ? 0 : fail("write");
}

// Inputs derived from the RGB frame (BT.601, full range).
struct Frame {
    int w = 0, h = 0;
    // `rgb` is filled from the raw file; `derive` fills every other buffer from it, each at its
    // own bytes per pixel.
    Bytes rgb, rgba, bgra, rgb565, yuv, grey, nv21, packed;
};

// One pass over the pixels converts each one once and writes all the derived layouts. The chroma
// sizes round up, so w = 5 gives cw = 3.
void derive(Frame& f) {
    const int w = f.w, h = f.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t n = static_cast<size_t>(w) * h, cn = static_cast<size_t>(cw) * ch;
    f.rgba.resize(n * 4);
    f.bgra.resize(n * 4);
    f.rgb565.resize(n * 2);
    f.grey.resize(n);
    f.yuv.resize(n + 2 * cn);
    f.nv21.resize(n + 2 * cn);
    // Packed 4:2:2 holds 4 bytes per pixel pair (Y0 U Y1 V) and w / 2 pairs per row, so an odd
    // width leaves its last column out.
    f.packed.resize(static_cast<size_t>(w / 2) * 4 * h);
    // U and then V follow the w * h luma bytes in `yuv`, in I420 order.
    uint8_t* u = f.yuv.data() + n;
    uint8_t* v = u + cn;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t* p = &f.rgb[i * 3];
            const uint8_t r = p[0], g = p[1], b = p[2];
            const uint8_t rgba[4] = {r, g, b, 255}, bgra[4] = {b, g, r, 255};
            std::memcpy(&f.rgba[i * 4], rgba, 4);
            std::memcpy(&f.bgra[i * 4], bgra, 4);
            // RGB565 keeps the top 5, 6 and 5 bits of r, g and b and is stored low byte first. For
            // example, pure red (255, 0, 0) gives 0xF800, stored as 0x00 0xF8.
            const unsigned px = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
            f.rgb565[i * 2] = static_cast<uint8_t>(px);
            f.rgb565[i * 2 + 1] = static_cast<uint8_t>(px >> 8);
            // BT.601 weights in 1/256 steps that sum to 256, so white (255, 255, 255) maps to 255
            // * 256 >> 8 = 255.
            const uint8_t yy = static_cast<uint8_t>((77 * r + 150 * g + 29 * b) >> 8);
            // The coefficients of both chroma rows sum to 0, so any grey pixel gets U = V = 128.
            const uint8_t uu = static_cast<uint8_t>(128 + ((-43 * r - 85 * g + 128 * b) >> 8));
            const uint8_t vv = static_cast<uint8_t>(128 + ((128 * r - 107 * g - 21 * b) >> 8));
            f.grey[i] = f.yuv[i] = f.nv21[i] = yy;
            // Chroma is taken from the top-left pixel of each 2 x 2 block, without averaging.
            if ((x & 1) == 0 && (y & 1) == 0) {
                const size_t c = static_cast<size_t>(y / 2) * cw + x / 2;
                u[c] = uu;
                v[c] = vv;
                // NV21 stores V before U in each interleaved pair after the luma plane.
                f.nv21[n + 2 * c] = vv;
                f.nv21[n + 2 * c + 1] = uu;
            }
            // An even x that has a right neighbour opens a pair and writes its Y0, U and V. The
            // odd x then writes Y1 into byte 2. As a result, the pair's chroma comes from its left
            // pixel only.
            if ((x & 1) == 0 && x + 1 < w) {
                uint8_t* g4 = &f.packed[(static_cast<size_t>(y) * (w / 2) + x / 2) * 4];
                g4[0] = yy;
                g4[1] = uu;
                g4[3] = vv;
            } else if ((x & 1) == 1) {
                f.packed[(static_cast<size_t>(y) * (w / 2) + x / 2) * 4 + 2] = yy;
            }
        }
}

// One encode through the exported coding steps with a reader no format code
// selects (interleaved V/U, packed 4:2:2).
bool encode_steps(const Frame& f, const std::string& format, uint32_t quality, Bytes& out) {
    const bool keep422 = format == "packed422k";
    EncoderSettings settings{3, {}, 2, {}, {}, 1, 0, {{0, 2, 1}, {1, 1, 1}, {1, 1, 1}}};
    std::memset(settings.quant_tables, 8, sizeof settings.quant_tables);
    // The NV21 format reads the NV21 buffer; both packed422 variants read the packed 4:2:2 buffer.
    const uint8_t* data = format == "nv21" ? f.nv21.data() : f.packed.data();
    ImageInfo info{f.w, f.h, data, 0, 0, 0, 0, 0, EKO_FORMAT_YUV420, nullptr};
    // The output goes to a fixed 1 MiB (1 << 20 = 1048576 bytes) block, which is freed below
    // through ctx->output->buffer.
    OutputRequest req{EKO_OUTPUT_MEMORY, nullptr, static_cast<uint8_t*>(DORVATEKO_OsMalloc(1 << 20)), 1 << 20};
    const EncodeOptions options{quality, nullptr, 0};
    // The hand-built settings reach the initialiser only for packed422k; the other formats pass
    // null.
    EncoderContext* ctx = __eko_jpeg_enc_initiaize(&info, &req, &options, keep422 ? &settings : nullptr);
    if (ctx == nullptr) return false;
    uint32_t (*read)(EncoderContext*) = format == "nv21" ? __eko_jpeg_enc_get_raw_pvu_data
                                        : keep422        ? __eko_jpeg_enc_get_raw_duoview422_data_for_yuv422
                                                         : __eko_jpeg_enc_get_raw_duoview422_data;
    ctx->plane_y = data;
    // Points w * h bytes into the input, where the NV21 interleaved V/U data begins.
    ctx->plane_v = data + static_cast<size_t>(f.w) * f.h;
    ctx->read_ptr = data;
    // The header has to be written before the first band is read and compressed; the end mark is
    // written after the last band.
    __eko_jpeg_enc_make_header(ctx);
    // Each pass reads and compresses one iMCU row. band_counter advances with `band`, so the
    // reader sees which rows come next.
    for (uint32_t band = 0; band < ctx->total_imcu_rows; ++band, ++ctx->sample_rows->band_counter) {
        read(ctx);
        __eko_jpeg_enc_compress_data(ctx, ctx->sample_rows->row_arrays);
    }
    // Only a return of 1 from the end-mark step counts as success, but the bytes written so far
    // are copied out either way.
    const bool ok = __eko_jpeg_enc_make_end_mark(ctx) == 1;
    out.assign(ctx->output->buffer, ctx->output->buffer + ctx->output->total);
    // Teardown order: the output block first, then the context's internal memory, then the context
    // itself.
    DORVATEKO_OsFree(ctx->output->buffer);
    __eko_jpeg_enc_release_mem(ctx);
    DORVATEKO_OsFree(ctx);
    return ok;
}

using tekoj_reference::Layout;

struct Whole {
    const char* name;
    uint32_t format;                 // ours
    // For rgb565 this is nullopt, and the turbo modes refuse that format.
    std::optional<Layout> reference;  // libjpeg-turbo's input, where it has one
};

constexpr Whole kWhole[] = {{"rgb888", EKO_FORMAT_RGB888, Layout::rgb},     {"rgba8888", EKO_FORMAT_RGBA8888, Layout::rgba},
                            {"bgra8888", EKO_FORMAT_BGRA8888, Layout::bgra}, {"rgb565", EKO_FORMAT_RGB565, std::nullopt},
                            {"yuv420", EKO_FORMAT_YUV420, Layout::i420},     {"grey", EKO_FORMAT_GREY, Layout::grey}};

// Any name not matched above falls through to the grey buffer.
const uint8_t* whole_data(const Frame& f, const std::string& name) {
    if (name == "rgb888") return f.rgb.data();
    if (name == "rgba8888") return f.rgba.data();
    if (name == "bgra8888") return f.bgra.data();
    if (name == "rgb565") return f.rgb565.data();
    if (name == "yuv420") return f.yuv.data();
    return f.grey.data();
}

// The YUV frame as I420 or NV12 planes whose rows are `pad` bytes longer
// than their pixels, described for the application entry point.
struct Planar {
    // `c1` holds U for I420 or interleaved U/V for NV12; `c2` holds V and stays empty for NV12.
    Bytes y, c1, c2;
    EkoImage image{};
};

void make_planar(const Frame& f, bool nv12, uint32_t pad, Planar& p) {
    const int w = f.w, h = f.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t n = static_cast<size_t>(w) * h, cn = static_cast<size_t>(cw) * ch;
    const uint8_t* u = f.yuv.data() + n;
    const uint8_t* v = u + cn;
    // Row lengths in bytes. For example, w = 1920 with pad = 64 gives sy = 1984, and sc = 1024 for
    // I420 or 1984 for NV12. The padding bytes stay 0.
    const uint32_t sy = static_cast<uint32_t>(w) + pad, sc = static_cast<uint32_t>(nv12 ? 2 * cw : cw) + pad;
    p.y.assign(static_cast<size_t>(sy) * h, 0);
    p.c1.assign(static_cast<size_t>(sc) * ch, 0);
    p.c2.assign(nv12 ? 0 : static_cast<size_t>(sc) * ch, 0);
    for (int y = 0; y < h; ++y) std::memcpy(&p.y[static_cast<size_t>(y) * sy], &f.yuv[static_cast<size_t>(y) * w], w);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const size_t c = static_cast<size_t>(y) * cw + x;
            if (nv12) {
                // NV12 puts U before V, the reverse of the NV21 buffer that `derive` builds.
                p.c1[static_cast<size_t>(y) * sc + 2 * x] = u[c];
                p.c1[static_cast<size_t>(y) * sc + 2 * x + 1] = v[c];
            } else {
                p.c1[static_cast<size_t>(y) * sc + x] = u[c];
                p.c2[static_cast<size_t>(y) * sc + x] = v[c];
            }
        }
    p.image.struct_size = sizeof p.image;
    p.image.format = nv12 ? EKO_PIXEL_NV12 : EKO_PIXEL_I420;
    p.image.width = w;
    p.image.height = h;
    p.image.plane[0] = p.y.data();
    p.image.plane[1] = p.c1.data();
    p.image.plane[2] = nv12 ? nullptr : p.c2.data();
    // Strides are set only when rows are padded; packed frames leave them 0, so the two runs
    // differ only in this description and the padding.
    p.image.stride[0] = pad != 0 ? sy : 0;
    p.image.stride[1] = pad != 0 ? sc : 0;
    p.image.stride[2] = pad != 0 && !nv12 ? sc : 0;
}

// Maps the EKO_FORMAT_* codes of kWhole to the entry point's EKO_PIXEL_* codes; anything else,
// YUV420 included, becomes I420.
uint32_t pixel_format(uint32_t format) {
    switch (format) {
        case EKO_FORMAT_RGB888: return EKO_PIXEL_RGB888;
        case EKO_FORMAT_RGBA8888: return EKO_PIXEL_RGBA8888;
        case EKO_FORMAT_BGRA8888: return EKO_PIXEL_BGRA8888;
        case EKO_FORMAT_RGB565: return EKO_PIXEL_RGB565;
        case EKO_FORMAT_GREY: return EKO_PIXEL_GREY;
        default: return EKO_PIXEL_I420;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "prepare") == 0)
        return prepare(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    // Apart from prepare, every mode takes exactly seven arguments.
    if (argc != 8) return fail("usage: ours|turbo FORMAT QUALITY REPS frame.rgb WIDTH HEIGHT (or prepare ...)");
    const std::string who = argv[1], format = argv[2];
    // atoi gives 0 for text that is not a number; with reps 0 no encode runs and 0 bytes are
    // reported.
    const int quality = std::atoi(argv[3]), reps = std::atoi(argv[4]);
    Frame f;
    f.w = std::atoi(argv[6]);
    f.h = std::atoi(argv[7]);
    // The raw file must hold exactly w * h * 3 bytes, the layout that prepare writes.
    if (!read_file(argv[5], f.rgb) || f.rgb.size() != static_cast<size_t>(f.w) * f.h * 3) return fail("raw frame");
    derive(f);
    const Whole* whole = nullptr;
    // `whole` stays null for every format outside the six whole-image ones.
    for (const Whole& c : kWhole)
        if (format == c.name) whole = &c;

    size_t bytes = 0;
    Bytes scratch;
    const bool planar = format == "i420" || format == "i420pad" || format == "nv12" || format == "nv12pad";
    const bool compact = who == "compact" || who == "compact-opt";
    const bool optimised = who == "accurate-opt" || who == "compact-opt";
    // Plain "ours" takes the entry point only for planar formats, and then with the exact profile
    // chosen below.
    const bool app = who == "accurate" || who == "accurate-opt" || compact || (who == "ours" && planar);
    if (app) {
        Planar p;
        if (planar) {
            // A leading 'n' selects NV12. Names longer than 4 characters (i420pad, nv12pad) get 64
            // bytes of padding, while i420 and nv12 get none.
            make_planar(f, format[0] == 'n', format.size() > 4 ? 64 : 0, p);
        } else if (whole != nullptr) {
            const size_t n = static_cast<size_t>(f.w) * f.h, cn = static_cast<size_t>((f.w + 1) / 2) * ((f.h + 1) / 2);
            p.image.struct_size = sizeof p.image;
            p.image.format = pixel_format(whole->format);
            p.image.width = f.w;
            p.image.height = f.h;
            p.image.plane[0] = whole_data(f, format);
            // Planes 1 and 2 always point at the U and V planes of `yuv`; the image format decides
            // whether they are read.
            p.image.plane[1] = f.yuv.data() + n;
            p.image.plane[2] = f.yuv.data() + n + cn;
        } else {
            return fail("no application entry point case for this format");
        }
        EkoEncodeParams params{};
        params.struct_size = sizeof params;
        params.quality = static_cast<uint32_t>(quality);
        // "ours" selects the exact profile, the compact variants the compact profile, and the
        // accurate variants the accurate profile.
        params.profile = who == "ours" ? EKO_PROFILE_EXACT : compact ? EKO_PROFILE_COMPACT : EKO_PROFILE_ACCURATE;
        params.huffman = optimised ? EKO_HUFFMAN_OPTIMISED : EKO_HUFFMAN_STANDARD;
        for (int i = 0; i < reps; ++i) {
            uint8_t* jpeg = nullptr;
            uint32_t length = 0;
            if (eko_encode_to_memory(&p.image, &params, &jpeg, &length) != 1) return fail("encode failed");
            // The library allocates each stream, so each repetition frees it; `bytes` keeps the
            // last length.
            DORVATEKO_OsFree(jpeg);
            bytes = length;
        }
    } else if (who == "turbo" || who == "turbo-accurate" || who == "turbo-accurate-opt") {
        if (whole == nullptr || !whole->reference) return fail("no libjpeg-turbo counterpart for this format");
        // The stream's block grows in the first encode only: 3 and 1
        // repetitions differ by encodes alone.
        const tekoj_reference::Settings settings{quality, who != "turbo", who == "turbo-accurate-opt"};
        for (int i = 0; i < reps; ++i) {
            // `scratch` is reused across repetitions, so each encode overwrites the previous
            // stream.
            if (!tekoj_reference::encode(whole_data(f, format), f.w, f.h, *whole->reference, settings, scratch))
                return fail("libjpeg-turbo failed");
            bytes = scratch.size();
        }
    } else if (who == "parallel" && whole != nullptr) {
        // The row-parallel calls driven from this one thread, two workers
        // taking turns row by row: the path's own cost, without threads.
        ImageInfo info{f.w, f.h, whole_data(f, format), 0, 0, 0, 0, 0, whole->format, nullptr};
        const EncodeOptions options{static_cast<uint32_t>(quality), nullptr, 0};
        for (int i = 0; i < reps; ++i) {
            // The capacity is w * h * 2 + 65536 bytes; for example, 640 x 480 gives 679936.
            const uint32_t cap = static_cast<uint32_t>(f.w * f.h * 2 + 65536);
            const OutputRequest req{EKO_OUTPUT_MEMORY, nullptr, static_cast<uint8_t*>(DORVATEKO_OsMalloc(cap)), cap};
            EkoParallelEncode* e = eko_enc_jpeg_parallel_create(&info, &req, &options, nullptr, nullptr, nullptr, 2);
            const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
            for (uint32_t k = 0; k < rows; ++k)
                if (eko_enc_jpeg_parallel_rows(e, k & 1, k, 1) != 1) return fail("parallel rows failed");
            uint8_t* block = nullptr;
            uint32_t length = 0;
            if (eko_enc_jpeg_parallel_finish(e, &block, &length) != 1) return fail("parallel finish failed");
            DORVATEKO_OsFree(block);
            bytes = length;
        }
    } else if (who != "ours") {
        return fail("first argument: ours, parallel, turbo, accurate, accurate-opt, compact, compact-opt, turbo-accurate or "
                    "turbo-accurate-opt");
    } else if (whole != nullptr) {
        ImageInfo info{f.w, f.h, whole_data(f, format), 0, 0, 0, 0, 0, whole->format, nullptr};
        const int32_t cap = f.w * f.h * 2 + 65536;
        for (int i = 0; i < reps; ++i) {
            // `length` carries the block's capacity in and the stream's length out.
            int32_t length = cap;
            // The block is passed by address, so the call may hand back a different pointer; the
            // one returned is what gets freed.
            uint8_t* block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(cap)));
            if (eko_enc_jpeg_to_buffer(&info, &block, &length, static_cast<uint32_t>(quality)) != 1)
                return fail("encode failed");
            DORVATEKO_OsFree(block);
            bytes = static_cast<size_t>(length);
        }
    } else if (format == "nv21" || format == "packed422" || format == "packed422k") {
        for (int i = 0; i < reps; ++i) {
            if (!encode_steps(f, format, static_cast<uint32_t>(quality), scratch)) return fail("encode failed");
            bytes = scratch.size();
        }
    } else if (format == "downscale") {
        // Packed 4:2:2 frame to planar 4:2:0 at half size.
        const int dw = f.w / 2, dh = f.h / 2;
        // The size of an I420 frame at half size. For example, a 640 x 480 source gives 320 x 240,
        // so 76800 + 2 * 160 * 120 = 115200 bytes.
        scratch.resize(static_cast<size_t>(dw) * dh + 2 * static_cast<size_t>((dw + 1) / 2) * ((dh + 1) / 2));
        for (int i = 0; i < reps; ++i)
            __eko_jpeg_enc_down_scale_yuv422(f.packed.data(), f.w, f.h, f.w / 2 * 4, scratch.data(), dw, dh);
        bytes = scratch.size();
    } else if (format == "rgb565conv" || format == "pyv565conv") {
        std::vector<uint16_t> out(static_cast<size_t>(f.w) * f.h);
        // rgb565conv reads the planar YUV frame; pyv565conv reads the NV21 buffer with its
        // interleaved chroma.
        const uint8_t* src = format == "rgb565conv" ? f.yuv.data() : f.nv21.data();
        for (int i = 0; i < reps; ++i)
            (format == "rgb565conv" ? eko_DuoYUV420toRGB565 : eko_DuoPYV0420toRGB565)(src, f.w, f.h, out.data());
        bytes = out.size() * 2;
    } else {
        return fail("unknown format");
    }
    // The byte count is that of the last repetition, which makes it easy to check that the 1-rep
    // and 3-rep runs produced the same output.
    std::printf("%s %s q%d x%d: %zu bytes\n", who.c_str(), format.c_str(), quality, reps, bytes);
    return 0;
}
