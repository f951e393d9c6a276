// SPDX-License-Identifier: BSD-3-Clause
// Library-internal controls of one row-parallel encode, for the tests and
// fuzz harnesses that link the library's objects: a hook that sees rows
// coded and calls about to wait, and the grace period of a lone waiting
// call. Not exported; an application has no use for them.
#pragma once

#include <TekoJEncoder.h>

#include <cstdint>

namespace tekoj {

enum class ParallelEvent {
    // Row `row` is coded and not yet handed on; the hook runs on the thread
    // of the rows call that coded it, the encode's lock not held, so it may
    // hold the row back (while other calls go on).
    row_coded,
    // A rows call is about to wait before coding row `row`; the hook runs
    // with the encode's lock held and must not call the library.
    waiting,
};

struct ParallelTestHooks {
    void (*event)(void* arg, ParallelEvent event, uint32_t row);  // null: none
    void* arg;
    // How long a call that waits while no other call makes progress gives
    // another worker number to start a call (see kGraceMilliseconds).
    uint32_t grace_milliseconds;
};

// Installs `hooks` on `encode`, before its first rows call.
void set_parallel_test_hooks(EkoParallelEncode* encode, const ParallelTestHooks& hooks);

}  // namespace tekoj
