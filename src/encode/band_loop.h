// SPDX-License-Identifier: BSD-3-Clause
// The band loop: the one place where the input readers meet the coding core.
// Every way of coding an image (whole-image calls, the application entry
// point, the MCU-row interface, the row writer and the row-parallel calls)
// reads and codes its bands through here.
#pragma once

#include <TekoJEncoderInternal.h>

#include "input/readers.h"

namespace tekoj {

// The whole header: SOI, JFIF APP0, the EXIF segment when the context has
// a description, then the tables and the frame and scan headers. Returns 0
// once the encode has failed.
uint32_t write_header(EncoderContext* ctx);

struct SymbolCounts;

// Reads the next band through the encode's reader (or points at the rows in
// place when they need no copy) and codes it; with `counts`, adds the
// symbols it would code to them instead (the first pass of optimised
// tables: nothing is written, and the context moves on as after coding).
// Returns false once the encode has failed.
bool process_band(EncoderContext* ctx, SymbolCounts* counts = nullptr);

// Codes (or counts) bands from the context's next row to the bottom of the
// image, advancing next_row band by band. Returns false once the encode has
// failed.
bool code_bands(EncoderContext* ctx, SymbolCounts* counts = nullptr);

// Points the context back at the image's first band, with the coder state
// (bits, predictors, restart clock) a fresh encode has: the second pass
// after a counting pass. `origin` is read_origin() of the fresh context.
void rewind_bands(EncoderContext* ctx, const ReadOrigin& origin);

// The first pass of optimised tables over a whole image: counts every band,
// installs the tables built from the counts and rewinds for the coding
// pass. Before the header, which then carries the tables. False once the
// encode has failed.
bool optimise_tables(EncoderContext* ctx);

}  // namespace tekoj
