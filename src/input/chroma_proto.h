// SPDX-License-Identifier: BSD-3-Clause
// Measurement prototype: other 4:2:0 chroma choices for the compact profile.
#pragma once

#include "input/pixel_kernels.h"
#include "input/rgb_rows.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tekoj::chroma_proto {
namespace {

// lin maps each byte to linear light scaled to 0..65535 (byte 255 gives 65535). enc is indexed by
// a linear value shifted right by 2, so index i covers linear values 4i to 4i+3, and it returns
// the gamma-coded value in sixteenths; 4080 (255 × 16) is the top.
struct Tables {
    uint16_t lin[256];       // sRGB byte -> linear, 0..65535
    uint16_t enc[16384];     // linear >> 2 -> sRGB in 1/16 steps
};

inline const Tables& tables() {
    // The tables are built once, on the first call, through a function-local static, and are
    // shared by every later caller.
    static const Tables t = [] {
        Tables r{};
        for (int i = 0; i < 256; ++i) {
            const double v = i / 255.0;
            const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            r.lin[i] = static_cast<uint16_t>(std::lround(l * 65535.0));
        }
        for (int i = 0; i < 16384; ++i) {
            const double l = (i * 4 + 2) / 65535.0;
            const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
            const long e = std::lround(v * 255.0 * 16.0);
            // Index 16383 samples linear 65534/65535, just under 1, so the clamp only keeps a
            // rounding result within 255 × 16.
            r.enc[i] = static_cast<uint16_t>(e > 4080 ? 4080 : e);
        }
        return r;
    }();
    return t;
}

inline int variant() {
    // The variant is read once per process. An unset variable gives 0, and so does text that atoi
    // cannot parse; with 0, compact420 uses the plain gamma-sum chroma and fits nothing.
    static const int v = [] {
        const char* s = std::getenv("TEKOJ_CHROMA_PROTO");
        return s != nullptr ? std::atoi(s) : 0;
    }();
    return v;
}

inline int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The decoder's conversion (16-bit fixed point, rounded).
inline void recon(int y, int cb, int cr, int out[3]) {
    // Cb and Cr are centred on 128 before they are scaled.
    const int b = cb - 128, r = cr - 128;
    out[0] = clamp255(y + ((91881 * r + 32768) >> 16));
    out[1] = clamp255(y + ((-22554 * b - 46802 * r + 32768) >> 16));
    out[2] = clamp255(y + ((116130 * b + 32768) >> 16));
}

// Error of the four pixels reconstructed with one chroma pair (replicated
// upsampling), in gamma-coded (Lin = false) or linear light.
template <bool Lin>
inline int64_t block_error(const rgb_rows::Px* px, const int* ys, int n, int cb, int cr) {
    const Tables& t = tables();
    const int mode = variant();
    int64_t e = 0;
    // Mode 6 squares one weighted sum of channel differences per pixel. Errors of opposite sign in
    // different channels can therefore cancel, unlike the per-channel squares below.
    if (Lin && mode == 6) {
        for (int i = 0; i < n; ++i) {
            int o[3];
            recon(ys[i], cb, cr, o);
            const int64_t d = 2 * (int64_t{t.lin[o[0]]} - t.lin[px[i].r]) + 7 * (int64_t{t.lin[o[1]]} - t.lin[px[i].g]) +
                              (int64_t{t.lin[o[2]]} - t.lin[px[i].b]);
            e += d * d;
        }
        return e;
    }
    for (int i = 0; i < n; ++i) {
        int o[3];
        recon(ys[i], cb, cr, o);
        const int src[3] = {px[i].r, px[i].g, px[i].b};
        for (int c = 0; c < 3; ++c) {
            const int64_t d = Lin ? int64_t{t.lin[o[c]]} - t.lin[src[c]] : int64_t{o[c]} - src[c];
            // Weight the channels by their share of luminance in linear light.
            const int64_t wgt = Lin && mode != 5 ? (c == 0 ? 2 : c == 1 ? 7 : 1) : 1;
            e += wgt * d * d;
        }
    }
    return e;
}

template <bool Lin>
inline void fit(const rgb_rows::Px* px, const int* ys, int n, uint8_t& cb, uint8_t& cr) {
    // Coordinate search: the search tries ±step on each axis and keeps any strictly lower error.
    // It repeats until no move helps, then halves the step through 8, 4, 2 and 1. The result is
    // never worse than the starting pair. Candidates outside 0..255 are skipped.
    int b = cb, r = cr;
    int64_t best = block_error<Lin>(px, ys, n, b, r);
    for (int step = 8; step >= 1; step >>= 1) {
        bool moved = true;
        while (moved) {
            moved = false;
            static constexpr int kD[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : kD) {
                const int nb = b + d[0] * step, nr = r + d[1] * step;
                if (nb < 0 || nb > 255 || nr < 0 || nr > 255) continue;
                const int64_t e = block_error<Lin>(px, ys, n, nb, nr);
                if (e < best) {
                    best = e, b = nb, r = nr, moved = true;
                }
            }
        }
    }
    cb = static_cast<uint8_t>(b);
    cr = static_cast<uint8_t>(r);
}

// V: 1 linear-light average; 2 fit in gamma (clipping only matters);
// 3 fit in linear light; 4 linear average then linear fit.
template <int L>
void compact420(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                uint8_t* cr) {
    using rgb_rows::Layout;
    using rgb_rows::Px;
    constexpr uint32_t bpp = Layout<L>::bpp;
    const int v = variant();
    const Tables& t = tables();
    // Each step takes a 2×2 block from the two rows, writes its four luma samples and one Cb/Cr
    // pair at x / 2. With an odd width the last column is doubled (b = a, d = c), and only y0[x]
    // and y1[x] are written.
    for (uint32_t x = 0; x < w; x += 2) {
        const size_t at = static_cast<size_t>(x) * bpp;
        const bool pair = x + 1 < w;
        const Px a = Layout<L>::full(upper + at), b = pair ? Layout<L>::full(upper + at + bpp) : a;
        const Px c = Layout<L>::full(lower + at), d = pair ? Layout<L>::full(lower + at + bpp) : c;
        const int ya = jfif::luma<0>(a.r, a.g, a.b), yc = jfif::luma<0>(c.r, c.g, c.b);
        const int yb = jfif::luma<0>(b.r, b.g, b.b), yd = jfif::luma<0>(d.r, d.g, d.b);
        y0[x] = static_cast<uint8_t>(ya);
        y1[x] = static_cast<uint8_t>(yc);
        if (pair) {
            y0[x + 1] = static_cast<uint8_t>(yb);
            y1[x + 1] = static_cast<uint8_t>(yd);
        }
        uint8_t ob, orr;
        if (v == 1 || v == 4) {
            // This is a linear-light mean. Four values of up to 65535 sum to at most 262140. The
            // expression (sum + 8) >> 4 is the mean shifted right by 2, rounded. For example, four
            // whites give 16384, which is clamped to 16383 and looks up 4080.
            const auto avg = [&](int32_t p, int32_t q, int32_t s, int32_t u) {
                const uint32_t sum = uint32_t{t.lin[p]} + t.lin[q] + t.lin[s] + t.lin[u];
                const uint32_t i = (sum + 8) >> 4;
                return static_cast<int32_t>(t.enc[i > 16383 ? 16383 : i]);
            };
            const int32_t r = avg(a.r, b.r, c.r, d.r), g = avg(a.g, b.g, c.g, d.g), bl = avg(a.b, b.b, c.b, d.b);
            ob = jfif::chroma_b<4>(r, g, bl);
            orr = jfif::chroma_r<4>(r, g, bl);
        } else {
            // The other variants sum the four gamma-coded values, each sum in 0..1020.
            const int32_t r = a.r + b.r + c.r + d.r, g = a.g + b.g + c.g + d.g, bl = a.b + b.b + c.b + d.b;
            ob = jfif::chroma_b<2>(r, g, bl);
            orr = jfif::chroma_r<2>(r, g, bl);
        }
        // Fitting runs for variants 2 to 19 except 8 and 10. Variant 4 starts its fit from the
        // linear average, and variant 3 starts from the gamma sum. Variant 7 uses the rounded-up
        // mean of the fitted and starting pairs.
        if (v >= 2 && v != 8 && v != 10 && v < 20) {
            const Px px[4] = {a, b, c, d};
            const int ys[4] = {ya, yb, yc, yd};
            if (v == 2) {
                fit<false>(px, ys, 4, ob, orr);
            } else if (v == 7) {
                uint8_t fb = ob, fr = orr;
                fit<true>(px, ys, 4, fb, fr);
                ob = static_cast<uint8_t>((ob + fb + 1) >> 1);
                orr = static_cast<uint8_t>((orr + fr + 1) >> 1);
            } else {
                fit<true>(px, ys, 4, ob, orr);
            }
        }
        cb[x / 2] = ob;
        cr[x / 2] = orr;
    }
}

}  // namespace
}  // namespace tekoj::chroma_proto
