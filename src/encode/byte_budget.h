// SPDX-License-Identifier: BSD-3-Clause
// The byte budget: the highest quality whose whole stream fits a number of
// bytes, predicted from symbol counts instead of trial encodes. Sampled
// band rows are counted at a few qualities (a fraction of the image each),
// the whole image at the predicted one, whose counts give the exact coded
// size under the tables built from them; a miss corrects the sample's ratio
// and counts the image once more. The compact profile samples with plain
// rounding (a third of the cost of its block search), calibrated on the
// sampled rows by its own count. The counts of the quality kept are the
// optimised tables' first pass, so the coding pass follows at once.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/encode_plan.h"

namespace tekoj {

// What a search did, in band rows counted, so that its cost can be judged
// without a clock: `sampled_rows` in sample passes and `whole_rows` in the
// `whole_counts` counts of every band (which skip the rows of a sample pass
// at the same quality just before), out of `bands`; and `recount` when the
// quality kept is not the last one counted (the compact profile's coding
// pass then chooses its blocks again). `rounded_rows`: rows the compact
// profile counted with plain rounding, sampled or whole.
struct BudgetWork {
    uint32_t bands = 0;
    uint32_t sampled_rows = 0;
    uint32_t whole_rows = 0;
    uint32_t whole_counts = 0;
    uint32_t rounded_rows = 0;
    bool recount = false;
};

// On a fresh context of `plan` (plan.target_size nonzero) whose header will
// be `header`: installs the tables of the highest quality, in steps of
// 1/kQualitySteps up to plan.quality, whose stream fits the budget, and the
// optimised Huffman tables of its counts, and points the context back at
// its first band. EKO_OK; EKO_ERR_TOO_LARGE (the context failed with it)
// when even quality 1 does not fit; or the code the encode failed with.
uint32_t fit_budget(EncoderContext* ctx, const EncodePlan& plan, const HeaderPlan& header,
                    BudgetWork* work = nullptr);

// The same search on a context of its own, for encodes that take their
// tables from the plan (the row-parallel form): the plan's settings record
// then carries the tables chosen. EKO_OK or the code to refuse with.
uint32_t plan_budget(EncodePlan& plan, BudgetWork* work = nullptr);

}  // namespace tekoj
