// SPDX-License-Identifier: BSD-3-Clause
// The application entry point: an image description with a stride per plane
// and every pixel format we read, encode parameters (sampling, profile,
// Huffman tables, EXIF and further segments), whole images to memory, a
// file or a stream, and a row writer for images that arrive in pieces.
//
// Everything is checked before anything is allocated or opened, so a
// refused call leaves no file and touches none of the caller's variables.
#include "api/application.h"
#include "core/encoder_state.h"

#include "api/context.h"
#include "core/accurate_dct.h"
#include "core/header_writer.h"
#include "core/quant_tables.h"
#include "encode/band_loop.h"
#include "exif/exif_block.h"
#include "exif/exif_complete.h"
#include "sink/output_target.h"

#include <cstring>
#include <filesystem>
#include <new>

namespace tekoj {
namespace {

// Segment payload limits: a 16-bit length field counts itself.
constexpr uint32_t kMaxPayload = 65533;
constexpr uint8_t kXmpHead[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr uint8_t kIccHead[] = "ICC_PROFILE";                   // with its NUL, then number and count
constexpr uint32_t kIccChunk = kMaxPayload - sizeof kIccHead - 2;
constexpr uint32_t kMaxThumbnailSide = 1024;

bool pixel_format(uint32_t code, InputFormat& f) {
    static constexpr InputFormat kFormats[] = {InputFormat::i420,   InputFormat::yv12,     InputFormat::nv12,
                                               InputFormat::nv21,   InputFormat::yuyv,     InputFormat::uyvy,
                                               InputFormat::grey,   InputFormat::rgb565,   InputFormat::rgb888,
                                               InputFormat::rgba8888, InputFormat::bgra8888};
    if (code < EKO_PIXEL_I420 || code > EKO_PIXEL_BGRA8888) return false;
    f = kFormats[code - EKO_PIXEL_I420];
    return true;
}

bool sampling_of(uint32_t code, InputFormat f, Sampling& s) {
    switch (code) {
        case EKO_SAMPLING_AUTO: s = f == InputFormat::grey ? Sampling::grey : Sampling::s420; return true;
        case EKO_SAMPLING_GREY: s = Sampling::grey; return true;
        case EKO_SAMPLING_420: s = Sampling::s420; return true;
        case EKO_SAMPLING_422: s = Sampling::s422; return true;
        case EKO_SAMPLING_444: s = Sampling::s444; return true;
        default: return false;
    }
}

// Checks each plane the format uses: present, a stride no shorter than its
// row, and an extent the address space can hold.
uint32_t check_planes(const EkoImage* image, InputFormat format, uint32_t rows, InputPlanes& planes) {
    planes = InputPlanes{};
    const uint32_t width = static_cast<uint32_t>(image->width);
    for (uint32_t p = 0; p < 3; ++p) {
        const uint64_t row = input_row_bytes(format, p, width);
        if (row == 0) continue;
        if (image->plane[p] == nullptr) return EKO_ERR_ARGUMENT;
        const uint64_t stride = image->stride[p] != 0 ? image->stride[p] : row;
        if (stride < row) return EKO_ERR_ARGUMENT;
        const uint64_t extent = stride * (input_plane_rows(format, p, rows) - 1) + row;
        if (extent > SIZE_MAX - reinterpret_cast<uintptr_t>(image->plane[p])) return EKO_ERR_ARGUMENT;
        planes.plane[p] = static_cast<const uint8_t*>(image->plane[p]);
        planes.stride[p] = static_cast<uint32_t>(stride);
    }
    return EKO_OK;
}

bool dimension_ok(int32_t v) { return v >= 1 && v <= EKO_MAX_DIMENSION; }

uint32_t check_segments(const EkoEncodeParams* p) {
    if ((p->icc_length != 0 && p->icc_profile == nullptr) || p->icc_length > 255u * kIccChunk)
        return EKO_ERR_ARGUMENT;
    if ((p->xmp_length != 0 && p->xmp == nullptr) || p->xmp_length > kMaxPayload - sizeof kXmpHead)
        return EKO_ERR_ARGUMENT;
    if (p->comment != nullptr && std::strlen(p->comment) > kMaxPayload) return EKO_ERR_ARGUMENT;
    if (p->segment_count != 0 && p->segments == nullptr) return EKO_ERR_ARGUMENT;
    for (uint32_t i = 0; i < p->segment_count; ++i) {
        const EkoSegment& s = p->segments[i];
        const bool app = s.marker >= 0xE1 && s.marker <= 0xEF;
        if ((!app && s.marker != 0xFE) || s.length > kMaxPayload || (s.length != 0 && s.data == nullptr))
            return EKO_ERR_ARGUMENT;
    }
    return EKO_OK;
}

uint32_t check_params(const EkoEncodeParams* p, EncodePlan& plan) {
    if (p == nullptr || p->struct_size < sizeof(EkoEncodeParams)) return EKO_ERR_ARGUMENT;
    if (p->quality < 1 || p->quality > 100) return EKO_ERR_ARGUMENT;
    if (p->profile > EKO_PROFILE_ACCURATE || p->huffman > EKO_HUFFMAN_OPTIMISED) return EKO_ERR_ARGUMENT;
    if (!sampling_of(p->sampling, plan.format, plan.sampling)) return EKO_ERR_ARGUMENT;
    if (!input_accepts(plan.format, plan.sampling)) return EKO_ERR_SAMPLING;
    if (p->exif != nullptr && p->exif_complete != nullptr) return EKO_ERR_ARGUMENT;
    const bool thumbnail = p->thumbnail_width != 0 || p->thumbnail_height != 0;
    if (thumbnail && (p->thumbnail_width == 0 || p->thumbnail_height == 0 || p->thumbnail_width > kMaxThumbnailSide ||
                      p->thumbnail_height > kMaxThumbnailSide || (p->exif == nullptr && p->exif_complete == nullptr)))
        return EKO_ERR_ARGUMENT;
    // A thumbnail of the caller's own and one made here cannot both be written.
    if (thumbnail && ((p->exif != nullptr && p->exif->has_thumbnail != 0) ||
                      (p->exif_complete != nullptr && p->exif_complete->struct_size >= sizeof(EkoExif) &&
                       p->exif_complete->thumbnail != nullptr)))
        return EKO_ERR_ARGUMENT;
    plan.profile = p->profile == EKO_PROFILE_ACCURATE ? Profile::accurate : Profile::exact;
    plan.optimise_huffman = p->huffman == EKO_HUFFMAN_OPTIMISED;
    plan.params = p;
    return check_segments(p);
}

// The settings record for samplings and profiles beyond the built-in layout.
// The exact profile keeps the built-in layout at 4:2:0 and grey (no record)
// and its tables at 4:2:2 and 4:4:4.
void plan_settings(EncodePlan& plan) {
    const bool grey = plan.sampling == Sampling::grey;
    plan.with_settings = plan.profile == Profile::accurate || plan.sampling == Sampling::s422 ||
                         plan.sampling == Sampling::s444;
    if (!plan.with_settings) return;
    EncoderSettings& s = plan.settings;
    s = EncoderSettings{};
    s.num_components = grey ? 1 : 3;
    s.num_quant_tables = grey ? 1 : 2;
    if (plan.profile == Profile::accurate) {
        build_accurate_quant_tables(plan.params->quality, s.quant_tables[0], s.quant_tables[1]);
    } else {
        const uint32_t scale = quality_scale(plan.params->quality);
        scale_table(eko_luminanceQuantTbl[0], scale, s.quant_tables[0]);
        scale_table(eko_chrominanceQuantTbl[0], scale, s.quant_tables[1]);
    }
    s.write_dri = 1;
    const uint8_t h = plan.sampling == Sampling::s444 ? 1 : 2;
    const uint8_t v = plan.sampling == Sampling::s420 ? 2 : 1;
    const uint8_t specs[3][3] = {{0, grey ? uint8_t{1} : h, grey ? uint8_t{1} : v}, {1, 1, 1}, {1, 1, 1}};
    std::memcpy(s.component_specs, specs, sizeof specs);
}

}  // namespace

ExifImageFacts exif_facts(const EncodePlan& plan) {
    // Chroma taken from one sample sits on it; averaged chroma between.
    const uint32_t positioning = plan.profile == Profile::accurate ? 1 : 2;
    return {static_cast<uint32_t>(plan.width), static_cast<uint32_t>(plan.height), positioning};
}

uint32_t make_plan(const EkoImage* image, const EkoEncodeParams* params, bool need_planes, EncodePlan& plan) {
    if (image == nullptr || image->struct_size < sizeof(EkoImage)) return EKO_ERR_ARGUMENT;
    if (!pixel_format(image->format, plan.format)) return EKO_ERR_FORMAT;
    if (!dimension_ok(image->width) || !dimension_ok(image->height)) return EKO_ERR_DIMENSIONS;
    plan.width = image->width;
    plan.height = image->height;
    if (const uint32_t code = check_params(params, plan); code != EKO_OK) return code;
    // A complete EXIF description is checked whole before anything is made.
    if (params->exif_complete != nullptr && complete_exif_size(params->exif_complete, exif_facts(plan)) == 0)
        return eko_GetLastError();
    if (need_planes) {
        if (const uint32_t code = check_planes(image, plan.format, static_cast<uint32_t>(image->height), plan.planes);
            code != EKO_OK)
            return code;
    } else {
        plan.planes = InputPlanes{};
    }
    plan_settings(plan);
    return EKO_OK;
}

EncoderContext* create_planned_context(const EncodePlan& plan, const OutputRequest& request) {
    // The context is made for the built-in layout closest to the encode (one
    // planar component, or three); the binding then installs the reader
    // of the real format, sampling and profile.
    ImageInfo info{};
    info.width = plan.width;
    info.height = plan.height;
    info.data = plan.planes.plane[0];
    info.format = plan.sampling == Sampling::grey ? EKO_FORMAT_GREY : EKO_FORMAT_YUV420;
    const EncodeOptions options{plan.params->quality, nullptr, 0};
    EncoderContext* ctx = create_context(&info, &request, &options, plan.with_settings ? &plan.settings : nullptr,
                                         plan.profile == Profile::accurate ? 1 : 0);
    if (ctx == nullptr) return nullptr;
    bind_planes(ctx, plan, plan.planes);
    return ctx;
}

void bind_planes(EncoderContext* ctx, const EncodePlan& plan, const InputPlanes& planes) {
    bind_input(ctx, plan.format, plan.sampling, plan.profile, planes);
}

bool write_planned_header(EncoderContext* ctx, const EncodePlan& plan, const uint8_t* thumbnail,
                          uint32_t thumbnail_length) {
    const EkoEncodeParams* p = plan.params;
    if (write_header_start(ctx) == 0) return false;
    ExifInfo with_thumbnail;
    if (p->exif != nullptr) {
        if (thumbnail != nullptr) {
            with_thumbnail = *p->exif;
            with_thumbnail.has_thumbnail = 1;
            with_thumbnail.thumb_compression = 6;
            with_thumbnail.thumb_data = thumbnail;
            with_thumbnail.thumb_length = thumbnail_length;
            ctx->exif_info = &with_thumbnail;
        } else {
            ctx->exif_info = p->exif;
        }
        write_app1(ctx);
        ctx->exif_info = nullptr;
    } else if (p->exif_complete != nullptr) {
        EkoExif exif = *p->exif_complete;
        if (thumbnail != nullptr) {
            exif.thumbnail = thumbnail;
            exif.thumbnail_length = thumbnail_length;
        }
        write_complete_app1(ctx, &exif, exif_facts(plan));
    }
    if (failure(ctx) != 0) return false;
    if (p->xmp != nullptr && !write_segment(ctx, 0xFFE1, kXmpHead, sizeof kXmpHead, p->xmp, p->xmp_length))
        return false;
    if (p->icc_profile != nullptr) {
        const uint32_t chunks = (p->icc_length + kIccChunk - 1) / kIccChunk;
        for (uint32_t k = 0; k < chunks; ++k) {
            uint8_t head[sizeof kIccHead + 2];
            std::memcpy(head, kIccHead, sizeof kIccHead);
            head[sizeof kIccHead] = static_cast<uint8_t>(k + 1);
            head[sizeof kIccHead + 1] = static_cast<uint8_t>(chunks);
            const uint32_t first = k * kIccChunk;
            const uint32_t n = p->icc_length - first < kIccChunk ? p->icc_length - first : kIccChunk;
            if (!write_segment(ctx, 0xFFE2, head, sizeof head, p->icc_profile + first, n)) return false;
        }
    }
    for (uint32_t i = 0; i < p->segment_count; ++i) {
        const EkoSegment& s = p->segments[i];
        if (!write_segment(ctx, 0xFF00 | s.marker, nullptr, 0, s.data, s.length)) return false;
    }
    if (p->comment != nullptr) {
        const auto* text = reinterpret_cast<const uint8_t*>(p->comment);
        if (!write_segment(ctx, 0xFFFE, nullptr, 0, text, static_cast<uint32_t>(std::strlen(p->comment))))
            return false;
    }
    return write_header_tables(ctx) != 0;
}

}  // namespace tekoj

// ---------------------------------------------------------------------------
// Whole images
// ---------------------------------------------------------------------------

namespace tekoj {
namespace {

struct Outcome {
    bool ok;
    uint8_t* buffer;  // memory output: the stream's block
    uint32_t length;
};

// One whole-image encode of a checked plan into `request`'s target.
Outcome encode_planned(const EncodePlan& plan, const OutputRequest& request, EkoStreamCallback callback,
                       void* callback_arg) {
    uint8_t* thumbnail = nullptr;
    uint32_t thumbnail_length = 0;
    if (plan.params->thumbnail_width != 0 && !make_thumbnail(plan, &thumbnail, &thumbnail_length))
        return {false, nullptr, 0};
    EncoderContext* ctx = create_planned_context(plan, request);
    if (ctx == nullptr) {
        if (thumbnail != nullptr) DORVATEKO_OsFree(thumbnail);
        return {false, nullptr, 0};
    }
    if (request.kind == EKO_OUTPUT_STREAM) {
        ctx->output->callback = callback;
        ctx->output->callback_arg = callback_arg;
    }
    const bool ok = (!plan.optimise_huffman || optimise_tables(ctx)) &&
                    write_planned_header(ctx, plan, thumbnail, thumbnail_length) && code_bands(ctx) &&
                    complete_stream(ctx, true) && failure(ctx) == 0;
    if (thumbnail != nullptr) DORVATEKO_OsFree(thumbnail);
    Outcome out{ok, nullptr, 0};
    hand_over_stream(ctx, ok, &out.buffer, &out.length);
    if (!ok) eko_SetError(failure(ctx) != 0 ? failure(ctx) : uint32_t{EKO_ERR_STATE});
    discard_context(ctx);
    return out;
}

}  // namespace

bool encode_plan_to_memory(const EncodePlan& plan, uint8_t** jpeg, uint32_t* length) {
    const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    const Outcome r = encode_planned(plan, request, nullptr, nullptr);
    *jpeg = r.buffer;
    *length = r.length;
    return r.ok;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t eko_encode_to_memory(const EkoImage* image, const EkoEncodeParams* params, uint8_t** jpeg_out,
                                      uint32_t* length_out) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (jpeg_out == nullptr || length_out == nullptr) return refuse(EKO_ERR_ARGUMENT);
    *jpeg_out = nullptr;
    *length_out = 0;
    EncodePlan plan;
    if (const uint32_t code = make_plan(image, params, true, plan); code != EKO_OK) return refuse(code);
    return encode_plan_to_memory(plan, jpeg_out, length_out) ? 1 : 0;
}

EKO_API uint32_t eko_encode_to_file(const EkoImage* image, const EkoEncodeParams* params, const char* path) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (path == nullptr) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    if (const uint32_t code = make_plan(image, params, true, plan); code != EKO_OK) return refuse(code);
    // Only a file this call creates or truncates is removed after a failure:
    // never a device, a pipe or whatever else the path names.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const bool removable = status.type() == std::filesystem::file_type::regular ||
                           status.type() == std::filesystem::file_type::not_found;
    void* file = DORVATEKO_OsFopen(path, "wb");
    if (file == nullptr) return refuse(EKO_ERR_OPEN);
    const OutputRequest request{EKO_OUTPUT_FILE, file, nullptr, 0};
    const Outcome r = encode_planned(plan, request, nullptr, nullptr);
    // The C library may still hold the stream's tail: a close that fails
    // means the file is incomplete, whatever the writes said.
    const bool closed = DORVATEKO_OsFclose(file) == 0;
    if (r.ok && closed) return 1;
    const uint32_t code = r.ok ? uint32_t{EKO_ERR_WRITE} : eko_GetLastError();
    if (removable) std::filesystem::remove(path, ec);
    return refuse(code);
}

EKO_API uint32_t eko_encode_to_stream(const EkoImage* image, const EkoEncodeParams* params,
                                      EkoStreamCallback callback, void* callback_arg) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (callback == nullptr) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    if (const uint32_t code = make_plan(image, params, true, plan); code != EKO_OK) return refuse(code);
    const OutputRequest request{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
    return encode_planned(plan, request, callback, callback_arg).ok ? 1 : 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Row writer
// ---------------------------------------------------------------------------

struct EkoRowWriter {
    tekoj::EncodePlan plan;
    EncoderContext* ctx;
    uint8_t* band;                   // one band of every plane, for rows that arrive in pieces
    tekoj::InputPlanes band_planes;  // the band's planes (packed rows)
    uint32_t band_rows;              // image rows per band
    uint32_t band_fill;              // rows of the current band held in `band`
    uint32_t rows_in;                // image rows received
};

namespace tekoj {
namespace {

using Writer = EkoRowWriter;

// Image rows that map to plane p's rows one to one (1), or two to one
// (2: chroma planes of the 4:2:0 layouts).
uint32_t row_step(InputFormat f, uint32_t p) { return input_plane_rows(f, p, 2) == 1 ? 2 : 1; }

InputPlanes offset_planes(const Writer* w, const InputPlanes& planes, uint32_t rows) {
    InputPlanes out = planes;
    for (uint32_t p = 0; p < 3; ++p)
        if (out.plane[p] != nullptr) out.plane[p] += static_cast<size_t>(rows / row_step(w->plan.format, p)) * out.stride[p];
    return out;
}

// Codes one band from `planes` (its first image row at the planes' start).
bool code_band(Writer* w, const InputPlanes& planes) {
    bind_planes(w->ctx, w->plan, planes);
    if (!process_band(w->ctx)) return false;
    w->ctx->next_row = static_cast<uint16_t>(w->ctx->next_row + w->band_rows);
    return true;
}

// Copies rows [first, first + count) of the caller's planes behind the rows
// the band holds.
void hold_rows(Writer* w, const InputPlanes& from, uint32_t first, uint32_t count) {
    for (uint32_t p = 0; p < 3; ++p) {
        if (from.plane[p] == nullptr) continue;
        const uint32_t step = row_step(w->plan.format, p);
        const uint64_t bytes = input_row_bytes(w->plan.format, p, static_cast<uint32_t>(w->plan.width));
        for (uint32_t r = first; r < first + count; ++r) {
            const uint32_t at = w->band_fill + (r - first);
            if (at % step != 0) continue;
            std::memcpy(const_cast<uint8_t*>(w->band_planes.plane[p]) + static_cast<size_t>(at / step) * w->band_planes.stride[p],
                        from.plane[p] + static_cast<size_t>(r / step) * from.stride[p], bytes);
        }
    }
}

void release_writer(Writer* w) {
    if (w->ctx != nullptr) discard_context(w->ctx);
    if (w->band != nullptr) DORVATEKO_OsFree(w->band);
    w->~Writer();
    DORVATEKO_OsFree(w);
}

}  // namespace
}  // namespace tekoj

extern "C" {

EKO_API EkoRowWriter* eko_rows_begin(const EkoImage* image, const EkoEncodeParams* params,
                                     const OutputRequest* output, EkoStreamCallback callback, void* callback_arg) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (output == nullptr || (output->kind == EKO_OUTPUT_STREAM && callback == nullptr) ||
        (output->kind == EKO_OUTPUT_FILE && output->file == nullptr)) {
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    void* place = DORVATEKO_OsMalloc(sizeof(Writer));
    if (place == nullptr) {
        refuse(EKO_ERR_ALLOC);
        return nullptr;
    }
    auto* w = new (place) Writer{};
    if (const uint32_t code = make_plan(image, params, false, w->plan); code != EKO_OK) {
        release_writer(w);
        refuse(code);
        return nullptr;
    }
    if (w->plan.optimise_huffman || params->thumbnail_width != 0) {
        release_writer(w);
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    w->band_rows = w->plan.sampling == Sampling::s420 ? 16 : 8;
    // The band buffer: each plane's rows of one band, packed.
    uint64_t bytes = 0;
    const uint32_t width = static_cast<uint32_t>(w->plan.width);
    for (uint32_t p = 0; p < 3; ++p)
        bytes += input_row_bytes(w->plan.format, p, width) * input_plane_rows(w->plan.format, p, w->band_rows);
    if (bytes > 0xFFFFFFFFu || (w->band = static_cast<uint8_t*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(bytes)))) == nullptr) {
        release_writer(w);
        refuse(EKO_ERR_ALLOC);
        return nullptr;
    }
    uint8_t* at = w->band;
    for (uint32_t p = 0; p < 3; ++p) {
        const uint64_t row = input_row_bytes(w->plan.format, p, width);
        if (row == 0) continue;
        w->band_planes.plane[p] = at;
        w->band_planes.stride[p] = static_cast<uint32_t>(row);
        at += row * input_plane_rows(w->plan.format, p, w->band_rows);
    }
    w->plan.planes = w->band_planes;
    w->ctx = create_planned_context(w->plan, *output);
    if (w->ctx == nullptr) {
        const uint32_t code = eko_GetLastError();
        release_writer(w);
        refuse(code);
        return nullptr;
    }
    if (output->kind == EKO_OUTPUT_STREAM) {
        w->ctx->output->callback = callback;
        w->ctx->output->callback_arg = callback_arg;
    }
    // A header that cannot be written leaves the writer failed: finish then
    // tells the caller that a memory block is gone.
    write_planned_header(w->ctx, w->plan, nullptr, 0);
    return w;
}

EKO_API uint32_t eko_rows_write(EkoRowWriter* writer, const EkoImage* rows) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (writer == nullptr || rows == nullptr || rows->struct_size < sizeof(EkoImage)) return refuse(EKO_ERR_ARGUMENT);
    Writer* w = writer;
    EncoderContext* ctx = w->ctx;
    if (failure(ctx) != 0) return refuse(failure(ctx));
    InputFormat format;
    if (!pixel_format(rows->format, format) || format != w->plan.format || rows->width != w->plan.width ||
        rows->height < 1 || static_cast<uint32_t>(rows->height) > static_cast<uint32_t>(w->plan.height) - w->rows_in)
        return refuse(EKO_ERR_ARGUMENT);
    const uint32_t count = static_cast<uint32_t>(rows->height);
    const bool last = w->rows_in + count == static_cast<uint32_t>(w->plan.height);
    // Chroma planes of the 4:2:0 layouts hold a row for each row pair: a
    // piece must end on a pair unless it ends the image.
    if (!last && count % 2 != 0 && input_plane_rows(format, 1, 2) == 1) return refuse(EKO_ERR_ARGUMENT);
    InputPlanes planes;
    if (const uint32_t code = check_planes(rows, format, count, planes); code != EKO_OK) return refuse(code);

    for (uint32_t done = 0; done < count;) {
        const uint32_t left = count - done;
        // Rows of the image from the first row of the band being gathered.
        const uint32_t band_left = static_cast<uint32_t>(w->plan.height) - (w->rows_in + done - w->band_fill);
        const uint32_t this_band = band_left < w->band_rows ? band_left : w->band_rows;
        if (w->band_fill == 0 && left >= this_band) {
            // A whole band in the caller's rows: read in place.
            if (!code_band(w, offset_planes(w, planes, done))) return refuse(failure(ctx));
            done += this_band;
            continue;
        }
        const uint32_t n = left < this_band - w->band_fill ? left : this_band - w->band_fill;
        hold_rows(w, planes, done, n);
        w->band_fill += n;
        done += n;
        if (w->band_fill == this_band) {
            w->band_fill = 0;
            if (!code_band(w, w->band_planes)) return refuse(failure(ctx));
        }
    }
    w->rows_in += count;
    return 1;
}

EKO_API uint32_t eko_rows_finish(EkoRowWriter* writer, uint8_t** buffer_out, uint32_t* length_out) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (writer == nullptr) return refuse(EKO_ERR_ARGUMENT);
    Writer* w = writer;
    EncoderContext* ctx = w->ctx;
    if (ctx->output->kind == EKO_OUTPUT_MEMORY && (buffer_out == nullptr || length_out == nullptr))
        return refuse(EKO_ERR_ARGUMENT);
    if (failure(ctx) == 0 && w->rows_in != static_cast<uint32_t>(w->plan.height)) fail(ctx, EKO_ERR_STATE);
    const bool ok = failure(ctx) == 0 && complete_stream(ctx, true) && failure(ctx) == 0;
    hand_over_stream(ctx, ok, buffer_out, length_out);
    const uint32_t code = failure(ctx);
    release_writer(w);
    if (!ok) return refuse(code != 0 ? code : uint32_t{EKO_ERR_STATE});
    return 1;
}

}  // extern "C"
