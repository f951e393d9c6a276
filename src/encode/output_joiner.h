// SPDX-License-Identifier: BSD-3-Clause
// The main target's side of a row-parallel encode: the header first, then
// the rows that workers coded into blocks of their own, joined in image
// order the way the target's kind passes long runs on.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/encode_plan.h"

#include <cstdint>

namespace tekoj {

// Writes the header into the main target. A memory target first gets room
// for the header's exact size (a block of the library's own replaces a
// caller's block that is too small), so that a header that cannot be
// written leaves the caller's block as it was. EKO_OK or the code.
uint32_t write_header_first(EncoderContext* main, const HeaderPlan& header);

struct Joiner {
    uint32_t rows;        // MCU rows of the image
    uint64_t row_bytes;   // coded bytes handed on so far
};

// Passes coded row `row` to the main target: appended to a memory block,
// handed to the file in one piece, to the callback in pieces of at most
// EKO_STREAM_PIECE bytes. False once the encode has failed.
bool hand_on_row(EncoderContext* main, Joiner& joiner, uint32_t row, const OutputTarget& coded);

}  // namespace tekoj
