// SPDX-License-Identifier: BSD-3-Clause
// Planning: the application entry point's and the 1.0 calls' descriptions
// checked and turned into one EncodePlan. Everything is checked before
// anything is allocated or opened, so a refused call leaves no file and
// touches none of the caller's variables.
#include "encode/encode_plan.h"

#include "core/accurate_dct.h"
#include "core/quant_tables.h"
#include "encode/header.h"

#include <cstring>

namespace tekoj {
namespace {

constexpr uint32_t kMaxThumbnailSide = 1024;

}  // namespace

bool pixel_format(uint32_t code, InputFormat& f) {
    static constexpr InputFormat kFormats[] = {InputFormat::i420,   InputFormat::yv12,     InputFormat::nv12,
                                               InputFormat::nv21,   InputFormat::yuyv,     InputFormat::uyvy,
                                               InputFormat::grey,   InputFormat::rgb565,   InputFormat::rgb888,
                                               InputFormat::rgba8888, InputFormat::bgra8888};
    if (code < EKO_PIXEL_I420 || code > EKO_PIXEL_BGRA8888) return false;
    f = kFormats[code - EKO_PIXEL_I420];
    return true;
}

namespace {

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

}  // namespace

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

namespace {

bool dimension_ok(int32_t v) { return v >= 1 && v <= EKO_MAX_DIMENSION; }

uint32_t check_segments(const EkoEncodeParams* p) {
    if ((p->icc_length != 0 && p->icc_profile == nullptr) || p->icc_length > 255u * kIccChunk)
        return EKO_ERR_ARGUMENT;
    if ((p->xmp_length != 0 && p->xmp == nullptr) || p->xmp_length > kMaxSegmentPayload - sizeof kXmpHead)
        return EKO_ERR_ARGUMENT;
    if (p->comment != nullptr && std::strlen(p->comment) > kMaxSegmentPayload) return EKO_ERR_ARGUMENT;
    if (p->segment_count != 0 && p->segments == nullptr) return EKO_ERR_ARGUMENT;
    for (uint32_t i = 0; i < p->segment_count; ++i) {
        const EkoSegment& s = p->segments[i];
        const bool app = s.marker >= 0xE1 && s.marker <= 0xEF;
        if ((!app && s.marker != 0xFE) || s.length > kMaxSegmentPayload || (s.length != 0 && s.data == nullptr))
            return EKO_ERR_ARGUMENT;
    }
    return EKO_OK;
}

uint32_t check_params(const EkoEncodeParams* p, EncodePlan& plan) {
    // Records from before the byte budget end at thumbnail_height.
    if (p == nullptr || p->struct_size < offsetof(EkoEncodeParams, target_size)) return EKO_ERR_ARGUMENT;
    if (p->quality < 1 || p->quality > 100) return EKO_ERR_ARGUMENT;
    if (p->profile > EKO_PROFILE_COMPACT || p->huffman > EKO_HUFFMAN_OPTIMISED || p->tune > EKO_TUNE_SSIM)
        return EKO_ERR_ARGUMENT;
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
    plan.profile = p->profile == EKO_PROFILE_COMPACT    ? Profile::compact
                   : p->profile == EKO_PROFILE_ACCURATE ? Profile::accurate
                                                        : Profile::exact;
    plan.tune = static_cast<Tune>(p->tune);
    plan.target_size = p->struct_size >= sizeof(EkoEncodeParams) ? p->target_size : 0;
    // A budget is met with the tables that make the stream smallest.
    plan.optimise_huffman = p->huffman == EKO_HUFFMAN_OPTIMISED || plan.target_size != 0;
    plan.params = p;
    plan.quality = p->quality;
    return check_segments(p);
}

// The settings record for samplings and profiles beyond the built-in layout,
// and for a byte budget (whose search replaces the record's tables). The
// exact profile keeps the built-in layout at 4:2:0 and grey (no record) and
// its tables at 4:2:2 and 4:4:4.
void plan_settings(EncodePlan& plan) {
    const bool grey = plan.sampling == Sampling::grey;
    plan.with_own_settings = plan.profile != Profile::exact || plan.sampling == Sampling::s422 ||
                             plan.sampling == Sampling::s444 || plan.target_size != 0;
    if (!plan.with_own_settings) return;
    EncoderSettings& s = plan.own_settings;
    s = EncoderSettings{};
    s.num_components = grey ? 1 : 3;
    s.num_quant_tables = grey ? 1 : plan.profile == Profile::compact ? 3 : 2;
    quality_tables(plan, plan.quality * kQualitySteps, s.quant_tables);
    s.write_dri = 1;
    const uint8_t h = plan.sampling == Sampling::s444 ? 1 : 2;
    const uint8_t v = plan.sampling == Sampling::s420 ? 2 : 1;
    const uint8_t cr = plan.profile == Profile::compact ? 2 : 1;
    const uint8_t specs[3][3] = {{0, grey ? uint8_t{1} : h, grey ? uint8_t{1} : v}, {1, 1, 1}, {cr, 1, 1}};
    std::memcpy(s.component_specs, specs, sizeof specs);
}

// What the complete EXIF description takes from the encode itself.
ExifImageFacts exif_facts(const EncodePlan& plan) {
    // Chroma taken from one sample sits on it; averaged chroma between.
    const uint32_t positioning = plan.profile != Profile::exact ? 1 : 2;
    return {static_cast<uint32_t>(plan.width), static_cast<uint32_t>(plan.height), positioning};
}

}  // namespace

void quality_tables(const EncodePlan& plan, uint32_t steps, uint8_t (*tables)[64]) {
    if (plan.profile == Profile::compact) {
        build_compact_quant_tables_fine(steps, plan.tune, tables);
        return;
    }
    // The exact and accurate profiles scale the same tables.
    scale_tables_fine(steps, tables[0], tables[1]);
    std::memcpy(tables[2], tables[1], 64);
}

// An EncoderSettings record must describe a geometry the readers and the
// transform can serve: 1 or 3 components, factors of at least 1, at most
// four tables with non-zero entries, every component naming an installed
// table, and a component count the format's reader fills.
bool settings_fit(InputFormat format, const EncoderSettings* s) {
    if (s == nullptr) return true;
    const uint32_t n = s->num_components;
    if (n != 1 && n != 3) return false;
    if (s->num_quant_tables > 4) return false;
    const int32_t tables = s->num_quant_tables < 0 ? 0 : s->num_quant_tables;
    for (int32_t t = 0; t < tables; ++t)
        for (int i = 0; i < 64; ++i)
            if (s->quant_tables[t][i] == 0) return false;
    for (uint32_t c = 0; c < n; ++c) {
        const uint8_t* spec = s->component_specs[c];
        if (spec[0] >= tables) return false;
        // A single component's header carries table 0 alone (see the header
        // writer), so a component naming another table would be undecodable.
        if (n == 1 && spec[0] != 0) return false;
        if (n == 3 && (spec[1] == 0 || spec[2] == 0)) return false;
    }
    if (format == InputFormat::grey && n != 1) return false;
    if (is_rgb(format)) {
        // The RGB readers produce 4:2:0 samples only.
        if (n != 3) return false;
        const uint8_t(*c)[3] = s->component_specs;
        if (c[0][1] != 2 || c[0][2] != 2 || c[1][1] != 1 || c[1][2] != 1 || c[2][1] != 1 || c[2][2] != 1)
            return false;
    }
    return true;
}

uint32_t make_plan(const EkoImage* image, const EkoEncodeParams* params, bool need_planes, EncodePlan& plan) {
    plan = EncodePlan{};
    if (image == nullptr || image->struct_size < sizeof(EkoImage)) return EKO_ERR_ARGUMENT;
    if (!pixel_format(image->format, plan.format)) return EKO_ERR_FORMAT;
    if (!dimension_ok(image->width) || !dimension_ok(image->height)) return EKO_ERR_DIMENSIONS;
    plan.width = image->width;
    plan.height = image->height;
    if (const uint32_t code = check_params(params, plan); code != EKO_OK) return code;
    plan.quality = params->quality;
    // A complete EXIF description is checked whole before anything is made.
    uint32_t payload = 0;
    if (params->exif_complete != nullptr)
        if (const uint32_t code = complete_exif_payload(params->exif_complete, exif_facts(plan), payload); code != EKO_OK)
            return code;
    if (need_planes) {
        if (const uint32_t code = check_planes(image, plan.format, static_cast<uint32_t>(image->height), plan.planes);
            code != EKO_OK)
            return code;
    }
    plan_settings(plan);
    plan.format_code = legacy_code(plan.format, plan.sampling == Sampling::grey);
    plan.header.exif = params->exif;
    plan.header.exif_complete = params->exif_complete;
    plan.header.facts = exif_facts(plan);
    plan.header.segments = params;
    plan.header.frame_height = plan.height;
    return EKO_OK;
}

namespace {

// The band words of a 1.0 band of a larger image (band_mode): a piece of
// one stream. EKO_ERR_ARGUMENT for words that cannot describe a valid piece.
uint32_t apply_band_words(const ImageInfo* info, EncodePlan& plan) {
    if (info->band_mode == 0) return EKO_OK;
    const int32_t band_height = (info->format & 0xFF) == EKO_FORMAT_GREY ? 8 : 16;
    if (info->band_open_end != 0 && info->height % band_height != 0) return EKO_ERR_ARGUMENT;
    plan.ends_stream = info->band_open_end == 0;
    if (info->band_continued == 0) {
        if (info->total_height < info->height || info->total_height > EKO_MAX_DIMENSION) return EKO_ERR_ARGUMENT;
        plan.header.frame_height = info->total_height;
        return EKO_OK;
    }
    // A later band follows at least one band, and starts on an MCU-row boundary.
    if (info->band_top_row <= 0 || info->band_top_row % band_height != 0) return EKO_ERR_ARGUMENT;
    plan.starts_stream = false;
    plan.rows_before = static_cast<uint32_t>(info->band_top_row);
    return EKO_OK;
}

}  // namespace

uint32_t legacy_plan(const ImageInfo* info, const EncodeOptions* options, const EncoderSettings* settings,
                     EncodePlan& plan, Profile profile, bool band_words) {
    plan = EncodePlan{};
    if (info == nullptr || options == nullptr) return EKO_ERR_ARGUMENT;
    plan.header.frame_height = info->height;
    if (band_words)
        if (const uint32_t code = apply_band_words(info, plan); code != EKO_OK) return code;
    plan.format_code = static_cast<uint8_t>(info->format & 0xFF);
    if (!legacy_format(plan.format_code, plan.format)) return EKO_ERR_FORMAT;
    if (!dimension_ok(info->width) || !dimension_ok(info->height)) return EKO_ERR_DIMENSIONS;
    if (!settings_fit(plan.format, settings)) return EKO_ERR_SAMPLING;
    plan.width = info->width;
    plan.height = info->height;
    // The 1.0 readers take whatever geometry the settings give; only grey
    // input reads one plane.
    plan.sampling = plan.format == InputFormat::grey ? Sampling::grey : Sampling::s420;
    plan.profile = profile;
    plan.planes = legacy_planes(plan.format, static_cast<const uint8_t*>(info->data),
                                static_cast<uint32_t>(info->width), static_cast<uint32_t>(info->height));
    plan.quality = options->quality;
    plan.caller_settings = settings;
    plan.header.exif = plan.starts_stream ? info->exif_info : nullptr;
    return EKO_OK;
}

}  // namespace tekoj
