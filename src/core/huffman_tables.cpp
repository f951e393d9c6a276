// SPDX-License-Identifier: BSD-3-Clause
// Huffman tables: the four standard tables (code counts and symbols), the derived code tables the
// block coder looks codes up in, and the magnitude-category table.
#include "core/huffman_tables.h"

#include <TekoJEncoderInternal.h>

#include "sink/output_target.h"

#include <array>
#include <cstring>

namespace tekoj {

// Entry l of each bits array counts the codes of length l, and entry 0 is unused. The counts add
// up to the length of the values array that follows, 12 or 162, which count_codes relies on when
// copying.
const uint8_t kDcLumaBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcLumaValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kDcChromaBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcChromaValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const uint8_t kAcLumaBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

const uint8_t kAcChromaBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

namespace {

// The number of symbols a bits array declares, summed over lengths 1..16.
constexpr int count_codes(const uint8_t* bits) {
    int n = 0;
    for (int l = 1; l <= 16; ++l) n += bits[l];
    return n;
}

// Canonical DC codes of the two standard DC tables, by magnitude category.
constexpr uint16_t kDcLumaCode[12] = {0, 2, 3, 4, 5, 6, 14, 30, 62, 126, 254, 510};
// These agree with what derive_codes gives for kDcLumaBits: no length-1 code, then 0 at length 2,
// 2..6 at length 3 and 14 at length 4. install_optimised_tables recomputes code tables with
// derive_codes, so these fixed values fit the standard tables only.
constexpr uint8_t kDcLumaSize[12] = {2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};
constexpr uint16_t kDcChromaCode[12] = {0, 1, 2, 6, 14, 30, 62, 126, 254, 510, 1022, 2046};
constexpr uint8_t kDcChromaSize[12] = {2, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// A heap copy of one DC code table, zeroed before the 12 codes and sizes are copied in; null when
// the allocation fails.
DcCodeTable* make_dc_table(const uint16_t* codes, const uint8_t* sizes) {
    auto* t = static_cast<DcCodeTable*>(DORVATEKO_OsMalloc(sizeof(DcCodeTable)));
    if (t == nullptr) return nullptr;
    DORVATEKO_OsMemset(t, 0, sizeof(DcCodeTable));
    std::memcpy(t->code, codes, 12 * sizeof(uint16_t));
    std::memcpy(t->size, sizes, 12);
    return t;
}

}  // namespace
}  // namespace tekoj

namespace tekoj {

// context is unused. All 17 bits bytes are copied, but only as many values as those counts
// declare, so values must hold at least that many. On a failed allocation the slot is left as it
// was.
uint32_t create_huffman_spec(EncoderContext* context, const uint8_t* bits, const uint8_t* values,
                             HuffmanSpec** slot) {
    (void)context;
    auto* spec = static_cast<HuffmanSpec*>(DORVATEKO_OsMalloc(sizeof(HuffmanSpec)));
    if (spec == nullptr)
        return 0;
    DORVATEKO_OsMemset(spec, 0, sizeof(HuffmanSpec));
    std::memcpy(spec->bits, bits, 17);
    std::memcpy(spec->huffval, values, static_cast<size_t>(count_codes(bits)));
    *slot = spec;
    return 1;
}

// ok sits last in each &&, so all four allocations are attempted even after one fails, and the
// result is 1 only when all succeeded. Luma tables go to slot 0 and chroma tables to slot 1.
uint32_t set_huffman_specs(EncoderContext* context) {
    using namespace tekoj;
    uint32_t ok = create_huffman_spec(context, kDcLumaBits, kDcLumaValues, &context->dc_spec[0]);
    ok = create_huffman_spec(context, kAcLumaBits, kAcLumaValues, &context->ac_spec[0]) && ok;
    ok = create_huffman_spec(context, kDcChromaBits, kDcChromaValues, &context->dc_spec[1]) && ok;
    ok = create_huffman_spec(context, kAcChromaBits, kAcChromaValues, &context->ac_spec[1]) && ok;
    return ok;
}

// Each code is one more than the previous. A symbol at or above `symbols` is skipped but still
// takes its code, so the codes of later symbols do not shift. p stops after 256 entries of
// huffval.
void derive_codes(const HuffmanSpec& spec, uint16_t* code, uint8_t* size, uint32_t symbols) {
    uint32_t next = 0;
    int p = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < spec.bits[len] && p < 256; ++i, ++p) {
            const uint8_t symbol = spec.huffval[p];
            if (symbol < symbols) {
                code[symbol] = static_cast<uint16_t>(next);
                size[symbol] = static_cast<uint8_t>(len);
            }
            ++next;
        }
        // Doubling after every length, even one without codes, makes the next length's first code
        // one bit longer: for kDcLumaBits, the 7 left after length 3 becomes 14.
        next <<= 1;
    }
}

// The slot is set before the null check, so a failed allocation leaves null in it. Both arrays are
// zeroed first, so a run/size symbol missing from the spec keeps size 0. Reads
// context->ac_spec[table], which must already be built.
uint32_t prepare_code_table(EncoderContext* context, uint32_t table, AcCodeTable** slot) {
    auto* t = static_cast<AcCodeTable*>(DORVATEKO_OsMalloc(sizeof(AcCodeTable)));
    *slot = t;
    if (t == nullptr)
        return 0;
    DORVATEKO_OsMemset(t->size, 0, sizeof t->size);
    DORVATEKO_OsMemset(t->code, 0, sizeof t->code);
    derive_codes(*context->ac_spec[table], t->code, t->size, 256);
    return 1;
}

// The specs must be built before the AC code tables, which are derived from them. Each step
// returns 0 at the first failed allocation and leaves whatever was already attached to the context
// in place.
uint32_t prepare_huffman(EncoderContext* context) {
    uint8_t* nbits = context->nbits_table;
    nbits[0] = 0;
    // Bit count of each value below 4096, e.g. 5 gives 3 and 2047 gives 11. 0 is set separately
    // because __builtin_clz of 0 is undefined.
    for (uint32_t v = 1; v < 4096; ++v) nbits[v] = static_cast<uint8_t>(32 - __builtin_clz(v));

    if (set_huffman_specs(context) != 1) return 0;

    auto* entropy = static_cast<EntropyState*>(DORVATEKO_OsMalloc(sizeof(EntropyState)));
    if (entropy == nullptr)
        return 0;
    DORVATEKO_OsMemset(entropy, 0, sizeof(EntropyState));
    // Attached before its tables are built, so the context holds it even when a later allocation
    // fails.
    context->entropy = entropy;

    entropy->dc_codes[0] = make_dc_table(kDcLumaCode, kDcLumaSize);
    if (entropy->dc_codes[0] == nullptr)
        return 0;
    entropy->dc_codes[1] = make_dc_table(kDcChromaCode, kDcChromaSize);
    if (entropy->dc_codes[1] == nullptr)
        return 0;
    if (prepare_code_table(context, 0, &entropy->ac_codes[0]) != 1) return 0;
    return prepare_code_table(context, 1, &entropy->ac_codes[1]);
}

}  // namespace tekoj

extern "C" {

// Each C entry point hands its result to reported together with EKO_ERR_ALLOC, since allocation is
// the only failure these functions have.
EKO_API uint32_t __eko_jpeg_enc_create_huffman_tbl(EncoderContext* context, const uint8_t* bits,
                                                   const uint8_t* values, HuffmanSpec** slot) {
    return tekoj::reported(tekoj::create_huffman_spec(context, bits, values, slot), EKO_ERR_ALLOC);
}
EKO_API uint32_t __eko_jpeg_enc_set_huffman_spec_tbl(EncoderContext* context) {
    return tekoj::reported(tekoj::set_huffman_specs(context), EKO_ERR_ALLOC);
}
EKO_API uint32_t __eko_jpeg_enc_prepare_derived_tbl(EncoderContext* context, uint32_t table, AcCodeTable** slot) {
    return tekoj::reported(tekoj::prepare_code_table(context, table, slot), EKO_ERR_ALLOC);
}
EKO_API uint32_t __eko_jpeg_enc_prepare_huffman_code(EncoderContext* context) {
    return tekoj::reported(tekoj::prepare_huffman(context), EKO_ERR_ALLOC);
}

}  // extern "C"

// Pins both AC values arrays to 162 bytes, the symbol count their bits arrays add up to.
static_assert(sizeof(tekoj::kAcLumaValues) == 162 && sizeof(tekoj::kAcChromaValues) == 162);
