// SPDX-License-Identifier: BSD-3-Clause
// The one whole-image pipeline, for the 1.0 calls and the application entry
// point alike: thumbnail, creation, optimised tables, header, every band,
// completion, hand-over, release.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/encode_plan.h"

#include <cstdint>

namespace tekoj {

struct Outcome {
    uint32_t code;    // EKO_OK, or why the encode failed
    bool created;     // false: refused before anything was written (a memory block untouched)
    uint8_t* buffer;  // memory output: the stream's block (null after a failure)
    uint32_t length;
};

Outcome encode_whole(const EncodePlan& plan, const OutputPlan& output);

}  // namespace tekoj
