// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/profile.h"

#include <cstdint>

namespace tekoj {

// Percentage scale of a clamped quality value (1..100): 5000/q below 50, 200-2q above.
uint32_t quality_scale(uint32_t quality);
// base * scale / 100, rounded, clamped to 1..255.
void scale_table(const uint8_t* base, uint32_t scale, uint8_t* out);
// The compact profile's tables of `tune` at `quality` (1..100, clamped):
// luma, Cb and Cr, natural order, scaled as libjpeg scales its tables.
void build_compact_quant_tables(uint32_t quality, Tune tune, uint8_t (*tables)[64]);
// The compact search's error factors (core/rd_quantise.h) of `tune` for
// the compact table `table` (0 luma, 1 Cb, 2 Cr), natural order; null: all 1.
const uint16_t* compact_error_factors(Tune tune, uint8_t table);
// The same at a quality in sixteenths (16..1600, clamped; see below), for the
// byte budget's search: whole qualities give exactly the tables above.
void build_compact_quant_tables_fine(uint32_t sixteenths, Tune tune, uint8_t (*tables)[64]);
// The same scaling at a quality in sixteenths (16..1600, clamped), in
// sixteenths of a percent, and libjpeg's tables at that quality (natural
// order): whole qualities give exactly the tables above.
uint32_t quality_scale_fine(uint32_t sixteenths);
void scale_table_fine(const uint8_t* base, uint32_t scale16, uint8_t* out);
void scale_tables_fine(uint32_t sixteenths, uint8_t* luma, uint8_t* chroma);
// Reciprocal divisor of quantiser q at natural index `index` (0 if q is 0).
uint32_t divisor_for(uint32_t q, int index);

// Installs the quantisation tables and divisors of the context's quality
// (or its settings record's tables). 0 when an allocation failed.
uint32_t set_quality(EncoderContext* ctx);

// Overwrites an installed table (steps and divisors) in place, for an encode
// that changes its quality before the header (the accurate records are the
// caller's to refresh).
void replace_quant_table(EncoderContext* ctx, const uint8_t* table, uint32_t slot);

}  // namespace tekoj
