// SPDX-License-Identifier: BSD-3-Clause
// Row-parallel encoding: the caller's threads code MCU rows at once, and the
// rows are handed on in image order into exactly the single-threaded stream.
//
// Every MCU row is a restart interval of its own. A row's bytes in the
// single-threaded stream are therefore what a coder produces that starts on
// the row with an empty bit buffer, DC predictors of 0 and the restart clock
// of the row's first MCU (its leading RST marker, for every row but the
// first), and that ends by padding its last byte with 1-bits. Each worker
// codes on a worker context (create_worker_context), made on the worker
// number's first rows call, whose output is switched to the row buffer of
// the row being coded.
//
// Row buffers form a window: row k uses buffer k mod W, free once row k - W
// has been handed on. Whoever completes the first row not yet handed on
// hands it and every completed row after it on; the rest leave their rows
// behind for that worker. A file or stream target takes the row buffers as
// they are; a memory target gets each row appended once.
//
// With optimised tables the header waits for the symbol counts of every
// row. Each rows call first counts rows, taking any row not yet taken (not
// only its own), so that the first pass is shared by whoever calls and a
// lone call counts them all; the call that counts the last row builds the
// tables and writes the header, and only then does any row get coded.
//
// No call waits for nothing: a call waits only while another rows call is
// at work (coding, handing on). When every call inside waits, none can
// release the others: if every worker number is among them nothing can
// ever come and the encode fails at once; otherwise another thread may be
// about to call with a free worker number (it took its row from a shared
// counter and has not entered yet), so the waiting call gives it a grace
// period before failing the encode.
#include "api/application.h"
#include "core/encoder_state.h"
#include "api/context.h"
#include "api/parallel_encode.h"
#include "core/band_driver.h"
#include "core/entropy_coder.h"
#include "core/header_writer.h"
#include "core/huffman_optimise.h"
#include "encode/band_loop.h"
#include "input/formats.h"
#include "input/readers.h"
#include "sink/output_target.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace tekoj {
namespace {

constexpr uint32_t kMaxWorkers = 64;
// Row buffer capacity a window aims to stay within (at least two buffers
// per worker whatever the width).
constexpr uint64_t kWindowCapacity = 4u << 20;
// How long a call that waits while no other call is at work waits for one
// to start before the encode fails. Long against the gap between a thread
// taking its row from a shared counter and entering its call, even on a
// loaded device; short against a caller's patience.
constexpr uint32_t kGraceMilliseconds = 1000;

struct RowBuffer {
    OutputTarget target;  // kind memory: the coded row; its block made on first use
    uint32_t row;         // row held or being coded
    bool busy;            // claimed by a worker, not yet handed on
    bool done;            // coded, waiting to be handed on
};

struct Worker {
    EncoderContext* ctx;  // made on the worker's first rows call; null in serial mode
    SymbolCounts* counts; // the rows it counted (optimised tables); made with ctx
    bool busy;            // a rows call is using this worker
};

}  // namespace
}  // namespace tekoj

struct EkoParallelEncode {
    EncoderContext* main;
    tekoj::ReadOrigin origin;
    uint32_t rows;
    uint32_t workers;
    uint32_t window;
    uint32_t buffer_capacity;  // first capacity of a row buffer
    bool serial;  // rows depend on each other: coded on the main context in order
    tekoj::Worker* worker;
    tekoj::RowBuffer* buffer;
    tekoj::ParallelTestHooks hooks;

    std::mutex lock;
    std::condition_variable changed;
    uint32_t handed = 0;   // rows handed on (serial: coded) so far
    bool serial_busy = false;
    bool handing = false;  // a worker is handing rows on
    uint32_t failed = 0;   // first error code of any worker or of the output
    uint64_t row_bytes = 0;  // coded bytes handed on so far (by the worker handing on)
    uint32_t active = 0;     // rows calls inside, past their checks
    uint32_t waiting = 0;    // of those, the ones that found their rows missing since the last change
    uint64_t generation = 0; // counts the changes a waiting call may wait for
    bool counting = false;   // optimised tables not built yet: the rows are counted first
    uint32_t count_taken = 0;  // rows taken for counting
    uint32_t count_done = 0;   // rows counted

    // Encodes of the application entry point: the plan (the context's
    // settings record lives in it) and the thumbnail its header carries.
    tekoj::EncodePlan plan{};
    bool planned = false;
    uint8_t* thumbnail = nullptr;
    uint32_t thumbnail_length = 0;
};

namespace tekoj {
namespace {

using Encode = EkoParallelEncode;
using Guard = std::unique_lock<std::mutex>;

// Tells the waiting calls that something changed: each looks again at its
// rows, and counts as waiting again only if they are still missing.
void signal_locked(Encode* e) {
    ++e->generation;
    e->waiting = 0;
    e->changed.notify_all();
}

void fail_locked(Encode* e, uint32_t code) {
    if (e->failed == 0) e->failed = code != 0 ? code : uint32_t{EKO_ERR_STATE};
    signal_locked(e);
}

template <typename T>
T* allocate_zeroed(uint32_t count) {
    auto* p = static_cast<T*>(DORVATEKO_OsMalloc(count * static_cast<uint32_t>(sizeof(T))));
    if (p == nullptr) {
        eko_SetError(EKO_ERR_ALLOC);
        return nullptr;
    }
    DORVATEKO_OsMemset(p, 0, count * static_cast<uint32_t>(sizeof(T)));
    return p;
}

void release_encode(Encode* e) {
    if (e->worker != nullptr) {
        for (uint32_t i = 0; i < e->workers; ++i) {
            release_worker_context(e->worker[i].ctx);
            DORVATEKO_OsFree(e->worker[i].counts);
        }
        DORVATEKO_OsFree(e->worker);
    }
    if (e->buffer != nullptr) {
        for (uint32_t i = 0; i < e->window; ++i)
            if (e->buffer[i].target.buffer != nullptr) DORVATEKO_OsFree(e->buffer[i].target.buffer);
        DORVATEKO_OsFree(e->buffer);
    }
    if (e->thumbnail != nullptr) DORVATEKO_OsFree(e->thumbnail);
    e->~Encode();
    DORVATEKO_OsFree(e);
}

// MCU rows in every band but the last: a single-component scan codes one
// MCU per block, so its bands hold v block rows.
uint32_t mcu_rows_per_band(const EncoderContext* ctx) {
    return ctx->comps_in_scan > 1 ? 1 : ctx->cur_comp_info[0]->v_samp_factor;
}

// Coding rows apart needs every band to start a restart interval.
bool rows_independent(const EncoderContext* ctx) {
    const uint32_t interval = ctx->restart_interval;
    const uint32_t mcus_per_band = ctx->mcus_per_row * mcu_rows_per_band(ctx);
    return interval != 0 && mcus_per_band % interval == 0;
}

// The readers walk every plane as the components' sampling describes, while
// ImageInfo.data holds the planes of EKO_FORMAT_YUV420 at the fixed 4:2:0
// offsets: other samplings of three components would read past the chroma
// planes (4:2:2, 4:4:4) or take rows from the wrong places. One component
// reads the luma plane alone, which fits any sampling record.
bool planes_fit_whole_image_layout(const EncoderContext* ctx) {
    const FormatTraits* format = format_traits(ctx->format);
    if (!format->planar || ctx->num_components == 1) return true;
    const ComponentInfo* c = ctx->comp_info;
    return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 &&
           c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

// Allocates the worker records and the window's records (false after
// reporting error 3). The workers' contexts and the row buffers' blocks
// come on first use: an encode with fewer rows than workers, or whose
// caller starts fewer threads, pays only for what it uses.
bool prepare(Encode* e) {
    const EncoderContext* main = e->main;
    if ((e->worker = allocate_zeroed<Worker>(e->workers)) == nullptr) return false;
    // Serial mode codes on the main context; its workers only take turns.
    if (e->serial) return true;
    // A deep window of row buffers pays twice. A buffer comes round again
    // only after many rows, by when the lines that one core wrote and the
    // hand-on read have left the other core's cache: with 2 buffers per
    // worker rows were coded a fifth slower, fetching their output lines
    // from the other core. And a worker runs on past a row that another
    // is still coding, a slow one or one whose thread lost its core for a
    // time slice (on a loaded device worth dozens of rows). Up to 16 rows
    // per worker, within kWindowCapacity of row buffers in all (their
    // capacity is a pessimistic guess; a row touches a fraction), and never
    // more buffers than rows.
    const uint64_t row_guess = uint64_t{main->mcus_per_row} * main->blocks_in_mcu * 48u + 64u;
    const uint64_t fit = kWindowCapacity / (row_guess * e->workers);
    const uint32_t depth = static_cast<uint32_t>(std::clamp<uint64_t>(fit, 2, 16));
    e->window = e->workers * depth < e->rows ? e->workers * depth : e->rows;
    e->buffer_capacity = static_cast<uint32_t>(std::max<uint64_t>(row_guess, 4096));
    return (e->buffer = allocate_zeroed<RowBuffer>(e->window)) != nullptr;
}

// Writes the header. A memory target gets it through a block of the
// encode's own first, so that a header that cannot be written (an EXIF
// segment too long, an allocation) leaves the caller's block as it was.
bool header_of(EncoderContext* main, const Encode* e) {
    if (e->planned) return write_planned_header(main, e->plan, e->thumbnail, e->thumbnail_length);
    return write_header(main) == 1;
}

// With optimised tables the header is written once the rows are counted;
// one that cannot be written at all (an EXIF segment too long) must still
// refuse the create, so it is written once with the standard tables into a
// scratch block of the encode's own and dropped.
bool header_can_be_written(EncoderContext* main, const Encode* e) {
    OutputTarget* const real = main->output;
    const uint32_t own = main->state->own_block;
    OutputTarget scratch{};
    scratch.kind = EKO_OUTPUT_MEMORY;
    main->output = &scratch;
    main->state->own_block = 1;
    const bool ok = header_of(main, e) && failure(main) == 0;
    main->output = real;
    main->state->own_block = own;
    DORVATEKO_OsFree(scratch.buffer);
    return ok;
}

bool write_header_first(EncoderContext* main, const Encode* e) {
    OutputTarget* t = main->output;
    if (t->kind != EKO_OUTPUT_MEMORY) return header_of(main, e) && failure(main) == 0;
    uint8_t* const given = t->buffer;
    const uint32_t room = t->capacity;
    t->buffer = nullptr;
    t->capacity = t->used = t->total = 0;
    if (!header_of(main, e) || failure(main) != 0) {
        if (t->buffer != nullptr) DORVATEKO_OsFree(t->buffer);
        t->buffer = given;
        t->capacity = room;
        t->used = t->total = 0;
        return false;
    }
    // From here the caller's block belongs to the encode: it takes the
    // header if it has room, else the header's block replaces it.
    if (given != nullptr && room >= t->used) {
        DORVATEKO_OsMemcpy(given, t->buffer, t->used);
        DORVATEKO_OsFree(t->buffer);
        t->buffer = given;
        t->capacity = room;
    } else if (given != nullptr) {
        DORVATEKO_OsFree(given);
    }
    return true;
}

// Waits until `ready` holds, while another call is at work; see the rule at
// the top of this file. False once the encode has failed.
//
// A call counts itself among the waiting ones once it has found its rows
// missing since the last change; every change clears the count, since it
// may be what some waiting call needs (one that was woken but has not yet
// looked again must not be taken for blocked). So when the count reaches
// the number of calls inside, all of them have looked after the last change
// and none can move on.
template <typename Ready>
bool wait_for_others(Encode* e, Guard& g, uint32_t row, Ready ready) {
    bool told = false;
    uint64_t counted = ~uint64_t{0};  // the generation in which this call counts as waiting
    while (e->failed == 0 && !ready()) {
        if (!told && e->hooks.event != nullptr) e->hooks.event(e->hooks.arg, ParallelEvent::waiting, row);
        told = true;
        if (counted != e->generation) {
            counted = e->generation;
            ++e->waiting;
        }
        if (e->waiting < e->active) {
            e->changed.wait(g);
            continue;
        }
        // No call inside can move on: fail unless another worker number may
        // still come.
        if (e->active == e->workers || e->hooks.grace_milliseconds == 0) {
            fail_locked(e, EKO_ERR_STATE);
            break;
        }
        const uint64_t seen = e->generation;
        const auto grace = std::chrono::milliseconds(e->hooks.grace_milliseconds);
        if (!e->changed.wait_for(g, grace, [&] { return e->generation != seen; })) fail_locked(e, EKO_ERR_STATE);
    }
    if (counted == e->generation) --e->waiting;
    return e->failed == 0;
}

// Points worker context `w` at band `row` with a fresh coder state and the
// restart clock of the band's first MCU.
void start_row(const Encode* e, EncoderContext* w, uint32_t row) {
    seek_band(w, e->origin, row);
    McuState* st = w->mcu_state;
    st->imcu_row = row;
    for (uint32_t c = 0; c < w->comps_in_scan; ++c) w->comp_info[c].rows_this_band = w->comp_info[c].band_rows;
    setup_band(w);
    w->entropy->put_buffer = 0;
    w->entropy->put_bits = 0;
    for (int c = 0; c < 3; ++c) w->entropy->last_dc_val[c] = 0;
    seek_restart(w, static_cast<uint64_t>(row) * w->mcus_per_row * mcu_rows_per_band(w));
}

// Codes band `row` on worker context `w` into `out`, and pads its last byte
// with 1-bits as the single-threaded coder does before the next marker or
// the end of the image.
bool code_row(const Encode* e, EncoderContext* w, OutputTarget* out, uint32_t row) {
    w->output = out;
    out->used = 0;
    out->total = 0;
    start_row(e, w, row);
    if (!process_band(w) || !make_room(w, 16, 16)) return false;
    pad_final_byte(w);
    return failure(w) == 0;
}

// Passes coded row `row` to the main target the way its kind passes long
// runs: appended to a memory block, handed to the file in one piece, to the
// callback in pieces of at most 4096 bytes.
//
// A memory block that lacks room grows at once to the stream so far plus
// the rows still to come at the mean size of the rows handed on, and an
// eighth more: a few growths in all rather than one every half again, so
// the join copies hardly a byte twice and the worker handing rows on is
// rarely held up by a long copy while the others wait for the window. The
// growth is at least half again (flat rows first make a poor estimate) and
// at most fourfold, so an early dense row cannot claim a block far beyond
// the stream.
bool hand_on_row(Encode* e, uint32_t row, const OutputTarget& coded) {
    EncoderContext* main = e->main;
    const Sink sink = sink_of(main);
    const SinkKind& kind = kind_of(sink.target);
    OutputTarget* t = sink.target;
    if (t->kind == EKO_OUTPUT_MEMORY && t->capacity - t->used < coded.used) {
        const uint64_t mean = (e->row_bytes + coded.used) / (row + 1);
        const uint64_t later = e->rows - row - 1;
        const uint64_t ahead = later * mean + (later * mean + 64) / 8;
        const uint64_t now = static_cast<uint64_t>(t->used) + coded.used;
        const uint64_t room = coded.used + std::clamp(ahead, now / 2, 3 * now);
        if (!kind.reserve(sink, std::min<uint64_t>(room, kMaxMemoryStream - t->used))) return false;
    }
    e->row_bytes += coded.used;
    return kind.write_run(sink, coded.buffer, coded.used) && failure(main) == 0;
}

// Builds the tables from the summed counts and writes the header: the step
// between the passes, made by the call that counted the last row while the
// others wait.
bool install_counted_tables(Encode* e, const SymbolCounts& all) {
    EncoderContext* main = e->main;
    return install_optimised_tables(main, all) && write_header_first(main, e);
}

// The first pass, from a rows call: counts rows not yet taken until none is
// left; the call that completes the count installs the tables. A call with
// rows of its own to code then waits for the tables.
bool count_rows(Encode* e, Guard& g, Worker& self, uint32_t first_row, bool waits) {
    while (e->failed == 0 && e->count_taken < e->rows) {
        const uint32_t row = e->count_taken++;
        g.unlock();
        start_row(e, self.ctx, row);
        const bool ok = process_band(self.ctx, self.counts);
        g.lock();
        if (!ok) {
            fail_locked(e, failure(self.ctx));
            return false;
        }
        if (++e->count_done == e->rows) {
            // Summed under the lock: a call arriving now sets its worker's
            // record.
            SymbolCounts all;
            clear_counts(all);
            for (uint32_t i = 0; i < e->workers; ++i)
                if (e->worker[i].counts != nullptr) add_counts(all, *e->worker[i].counts);
            g.unlock();
            const bool installed = install_counted_tables(e, all);
            g.lock();
            if (!installed) {
                fail_locked(e, failure(e->main) != 0 ? failure(e->main) : eko_GetLastError());
                return false;
            }
            e->counting = false;
            signal_locked(e);
        }
    }
    return !waits || wait_for_others(e, g, first_row, [&] { return !e->counting; });
}

// Serial mode: the rows are one restart interval (or none), so each is coded
// on the main context right after the one before it.
bool serial_row(Encode* e, Guard& g, uint32_t row) {
    if (!wait_for_others(e, g, row, [&] { return row < e->handed || (row == e->handed && !e->serial_busy); }))
        return false;
    if (row < e->handed) {
        fail_locked(e, EKO_ERR_STATE);
        return false;
    }
    e->serial_busy = true;
    g.unlock();
    EncoderContext* main = e->main;
    const bool ok = process_band(main);
    main->next_row = static_cast<uint16_t>(main->next_row + main->max_v_samp * 8u);
    if (ok && e->hooks.event != nullptr) e->hooks.event(e->hooks.arg, ParallelEvent::row_coded, row);
    g.lock();
    e->serial_busy = false;
    ++e->handed;
    if (!ok) fail_locked(e, failure(main));
    signal_locked(e);
    return ok;
}

bool parallel_row(Encode* e, Guard& g, EncoderContext* w, uint32_t row) {
    if (!wait_for_others(e, g, row, [&] { return row < e->handed + e->window; })) return false;
    RowBuffer& b = e->buffer[row % e->window];
    if (row < e->handed || b.busy) {  // coded before, or being coded
        fail_locked(e, EKO_ERR_STATE);
        return false;
    }
    b.busy = true;
    b.done = false;
    b.row = row;
    g.unlock();
    OutputTarget& out = b.target;
    if (out.buffer == nullptr) {
        out.kind = EKO_OUTPUT_MEMORY;
        out.buffer = static_cast<uint8_t*>(DORVATEKO_OsMalloc(e->buffer_capacity));
        out.capacity = out.buffer != nullptr ? e->buffer_capacity : 0;
    }
    const bool ok = out.buffer != nullptr && code_row(e, w, &out, row);
    if (ok && e->hooks.event != nullptr) e->hooks.event(e->hooks.arg, ParallelEvent::row_coded, row);
    g.lock();
    if (!ok) {
        fail_locked(e, out.buffer == nullptr ? uint32_t{EKO_ERR_ALLOC} : failure(w));
        return false;
    }
    b.done = true;
    // One worker at a time hands rows on (the main target has one writer);
    // rows completed meanwhile are picked up by its loop.
    if (e->handing) return true;
    e->handing = true;
    while (e->failed == 0 && e->handed < e->rows) {
        RowBuffer& next = e->buffer[e->handed % e->window];
        if (!next.done || next.row != e->handed) break;
        const uint32_t first = e->handed;
        g.unlock();
        const bool written = hand_on_row(e, first, next.target);
        g.lock();
        if (!written) {
            fail_locked(e, failure(e->main));
            break;
        }
        next.busy = next.done = false;
        ++e->handed;
        signal_locked(e);
    }
    e->handing = false;
    return e->failed == 0;
}

bool output_usable(const OutputRequest* output, EkoStreamCallback callback, uint32_t workers) {
    return output != nullptr && workers != 0 && workers <= kMaxWorkers &&
           !(output->kind == EKO_OUTPUT_STREAM && callback == nullptr) &&
           !(output->kind == EKO_OUTPUT_FILE && output->file == nullptr);
}

Encode* new_encode() {
    void* place = DORVATEKO_OsMalloc(sizeof(Encode));
    if (place == nullptr) {
        eko_SetError(EKO_ERR_ALLOC);
        return nullptr;
    }
    auto* e = new (place) Encode{};
    e->hooks.grace_milliseconds = kGraceMilliseconds;
    return e;
}

// The rest of a create once its context is made: the encode's working
// memory, then the header. On failure everything is freed, the caller's
// block untouched, and null returned.
EkoParallelEncode* start_encode(Encode* e, EncoderContext* main, const OutputRequest* output,
                                EkoStreamCallback callback, void* callback_arg, uint32_t workers) {
    e->main = main;
    e->origin = read_origin(main);
    e->rows = main->total_imcu_rows;
    e->workers = workers;
    e->serial = !rows_independent(main);
    if (output->kind == EKO_OUTPUT_STREAM) {
        main->output->callback = callback;
        main->output->callback_arg = callback_arg;
    }
    // The header last: a create that fails has written nothing into the
    // caller's block. Optimised tables put it off until the rows are
    // counted (the rows calls count them, unless the rows must be coded in
    // turn: then the whole first pass runs here).
    const bool optimise = e->planned && e->plan.optimise_huffman;
    e->counting = optimise && !e->serial;
    if ((optimise && e->serial && !optimise_tables(main)) || !prepare(e) ||
        !(e->counting ? header_can_be_written(main, e) : write_header_first(main, e))) {
        const uint32_t code = failure(main) != 0 ? failure(main) : eko_GetLastError();
        discard_context(main);
        release_encode(e);
        refuse(code != 0 ? code : uint32_t{EKO_ERR_ALLOC});
        return nullptr;
    }
    return e;
}

}  // namespace

void set_parallel_test_hooks(EkoParallelEncode* encode, const ParallelTestHooks& hooks) {
    Guard g(encode->lock);
    encode->hooks = hooks;
}

}  // namespace tekoj

extern "C" {

EKO_API EkoParallelEncode* eko_enc_jpeg_parallel_create(const ImageInfo* image_info, const OutputRequest* output,
                                                        const EncodeOptions* options,
                                                        const EncoderSettings* settings, EkoStreamCallback callback,
                                                        void* callback_arg, uint32_t workers) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    // The readers load every row through image_info->data.
    if (image_info == nullptr || image_info->data == nullptr || !output_usable(output, callback, workers)) {
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    Encode* e = new_encode();
    if (e == nullptr) return nullptr;
    EncoderContext* main = create_context(image_info, output, options, settings);
    if (main == nullptr) {
        release_encode(e);
        return nullptr;
    }
    if (!planes_fit_whole_image_layout(main)) {
        discard_context(main);
        release_encode(e);
        refuse(EKO_ERR_SAMPLING);
        return nullptr;
    }
    main->exif_info = image_info->exif_info;
    return start_encode(e, main, output, callback, callback_arg, workers);
}

EKO_API EkoParallelEncode* eko_encode_parallel_create(const EkoImage* image, const EkoEncodeParams* params,
                                                      const OutputRequest* output, EkoStreamCallback callback,
                                                      void* callback_arg, uint32_t workers) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (!output_usable(output, callback, workers)) {
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    Encode* e = new_encode();
    if (e == nullptr) return nullptr;
    if (const uint32_t code = make_plan(image, params, true, e->plan); code != EKO_OK) {
        release_encode(e);
        refuse(code);
        return nullptr;
    }
    e->planned = true;
    if (params->thumbnail_width != 0 && !make_thumbnail(e->plan, &e->thumbnail, &e->thumbnail_length)) {
        release_encode(e);
        return nullptr;
    }
    EncoderContext* main = create_planned_context(e->plan, *output);
    if (main == nullptr) {
        release_encode(e);
        return nullptr;
    }
    return start_encode(e, main, output, callback, callback_arg, workers);
}

EKO_API uint32_t eko_enc_jpeg_parallel_row_count(const EkoParallelEncode* encode) {
    eko_SetError(EKO_OK);
    if (encode == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);
    return encode->rows;
}

EKO_API uint32_t eko_enc_jpeg_parallel_rows(EkoParallelEncode* encode, uint32_t worker, uint32_t first_row,
                                            uint32_t row_count) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (encode == nullptr) return refuse(EKO_ERR_ARGUMENT);
    Encode* e = encode;
    Guard g(e->lock);
    // A refused call fails the encode: the rows it was meant to code will
    // never come, and the calls waiting for them must not wait on.
    uint32_t refused = EKO_OK;
    if (worker >= e->workers || first_row > e->rows || row_count > e->rows - first_row)
        refused = EKO_ERR_ARGUMENT;
    else if (e->worker[worker].busy)
        refused = EKO_ERR_STATE;
    if (refused != EKO_OK) {
        fail_locked(e, refused);
        return refuse(refused);
    }
    if (e->failed != 0) return refuse(e->failed);
    Worker& self = e->worker[worker];
    self.busy = true;
    ++e->active;
    signal_locked(e);
    if (!e->serial && self.ctx == nullptr && (row_count > 0 || e->counting)) {
        const bool counting = e->counting;
        g.unlock();
        EncoderContext* ctx = create_worker_context(e->main);
        SymbolCounts* counts = counting ? allocate_zeroed<SymbolCounts>(1) : nullptr;
        g.lock();
        if (ctx == nullptr || (counting && counts == nullptr)) fail_locked(e, EKO_ERR_ALLOC);
        self.ctx = ctx;
        self.counts = counts;
    }
    bool ok = e->failed == 0;
    if (ok && e->counting) ok = count_rows(e, g, self, first_row, row_count > 0);
    for (uint32_t k = 0; ok && k < row_count; ++k)
        ok = e->serial ? serial_row(e, g, first_row + k) : parallel_row(e, g, self.ctx, first_row + k);
    self.busy = false;
    --e->active;
    signal_locked(e);
    return ok ? 1 : refuse(e->failed);
}

EKO_API uint32_t eko_enc_jpeg_parallel_finish(EkoParallelEncode* encode, uint8_t** buffer_out,
                                              uint32_t* length_out) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (encode == nullptr) return refuse(EKO_ERR_ARGUMENT);
    Encode* e = encode;
    EncoderContext* main = e->main;
    if (main->output->kind == EKO_OUTPUT_MEMORY && (buffer_out == nullptr || length_out == nullptr))
        return refuse(EKO_ERR_ARGUMENT);
    {
        Guard g(e->lock);
        // Too early: the encode fails, so that the calls still inside return
        // soon, but it is freed only by a finish after they have.
        if (e->active != 0) {
            fail_locked(e, EKO_ERR_STATE);
            return refuse(EKO_ERR_STATE);
        }
        if (e->failed == 0 && e->handed != e->rows) fail_locked(e, EKO_ERR_STATE);
    }
    const bool ok = e->failed == 0 && complete_stream(main, true) && failure(main) == 0;
    hand_over_stream(main, ok, buffer_out, length_out);
    const uint32_t code = e->failed != 0 ? e->failed : failure(main);
    discard_context(main);
    release_encode(e);
    return ok ? 1 : refuse(code);
}

}  // extern "C"
