// SPDX-License-Identifier: BSD-3-Clause
// Portable row kernels of the input readers.
#include "input/pixel_kernels.h"

#include "input/chroma_sharpen.h"
#include "input/rgb_rows.h"

#include <cstddef>

namespace tekoj {
namespace {

// Offsets of R, G and B within a pixel, and the pixel size.
template <int R, int G, int B, int Bpp>
struct ByteLayout {
    static constexpr int r = R, g = G, b = B, bpp = Bpp;
};
using Rgb888 = ByteLayout<0, 1, 2, 3>;
using Rgba8888 = ByteLayout<0, 1, 2, 4>;
using Bgra8888 = ByteLayout<2, 1, 0, 4>;

// Converts one row with horizontal 2:1 chroma. Each pixel pair gives two lumas, while Cb and Cr
// come from the left pixel alone, unaveraged. It writes w luma cells and (w + 1) / 2 chroma cells.
template <typename L>
void pick_upper(const uint8_t* px, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (uint32_t k = 0; k < (w >> 1); ++k, px += 2 * L::bpp) {
        const int32_t r = px[L::r], g = px[L::g], b = px[L::b];
        y[2 * k] = rgb::luma(r, g, b);
        y[2 * k + 1] = rgb::luma(px[L::bpp + L::r], px[L::bpp + L::g], px[L::bpp + L::b]);
        cb[k] = rgb::chroma_b(r, g, b);
        cr[k] = rgb::chroma_r(r, g, b);
    }
    // An odd last pixel, which the loop leaves at px, gets its own chroma cell. For w = 5 the loop
    // covers pixels 0-3, and pixel 4 fills y[4], cb[2] and cr[2].
    if (w & 1) {
        const int32_t r = px[L::r], g = px[L::g], b = px[L::b];
        y[w - 1] = rgb::luma(r, g, b);
        cb[w >> 1] = rgb::chroma_b(r, g, b);
        cr[w >> 1] = rgb::chroma_r(r, g, b);
    }
}

// Luma only, one cell per pixel; no chroma is written.
template <typename L>
void pick_lower(const uint8_t* px, uint32_t w, uint8_t* y) {
    for (uint32_t x = 0; x < w; ++x, px += L::bpp) y[x] = rgb::luma(px[L::r], px[L::g], px[L::b]);
}

struct Rgb {
    int32_t r, g, b;
};

// Each 5- or 6-bit field moves to the top of a byte plus half a step.
inline Rgb expand565(const uint8_t* p) {
    // The two bytes form a little-endian 16-bit word. For 0xFFFF the three fields give 248 + 4 =
    // 252, 252 + 2 = 254 and 248 + 4 = 252.
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    return {static_cast<int32_t>(((v & 0xF800) >> 8) + 4), static_cast<int32_t>(((v & 0x07E0) >> 3) + 2),
            static_cast<int32_t>(((v << 3) & 0xFF) + 4)};
}

// Converts 2x2 blocks taken from two RGB565 rows, four bytes per row per block. Each block gives
// four lumas, plus one Cb and one Cr from its averaged channels. Only whole blocks are written.
void rgb565_blocks(const uint8_t* upper, const uint8_t* lower, uint32_t blocks, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                   uint8_t* cr) {
    for (uint32_t k = 0; k < blocks; ++k, upper += 4, lower += 4) {
        const Rgb a = expand565(upper), c = expand565(upper + 2), d = expand565(lower), e = expand565(lower + 2);
        y0[2 * k] = rgb::luma(a.r, a.g, a.b);
        y0[2 * k + 1] = rgb::luma(c.r, c.g, c.b);
        y1[2 * k] = rgb::luma(d.r, d.g, d.b);
        y1[2 * k + 1] = rgb::luma(e.r, e.g, e.b);
        // Green alone gets the rounding term of the average.
        const int32_t ra = (a.r + c.r + d.r + e.r) >> 2;
        const int32_t ga = (a.g + c.g + d.g + e.g + 2) >> 2;
        const int32_t ba = (a.b + c.b + d.b + e.b) >> 2;
        cb[k] = rgb::chroma_b(ra, ga, ba);
        cr[k] = rgb::chroma_r(ra, ga, ba);
    }
}

// Byte offsets of Y0, U, Y1 and V within a packed 4:2:2 group.
template <bool Uyvy>
struct GroupOrder {
    // false gives the byte order Y0 U Y1 V (YUYV); true gives U Y0 V Y1 (UYVY).
    static constexpr int y0 = Uyvy ? 1 : 0, u = Uyvy ? 0 : 1, y1 = Uyvy ? 3 : 2, v = Uyvy ? 2 : 3;
};

template <bool Uyvy>
void split422(const uint8_t* s, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    using O = GroupOrder<Uyvy>;
    for (uint32_t k = 0; k < groups; ++k, s += 4) {
        y[2 * k] = s[O::y0];
        cb[k] = s[O::u];
        y[2 * k + 1] = s[O::y1];
        cr[k] = s[O::v];
    }
}

template <bool Uyvy>
void luma422(const uint8_t* s, uint32_t groups, uint8_t* y) {
    using O = GroupOrder<Uyvy>;
    for (uint32_t k = 0; k < groups; ++k, s += 4) {
        y[2 * k] = s[O::y0];
        y[2 * k + 1] = s[O::y1];
    }
}

// Packs each YUYV group into one word: the luma pair sum goes in bits 20-29, and U and V are
// doubled into 10-bit fields at bits 10-19 and 0-9. A second row added through finish then puts
// every field on a four-sample scale, with no carry between fields. start stores the words and
// finish adds to what it already holds; either may be null and is then skipped.
void halve422(const uint8_t* s, uint32_t dw, uint32_t* start, uint32_t* finish) {
    for (uint32_t i = 0; i < dw; ++i, s += 4) {
        const uint32_t sum = (static_cast<uint32_t>(s[0]) + s[2]) << 20 | static_cast<uint32_t>(s[1]) << 11 |
                             static_cast<uint32_t>(s[3]) << 1;
        if (start != nullptr) start[i] = sum;
        if (finish != nullptr) finish[i] += sum;
    }
}

// Each field holds a sum of four samples below 1024: the byte is its top 8
// bits. Chroma comes from the even column of each pair, not averaged.
void yuv_row(const uint32_t* words, uint32_t count, uint8_t* y, uint8_t* u, uint8_t* v) {
    // Example: two rows with Y 100 and 102 give a luma field of 404, and 404 >> 2 = 101. Two rows
    // with U 60 give a field of 120 << 11, and >> 12 yields 60.
    for (uint32_t i = 0; i < count; ++i) y[i] = static_cast<uint8_t>(words[i] >> 22);
    // A null u skips chroma entirely, and v is then not touched.
    if (u == nullptr) return;
    // The chroma count is (count + 1) / 2; for count = 5 the loop reads words 0, 2 and 4.
    for (uint32_t k = 0; 2 * k < count; ++k) {
        u[k] = static_cast<uint8_t>(words[2 * k] >> 12);
        v[k] = static_cast<uint8_t>(words[2 * k] >> 2);
    }
}

}  // namespace

// Each pick array holds one kernel per byte layout, in the order RGB888, RGBA8888, BGRA8888.
// split422 and luma422 read YUYV groups, and the _uyvy slots read UYVY.
const InputKernels kPortableInputKernels = {
    .pick_upper = {pick_upper<Rgb888>, pick_upper<Rgba8888>, pick_upper<Bgra8888>},
    .pick_lower = {pick_lower<Rgb888>, pick_lower<Rgba8888>, pick_lower<Bgra8888>},
    .rgb565_blocks = rgb565_blocks,
    .split422 = split422<false>,
    .luma422 = luma422<false>,
    .split_uyvy = split422<true>,
    .luma_uyvy = luma422<true>,
    .halve422 = halve422,
    .yuv_row = yuv_row,
    .exact444 = TEKOJ_RGB_ROW(rgb_rows::exact444),
    .exact422 = TEKOJ_RGB_ROW(rgb_rows::exact422),
    .exact_luma = TEKOJ_RGB_ROW(rgb_rows::exact_luma),
    .accurate444 = TEKOJ_RGB_ROW(rgb_rows::accurate444),
    .accurate422 = TEKOJ_RGB_ROW(rgb_rows::accurate422),
    .accurate420 = TEKOJ_RGB_ROW(rgb_rows::accurate420),
    .accurate_luma = TEKOJ_RGB_ROW(rgb_rows::accurate_luma),
    .sharpen_chroma = sharpen_chroma_row,
    .sharpen_chroma_across = sharpen_chroma_across,
};

}  // namespace tekoj
