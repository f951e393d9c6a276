// SPDX-License-Identifier: BSD-3-Clause
// RGB input: converts one band of RGB pixels to Y, Cb and Cr sample rows.
// The exact 4:2:0 readers (the format codes' own): RGB565 averages each 2x2
// block, the byte layouts take the chroma of the block's upper-left pixel.
// The other samplings and the accurate profile convert whole rows through
// the converting kernels (see pixel_kernels.h).
#include "input/edge_fill.h"
#include "input/pixel_kernels.h"
#include "input/readers.h"
#include "input/bound_readers.h"

#include <cstddef>

namespace tekoj {
namespace {

struct BandRows {
    uint8_t* const* y;
    uint8_t* const* cb;
    uint8_t* const* cr;
    const ComponentInfo* cy;
    const ComponentInfo* cc;
};

inline BandRows band_rows(EncoderContext* ctx) {
    SampleRowSet* s = ctx->sample_rows;
    return {s->row_arrays[0], s->row_arrays[1], s->row_arrays[2], &ctx->comp_info[0], &ctx->comp_info[1]};
}

// Repeats the last written column of every written row and the last written
// row down to the end of the band, for luma and both chroma components.
inline void finish_band(const BandRows& b, uint32_t y_cols, uint32_t y_rows, uint32_t c_cols, uint32_t c_rows) {
    fill_component_edges(b.y, *b.cy, y_cols, y_rows);
    fill_component_edges(b.cb, *b.cc, c_cols, c_rows);
    fill_component_edges(b.cr, *b.cc, c_cols, c_rows);
}

void read_picking(EncoderContext* ctx, PickLayout layout, uint32_t bpp) {
    const BandRows b = band_rows(ctx);
    const InputKernels& k = input_kernels();
    const auto upper = k.pick_upper[layout];
    const auto lower = k.pick_lower[layout];
    const uint32_t w = static_cast<uint32_t>(ctx->width);
    const uint32_t rows = b.cy->rows_this_band;
    const size_t stride = plane_step(ctx, 0, static_cast<size_t>(w) * bpp);
    const uint8_t* src = ctx->read_ptr;
    uint32_t pairs = 0;
    for (uint32_t p = 0; 2 * p < rows; ++p, ++pairs) {
        upper(src, w, b.y[2 * p], b.cb[p], b.cr[p]);
        src += stride;
        if (2 * p + 1 < rows) {
            lower(src, w, b.y[2 * p + 1]);
            src += stride;
        }
    }
    ctx->read_ptr = src;
    finish_band(b, w, rows, (w >> 1) + (w & 1), pairs);
}

void read_rgb565(EncoderContext* ctx) {
    const BandRows b = band_rows(ctx);
    const auto blocks = input_kernels().rgb565_blocks;
    const uint32_t w = static_cast<uint32_t>(ctx->width);
    const uint32_t rows = b.cy->rows_this_band;
    const size_t stride = plane_step(ctx, 0, static_cast<size_t>(w) * 2);
    const uint8_t* band = ctx->read_ptr;
    // An image one pixel wide has no column pair: its column pairs with itself.
    const uint32_t we = w == 1 ? 2 : (w & ~1u);
    uint32_t pairs = 0;
    for (uint32_t p = 0; 2 * p < rows; ++p, ++pairs) {
        const uint8_t* upper = band + 2 * p * stride;
        const uint8_t* lower = (2 * p + 1 < rows) ? upper + stride : upper;
        if (w == 1) {
            const uint8_t u[4] = {upper[0], upper[1], upper[0], upper[1]};
            const uint8_t l[4] = {lower[0], lower[1], lower[0], lower[1]};
            blocks(u, l, 1, b.y[2 * p], b.y[2 * p + 1], b.cb[p], b.cr[p]);
        } else {
            blocks(upper, lower, we / 2, b.y[2 * p], b.y[2 * p + 1], b.cb[p], b.cr[p]);
        }
        for (uint32_t r = 2 * p; r < 2 * p + 2; ++r) fill_right(b.y[r], we, b.cy->padded_width);
        fill_right(b.cb[p], we / 2, b.cc->padded_width);
        fill_right(b.cr[p], we / 2, b.cc->padded_width);
    }
    ctx->read_ptr = band + rows * stride;
    fill_rows_below(b.y, 2 * pairs, b.cy->band_rows, b.cy->padded_width);
    fill_rows_below(b.cb, pairs, b.cc->band_rows, b.cc->padded_width);
    fill_rows_below(b.cr, pairs, b.cc->band_rows, b.cc->padded_width);
}

// The converting readers beyond the 4:2:0 ones, by what they produce.
enum class RgbRead { exact444, exact422, exact_luma, accurate444, accurate422, accurate420, accurate_luma };

constexpr uint32_t bytes_per_pixel(int layout) { return layout == kRgb888 ? 3 : layout == kRgb565 ? 2 : 4; }

// One row of samples per pixel row: Y, Cb and Cr, or Y alone.
template <int L, RgbRead K>
uint32_t read_rows(EncoderContext* ctx) {
    const InputKernels& k = input_kernels();
    const uint32_t w = static_cast<uint32_t>(ctx->width);
    const ComponentInfo& cy = ctx->comp_info[0];
    const uint32_t rows = cy.rows_this_band;
    const size_t stride = plane_step(ctx, 0, static_cast<size_t>(w) * bytes_per_pixel(L));
    const uint8_t* src = ctx->read_ptr;
    uint8_t* const* y = ctx->sample_rows->row_arrays[0];
    if constexpr (K == RgbRead::exact_luma || K == RgbRead::accurate_luma) {
        const RgbLumaFn luma = K == RgbRead::exact_luma ? k.exact_luma[L] : k.accurate_luma[L];
        for (uint32_t r = 0; r < rows; ++r, src += stride) luma(src, w, y[r]);
        fill_component_edges(y, cy, w, rows);
    } else {
        const RgbRowFn row = K == RgbRead::exact444      ? k.exact444[L]
                             : K == RgbRead::exact422    ? k.exact422[L]
                             : K == RgbRead::accurate444 ? k.accurate444[L]
                                                         : k.accurate422[L];
        const BandRows b = band_rows(ctx);
        for (uint32_t r = 0; r < rows; ++r, src += stride) row(src, w, b.y[r], b.cb[r], b.cr[r]);
        const bool halved = K == RgbRead::exact422 || K == RgbRead::accurate422;
        finish_band(b, w, rows, halved ? (w + 1) >> 1 : w, rows);
    }
    ctx->read_ptr = src;
    return 1;
}

// Row pairs into two Y rows and one chroma row; a lone last row pairs with
// itself (its second Y row is then overwritten by the row repetition). The
// compact profile sharpens each chroma row (input/chroma_sharpen.h) after the
// kernel wrote it, then the band's chroma rows across rows.
template <int L, bool Sharpen = false>
uint32_t read_pairs(EncoderContext* ctx) {
    const Rgb420Fn pair = input_kernels().accurate420[L];
    const auto sharpen = input_kernels().sharpen_chroma;
    const auto across = input_kernels().sharpen_chroma_across;
    const BandRows b = band_rows(ctx);
    const uint32_t w = static_cast<uint32_t>(ctx->width);
    const uint32_t rows = b.cy->rows_this_band;
    const size_t stride = plane_step(ctx, 0, static_cast<size_t>(w) * bytes_per_pixel(L));
    const uint8_t* src = ctx->read_ptr;
    uint32_t pairs = 0;
    for (uint32_t p = 0; 2 * p < rows; ++p, ++pairs) {
        const uint8_t* lower = 2 * p + 1 < rows ? src + stride : src;
        pair(src, lower, w, b.y[2 * p], b.y[2 * p + 1], b.cb[p], b.cr[p]);
        if constexpr (Sharpen) {
            sharpen(b.cb[p], (w + 1) >> 1);
            sharpen(b.cr[p], (w + 1) >> 1);
        }
        src += 2 * p + 1 < rows ? 2 * stride : stride;
    }
    if constexpr (Sharpen) {
        across(b.cb, pairs, (w + 1) >> 1);
        across(b.cr, pairs, (w + 1) >> 1);
    }
    ctx->read_ptr = src;
    finish_band(b, w, rows, (w + 1) >> 1, pairs);
    return 1;
}

template <int L>
RgbReaderFn reader_of(Sampling sampling, Profile profile, RgbReaderFn exact420) {
    const bool exact = profile == Profile::exact;
    switch (sampling) {
        case Sampling::s420:
            return exact ? exact420 : profile == Profile::compact ? read_pairs<L, true> : read_pairs<L>;
        case Sampling::s422: return exact ? read_rows<L, RgbRead::exact422> : read_rows<L, RgbRead::accurate422>;
        case Sampling::s444: return exact ? read_rows<L, RgbRead::exact444> : read_rows<L, RgbRead::accurate444>;
        case Sampling::grey: return exact ? read_rows<L, RgbRead::exact_luma> : read_rows<L, RgbRead::accurate_luma>;
    }
    return nullptr;
}

uint32_t read_rgb565_420(EncoderContext* ctx) {
    read_rgb565(ctx);
    return 1;
}

template <int L, int Bytes>
uint32_t read_picked_420(EncoderContext* ctx) {
    read_picking(ctx, static_cast<PickLayout>(L), Bytes);
    return 1;
}

}  // namespace

RgbReaderFn rgb_band_reader(int layout, Sampling sampling, Profile profile) {
    switch (layout) {
        case kRgb888: return reader_of<kRgb888>(sampling, profile, read_picked_420<kRgb888, 3>);
        case kRgba8888: return reader_of<kRgba8888>(sampling, profile, read_picked_420<kRgba8888, 4>);
        case kBgra8888: return reader_of<kBgra8888>(sampling, profile, read_picked_420<kBgra8888, 4>);
        case kRgb565: return reader_of<kRgb565>(sampling, profile, read_rgb565_420);
    }
    return nullptr;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_get_raw_rgb565_data(EncoderContext* context) {
    return tekoj::rgb_band_reader(tekoj::kRgb565, tekoj::Sampling::s420, tekoj::Profile::exact)(context);
}

EKO_API uint32_t __eko_jpeg_enc_get_raw_rgb888_data(EncoderContext* context) {
    return tekoj::rgb_band_reader(tekoj::kRgb888, tekoj::Sampling::s420, tekoj::Profile::exact)(context);
}

EKO_API uint32_t __eko_jpeg_enc_get_raw_rgba8888_data(EncoderContext* context) {
    return tekoj::rgb_band_reader(tekoj::kRgba8888, tekoj::Sampling::s420, tekoj::Profile::exact)(context);
}

EKO_API uint32_t __eko_jpeg_enc_get_raw_bgra8888_data(EncoderContext* context) {
    return tekoj::rgb_band_reader(tekoj::kBgra8888, tekoj::Sampling::s420, tekoj::Profile::exact)(context);
}

}  // extern "C"
