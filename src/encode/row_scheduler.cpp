// SPDX-License-Identifier: BSD-3-Clause
#include "encode/row_scheduler.h"

#include <chrono>

namespace tekoj {

RowScheduler::RowScheduler(uint32_t rows, uint32_t workers, uint32_t window, bool serial, bool counting)
    : rows_(rows), workers_(workers), window_(window), serial_(serial), counting_(counting) {}

void RowScheduler::signal() {
    ++generation_;
    waiting_ = 0;
    if (sleepers_ != 0) changed_.notify_all();
}

void RowScheduler::fail(uint32_t code) {
    if (failed_ == 0) failed_ = code != 0 ? code : uint32_t{EKO_ERR_STATE};
    signal();
}

uint32_t RowScheduler::enter(uint32_t worker, uint32_t first, uint32_t count) {
    uint32_t refused = EKO_OK;
    if (worker >= workers_ || first > rows_ || count > rows_ - first)
        refused = EKO_ERR_ARGUMENT;
    else if (in_call_[worker])
        refused = EKO_ERR_STATE;
    if (refused != EKO_OK) {
        fail(refused);
        return refused;
    }
    if (failed_ != 0) return failed_;
    in_call_[worker] = true;
    ++active_;
    signal();
    return EKO_OK;
}

void RowScheduler::leave(uint32_t worker) {
    in_call_[worker] = false;
    --active_;
    signal();
}

// Waits until `ready` holds, while another call is at work (the rule at the
// top of the header). False once the encode has failed.
//
// A call counts itself among the waiting ones once it has found its rows
// missing since the last change; every change clears the count, since it
// may be what some waiting call needs (one that was woken but has not yet
// looked again must not be taken for blocked). So when the count reaches
// the number of calls inside, all of them have looked after the last change
// and none can move on.
template <typename Ready>
bool RowScheduler::wait_for_others(Guard& g, uint32_t row, Ready ready) {
    bool told = false;
    uint64_t counted = ~uint64_t{0};  // the generation in which this call counts as waiting
    while (failed_ == 0 && !ready()) {
        if (!told && hooks_.event != nullptr) hooks_.event(hooks_.arg, ParallelEvent::waiting, row);
        told = true;
        if (counted != generation_) {
            counted = generation_;
            ++waiting_;
        }
        ++sleepers_;
        if (waiting_ < active_) {
            changed_.wait(g);
        } else if (active_ == workers_ || hooks_.grace_milliseconds == 0) {
            // No call inside can move on, and no other worker number can come.
            fail(EKO_ERR_STATE);
        } else {
            // Another worker number may still come.
            const uint64_t seen = generation_;
            const auto grace = std::chrono::milliseconds(hooks_.grace_milliseconds);
            if (!changed_.wait_for(g, grace, [&] { return generation_ != seen; })) fail(EKO_ERR_STATE);
        }
        --sleepers_;
    }
    if (counted == generation_) --waiting_;
    return failed_ == 0;
}

bool RowScheduler::take_count_row(uint32_t& row) {
    if (failed_ != 0 || count_taken_ >= rows_) return false;
    row = count_taken_++;
    return true;
}

bool RowScheduler::counted() { return ++count_done_ == rows_; }

void RowScheduler::counting_done() {
    counting_ = false;
    signal();
}

bool RowScheduler::await_counting(Guard& g, uint32_t row) {
    return wait_for_others(g, row, [&] { return !counting_; });
}

bool RowScheduler::await_turn(Guard& g, uint32_t row) {
    if (!wait_for_others(g, row, [&] { return row < handed_ || (row == handed_ && !turn_busy_); })) return false;
    if (row < handed_) {
        fail(EKO_ERR_STATE);
        return false;
    }
    turn_busy_ = true;
    return true;
}

void RowScheduler::turn_done(bool ok, uint32_t code) {
    turn_busy_ = false;
    ++handed_;
    if (!ok) fail(code);
    signal();
}

bool RowScheduler::claim(Guard& g, uint32_t row, uint32_t& slot) {
    if (!wait_for_others(g, row, [&] { return row < handed_ + window_; })) return false;
    Slot& b = slot_[row % window_];
    if (row < handed_ || b.busy) {  // coded before, or being coded
        fail(EKO_ERR_STATE);
        return false;
    }
    b = Slot{row, true, false};
    slot = row % window_;
    return true;
}

bool RowScheduler::coded(uint32_t slot) {
    slot_[slot].done = true;
    if (handing_) return false;
    handing_ = true;
    return true;
}

bool RowScheduler::next_to_hand(uint32_t& slot) const {
    if (failed_ != 0 || handed_ >= rows_) return false;
    const Slot& next = slot_[handed_ % window_];
    if (!next.done || next.row != handed_) return false;
    slot = handed_ % window_;
    return true;
}

void RowScheduler::mark_handed() {
    Slot& b = slot_[handed_ % window_];
    b.busy = b.done = false;
    ++handed_;
    signal();
}

void RowScheduler::hand_on_done() { handing_ = false; }

}  // namespace tekoj
