// SPDX-License-Identifier: BSD-3-Clause
// The compact profile's 4:2:0 chroma from RGB: the 2x2 average, then
// sharpened along the row and across the band's rows for the decoder's
// upsampling.
//
// Decoders upsample 4:2:0 chroma with a triangle filter by default
// (libjpeg-turbo's: each pixel takes 3/4 of its own sample and 1/4 of the
// neighbour on its side), so a pixel pair's chroma comes back as
// c - (c - (l + r) / 2) / 4 along the row: a saturated colour edge, already
// spread over one sample by the average, bleeds into the next. Adding
// (c - (l + r) / 2) / 8, half that loss, brought the compact profile's
// butteraugli and SSIMULACRA2 closer to jpegli's on the training photos for
// about 0.1 % of size at equal PSNR-Y and SSIM-Y; the whole loss back cost
// 0.3 % there (bench/README.md). Across rows the same half, (2c - u - d) / 16,
// narrows butteraugli against jpegli on the colour photos by about a
// percent; alone it cost PSNR-Y and SSIM-Y some 0.1-0.2 %, which the
// search's coarser high Cb bands (core/quant_tables.cpp) pay back. It stays
// within the band (the band's first and last chroma rows take their own
// sample for the missing neighbour): a band then needs no source row beyond
// its own, so bands stay independent of how the caller hands rows over and
// of which worker codes them.
#pragma once

#include <cstdint>
#include <cstring>

namespace tekoj {

// One chroma row of n samples in place: c + (2c - l - r) / 16, rounded half
// up and clamped, the row's ends repeated (a lone sample stays). The row goes
// through a small copy a stretch at a time, so that `body(o, out, m)` reads
// only originals: o[0] is the sample left of the stretch's first (itself at
// the row's start), o[1..m] the stretch and o[m + 1] the one after it.
template <class Body>
inline void sharpen_stretches(uint8_t* c, uint32_t n, Body body) {
    if (n < 2) return;
    constexpr uint32_t kStretch = 256;
    uint8_t o[kStretch + 2];
    uint8_t left = c[0];
    for (uint32_t at = 0; at < n; at += kStretch) {
        const uint32_t m = n - at < kStretch ? n - at : kStretch;
        o[0] = left;
        std::memcpy(o + 1, c + at, m);
        o[m + 1] = at + m < n ? c[at + m] : o[m];
        left = o[m];
        body(o, c + at, m);
    }
}

// Samples i..m-1 of a stretch, one at a time (the portable body, and the
// tail of vector ones).
inline void sharpen_samples(const uint8_t* o, uint8_t* out, uint32_t i, uint32_t m) {
    for (; i < m; ++i) {
        const int32_t v = (18 * int32_t{o[i + 1]} - o[i] - o[i + 2] + 8) >> 4;
        out[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

inline void sharpen_chroma_row(uint8_t* c, uint32_t n) {
    sharpen_stretches(c, n, [](const uint8_t* o, uint8_t* out, uint32_t m) { sharpen_samples(o, out, 0, m); });
}

// The band's `count` chroma rows of n samples in place, across rows: each
// sample c with u above and d below (its own value where the band has no
// row there) becomes (18c - u - d + 8) >> 4, that is c + (2c - u - d) / 16
// rounded half up, clamped, as along the row. A stretch of columns at a
// time, each row's originals kept for the row below: `body(up, row, down,
// keep, m)` reads
// up[0..m), row[0..m) and down[0..m), copies row into keep and writes the
// result into row (up and down may be row itself, at the band's ends, and
// are read before the same sample is written).
template <class Body>
inline void sharpen_across_stretches(uint8_t* const* rows, uint32_t count, uint32_t n, Body body) {
    if (count < 2) return;
    constexpr uint32_t kStretch = 256;
    uint8_t keep[2][kStretch];
    for (uint32_t at = 0; at < n; at += kStretch) {
        const uint32_t m = n - at < kStretch ? n - at : kStretch;
        const uint8_t* up = rows[0] + at;
        for (uint32_t p = 0; p < count; ++p) {
            uint8_t* const row = rows[p] + at;
            body(up, row, p + 1 < count ? rows[p + 1] + at : row, keep[p & 1], m);
            up = keep[p & 1];
        }
    }
}

// Samples i..m-1 of a stretch across rows, one at a time.
inline void sharpen_across_samples(const uint8_t* up, uint8_t* row, const uint8_t* down, uint8_t* keep, uint32_t i,
                                   uint32_t m) {
    for (; i < m; ++i) {
        const int32_t c = row[i], v = (18 * c - up[i] - down[i] + 8) >> 4;
        keep[i] = static_cast<uint8_t>(c);
        row[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

inline void sharpen_chroma_across(uint8_t* const* rows, uint32_t count, uint32_t n) {
    sharpen_across_stretches(rows, count, n, [](const uint8_t* up, uint8_t* row, const uint8_t* down, uint8_t* keep,
                                                uint32_t m) { sharpen_across_samples(up, row, down, keep, 0, m); });
}

}  // namespace tekoj
