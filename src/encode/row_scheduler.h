// SPDX-License-Identifier: BSD-3-Clause
// The row scheduler of a row-parallel encode: which rows call may code which
// row when, and when a call must give up. It knows rows, worker numbers and
// window slots, nothing of JPEG, so its rules can be driven on their own.
//
// Rows are handed on in image order. In parallel mode row k is coded into
// window slot k mod W, free once row k - W has been handed on; whoever
// completes the first row not yet handed on hands it and every completed
// row after it on (one caller at a time), the others leave their rows behind
// for it. In serial mode (rows that depend on each other) each row is coded
// right after the one before it. With optimised tables every row is counted
// first: each rows call takes rows not yet taken (not only its own), and the
// one that counts the last row builds the tables, while any call with rows
// of its own to code waits.
//
// No call waits for nothing: a call waits only while another rows call is
// at work. When every call inside waits, none can release the others: if
// every worker number is among them nothing can ever come and the encode
// fails at once; otherwise another thread may be about to call with a free
// worker number (it took its row from a shared counter and has not entered
// yet), so the waiting call gives it a grace period before failing.
//
// Every member but the constructor runs with the scheduler's lock held (the
// Guard), and may release it only while it waits.
#pragma once

#include <TekoJEncoder.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tekoj {

enum class ParallelEvent {
    // Row `row` is coded and not yet handed on; the hook runs on the thread
    // of the rows call that coded it, the lock not held, so it may hold the
    // row back (while other calls go on).
    row_coded,
    // A rows call is about to wait before coding row `row`; the hook runs
    // with the lock held and must not call the library.
    waiting,
};

struct ParallelTestHooks {
    void (*event)(void* arg, ParallelEvent event, uint32_t row);  // null: none
    void* arg;
    // How long a call that waits while no other call makes progress gives
    // another worker number to start a call (kGraceMilliseconds).
    uint32_t grace_milliseconds;
};

// Long against the gap between a thread taking its row from a shared counter
// and entering its call, even on a loaded device; short against a caller's
// patience.
inline constexpr uint32_t kGraceMilliseconds = 1000;

using Guard = std::unique_lock<std::mutex>;

inline constexpr uint32_t kMaxRowWorkers = 64;
// At most this many rows ahead per worker.
inline constexpr uint32_t kMaxWindowDepth = 16;
inline constexpr uint32_t kMaxWindow = kMaxRowWorkers * kMaxWindowDepth;

class RowScheduler {
public:
    // `workers` up to kMaxRowWorkers, `window` slots up to kMaxWindow
    // (parallel mode; 0 in serial mode), `counting`: the rows are counted
    // before any is coded.
    RowScheduler(uint32_t rows, uint32_t workers, uint32_t window, bool serial, bool counting);

    std::mutex& lock() { return lock_; }
    uint32_t rows() const { return rows_; }
    uint32_t workers() const { return workers_; }
    uint32_t window() const { return window_; }
    bool serial() const { return serial_; }
    bool counting() const { return counting_; }
    // The first error code of any call or of the output, 0 while healthy.
    uint32_t failed() const { return failed_; }
    uint32_t handed() const { return handed_; }
    ParallelTestHooks& hooks() { return hooks_; }

    // Fails the encode (the first code wins; 0 counts as EKO_ERR_STATE) and
    // wakes every waiting call.
    void fail(uint32_t code);

    // A rows call of `worker` for rows [first, first + count): EKO_OK, or the
    // code it is refused with, which fails the encode too (the rows it was
    // meant to code will never come). leave() when it returns.
    uint32_t enter(uint32_t worker, uint32_t first, uint32_t count);
    void leave(uint32_t worker);
    // Whether any rows call is inside.
    bool busy() const { return active_ != 0; }

    // Counting: the next row not yet taken (false when none is left); a row
    // counted (true for the last one: the caller then installs the tables
    // and calls counting_done); the wait of a call with rows of its own.
    bool take_count_row(uint32_t& row);
    bool counted();
    void counting_done();
    bool await_counting(Guard& g, uint32_t row);

    // Serial mode: waits for the turn of `row` (false once the encode has
    // failed, or the row was coded before); turn_done after coding it.
    bool await_turn(Guard& g, uint32_t row);
    void turn_done(bool ok, uint32_t code);

    // Parallel mode: waits for the slot of `row` to be free and claims it
    // (false once the encode has failed, or the row was claimed before);
    // returns its slot in `slot`.
    bool claim(Guard& g, uint32_t row, uint32_t& slot);
    // The row in `slot` is coded. True when the caller is to hand rows on
    // (no other call is): it then asks next_to_hand for each row, in order,
    // and reports mark_handed(); hand_on_done() when next_to_hand says no
    // more.
    bool coded(uint32_t slot);
    bool next_to_hand(uint32_t& slot) const;
    void mark_handed();
    void hand_on_done();

private:
    template <typename Ready>
    bool wait_for_others(Guard& g, uint32_t row, Ready ready);
    // Something changed: each waiting call looks again at its rows.
    void signal();

    struct Slot {
        uint32_t row;  // row held or being coded
        bool busy;     // claimed, not yet handed on
        bool done;     // coded, waiting to be handed on
    };
    std::mutex lock_;
    std::condition_variable changed_;
    const uint32_t rows_, workers_, window_;
    const bool serial_;
    bool counting_;
    ParallelTestHooks hooks_{nullptr, nullptr, kGraceMilliseconds};
    uint32_t failed_ = 0;
    uint32_t handed_ = 0;      // rows handed on (serial: coded) so far
    bool turn_busy_ = false;   // serial: a row is being coded
    bool handing_ = false;     // a call is handing rows on
    uint32_t active_ = 0;      // rows calls inside, past their checks
    uint32_t waiting_ = 0;     // of those, the ones that found their rows missing since the last change
    uint64_t generation_ = 0;  // counts the changes a waiting call may wait for
    uint32_t sleepers_ = 0;    // calls blocked on changed_ (none: a change wakes nobody)
    uint32_t count_taken_ = 0;
    uint32_t count_done_ = 0;
    bool in_call_[kMaxRowWorkers] = {};
    Slot slot_[kMaxWindow] = {};
};

}  // namespace tekoj
