// SPDX-License-Identifier: BSD-3-Clause
// Row kernels of the input readers. The readers walk bands and rows and
// fill the edges; these kernels do the per-pixel work of one row (or one row
// pair) and nothing else, so a vector version only has to match the portable
// one on a single row. Every level's kernels write exactly the bytes of the
// portable ones (kPortableInputKernels); the portable kernels are the
// definition. The slots, what each computes and the layout enums are in
// platform/kernel_table.h (InputKernels), as the kernel table holds the
// record itself; the levels' kernels are built from their steps by one row
// loop (input/pixel_kernels_loop.h).
//
// A kernel reads exactly the source bytes its arguments describe and writes
// exactly the output cells it names: vector loops handle their tails
// themselves and never rely on slack after a row.
#pragma once

#include "platform/kernel_table.h"

#include <cstdint>

namespace tekoj {

// The record of the process's SIMD level.
inline const InputKernels& input_kernels() { return kernel_table().input; }

// Colour conversion in fixed point with 12 fractional bits. The weights of
// each row sum to 4096 (luma) or 0 (chroma), so no result leaves 0..255;
// adding 128 << 12 before the shift keeps the chroma sums non-negative, so a
// vector may shift them logically.
namespace rgb {
constexpr int32_t kYr = 1225, kYg = 2404, kYb = 467;
constexpr int32_t kCbR = -691, kCbG = -1357, kCbB = 2048;
constexpr int32_t kCrR = 2048, kCrG = -1715, kCrB = -333;
constexpr int32_t kChromaBias = 128 << 12;

inline uint8_t luma(int32_t r, int32_t g, int32_t b) { return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b) >> 12); }
// The chroma sums with one multiply fewer: as their weights sum to 0, each
// rewrites exactly in the differences r - g and b - g (for Cb,
// -691 r - 1357 g + 2048 b = 2048 (b - g) - 691 (r - g)). Fewer constants
// also leave the portable loops registers enough on 32-bit ARM.
inline uint8_t chroma_b(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>(128 + ((((b - g) << 11) + kCbR * (r - g)) >> 12));
}
inline uint8_t chroma_r(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>(128 + ((((r - g) << 11) + kCrB * (b - g)) >> 12));
}
static_assert(kYr + kYg + kYb == 4096 && kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);
static_assert(kCbB == 2048 && kCrR == 2048);
}  // namespace rgb

// Full-range BT.601 (JFIF) conversion in fixed point with 16 fractional
// bits, rounded to nearest: Y = 0.299 R + 0.587 G + 0.114 B,
// Cb = 128 - 0.168736 R - 0.331264 G + 0.5 B, Cr = 128 + 0.5 R - 0.418688 G
// - 0.081312 B. The channels may be sums of 2^N pixels (a block's average
// converted with a single rounding): the sums are shifted by 16 + N. The
// luma weights sum to 65536, so Y never exceeds 255; the chroma weights sum
// to 0, so a chroma value lies in 0.5..255.5 and only 256 needs clamping.
// As the weights sum so, each sum rewrites exactly in G and the
// differences R - G and B - G (Y = 65536 G + 19595 (R - G) + 7471 (B - G),
// Cb = 32768 (B - G) - 11058 (R - G), Cr = 32768 (R - G) - 5329 (B - G)):
// the 16-bit weights of pmaddwd-style multiply-adds.
namespace jfif {
constexpr int32_t kYr = 19595, kYg = 38470, kYb = 7471;
constexpr int32_t kCbR = -11058, kCbG = -21710, kCbB = 32768;
constexpr int32_t kCrR = 32768, kCrG = -27439, kCrB = -5329;
static_assert(kYr + kYg + kYb == 65536 && kCbR + kCbG + kCbB == 0 && kCrR + kCrG + kCrB == 0);

template <int N>
inline uint8_t luma(int32_t r, int32_t g, int32_t b) {
    constexpr int s = 16 + N;
    return static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + (1 << (s - 1))) >> s);
}
template <int N>
inline uint8_t chroma(int32_t sum) {
    constexpr int s = 16 + N;
    const int32_t v = (sum + (128 << s) + (1 << (s - 1))) >> s;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}
template <int N>
inline uint8_t chroma_b(int32_t r, int32_t g, int32_t b) {
    return chroma<N>(kCbR * r + kCbG * g + kCbB * b);
}
template <int N>
inline uint8_t chroma_r(int32_t r, int32_t g, int32_t b) {
    return chroma<N>(kCrR * r + kCrG * g + kCrB * b);
}
}  // namespace jfif

// Two 16-bit weights in one 32-bit lane, `low` for the lane's low word: the
// operand of pmaddwd-style multiply-adds.
constexpr int32_t word_pair(int32_t low, int32_t high) {
    return static_cast<int32_t>((static_cast<uint32_t>(low) & 0xFFFF) | (static_cast<uint32_t>(high) << 16));
}

}  // namespace tekoj
