// SPDX-License-Identifier: BSD-3-Clause
// Portable converting RGB row kernels (the exact 4:4:4, 4:2:2 and luma rows,
// and every accurate row), as templates on the pixel layout so that every
// level's table can name them: the exact rows where a level has no kernel
// of its own, and all of them as the tail handler of vector loops. These are
// the definition the vector kernels match byte for byte. The anonymous
// namespace gives each file its own copy: a copy compiled for a wider
// instruction set must never stand in for the portable one.
#pragma once

#include "input/pixel_kernels.h"

#include <cstddef>
#include <cstdint>

namespace tekoj::rgb_rows {
namespace {

struct Px {
    int32_t r, g, b;
};

// One RGB layout: bytes per pixel, and a pixel's channels expanded to 8
// bits the exact way (RGB565: field at the top of the byte plus half a
// step, as rgb565_blocks does) and the accurate way (RGB565: the field's top
// bits repeated below it, so 0 and the field's maximum give 0 and 255).
template <int L>
struct Layout {
    static constexpr int r = L == kBgra8888 ? 2 : 0, g = 1, b = L == kBgra8888 ? 0 : 2;
    static constexpr uint32_t bpp = L == kRgb888 ? 3 : 4;
    static Px exact(const uint8_t* p) { return {p[r], p[g], p[b]}; }
    static Px full(const uint8_t* p) { return {p[r], p[g], p[b]}; }
};

template <>
struct Layout<kRgb565> {
    static constexpr uint32_t bpp = 2;
    static uint32_t word(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }
    static Px exact(const uint8_t* p) {
        const uint32_t v = word(p);
        return {static_cast<int32_t>(((v & 0xF800) >> 8) + 4), static_cast<int32_t>(((v & 0x07E0) >> 3) + 2),
                static_cast<int32_t>(((v << 3) & 0xFF) + 4)};
    }
    static Px full(const uint8_t* p) {
        const uint32_t v = word(p);
        const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        return {static_cast<int32_t>((r << 3) | (r >> 2)), static_cast<int32_t>((g << 2) | (g >> 4)),
                static_cast<int32_t>((b << 3) | (b >> 2))};
    }
};

template <int L>
void exact444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (uint32_t x = 0; x < w; ++x, src += Layout<L>::bpp) {
        const Px p = Layout<L>::exact(src);
        y[x] = rgb::luma(p.r, p.g, p.b);
        cb[x] = rgb::chroma_b(p.r, p.g, p.b);
        cr[x] = rgb::chroma_r(p.r, p.g, p.b);
    }
}

template <int L>
void exact422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (uint32_t x = 0; x < w; x += 2) {
        const uint8_t* p0 = src + static_cast<size_t>(x) * Layout<L>::bpp;
        const Px a = Layout<L>::exact(p0);
        const Px b = x + 1 < w ? Layout<L>::exact(p0 + Layout<L>::bpp) : a;
        y[x] = rgb::luma(a.r, a.g, a.b);
        if (x + 1 < w) y[x + 1] = rgb::luma(b.r, b.g, b.b);
        cb[x / 2] = static_cast<uint8_t>((rgb::chroma_b(a.r, a.g, a.b) + rgb::chroma_b(b.r, b.g, b.b) + 1) >> 1);
        cr[x / 2] = static_cast<uint8_t>((rgb::chroma_r(a.r, a.g, a.b) + rgb::chroma_r(b.r, b.g, b.b) + 1) >> 1);
    }
}

template <int L>
void exact_luma(const uint8_t* src, uint32_t w, uint8_t* y) {
    for (uint32_t x = 0; x < w; ++x, src += Layout<L>::bpp) {
        const Px p = Layout<L>::exact(src);
        y[x] = rgb::luma(p.r, p.g, p.b);
    }
}

template <int L>
void accurate444(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (uint32_t x = 0; x < w; ++x, src += Layout<L>::bpp) {
        const Px p = Layout<L>::full(src);
        y[x] = jfif::luma<0>(p.r, p.g, p.b);
        cb[x] = jfif::chroma_b<0>(p.r, p.g, p.b);
        cr[x] = jfif::chroma_r<0>(p.r, p.g, p.b);
    }
}

template <int L>
void accurate_luma(const uint8_t* src, uint32_t w, uint8_t* y) {
    for (uint32_t x = 0; x < w; ++x, src += Layout<L>::bpp) {
        const Px p = Layout<L>::full(src);
        y[x] = jfif::luma<0>(p.r, p.g, p.b);
    }
}

template <int L>
void accurate422(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr) {
    for (uint32_t x = 0; x < w; x += 2) {
        const uint8_t* p0 = src + static_cast<size_t>(x) * Layout<L>::bpp;
        const Px a = Layout<L>::full(p0);
        const Px b = x + 1 < w ? Layout<L>::full(p0 + Layout<L>::bpp) : a;
        y[x] = jfif::luma<0>(a.r, a.g, a.b);
        if (x + 1 < w) y[x + 1] = jfif::luma<0>(b.r, b.g, b.b);
        cb[x / 2] = jfif::chroma_b<1>(a.r + b.r, a.g + b.g, a.b + b.b);
        cr[x / 2] = jfif::chroma_r<1>(a.r + b.r, a.g + b.g, a.b + b.b);
    }
}

template <int L>
void accurate420(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                 uint8_t* cr) {
    constexpr uint32_t bpp = Layout<L>::bpp;
    for (uint32_t x = 0; x < w; x += 2) {
        const size_t at = static_cast<size_t>(x) * bpp;
        const bool pair = x + 1 < w;
        const Px a = Layout<L>::full(upper + at), b = pair ? Layout<L>::full(upper + at + bpp) : a;
        const Px c = Layout<L>::full(lower + at), d = pair ? Layout<L>::full(lower + at + bpp) : c;
        y0[x] = jfif::luma<0>(a.r, a.g, a.b);
        y1[x] = jfif::luma<0>(c.r, c.g, c.b);
        if (pair) {
            y0[x + 1] = jfif::luma<0>(b.r, b.g, b.b);
            y1[x + 1] = jfif::luma<0>(d.r, d.g, d.b);
        }
        const int32_t r = a.r + b.r + c.r + d.r, g = a.g + b.g + c.g + d.g, bl = a.b + b.b + c.b + d.b;
        cb[x / 2] = jfif::chroma_b<2>(r, g, bl);
        cr[x / 2] = jfif::chroma_r<2>(r, g, bl);
    }
}

}  // namespace
}  // namespace tekoj::rgb_rows

// Table rows naming one template for each RGB layout, in RgbLayout order.
#define TEKOJ_RGB_ROW(f) {f<tekoj::kRgb888>, f<tekoj::kRgba8888>, f<tekoj::kBgra8888>, f<tekoj::kRgb565>}
