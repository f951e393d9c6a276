// SPDX-License-Identifier: BSD-3-Clause
// The row loop of the vector input kernels, written once. A level gives
// steps, each what one pass of its vectors does at a point of a row; the
// loop runs the widest step while the row still holds what it reads, then
// the next narrower one, and hands what is left to the portable kernel of
// the same slot. So a level has to match the portable kernel on whole steps
// only, and no level writes its own loop or tail.
//
// A step is a class with
//   kUnits  the pixels (or 4:2:2 groups, RGB565 blocks, down-scaler words)
//           one call handles;
//   kReach  how many of them the call may read from where it starts (a
//           three-byte pixel loaded four bytes at a time reaches into the
//           next pixel);
//   operator()(const Row&) const, the work at the row's current position.
// It is built once per row, so the constants it holds (weights, shuffle
// masks) are set up once. A row (below) holds the kernel's pointers and
// moves them on; the rows whose outputs may be null move an index instead.
//
// As with the block coder (core/entropy_kernel.h), each level's file
// includes this header and compiles it with its own instruction set, so
// everything here has internal linkage: a copy built for one level never
// stands in for another's.
#pragma once

#include "input/pixel_kernels.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tekoj {
namespace {

template <class Row, class Step, class... Narrower>
[[gnu::always_inline]] inline void run_steps(Row& row, uint32_t& left) {
    const Step step{};
    uint32_t n = 0;
    if constexpr (Step::kReach == Step::kUnits) {
        n = left / Step::kUnits;
    } else {
        n = left >= Step::kReach ? (left - Step::kReach) / Step::kUnits + 1 : 0;
    }
    left -= n * Step::kUnits;
    for (; n != 0; --n, row.advance(Step::kUnits)) step(row);
    if constexpr (sizeof...(Narrower) != 0) run_steps<Row, Narrower...>(row, left);
}

template <class Row, class... Steps>
[[gnu::always_inline]] inline void run_row(Row row, uint32_t n) {
    run_steps<Row, Steps...>(row, n);
    row.rest(n);
}

// The portable kernel of a slot of the record (an array slot: its entry for
// layout L).
template <auto Slot, int L>
inline auto portable_kernel() {
    if constexpr (L < 0) {
        return kPortableInputKernels.*Slot;
    } else {
        return (kPortableInputKernels.*Slot)[L];
    }
}

// Units of Bpp source bytes into YPer luma samples each and one Cb and Cr
// per CDiv units.
template <auto Slot, int L, uint32_t Bpp, uint32_t YPer, uint32_t CDiv>
struct YccRow {
    const uint8_t* src;
    uint8_t *y, *cb, *cr;
    void advance(uint32_t n) {
        src += size_t{n} * Bpp;
        y += n * YPer;
        cb += n / CDiv;
        cr += n / CDiv;
    }
    void rest(uint32_t n) const { portable_kernel<Slot, L>()(src, n, y, cb, cr); }
    template <class... Steps>
    static void kernel(const uint8_t* src, uint32_t n, uint8_t* y, uint8_t* cb, uint8_t* cr) {
        run_row<YccRow, Steps...>({src, y, cb, cr}, n);
    }
};

// The same into luma alone.
template <auto Slot, int L, uint32_t Bpp, uint32_t YPer>
struct LumaRow {
    const uint8_t* src;
    uint8_t* y;
    void advance(uint32_t n) {
        src += size_t{n} * Bpp;
        y += n * YPer;
    }
    void rest(uint32_t n) const { portable_kernel<Slot, L>()(src, n, y); }
    template <class... Steps>
    static void kernel(const uint8_t* src, uint32_t n, uint8_t* y) {
        run_row<LumaRow, Steps...>({src, y}, n);
    }
};

// Two source rows into two luma rows and one chroma row pair.
template <auto Slot, int L, uint32_t Bpp, uint32_t YPer, uint32_t CDiv>
struct PairRow {
    const uint8_t *upper, *lower;
    uint8_t *y0, *y1, *cb, *cr;
    void advance(uint32_t n) {
        upper += size_t{n} * Bpp;
        lower += size_t{n} * Bpp;
        y0 += n * YPer;
        y1 += n * YPer;
        cb += n / CDiv;
        cr += n / CDiv;
    }
    void rest(uint32_t n) const { portable_kernel<Slot, L>()(upper, lower, n, y0, y1, cb, cr); }
    template <class... Steps>
    static void kernel(const uint8_t* upper, const uint8_t* lower, uint32_t n, uint8_t* y0, uint8_t* y1, uint8_t* cb,
                       uint8_t* cr) {
        run_row<PairRow, Steps...>({upper, lower, y0, y1, cb, cr}, n);
    }
};

// The halving down-scaler: groups i of src into start[i] and finish[i].
struct HalveRow {
    const uint8_t* src;
    uint32_t *start, *finish;
    uint32_t i;
    void advance(uint32_t n) { i += n; }
    void rest(uint32_t n) const {
        kPortableInputKernels.halve422(src + 4 * i, n, start != nullptr ? start + i : nullptr,
                                       finish != nullptr ? finish + i : nullptr);
    }
    template <class... Steps>
    static void kernel(const uint8_t* src, uint32_t n, uint32_t* start, uint32_t* finish) {
        run_row<HalveRow, Steps...>({src, start, finish, 0}, n);
    }
};

// The down-scaler's row writer: words i into y[i], u[i / 2] and v[i / 2].
struct WordsRow {
    const uint32_t* words;
    uint8_t *y, *u, *v;
    uint32_t i;
    void advance(uint32_t n) { i += n; }
    void rest(uint32_t n) const {
        kPortableInputKernels.yuv_row(words + i, n, y + i, u != nullptr ? u + i / 2 : nullptr,
                                      v != nullptr ? v + i / 2 : nullptr);
    }
    template <class... Steps>
    static void kernel(const uint32_t* words, uint32_t n, uint8_t* y, uint8_t* u, uint8_t* v) {
        run_row<WordsRow, Steps...>({words, y, u, v, 0}, n);
    }
};

// Source bytes of a pixel of layout L.
template <int L>
inline constexpr uint32_t kBpp = L == kRgb888 ? 3 : L == kRgb565 ? 2 : 4;

// The rows of each slot.
template <int L>
using PickUpperRow = YccRow<&InputKernels::pick_upper, L, kBpp<L>, 1, 2>;
template <int L>
using PickLowerRow = LumaRow<&InputKernels::pick_lower, L, kBpp<L>, 1>;
using Rgb565BlockRow = PairRow<&InputKernels::rgb565_blocks, -1, 4, 2, 1>;
template <bool Uyvy>
using Split422Row = YccRow<Uyvy ? &InputKernels::split_uyvy : &InputKernels::split422, -1, 4, 2, 1>;
template <bool Uyvy>
using Luma422Row = LumaRow<Uyvy ? &InputKernels::luma_uyvy : &InputKernels::luma422, -1, 4, 2>;
template <int L>
using Exact444Row = YccRow<&InputKernels::exact444, L, kBpp<L>, 1, 1>;
template <int L>
using Exact422Row = YccRow<&InputKernels::exact422, L, kBpp<L>, 1, 2>;
template <int L>
using ExactLumaRow = LumaRow<&InputKernels::exact_luma, L, kBpp<L>, 1>;
template <int L>
using Accurate444Row = YccRow<&InputKernels::accurate444, L, kBpp<L>, 1, 1>;
template <int L>
using Accurate422Row = YccRow<&InputKernels::accurate422, L, kBpp<L>, 1, 2>;
template <int L>
using Accurate420Row = PairRow<&InputKernels::accurate420, L, kBpp<L>, 1, 2>;
template <int L>
using AccurateLumaRow = LumaRow<&InputKernels::accurate_luma, L, kBpp<L>, 1>;

// The kernel of `Row` from a level's steps, widest first.
template <class Row, class... Steps>
inline constexpr auto row_kernel = &Row::template kernel<Steps...>;

// f.template operator()<L>() for every layout L below N: fills a slot's
// entries by layout.
template <int N, class F>
inline void for_layouts(F f) {
    [&]<int... L>(std::integer_sequence<int, L...>) { (f.template operator()<L>(), ...); }(
        std::make_integer_sequence<int, N>());
}

}  // namespace
}  // namespace tekoj
