// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>

namespace tekoj {

// The four standard tables (DC/AC, luminance/chrominance): code counts per
// length (17 bytes, entry 0 unused) and symbols in code order.
extern const uint8_t kDcLumaBits[17];
extern const uint8_t kDcLumaValues[12];
extern const uint8_t kDcChromaBits[17];
extern const uint8_t kDcChromaValues[12];
extern const uint8_t kAcLumaBits[17];
extern const uint8_t kAcLumaValues[162];
extern const uint8_t kAcChromaBits[17];
extern const uint8_t kAcChromaValues[162];

// Canonical codes of `spec` (codes of one length consecutive, each length
// starting at twice the code after the last one before it) into `code` and
// `size` by symbol, for the symbols below `symbols`; the others stay 0.
void derive_codes(const HuffmanSpec& spec, uint16_t* code, uint8_t* size, uint32_t symbols);

// Builds the magnitude table, the standard Huffman table records and the
// code tables of an encode. 0 when an allocation failed.
uint32_t prepare_huffman(EncoderContext* ctx);

}  // namespace tekoj
