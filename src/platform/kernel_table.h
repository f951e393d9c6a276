// SPDX-License-Identifier: BSD-3-Clause
// The one table of SIMD kernels the library dispatches on, chosen once, on
// first use, for the process's level (platform/simd_level.h). Every subsystem
// asks this table for its kernels; nothing else caches a choice.
//
// The table is built the way a function table with run-time choice usually
// is: every slot starts with its portable kernel, then each level the chosen
// one includes (platform/simd_levels.h), lowest first, puts in the kernels it
// has, slot by slot by name, and a table with an empty slot is never used.
//
// The platform layer is the lowest: it names the core's types only as
// incomplete ones (core/forward_dct.h: QuantTable, core/accurate_dct.h:
// AccurateQuant, core/entropy_coder.h: CoderKernels, a pair each level
// builds whole from its block scan; core/rd_quantise.h: the search's
// records), and holds the input readers' and the
// display rows' slot records itself, as their kernels come level by level.
// The kernels' arithmetic is documented with their subsystems
// (input/pixel_kernels.h, display/rgb565_rows.h).
#pragma once

#include "platform/simd_level.h"

#include <cstddef>
#include <cstdint>

// The accurate quantiser record (core/accurate_dct.h), outside the namespace:
// the context names it.
struct EkoAccurateQuant;

namespace tekoj {

struct QuantTable;
using AccurateQuant = ::EkoAccurateQuant;
struct CoderKernels;
struct RdTable;
struct RdLambdaModel;
struct RdSetUp;

// Transforms and quantises `count` horizontally adjacent blocks whose
// top-left samples are rows[0][col + 8 b], into count consecutive blocks of 64
// coefficients in natural order (see core/forward_dct.h).
using FdctBlocksFn = void (*)(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                              int16_t* out);
// The quantisation step of a level's transform kernel alone, on `count`
// blocks of column-pass outputs (the tests sweep it).
using QuantiseBlocksFn = void (*)(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);
// The accurate profile's transform with its rounding quantiser, and that
// quantiser alone (see core/accurate_dct.h).
using AccurateFdctFn = void (*)(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                                int16_t* out);
using AccurateQuantiseFn = void (*)(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out);
// The accurate transform alone: the outputs O of `count` blocks, 64 each in
// natural order, for a quantiser of the caller's (the compact profile's
// search).
using AccurateTransformFn = void (*)(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out);
// The compact search's set-up of one block of transform outputs `o`
// (natural order) into `out`: its lambda, magnitudes and errors of zeroing
// (see core/rd_quantise.h, RdSetUp).
using RdSetUpFn = void (*)(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block);
// cr[x] = src[2x], cb[x] = src[2x + 1] for x < n (see input/vu_split.h).
using SplitVuFn = void (*)(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);

// Pixel byte orders of the picking RGB readers, the index of their kernels.
enum PickLayout { kRgb888 = 0, kRgba8888 = 1, kBgra8888 = 2, kPickLayouts = 3 };
// The converting row kernels take RGB565 too: index kRgb565 after those three.
enum RgbLayout { kRgb565 = kPickLayouts, kRgbLayouts = kPickLayouts + 1 };

// A row of w RGB pixels into Y (w samples) and Cb, Cr (w or (w + 1) / 2).
using RgbRowFn = void (*)(const uint8_t* src, uint32_t w, uint8_t* y, uint8_t* cb, uint8_t* cr);
// A row of w RGB pixels into Y alone.
using RgbLumaFn = void (*)(const uint8_t* src, uint32_t w, uint8_t* y);
// Two rows of w RGB pixels into two Y rows and (w + 1) / 2 Cb and Cr.
using Rgb420Fn = void (*)(const uint8_t* upper, const uint8_t* lower, uint32_t w, uint8_t* y0, uint8_t* y1,
                          uint8_t* cb, uint8_t* cr);

// Row kernels of the input readers (input/pixel_kernels.h). A kernel reads
// exactly the source bytes its arguments describe and writes exactly the
// output cells it names.
struct InputKernels {
    // Upper row of a pair: Y of each of the w pixels, and Cb/Cr of every
    // even pixel (chroma column k from pixel 2k, (w + 1) / 2 columns).
    RgbRowFn pick_upper[kPickLayouts];
    // Lower row of a pair: Y of each of the w pixels.
    RgbLumaFn pick_lower[kPickLayouts];
    // RGB565: `blocks` 2x2 blocks of the rows `upper` and `lower` (2 * blocks
    // pixels each): Y of every pixel, Cb/Cr of each block's average.
    void (*rgb565_blocks)(const uint8_t* upper, const uint8_t* lower, uint32_t blocks, uint8_t* y0, uint8_t* y1,
                          uint8_t* cb, uint8_t* cr);
    // Packed 4:2:2 groups Y0 U Y1 V: `groups` groups into 2 * groups Y samples
    // and one Cb and one Cr each; the luma variant drops the chroma. The
    // *_uyvy ones for the byte order U Y0 V Y1.
    void (*split422)(const uint8_t* src, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr);
    void (*luma422)(const uint8_t* src, uint32_t groups, uint8_t* y);
    void (*split_uyvy)(const uint8_t* src, uint32_t groups, uint8_t* y, uint8_t* cb, uint8_t* cr);
    void (*luma_uyvy)(const uint8_t* src, uint32_t groups, uint8_t* y);
    // Down-scaler halving the width of a packed 4:2:2 row: output column i
    // takes the source pixels of group i, whose two sample words add to
    // (Y0 + Y1) << 20 | 2U << 10 | 2V. The sum is stored into start[i] and
    // then added to finish[i], each only when not null; the two may be the
    // same row, which then receives the sum twice.
    void (*halve422)(const uint8_t* src, uint32_t dw, uint32_t* start, uint32_t* finish);
    // Down-scaler row writer: Y of `count` sums of four sample words, and when
    // u is not null U and V of the even ones ((count + 1) / 2 each).
    void (*yuv_row)(const uint32_t* words, uint32_t count, uint8_t* y, uint8_t* u, uint8_t* v);
    // RGB rows for the samplings and the profile beyond the picking and
    // RGB565 4:2:0 readers, per RGB layout. The exact ones truncate as rgb::
    // does (RGB565 expanded as rgb565_blocks does): exact444 converts every
    // pixel; exact422 gives Y of every pixel and, for each pixel pair,
    // (c0 + c1 + 1) >> 1 of the two pixels' chroma (an odd last pixel pairs
    // with itself); exact_luma gives Y alone. The accurate ones round to
    // nearest with the jfif:: weights (RGB565 expanded by repeating its top
    // bits): accurate444 every pixel; accurate422 and accurate420 chroma of
    // the channel sums of each 2x1 or 2x2 block, converted once (an odd last
    // column pairs with itself; a lone last row is passed as both rows);
    // accurate_luma Y alone.
    RgbRowFn exact444[kRgbLayouts];
    RgbRowFn exact422[kRgbLayouts];
    RgbLumaFn exact_luma[kRgbLayouts];
    RgbRowFn accurate444[kRgbLayouts];
    RgbRowFn accurate422[kRgbLayouts];
    Rgb420Fn accurate420[kRgbLayouts];
    RgbLumaFn accurate_luma[kRgbLayouts];
    // The compact profile's chroma row of n samples sharpened in place
    // (input/chroma_sharpen.h).
    void (*sharpen_chroma)(uint8_t* row, uint32_t n);
    // Then the band's `count` chroma rows of n samples across rows.
    void (*sharpen_chroma_across)(uint8_t* const* rows, uint32_t count, uint32_t n);
};

// Row kernels of the YUV 4:2:0 to RGB565 converters (display/rgb565_rows.h):
// luma row y0 (and y1 when not null) of `width` pixels into d0 (and d1),
// with chroma sample k serving pixels 2k and 2k + 1: from the planes' rows
// cb and cr, or from the pairs V, U of the interleaved row vu. A level has
// both or neither.
struct DisplayKernels {
    void (*planar)(const uint8_t* y0, const uint8_t* y1, uint16_t* d0, uint16_t* d1, size_t width, const uint8_t* cb,
                   const uint8_t* cr);
    void (*interleaved)(const uint8_t* y0, const uint8_t* y1, uint16_t* d0, uint16_t* d1, size_t width,
                        const uint8_t* vu);
};

struct KernelTable {
    SimdLevel level;
    FdctBlocksFn fdct_blocks;
    QuantiseBlocksFn quantise_blocks;
    AccurateFdctFn accurate_fdct_blocks;
    AccurateQuantiseFn accurate_quantise_blocks;
    AccurateTransformFn accurate_transform_blocks;
    RdSetUpFn rd_set_up;
    const CoderKernels* coder;  // the pair: [0] exact extent, [1] full
    InputKernels input;
    const DisplayKernels* display;
    SplitVuFn split_vu;
};

// The process's table: chosen on the first call (TEKOJ_SIMD read then),
// fixed afterwards. Its function-local static is the library's only
// process-wide state.
const KernelTable& kernel_table();

// The process's level: kernel_table().level.
SimdLevel simd_level();

// The table of `level`, for tests that compare levels; a level that this
// build or processor lacks gives the portable table (whose level says so),
// and so does a level whose table would have an empty slot.
KernelTable kernel_table_for(SimdLevel level);

// Whether every slot of `t` holds a kernel (the display record's included;
// a level's coder pair is built whole from its block scan).
bool kernel_slots_set(const KernelTable& t);

// Per-level entry points, defined by each subsystem in its own files.
// Portable: always present.
void fdct_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                          int16_t* out);
void quantise_blocks_portable(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);
void accurate_fdct_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                                   int16_t* out);
void accurate_quantise_blocks_portable(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out);
void accurate_transform_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out);
void rd_set_up_portable(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block);
const CoderKernels* coder_kernels_portable();
extern const InputKernels kPortableInputKernels;
extern const DisplayKernels kPortableDisplayKernels;
void split_vu_portable(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);

// The levels' own kernels (each only where the build has the level): a level
// with transform kernels has the whole set, named by its suffix. The input
// files put theirs into the record by name (add_input_kernels_*).
#define TEKOJ_LEVEL_KERNELS(level)                                                                              \
    void fdct_blocks_##level(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant, \
                             int16_t* out);                                                                     \
    void quantise_blocks_##level(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);      \
    void accurate_fdct_blocks_##level(const uint8_t* const* rows, uint32_t col, uint32_t count,                 \
                                      const AccurateQuant& quant, int16_t* out);                                \
    void accurate_quantise_blocks_##level(const int16_t* x, uint32_t count, const AccurateQuant& quant,         \
                                          int16_t* out);                                                        \
    void accurate_transform_blocks_##level(const uint8_t* const* rows, uint32_t col, uint32_t count,            \
                                           int32_t* out);                                                       \
    const CoderKernels* coder_kernels_##level();                                                                \
    void rd_set_up_##level(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, \
                           int16_t* block);                                                              \
    void add_input_kernels_##level(InputKernels& k);                                                            \
    const DisplayKernels* display_kernels_##level();

#if TEKOJ_HAVE_SSE2
TEKOJ_LEVEL_KERNELS(sse2)
void split_vu_sse2(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);
#endif

#if TEKOJ_HAVE_AVX2
TEKOJ_LEVEL_KERNELS(avx2)
#endif

#if TEKOJ_HAVE_AVX512
const CoderKernels* coder_kernels_avx512();
void rd_set_up_avx512(const int32_t* o, const RdTable& table, const RdLambdaModel& model, RdSetUp& out, int16_t* block);
void accurate_transform_blocks_avx512(const uint8_t* const* rows, uint32_t col, uint32_t count, int32_t* out);
#endif

#if TEKOJ_HAVE_NEON
TEKOJ_LEVEL_KERNELS(neon)
void split_vu_neon(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);
#endif
#undef TEKOJ_LEVEL_KERNELS

}  // namespace tekoj
