// SPDX-License-Identifier: BSD-3-Clause
// The compact profile's 4:2:0 chroma from RGB: the 2x2 average, then
// sharpened along the row for the decoder's upsampling.
//
// Decoders upsample 4:2:0 chroma with a triangle filter by default
// (libjpeg-turbo's: each pixel takes 3/4 of its own sample and 1/4 of the
// neighbour on its side), so a pixel pair's chroma comes back as
// c - (c - (l + r) / 2) / 4 along the row: a saturated colour edge, already
// spread over one sample by the average, bleeds into the next. Adding
// (c - (l + r) / 2) / 8, half that loss, brought the compact profile's
// butteraugli and SSIMULACRA2 closer to jpegli's on the training photos for
// about 0.1 % of size at equal PSNR-Y and SSIM-Y; the whole loss back cost
// 0.3 % there, and the same across rows too (which would need the next
// band's first chroma row) cost more bytes again (bench/README.md).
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

}  // namespace tekoj
