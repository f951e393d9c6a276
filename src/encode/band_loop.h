// SPDX-License-Identifier: BSD-3-Clause
// The band loop: the one place where the input readers meet the coding core.
// Every way of coding an image (whole-image calls, the application entry
// point, the MCU-row interface, the row writer and the row-parallel calls)
// reads and codes its bands through here.
#pragma once

#include <TekoJEncoderInternal.h>

namespace tekoj {

// The whole header: SOI, JFIF APP0, the EXIF segment when the context has
// a description, then the tables and the frame and scan headers. Returns 0
// once the encode has failed.
uint32_t write_header(EncoderContext* ctx);

// Reads the next band through the encode's reader (or points at the rows in
// place when they need no copy) and codes it. Returns false once the encode
// has failed.
bool process_band(EncoderContext* ctx);

// Codes bands from the context's next row to the bottom of the image,
// advancing next_row band by band. Returns false once the encode has failed.
bool code_bands(EncoderContext* ctx);

}  // namespace tekoj
