// SPDX-License-Identifier: BSD-3-Clause
// The row writer: an encode whose rows arrive in pieces of any height. A
// band of rows that the caller's piece holds whole is read in place; the
// rest gather in a band buffer of the writer's own.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/encode_plan.h"

namespace tekoj {

// Each returns EKO_OK or the code to refuse the call with. begin_rows makes
// the writer and writes the header (a header that cannot be written leaves
// the writer failed: finish_rows then says why, and that a memory block is
// gone); finish_rows completes the stream, hands it over and frees the
// writer whatever the outcome.
uint32_t begin_rows(const EkoImage* image, const EkoEncodeParams* params, const OutputPlan& output,
                    EkoRowWriter** writer);
uint32_t write_rows(EkoRowWriter* writer, const EkoImage* rows);
uint32_t finish_rows(EkoRowWriter* writer, uint8_t** buffer_out, uint32_t* length_out);

}  // namespace tekoj
