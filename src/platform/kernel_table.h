// SPDX-License-Identifier: BSD-3-Clause
// The one table of SIMD kernels the library dispatches on, chosen once, on
// first use, for the process's level (platform/simd_level.h). Every subsystem
// asks this table for its kernels; nothing else caches a choice.
//
// The platform layer is the lowest: it names the kernel tables of the
// subsystems above it only as incomplete types, and declares here the
// per-level entry points that those subsystems define in their own files
// (each only where the build compiles the level: TEKOJ_HAVE_*). The types
// themselves live with their subsystems: core/forward_dct.h (QuantTable),
// core/entropy_coder.h (CoderKernels), input/pixel_kernels.h (InputKernels),
// display/rgb565_rows.h (DisplayKernels).
#pragma once

#include "platform/simd_level.h"

#include <cstdint>

// The accurate quantiser record (core/accurate_dct.h), outside the namespace:
// the context names it.
struct EkoAccurateQuant;

namespace tekoj {

struct QuantTable;
using AccurateQuant = ::EkoAccurateQuant;
struct CoderKernels;
struct InputKernels;
struct DisplayKernels;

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
// cr[x] = src[2x], cb[x] = src[2x + 1] for x < n (see input/vu_split.h).
using SplitVuFn = void (*)(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);

struct KernelTable {
    SimdLevel level;
    FdctBlocksFn fdct_blocks;
    QuantiseBlocksFn quantise_blocks;
    AccurateFdctFn accurate_fdct_blocks;
    AccurateQuantiseFn accurate_quantise_blocks;
    const CoderKernels* coder;
    const InputKernels* input;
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
// build or processor lacks gives the portable table (whose level says so).
KernelTable kernel_table_for(SimdLevel level);

// Per-level entry points, defined by each subsystem in its own files.
// Portable: always present.
void fdct_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                          int16_t* out);
void quantise_blocks_portable(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);
void accurate_fdct_blocks_portable(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out);
void accurate_quantise_blocks_portable(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out);
const CoderKernels* coder_kernels_portable();
extern const InputKernels kPortableInputKernels;
extern const DisplayKernels kPortableDisplayKernels;
void split_vu_portable(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);

#if TEKOJ_HAVE_SSE2
void fdct_blocks_sse2(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                      int16_t* out);
void quantise_blocks_sse2(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);
void accurate_fdct_blocks_sse2(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out);
void accurate_quantise_blocks_sse2(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out);
const CoderKernels* coder_kernels_sse2();
const InputKernels* input_kernels_sse2();
const DisplayKernels* display_kernels_sse2();
void split_vu_sse2(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);
#endif

#if TEKOJ_HAVE_AVX2
void fdct_blocks_avx2(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                      int16_t* out);
void quantise_blocks_avx2(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);
void accurate_fdct_blocks_avx2(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out);
void accurate_quantise_blocks_avx2(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out);
const CoderKernels* coder_kernels_avx2();
const InputKernels* input_kernels_avx2();
const DisplayKernels* display_kernels_avx2();
#endif

#if TEKOJ_HAVE_AVX512
const CoderKernels* coder_kernels_avx512();
#endif

#if TEKOJ_HAVE_NEON
void fdct_blocks_neon(const uint8_t* const* rows, uint32_t col, uint32_t count, const QuantTable& quant,
                      int16_t* out);
void quantise_blocks_neon(const int16_t* x, uint32_t count, const QuantTable& quant, int16_t* out);
void accurate_fdct_blocks_neon(const uint8_t* const* rows, uint32_t col, uint32_t count, const AccurateQuant& quant,
                               int16_t* out);
void accurate_quantise_blocks_neon(const int16_t* x, uint32_t count, const AccurateQuant& quant, int16_t* out);
const CoderKernels* coder_kernels_neon();
const InputKernels* input_kernels_neon();
const DisplayKernels* display_kernels_neon();
void split_vu_neon(const uint8_t* src, uint32_t n, uint8_t* cr, uint8_t* cb);
#endif

}  // namespace tekoj
