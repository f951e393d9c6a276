// SPDX-License-Identifier: BSD-3-Clause
#include "encode/parallel_rows.h"

#include "encode/encode_plan.h"

#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "encode/band_loop.h"
#include "encode/context.h"
#include "encode/counting_pass.h"
#include "encode/header.h"
#include "encode/output_joiner.h"
#include "platform/allocate.h"
#include "sink/output_target.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>
#include <utility>

namespace tekoj {
namespace {

// Row buffer capacity a window aims to stay within (at least two buffers
// per worker whatever the width).
constexpr uint64_t kWindowCapacity = 4u << 20;

struct Worker {
    EncoderContext* ctx;   // made (or an earlier encode's bound) on the worker number's first rows call
    SymbolCounts* counts;  // the rows it counted (optimised tables); made with ctx
    bool bound;            // ctx codes this encode's image; null in serial mode
};

// What the workers of an encode allocate: their contexts and counts, and the
// window's row buffers. Freed with the encode, or left in a cache for the
// next encode (EkoParallelCache).
struct WorkerMemory {
    Worker worker[kMaxRowWorkers];
    OutputTarget* buffer;  // row buffer targets, kind memory; blocks made on first use
    uint32_t buffers;      // targets in `buffer`, at least the window
};

void free_worker_memory(WorkerMemory* m) {
    if (m == nullptr) return;
    for (Worker& w : m->worker) {
        release_worker_context(w.ctx);
        if (w.counts != nullptr) DORVATEKO_OsFree(w.counts);
    }
    for (uint32_t i = 0; i < m->buffers; ++i)
        if (m->buffer[i].buffer != nullptr) DORVATEKO_OsFree(m->buffer[i].buffer);
    if (m->buffer != nullptr) DORVATEKO_OsFree(m->buffer);
    DORVATEKO_OsFree(m);
}

// Gives `m` at least `window` row buffer targets, keeping the blocks it has.
bool reserve_buffers(WorkerMemory* m, uint32_t window) {
    if (window <= m->buffers) return true;
    auto* targets = allocate_zeroed<OutputTarget>(window);
    if (targets == nullptr) return false;
    // Whole records: a kept block keeps its kind too, or a row that outgrows
    // it would be handed to a file that is not there.
    for (uint32_t i = 0; i < m->buffers; ++i) targets[i] = m->buffer[i];
    if (m->buffer != nullptr) DORVATEKO_OsFree(m->buffer);
    m->buffer = targets;
    m->buffers = window;
    return true;
}

}  // namespace
}  // namespace tekoj

// A worker memory record kept between encodes; any thread may take it or
// leave one.
struct EkoParallelCache {
    std::atomic<tekoj::WorkerMemory*> kept{nullptr};
};

struct EkoParallelEncode {
    tekoj::EncodePlan plan;  // the main context's settings record may live in it
    EncoderContext* main = nullptr;
    tekoj::ReadOrigin origin{};
    tekoj::HeaderPlan header{};
    uint8_t* thumbnail = nullptr;
    uint32_t buffer_capacity = 0;  // first capacity of a row buffer
    EkoParallelCache* cache = nullptr;
    tekoj::WorkerMemory* memory = nullptr;
    tekoj::Joiner joiner{};
    std::optional<tekoj::RowScheduler> scheduler;
};

namespace tekoj {
namespace {

using Encode = EkoParallelEncode;

void release_encode(Encode* e) {
    // The workers' memory goes to the cache, and what an encode left there
    // meanwhile is freed: a cache holds what one encode needs.
    if (e->memory != nullptr)
        free_worker_memory(e->cache != nullptr ? e->cache->kept.exchange(e->memory) : e->memory);
    if (e->main != nullptr) discard_context(e->main);
    if (e->thumbnail != nullptr) DORVATEKO_OsFree(e->thumbnail);
    e->~Encode();
    DORVATEKO_OsFree(e);
}

// Frees an encode whose creation failed part-way (the one clean-up of a
// failed create), unless released.
struct EncodeOwner {
    Encode* e;
    ~EncodeOwner() {
        if (e != nullptr) release_encode(e);
    }
};

// Coding rows apart needs every band to start a restart interval.
bool rows_independent(const EncoderContext* ctx) {
    const uint32_t interval = ctx->restart_interval;
    const uint32_t mcus_per_band = ctx->mcus_per_row * mcu_rows_per_band(ctx);
    return interval != 0 && mcus_per_band % interval == 0;
}

// The readers walk a planar layout's chroma planes as the components'
// sampling describes, while a 1.0 description holds them at the fixed 4:2:0
// offsets: other samplings of three components would read past the chroma
// planes (4:2:2, 4:4:4) or take rows from the wrong places. One component
// reads the luma plane alone, which fits any sampling record.
bool chroma_planes_fit(const EncodePlan& plan) {
    const EncoderSettings* s = plan.settings();
    if (!is_planar(plan.format) || s == nullptr || s->num_components == 1) return true;
    const uint8_t(*c)[3] = s->component_specs;
    return c[0][1] == 2 && c[0][2] == 2 && c[1][1] == 1 && c[1][2] == 1 && c[2][1] == 1 && c[2][2] == 1;
}

// A deep window of row buffers pays twice. A buffer comes round again only
// after many rows, by when the lines that one core wrote and the hand-on
// read have left the other core's cache: with 2 buffers per worker rows
// were coded a fifth slower, fetching their output lines from the other
// core. And a worker runs on past a row that another is still coding, a
// slow one or one whose thread lost its core for a time slice (on a loaded
// device worth dozens of rows). Up to kMaxWindowDepth rows per worker,
// within kWindowCapacity of row buffers in all (their capacity is a
// pessimistic guess; a row touches a fraction), and never more buffers than
// rows. Sets the first capacity of a buffer; returns the window.
uint32_t window_of(Encode* e, uint32_t rows, uint32_t workers) {
    const EncoderContext* main = e->main;
    const uint64_t row_guess = uint64_t{main->mcus_per_row} * main->blocks_in_mcu * 48u + 64u;
    const uint64_t fit = kWindowCapacity / (row_guess * workers);
    const uint32_t depth = static_cast<uint32_t>(std::clamp<uint64_t>(fit, 2, kMaxWindowDepth));
    e->buffer_capacity = static_cast<uint32_t>(std::max<uint64_t>(row_guess, 4096));
    return workers * depth < rows ? workers * depth : rows;
}

// Codes band `row` on worker context `w` into `out`, and pads its last byte
// with 1-bits as the single-threaded coder does before the next marker or
// the end of the image.
bool code_row(const Encode* e, EncoderContext* w, OutputTarget* out, uint32_t row) {
    w->output = out;
    out->used = 0;
    out->total = 0;
    start_band(w, e->origin, row);
    if (!process_band(w) || !make_room(w, 16, 16)) return false;
    pad_final_byte(w);
    return failure(w) == 0;
}

void tell(RowScheduler& s, ParallelEvent event, uint32_t row) {
    if (s.hooks().event != nullptr) s.hooks().event(s.hooks().arg, event, row);
}

// The first pass, from a rows call: counts rows not yet taken until none is
// left; the call that counts the last row sums every worker's counts,
// installs the tables and writes the header while the others wait. A call
// with rows of its own to code then waits for the tables.
bool count_rows(Encode* e, Guard& g, Worker& self, uint32_t first_row, bool waits) {
    RowScheduler& s = *e->scheduler;
    uint32_t row;
    while (s.take_count_row(row)) {
        g.unlock();
        const bool ok = count_row(self.ctx, e->origin, row, *self.counts);
        g.lock();
        if (!ok) {
            s.fail(failure(self.ctx));
            return false;
        }
        if (!s.counted()) continue;
        // Every row is counted, and so kept (when there is room): the rows
        // are coded only after counting_done, which publishes this.
        shared_of(e->main).blocks_kept = true;
        // Summed under the lock: a call arriving now sets its worker's record.
        SymbolCounts all;
        clear_counts(all);
        for (uint32_t i = 0; i < s.workers(); ++i)
            if (const Worker& w = e->memory->worker[i]; w.bound && w.counts != nullptr) add_counts(all, *w.counts);
        g.unlock();
        const uint32_t code = install_optimised_tables(e->main, all) ? write_header_first(e->main, e->header)
                                                                     : failure(e->main);
        g.lock();
        if (code != EKO_OK) {
            s.fail(code);
            return false;
        }
        s.counting_done();
    }
    return !waits || s.await_counting(g, first_row);
}

// Serial mode: the rows are one restart interval (or none), so each is coded
// on the main context right after the one before it.
bool serial_row(Encode* e, Guard& g, uint32_t row) {
    RowScheduler& s = *e->scheduler;
    if (!s.await_turn(g, row)) return false;
    g.unlock();
    const bool ok = code_next_band(e->main);
    if (ok) tell(s, ParallelEvent::row_coded, row);
    g.lock();
    s.turn_done(ok, failure(e->main));
    return ok;
}

bool parallel_row(Encode* e, Guard& g, EncoderContext* w, uint32_t row) {
    RowScheduler& s = *e->scheduler;
    uint32_t slot;
    if (!s.claim(g, row, slot)) return false;
    g.unlock();
    OutputTarget& out = e->memory->buffer[slot];
    if (out.buffer == nullptr) {
        out.kind = EKO_OUTPUT_MEMORY;
        out.buffer = static_cast<uint8_t*>(DORVATEKO_OsMalloc(e->buffer_capacity));
        out.capacity = out.buffer != nullptr ? e->buffer_capacity : 0;
    }
    const bool ok = out.buffer != nullptr && code_row(e, w, &out, row);
    if (ok) tell(s, ParallelEvent::row_coded, row);
    g.lock();
    if (!ok) {
        s.fail(out.buffer == nullptr ? uint32_t{EKO_ERR_ALLOC} : failure(w));
        return false;
    }
    // One call at a time hands rows on (the main target has one writer);
    // rows completed meanwhile are picked up by its loop.
    if (!s.coded(slot)) return true;
    for (uint32_t next; s.next_to_hand(next);) {
        const uint32_t first = s.handed();
        g.unlock();
        const bool written = hand_on_row(e->main, e->joiner, first, e->memory->buffer[next]);
        g.lock();
        if (!written) {
            s.fail(failure(e->main));
            break;
        }
        s.mark_handed();
    }
    s.hand_on_done();
    return s.failed() == 0;
}

}  // namespace

uint32_t start_parallel(const EncodePlan& plan, const OutputPlan& output, uint32_t workers, EkoParallelCache* cache,
                        Encode** encode) {
    *encode = nullptr;
    if (workers == 0 || workers > kMaxRowWorkers) return EKO_ERR_ARGUMENT;
    void* place = DORVATEKO_OsMalloc(sizeof(Encode));
    if (place == nullptr) return EKO_ERR_ALLOC;
    EncodeOwner owner{new (place) Encode()};
    Encode* e = owner.e;
    e->cache = cache;
    if (cache != nullptr) e->memory = cache->kept.exchange(nullptr);
    if (e->memory == nullptr && (e->memory = allocate_zeroed<WorkerMemory>()) == nullptr) return EKO_ERR_ALLOC;
    for (Worker& w : e->memory->worker) w.bound = false;
    e->plan = plan;
    if (!chroma_planes_fit(e->plan)) return EKO_ERR_SAMPLING;
    e->header = e->plan.header;
    if (e->plan.params != nullptr && e->plan.params->thumbnail_width != 0) {
        if (const uint32_t code = make_thumbnail(e->plan, &e->thumbnail, &e->header.thumbnail_length); code != EKO_OK)
            return code;
        e->header.thumbnail = e->thumbnail;
    }
    if (const uint32_t code = create_context(e->plan, output, &e->main); code != EKO_OK) return code;
    EncoderContext* main = e->main;
    main->exif_info = e->plan.header.exif;
    e->origin = read_origin(main);
    const uint32_t rows = main->total_imcu_rows;
    e->joiner = Joiner{rows, 0};
    const bool serial = !rows_independent(main);
    // Serial mode codes on the main context; its workers only take turns.
    const uint32_t window = serial ? 0 : window_of(e, rows, workers);
    // Optimised tables put the header off until the rows are counted (the
    // rows calls count them, unless the rows must be coded in turn: then the
    // whole first pass runs here).
    const bool optimise = e->plan.optimise_huffman;
    e->scheduler.emplace(rows, workers, window, serial, optimise && !serial);
    if (!reserve_buffers(e->memory, window)) return EKO_ERR_ALLOC;
    if (optimise && serial && !optimise_tables(main)) return failure(main);
    // The header last: a create that fails has written nothing into the
    // caller's block. One that could never be written refuses the create
    // even when it is put off.
    uint64_t bytes;
    const uint32_t code = e->scheduler->counting() ? header_size(main, e->header, bytes)
                                                   : write_header_first(main, e->header);
    if (code != EKO_OK) return code;
    *encode = std::exchange(owner.e, nullptr);
    return EKO_OK;
}

uint32_t parallel_row_count(const Encode* encode) { return encode->scheduler->rows(); }

uint32_t parallel_rows(Encode* e, uint32_t worker, uint32_t first_row, uint32_t row_count) {
    RowScheduler& s = *e->scheduler;
    Guard g(s.lock());
    if (const uint32_t code = s.enter(worker, first_row, row_count); code != EKO_OK) return code;
    Worker& self = e->memory->worker[worker];
    if (!s.serial() && !self.bound && (row_count > 0 || s.counting())) {
        const bool counting = s.counting();
        g.unlock();
        EncoderContext* ctx = create_worker_context(e->main, self.ctx);
        SymbolCounts* counts = self.counts;
        if (counts != nullptr)
            clear_counts(*counts);
        else if (counting)
            counts = allocate_zeroed<SymbolCounts>();
        g.lock();
        if (ctx == nullptr || (counting && counts == nullptr)) s.fail(EKO_ERR_ALLOC);
        self.ctx = ctx;
        self.counts = counts;
        self.bound = ctx != nullptr;
    }
    bool ok = s.failed() == 0;
    if (ok && s.counting()) ok = count_rows(e, g, self, first_row, row_count > 0);
    for (uint32_t k = 0; ok && k < row_count; ++k)
        ok = s.serial() ? serial_row(e, g, first_row + k) : parallel_row(e, g, self.ctx, first_row + k);
    s.leave(worker);
    return ok ? uint32_t{EKO_OK} : s.failed();
}

uint32_t finish_parallel(Encode* e, uint8_t** buffer_out, uint32_t* length_out) {
    EncoderContext* main = e->main;
    if (main->output->kind == EKO_OUTPUT_MEMORY && (buffer_out == nullptr || length_out == nullptr))
        return EKO_ERR_ARGUMENT;
    RowScheduler& s = *e->scheduler;
    {
        Guard g(s.lock());
        // Too early: the encode fails, so that the calls still inside return
        // soon, but it is freed only by a finish after they have.
        if (s.busy()) {
            s.fail(EKO_ERR_STATE);
            return EKO_ERR_STATE;
        }
        if (s.failed() == 0 && s.handed() != s.rows()) s.fail(EKO_ERR_STATE);
    }
    const bool ok = s.failed() == 0 && complete_stream(main, true) && failure(main) == 0;
    hand_over_stream(main, ok, buffer_out, length_out);
    const uint32_t code = s.failed() != 0 ? s.failed() : failure(main);
    release_encode(e);
    return ok ? uint32_t{EKO_OK} : code;
}

EkoParallelCache* create_parallel_cache() {
    void* place = DORVATEKO_OsMalloc(sizeof(EkoParallelCache));
    return place != nullptr ? new (place) EkoParallelCache() : nullptr;
}

void free_parallel_cache(EkoParallelCache* cache) {
    free_worker_memory(cache->kept.load());
    cache->~EkoParallelCache();
    DORVATEKO_OsFree(cache);
}

void set_parallel_test_hooks(Encode* encode, const ParallelTestHooks& hooks) {
    Guard g(encode->scheduler->lock());
    encode->scheduler->hooks() = hooks;
}

}  // namespace tekoj
