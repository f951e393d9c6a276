// SPDX-License-Identifier: BSD-3-Clause
// Quantisation tables: quality scaling of the Annex K tables, installation of
// a table with its reciprocal divisors for the forward transform.
#include "core/quant_tables.h"

#include "core/rd_quantise.h"
#include "sink/output_target.h"

namespace tekoj {

uint32_t set_quant_table(EncoderContext* context, const uint8_t* table, uint32_t slot) {
    if (context == nullptr || table == nullptr || slot > 3) return 0;
    auto* divisors = static_cast<uint32_t*>(DORVATEKO_OsMalloc(64 * sizeof(uint32_t)));
    context->divisors[slot] = divisors;
    if (divisors == nullptr)
        return 0;
    auto* raw = static_cast<uint32_t*>(DORVATEKO_OsMalloc(64 * sizeof(uint32_t)));
    context->quant_tbl[slot] = raw;
    if (raw == nullptr)
        return 0;
    for (int i = 0; i < 64; ++i) {
        raw[i] = table[i];
        divisors[i] = divisor_for(table[i], i);
    }
    return 1;
}

uint32_t set_quality(EncoderContext* context) {
    if (context->quality == 0) context->quality = 1;
    if (context->quality > 100) context->quality = 100;
    if (context->has_settings) {
        const EncoderSettings* s = context->settings;
        for (int32_t t = 0; t < s->num_quant_tables; ++t)
            if (set_quant_table(context, s->quant_tables[t], static_cast<uint32_t>(t)) != 1) return 0;
        return 1;
    }
    const uint32_t scale = quality_scale(context->quality);
    uint8_t table[64];
    scale_table(eko_luminanceQuantTbl[0], scale, table);
    if (set_quant_table(context, table, 0) != 1) return 0;
    scale_table(eko_chrominanceQuantTbl[0], scale, table);
    return set_quant_table(context, table, 1);
}

}  // namespace tekoj

extern "C" {

// Fifteen levels of luminance and chrominance tables, natural order. Quality
// scaling reads level 0 (the Annex K tables); the other levels are published
// for callers that pick their own tables.
const uint8_t eko_luminanceQuantTbl[15][64] = {
    {16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {18, 14, 14, 21, 30, 35, 34, 17, 14, 16, 16, 19, 26, 23, 99, 99, 14, 16, 17, 21, 23, 99, 99, 99, 21, 19, 21, 23, 99, 99, 99, 99, 30, 26, 23, 99, 99, 99, 99, 99, 35, 23, 99, 99, 99, 99, 99, 99, 34, 99, 99, 99, 99, 99, 99, 99, 17, 99, 99, 99, 99, 99, 99, 99},
    {32, 33, 51, 81, 66, 39, 34, 17, 33, 36, 48, 47, 28, 23, 12, 12, 51, 48, 47, 28, 23, 12, 12, 12, 81, 47, 28, 23, 12, 12, 12, 12, 66, 28, 23, 12, 12, 12, 12, 12, 39, 23, 12, 12, 12, 12, 12, 12, 34, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {27, 26, 41, 65, 66, 39, 34, 17, 26, 29, 38, 47, 28, 23, 12, 12, 41, 38, 47, 28, 23, 12, 12, 12, 65, 47, 28, 23, 12, 12, 12, 12, 66, 28, 23, 12, 12, 12, 12, 12, 39, 23, 12, 12, 12, 12, 12, 12, 34, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {20, 17, 26, 41, 51, 39, 34, 17, 17, 18, 24, 39, 28, 23, 12, 12, 26, 24, 32, 28, 23, 12, 12, 12, 41, 39, 28, 23, 12, 12, 12, 12, 51, 28, 23, 12, 12, 12, 12, 12, 39, 23, 12, 12, 12, 12, 12, 12, 34, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {18, 14, 14, 21, 30, 35, 34, 17, 14, 16, 16, 19, 26, 23, 12, 12, 14, 16, 17, 21, 23, 12, 12, 12, 21, 19, 21, 23, 12, 12, 12, 12, 30, 26, 23, 12, 12, 12, 12, 12, 35, 23, 12, 12, 12, 12, 12, 12, 34, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {16, 11, 11, 16, 23, 27, 31, 17, 11, 12, 12, 15, 20, 23, 12, 12, 11, 12, 13, 16, 23, 12, 12, 12, 16, 15, 16, 23, 12, 12, 12, 12, 23, 20, 23, 12, 12, 12, 12, 12, 27, 23, 12, 12, 12, 12, 12, 12, 31, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {12, 8, 8, 12, 17, 21, 24, 17, 8, 9, 9, 11, 15, 19, 12, 12, 8, 9, 10, 12, 19, 12, 12, 12, 12, 11, 12, 21, 12, 12, 12, 12, 17, 15, 19, 12, 12, 12, 12, 12, 21, 19, 12, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {10, 7, 7, 10, 15, 18, 20, 17, 7, 8, 8, 10, 13, 16, 12, 12, 7, 8, 8, 10, 16, 12, 12, 12, 10, 10, 10, 18, 12, 12, 12, 12, 15, 13, 16, 12, 12, 12, 12, 12, 18, 16, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {8, 6, 6, 8, 12, 14, 16, 17, 6, 6, 6, 8, 10, 13, 12, 12, 6, 6, 7, 8, 13, 12, 12, 12, 8, 8, 8, 14, 12, 12, 12, 12, 12, 10, 13, 12, 12, 12, 12, 12, 14, 13, 12, 12, 12, 12, 12, 12, 16, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {6, 4, 4, 6, 9, 11, 12, 16, 4, 5, 5, 6, 8, 10, 12, 12, 4, 5, 5, 6, 10, 12, 12, 12, 6, 6, 6, 11, 12, 12, 12, 12, 9, 8, 10, 12, 12, 12, 12, 12, 11, 10, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 12, 12, 12, 12, 12, 12, 12},
    {4, 3, 3, 4, 6, 7, 8, 10, 3, 3, 3, 4, 5, 6, 8, 10, 3, 3, 3, 4, 6, 9, 12, 12, 4, 4, 4, 7, 9, 12, 12, 12, 6, 5, 6, 9, 12, 12, 12, 12, 7, 6, 9, 12, 12, 12, 12, 12, 8, 8, 12, 12, 12, 12, 12, 12, 10, 10, 12, 12, 12, 12, 12, 12},
    {2, 2, 2, 2, 3, 4, 5, 6, 2, 2, 2, 2, 3, 4, 5, 6, 2, 2, 2, 2, 4, 5, 7, 9, 2, 2, 2, 4, 5, 7, 9, 12, 3, 3, 4, 5, 8, 10, 12, 12, 4, 4, 5, 7, 10, 12, 12, 12, 5, 5, 7, 9, 12, 12, 12, 12, 6, 6, 9, 12, 12, 12, 12, 12},
    {1, 1, 1, 1, 2, 2, 2, 3, 1, 1, 1, 1, 1, 2, 2, 3, 1, 1, 1, 1, 2, 3, 4, 5, 1, 1, 1, 2, 3, 4, 5, 7, 2, 1, 2, 3, 4, 5, 7, 8, 2, 2, 3, 4, 5, 7, 8, 8, 2, 2, 4, 5, 7, 8, 8, 8, 3, 3, 5, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 2, 3, 1, 1, 1, 1, 2, 2, 3, 3, 1, 1, 1, 2, 2, 3, 3, 3, 1, 1, 2, 2, 3, 3, 3, 3},
};
const uint8_t eko_chrominanceQuantTbl[15][64] = {
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
    {20, 19, 22, 27, 20, 20, 17, 17, 19, 25, 23, 14, 14, 99, 99, 99, 22, 23, 14, 14, 99, 99, 99, 99, 27, 14, 14, 99, 99, 99, 99, 99, 20, 14, 99, 99, 99, 99, 99, 99, 20, 99, 99, 99, 99, 99, 99, 99, 17, 99, 99, 99, 99, 99, 99, 99, 17, 99, 99, 99, 99, 99, 99, 99},
    {34, 51, 52, 34, 20, 20, 17, 17, 51, 38, 24, 14, 14, 12, 12, 12, 52, 24, 14, 14, 12, 12, 12, 12, 34, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {29, 41, 52, 34, 20, 20, 17, 17, 41, 38, 24, 14, 14, 12, 12, 12, 52, 24, 14, 14, 12, 12, 12, 12, 34, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {21, 26, 33, 34, 20, 20, 17, 17, 26, 29, 24, 14, 14, 12, 12, 12, 33, 24, 14, 14, 12, 12, 12, 12, 34, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {20, 19, 22, 27, 20, 20, 17, 17, 19, 25, 23, 14, 14, 12, 12, 12, 22, 23, 14, 14, 12, 12, 12, 12, 27, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {17, 15, 17, 21, 20, 20, 17, 17, 15, 19, 18, 14, 14, 12, 12, 12, 17, 18, 14, 14, 12, 12, 12, 12, 21, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {13, 11, 13, 16, 20, 20, 17, 17, 11, 14, 14, 14, 14, 12, 12, 12, 13, 14, 14, 14, 12, 12, 12, 12, 16, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {11, 12, 21, 34, 20, 20, 17, 17, 12, 19, 24, 14, 14, 12, 12, 12, 21, 24, 14, 14, 12, 12, 12, 12, 34, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {9, 8, 9, 11, 14, 17, 17, 17, 8, 10, 9, 11, 14, 12, 12, 12, 9, 9, 13, 14, 12, 12, 12, 12, 11, 11, 14, 12, 12, 12, 12, 12, 14, 14, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {7, 7, 13, 24, 20, 20, 17, 17, 7, 12, 16, 14, 14, 12, 12, 12, 13, 16, 14, 14, 12, 12, 12, 12, 24, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {4, 5, 8, 15, 20, 20, 17, 17, 5, 7, 10, 14, 14, 12, 12, 12, 8, 10, 14, 14, 12, 12, 12, 12, 15, 14, 14, 12, 12, 12, 12, 12, 20, 14, 12, 12, 12, 12, 12, 12, 20, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12, 17, 12, 12, 12, 12, 12, 12, 12},
    {3, 3, 5, 9, 13, 15, 15, 15, 3, 4, 6, 10, 14, 12, 12, 12, 5, 6, 9, 14, 12, 12, 12, 12, 9, 10, 14, 12, 12, 12, 12, 12, 13, 14, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12, 15, 12, 12, 12, 12, 12, 12, 12},
    {1, 1, 2, 4, 7, 8, 8, 8, 1, 2, 3, 5, 8, 8, 8, 8, 2, 3, 4, 8, 8, 8, 8, 8, 4, 5, 8, 8, 8, 8, 8, 8, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 3, 3, 3, 1, 1, 1, 2, 3, 3, 3, 3, 1, 1, 1, 3, 3, 3, 3, 3, 1, 2, 3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
};

}  // extern "C"

namespace tekoj {
namespace {

// 16384 * s(row) * s(col), s(0) = 1, s(k) = sqrt(2) * cos(k * pi / 16): the
// output scale of the fast transform, folded into the divisors.
constexpr uint16_t kAanScale[64] = {
    16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520,
    22725, 31521, 29692, 26722, 22725, 17855, 12299, 6270,
    21407, 29692, 27969, 25172, 21407, 16819, 11585, 5906,
    19266, 26722, 25172, 22654, 19266, 15137, 10426, 5315,
    16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520,
    12873, 17855, 16819, 15137, 12873, 10114, 6967, 3552,
    8867, 12299, 11585, 10426, 8867, 6967, 4799, 2446,
    4520, 6270, 5906, 5315, 4520, 3552, 2446, 1247,
};

// The compact profile's base tables (quality 50 scale), natural order, at
// two anchor qualities: between them the shape moves linearly with quality,
// below and above it stays (low frequencies coarsen more slowly than high
// ones as quality falls). Fitted on the training photos by
// scripts/fit-compact-tables.py for the least size at equal SSIMULACRA2 and
// butteraugli; then the luma pair (0,2) and (1,0) apart: the second
// horizontal frequency a third coarser and the first vertical one a tenth
// finer. The fit had moved them together, but they are not alike: a
// texture of horizontal lines (wood grain) holds its energy in the first
// column, which the coarser vertical step smeared at every quality, and
// the finer horizontal step bought little on any photo (bench/README.md).
// Cr apart from Cb at the low anchor: its middle bands (u + v 4-8) at
// 0.56 of the fit's, where butteraugli (which sees red-green) lost most to
// jpegli at qualities 50-80, paid for by both chroma tables' finest bands
// (9 up) half as coarse again, which those qualities zero anyway. At the
// low anchor too, luma's bands 4-5 and Cb's 1-5 finer by 0.85, Cb's 6-8
// coarser by 1.3: at low qualities the fit had left too little for a
// fine texture's middle luma bands (wood grain: SSIM-Y against mozjpeg at
// qualities 30-70), and SSIMULACRA2, which the luma costs, sees Cb's lower
// bands and not its middle ones.
// Psnr and ssim: flat, which minimises squared error per bit
// (the ssim tune's lambda does its masking), with chroma twice as coarse as
// luma (fitted for the least size at equal PSNR-Y).
constexpr uint32_t kAnchorLow = 40, kAnchorHigh = 90;
constexpr uint8_t kCompactBase[2][3][64] = {
    {
        {8, 13, 16, 25, 32, 54, 42, 50, 14, 15, 22, 26, 35, 48, 49, 45, 17, 21, 21, 32, 33, 47, 57, 46, 22, 23, 30, 24, 42, 71, 66, 58, 24, 30, 30, 46, 56, 90, 96, 72, 32, 29, 45, 53, 67, 97, 106, 86, 40, 53, 64, 71, 96, 113, 112, 95, 59, 76, 78, 92, 105, 94, 96, 93},
        {13, 19, 25, 48, 103, 69, 105, 105, 19, 22, 27, 68, 69, 105, 105, 105, 25, 27, 58, 69, 105, 105, 105, 122, 48, 68, 69, 105, 105, 105, 122, 122, 103, 69, 105, 105, 105, 122, 122, 122, 69, 105, 105, 105, 122, 122, 122, 122, 105, 105, 105, 122, 122, 122, 122, 122, 105, 105, 122, 122, 122, 122, 122, 122},
        {10, 11, 15, 30, 35, 37, 37, 37, 11, 13, 16, 23, 37, 37, 37, 37, 15, 16, 20, 37, 37, 37, 37, 101, 30, 23, 37, 37, 37, 37, 101, 101, 35, 37, 37, 37, 37, 101, 101, 101, 37, 37, 37, 37, 101, 101, 101, 101, 37, 37, 37, 101, 101, 101, 101, 101, 37, 37, 101, 101, 101, 101, 101, 101},
    },
    {
        {12, 16, 20, 25, 38, 63, 42, 50, 17, 19, 22, 30, 41, 48, 49, 45, 21, 21, 25, 38, 33, 47, 57, 46, 22, 27, 35, 24, 42, 71, 66, 58, 28, 35, 30, 46, 56, 90, 96, 72, 38, 29, 45, 53, 67, 97, 106, 86, 40, 53, 64, 71, 96, 113, 112, 95, 59, 76, 78, 92, 105, 94, 96, 93},
        {13, 22, 29, 57, 121, 81, 81, 81, 22, 26, 32, 80, 81, 81, 81, 81, 29, 32, 68, 81, 81, 81, 81, 81, 57, 80, 81, 81, 81, 81, 81, 81, 121, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81, 81},
        {13, 11, 15, 30, 63, 67, 67, 67, 11, 13, 16, 42, 67, 67, 67, 67, 15, 16, 35, 67, 67, 67, 67, 67, 30, 42, 67, 67, 67, 67, 67, 67, 63, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67, 67},
    },
};
constexpr uint8_t kCompactFlat[3] = {24, 48, 48};

// The perceptual default's error factors per band of u + v (luma, Cb, Cr),
// in percent: how much more (or less) the search minds a squared step of
// error there than the step alone says, so it can spend error where the eye
// forgives it apart from where the table puts its steps. Measured on the
// training photos with the tables above (bench/README.md): the high luma
// bands at 1.3 keep detail the coarse steps there would let the search
// drop, which buys PSNR-Y for about what it costs SSIMULACRA2 and
// butteraugli. Chroma apart by what the metrics see of it: Cb
// (blue-yellow) is what butteraugli minds least and SSIMULACRA2 minds in its
// lower bands, so its bands 6-8 count a half and 9 up a quarter; Cr
// (red-green) is what butteraugli minds most, so its middle bands 5-8 count
// 1.3 and only its finest, 9 up, a half. The bytes Cb's fine bands free pay
// for Cr's middle ones and for the chroma's sharpening across rows
// (input/chroma_sharpen.h). Cr at three quarters throughout cost
// butteraugli against jpegli 0.8-1.2 %, Cb at a half from band 5 cost
// coffee's SSIMULACRA2 0.2 % (bench/README.md). The psnr and ssim tunes
// weigh every squared step alike.
constexpr uint16_t kCompactErrorPercent[3][15] = {
    {100, 100, 100, 100, 100, 100, 130, 130, 130, 130, 130, 130, 130, 130, 130},
    {100, 100, 100, 100, 100, 100, 50, 50, 50, 25, 25, 25, 25, 25, 25},
    {100, 100, 100, 100, 100, 130, 130, 130, 130, 50, 50, 50, 50, 50, 50},
};
struct ErrorFactors {
    uint16_t factor[3][64];
};
constexpr ErrorFactors make_error_factors() {
    ErrorFactors f{};
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            f.factor[c][i] = static_cast<uint16_t>((kCompactErrorPercent[c][i / 8 + i % 8] * kRdFactorOne + 50) / 100);
    return f;
}
constexpr ErrorFactors kCompactErrorFactors = make_error_factors();

}  // namespace

const uint16_t* compact_error_factors(Tune tune, uint8_t table) {
    return tune == Tune::perceptual && table < 3 ? kCompactErrorFactors.factor[table] : nullptr;
}

void build_compact_quant_tables(uint32_t quality, Tune tune, uint8_t (*tables)[64]) {
    quality = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    build_compact_quant_tables_fine(quality * 16, tune, tables);
}

void build_compact_quant_tables_fine(uint32_t sixteenths, Tune tune, uint8_t (*tables)[64]) {
    sixteenths = sixteenths < 16 ? 16 : sixteenths > 1600 ? 1600 : sixteenths;
    const uint64_t scale16 = quality_scale_fine(sixteenths);
    const uint32_t first = 16 * kAnchorLow, last = 16 * kAnchorHigh;
    const uint32_t at = sixteenths < first ? first : sixteenths > last ? last : sixteenths;
    const uint32_t span = last - first, high = at - first, low = span - high;
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < 64; ++i) {
            // The mixed base in 1/span units, scaled as scale_table_fine scales.
            const uint64_t base = tune != Tune::perceptual ? span * kCompactFlat[t]
                                                           : low * kCompactBase[0][t][i] + high * kCompactBase[1][t][i];
            const uint64_t v = (base * scale16 + 800 * span) / (1600 * span);
            tables[t][i] = static_cast<uint8_t>(v == 0 ? 1 : v >= 255 ? 255 : v);
        }
}

uint32_t quality_scale(uint32_t quality) { return quality >= 50 ? 200 - 2 * quality : 5000 / quality; }

uint32_t quality_scale_fine(uint32_t sixteenths) {
    // 200 - 2q and 5000 / q with q = sixteenths / 16, in sixteenths of a
    // percent; below 50 in whole percents (5000 / q rounds down as
    // quality_scale does), so that whole qualities give exactly 16 times
    // quality_scale.
    return sixteenths >= 800 ? 3200 - 2 * sixteenths : 16 * (80000 / sixteenths);
}

void scale_table_fine(const uint8_t* base, uint32_t scale16, uint8_t* out) {
    for (int i = 0; i < 64; ++i) {
        const uint32_t v = (base[i] * scale16 + 800) / 1600;
        out[i] = static_cast<uint8_t>(v == 0 ? 1 : v > 255 ? 255 : v);
    }
}

void scale_table(const uint8_t* base, uint32_t scale, uint8_t* out) { scale_table_fine(base, 16 * scale, out); }

void scale_tables_fine(uint32_t sixteenths, uint8_t* luma, uint8_t* chroma) {
    sixteenths = sixteenths < 16 ? 16 : sixteenths > 1600 ? 1600 : sixteenths;
    const uint32_t scale16 = quality_scale_fine(sixteenths);
    scale_table_fine(eko_luminanceQuantTbl[0], scale16, luma);
    scale_table_fine(eko_chrominanceQuantTbl[0], scale16, chroma);
}

void replace_quant_table(EncoderContext* ctx, const uint8_t* table, uint32_t slot) {
    for (int i = 0; i < 64; ++i) {
        ctx->quant_tbl[slot][i] = table[i];
        ctx->divisors[slot][i] = divisor_for(table[i], i);
    }
}

uint32_t divisor_for(uint32_t q, int index) {
    const uint32_t d = (q * kAanScale[index] + 1024) >> 11;
    return d == 0 ? 0 : 65536u / d;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_set_quant_table(EncoderContext* context, const uint8_t* table, uint32_t slot) {
    if (context == nullptr || table == nullptr || slot > 3) return 0;
    return tekoj::reported(tekoj::set_quant_table(context, table, slot), EKO_ERR_ALLOC);
}
EKO_API uint32_t __eko_jpeg_enc_set_quality(EncoderContext* context) {
    return tekoj::reported(tekoj::set_quality(context), EKO_ERR_ALLOC);
}

}  // extern "C"
