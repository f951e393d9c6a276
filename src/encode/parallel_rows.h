// SPDX-License-Identifier: BSD-3-Clause
// Row-parallel encoding: the caller's threads code MCU rows at once, and the
// rows are handed on in image order into exactly the single-threaded stream.
//
// Every MCU row is a restart interval of its own. A row's bytes in the
// single-threaded stream are therefore what a coder produces that starts on
// the row with an empty bit buffer, DC predictors of 0 and the restart clock
// of the row's first MCU (its leading RST marker, for every row but the
// first), and that ends by padding its last byte with 1-bits. Each worker
// number codes on a worker context (create_worker_context) made on its first
// rows call, whose output is switched to the window slot of the row being
// coded. Which call codes which row when is the row scheduler's; the header
// and the join are the output joiner's; optimised tables come from the
// counting pass the rows calls share.
#pragma once

#include <TekoJEncoderInternal.h>

#include "encode/row_scheduler.h"

namespace tekoj {

struct EncodePlan;
struct OutputPlan;

// Creates the encode of `plan` (which it keeps a copy of) with `workers`
// worker numbers: the main context, the scheduler, the header (unless
// optimised tables put it off until the rows are counted). EKO_OK and
// *encode, or the code with nothing left allocated (but in `cache`) and the
// caller's block untouched. With a cache (or null) the workers take the
// memory an earlier encode left there, and leave theirs when this one ends.
uint32_t start_parallel(const EncodePlan& plan, const OutputPlan& output, uint32_t workers, EkoParallelCache* cache,
                        EkoParallelEncode** encode);

// A cache of worker memory (null when memory is short), and its free.
EkoParallelCache* create_parallel_cache();
void free_parallel_cache(EkoParallelCache* cache);

uint32_t parallel_row_count(const EkoParallelEncode* encode);

// One rows call: EKO_OK or the code to refuse it with.
uint32_t parallel_rows(EkoParallelEncode* encode, uint32_t worker, uint32_t first_row, uint32_t row_count);

// Completes the stream and frees the encode (unless a rows call is still
// inside: then the encode fails and EKO_ERR_STATE is returned).
uint32_t finish_parallel(EkoParallelEncode* encode, uint8_t** buffer_out, uint32_t* length_out);

// Installs test hooks on `encode`, before its first rows call (for the tests
// and fuzz harnesses that link the library's objects).
void set_parallel_test_hooks(EkoParallelEncode* encode, const ParallelTestHooks& hooks);

}  // namespace tekoj
