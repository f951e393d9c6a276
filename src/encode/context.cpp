// SPDX-License-Identifier: BSD-3-Clause
// Encoder context: creation validates the caller's records and allocates
// every working buffer of one encode; release frees them again.
#include "encode/context.h"

#include "core/accurate_dct.h"
#include "core/band_driver.h"
#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "core/huffman_tables.h"
#include "core/quant_tables.h"
#include "encode/counting_pass.h"
#include "input/formats.h"
#include "input/input_binding.h"
#include "input/sample_row_layout.h"
#include "platform/allocate.h"
#include "sink/output_target.h"

#include <cstddef>
#include <new>
#include <utility>

namespace tekoj {
namespace {


// A context and the library's own state of it in one block: the caller's
// free of the record frees all of it. A main context holds the shared part
// too; a worker points at its main context's.
struct ContextBlock {
    EncoderContext ctx;
    EncodeState state;
    EncodeShared shared;
};
struct WorkerBlock {
    EncoderContext ctx;
    EncodeState state;
};
static_assert(offsetof(ContextBlock, ctx) == 0 && offsetof(WorkerBlock, ctx) == 0);

struct StateBlock {
    EncodeState state;
    EncodeShared shared;
};

// Zero-filled, the state in place; null when the allocation fails.
EncoderContext* allocate_context() {
    auto* b = allocate_zeroed<ContextBlock>();
    if (b == nullptr) return nullptr;
    b->ctx.state = &b->state;
    b->state.shared = &b->shared;
    return &b->ctx;
}

// Frees a context made by creation (everything it owns, the record
// included) unless released: the one clean-up of a failed creation.
struct ContextOwner {
    EncoderContext* ctx;
    ~ContextOwner() {
        if (ctx != nullptr) discard_context(ctx);
    }
    EncoderContext* release() { return std::exchange(ctx, nullptr); }
};

// What coding a band writes, allocated empty: the MCU state with its ten
// coefficient blocks, the sample row set (its rows follow the component
// geometry: allocate_band_rows) and num_components component records. False
// when an allocation failed, what was allocated left for release.
bool allocate_coding_state(EncoderContext* ctx) {
    if ((ctx->mcu_state = allocate_zeroed<McuState>(1)) == nullptr) return false;
    int16_t* coefficients = allocate_zeroed<int16_t>(10 * 64);
    if (coefficients == nullptr) return false;
    for (int k = 0; k < 10; ++k) ctx->mcu_state->mcu_buffer[k] = coefficients + 64 * k;
    if ((ctx->sample_rows = allocate_zeroed<SampleRowSet>(1)) == nullptr) return false;
    return (ctx->comp_info = allocate_zeroed<ComponentInfo>(ctx->num_components)) != nullptr;
}

void release_block(void* p) {
    if (p != nullptr) DORVATEKO_OsFree(p);
}

// Frees what allocate_coding_state and allocate_band_rows gave a context,
// and its entropy record (not the code tables it points to, which only a
// main context owns).
void release_coding_state(EncoderContext* ctx) {
    if (ctx->sample_rows != nullptr) {
        release_band_rows(ctx);
        release_block(ctx->sample_rows);
        ctx->sample_rows = nullptr;
    }
    if (ctx->mcu_state != nullptr) {
        release_block(ctx->mcu_state->mcu_buffer[0]);
        release_block(ctx->mcu_state);
        ctx->mcu_state = nullptr;
    }
    release_block(ctx->entropy);
    ctx->entropy = nullptr;
    if (ctx->state != nullptr) {
        release_block(ctx->state->choice_row);
        ctx->state->choice_row = nullptr;
        ctx->state->choice_row_bytes = 0;
    }
    release_block(ctx->comp_info);
    ctx->comp_info = nullptr;
}

}  // namespace

uint32_t create_legacy_context(const ImageInfo* info, const OutputRequest* request, const EncodeOptions* options,
                               const EncoderSettings* settings, EncoderContext** ctx) {
    *ctx = nullptr;
    const uint32_t kind = request != nullptr ? request->kind : ~0u;
    if (info == nullptr || options == nullptr ||
        (kind != EKO_OUTPUT_FILE && kind != EKO_OUTPUT_MEMORY && kind != EKO_OUTPUT_STREAM))
        return EKO_ERR_ARGUMENT;
    EncodePlan plan;
    if (const uint32_t code = legacy_plan(info, options, settings, plan); code != EKO_OK) return code;
    // A stream's callback comes later, through the MCU-row interface's own call.
    return create_context(plan, {*request, nullptr, nullptr, false}, ctx);
}

bool attach_state(EncoderContext* ctx) {
    auto* b = allocate_zeroed<StateBlock>();
    if (b == nullptr) return false;
    b->state.shared = &b->shared;
    b->state.apart = 1;
    ctx->state = &b->state;
    return true;
}

bool allocate_band_rows(EncoderContext* ctx) {
    for (uint32_t c = 0; c < ctx->num_components && c < 3; ++c) {
        const ComponentInfo& comp = ctx->comp_info[c];
        const uint32_t row_length = comp.width_in_blocks * ctx->max_h_samp * 8u / comp.h_samp_factor;
        ctx->sample_rows->row_arrays[c] = allocate_sample_rows(row_length, comp.band_rows);
        if (ctx->sample_rows->row_arrays[c] == nullptr) return false;
    }
    return true;
}

void release_band_rows(EncoderContext* ctx) {
    for (uint32_t c = 0; c < ctx->num_components && c < 3; ++c) {
        // The row array and its rows are one block.
        uint8_t** rows = ctx->sample_rows->row_arrays[c];
        if (rows != nullptr) DORVATEKO_OsFree(rows);
        ctx->sample_rows->row_arrays[c] = nullptr;
    }
}

void discard_context(EncoderContext* ctx) {
    if (ctx->work_buffer != nullptr) DORVATEKO_OsFree(ctx->work_buffer);
    ctx->work_buffer = nullptr;
    tekoj::release_buffers(ctx);
    DORVATEKO_OsFree(ctx);
}

}  // namespace tekoj

namespace tekoj {

uint32_t create_context(const EncodePlan& plan, const OutputPlan& output, EncoderContext** out) {
    *out = nullptr;
    const uint32_t kind = output.request.kind;
    if (kind != EKO_OUTPUT_FILE && kind != EKO_OUTPUT_MEMORY && kind != EKO_OUTPUT_STREAM) return EKO_ERR_ARGUMENT;
    EncoderContext* ctx = allocate_context();
    if (ctx == nullptr) return EKO_ERR_ALLOC;
    // Whatever fails from here frees the context and all it has so far.
    ContextOwner owner{ctx};

    if (const EncoderSettings* settings = plan.settings(); settings != nullptr) {
        ctx->settings = settings;
        ctx->has_settings = 1;
    }
    ctx->width = plan.width;
    ctx->height = plan.height;
    ctx->format = plan.format_code;
    ctx->quality = plan.quality;
    shared_of(ctx).profile = plan.profile;
    shared_of(ctx).tune = plan.tune;
    static constexpr uint8_t kDefaultSampling[6] = {2, 2, 1, 1, 1, 1};
    for (int i = 0; i < 6; ++i) ctx->default_sampling[i] = kDefaultSampling[i];
    ctx->num_components = ctx->comps_in_scan =
        ctx->has_settings ? ctx->settings->num_components : plan.sampling == Sampling::grey ? 1 : 3;
    bind_input(ctx, plan.format, plan.sampling, plan.profile, plan.planes);
    if (const uint32_t code = setup_context(ctx); code != EKO_OK) return code;
    if (plan.profile == Profile::compact && plan.optimise_huffman) reserve_kept_blocks(ctx);

    OutputTarget* t = ctx->output;
    t->kind = kind;
    if (kind == EKO_OUTPUT_MEMORY) {
        t->buffer = output.request.buffer;
        // A missing block has no room whatever the caller claims; the block
        // the library makes instead is its own.
        t->capacity = output.request.buffer == nullptr ? 0 : output.request.capacity;
        ctx->state->own_block = output.request.buffer == nullptr ? 1u : 0u;
    } else {
        ctx->work_buffer = static_cast<uint8_t*>(DORVATEKO_OsMalloc(kWorkBufferSize));
        if (ctx->work_buffer == nullptr) return EKO_ERR_ALLOC;
        t->buffer = ctx->work_buffer;
        t->capacity = kWorkBufferSize;
        t->file = output.request.file;
        install_stream(t, output.callback, output.callback_arg, output.counted);
    }

    ctx->restart_index = 0;
    ctx->restart_mcu_count = -1;
    ctx->restart_interval = ctx->mcus_per_row;
    // Without a DRI marker in the header a decoder would not expect markers.
    if (ctx->has_settings && ctx->settings->write_dri == 0) ctx->restart_interval = 0;
    *out = owner.release();
    return EKO_OK;
}

uint32_t setup_context(EncoderContext* context) {
    EncoderContext* ctx = context;
    if (ctx->height < 1 || ctx->width < 1 || ctx->height > EKO_MAX_DIMENSION || ctx->width > EKO_MAX_DIMENSION)
        return EKO_ERR_DIMENSIONS;
    if (ctx->num_components > 3) return EKO_ERR_SAMPLING;
    if (set_quality(ctx) != 1) return EKO_ERR_ALLOC;

    ctx->natural_order = static_cast<uint8_t*>(DORVATEKO_OsMalloc(64));
    if (ctx->natural_order == nullptr) return EKO_ERR_ALLOC;
    DORVATEKO_OsMemcpy(ctx->natural_order, kZigzagToNatural, 64);

    if (!allocate_coding_state(ctx)) return EKO_ERR_ALLOC;
    const uint32_t n = ctx->num_components;

    const EncoderSettings* s = ctx->has_settings ? ctx->settings : nullptr;
    if (n == 3) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint8_t t = c == 0 ? 0 : 1;
            if (s != nullptr) {
                set_component(ctx, c, c + 1, s->component_specs[c][1], s->component_specs[c][2],
                                                  s->component_specs[c][0], t, t);
            } else {
                set_component(ctx, c, c + 1, ctx->default_sampling[2 * c],
                                                  ctx->default_sampling[2 * c + 1], t, t, t);
            }
        }
        if (ctx->max_h_samp < 1 || ctx->max_h_samp > 2 || ctx->max_v_samp < 1 || ctx->max_v_samp > 2)
            return EKO_ERR_SAMPLING;
    } else {
        // A single component is always coded 1x1, whatever the record says,
        // so that its geometry matches its sample rows.
        set_component(ctx, 0, 1, 1, 1, s != nullptr ? s->component_specs[0][0] : 0, 0, 0);
        ctx->max_h_samp = ctx->max_v_samp = 1;
    }

    const int32_t mh = ctx->max_h_samp * 8, mv = ctx->max_v_samp * 8;
    for (uint32_t c = 0; c < n; ++c) {
        ComponentInfo* comp = &ctx->comp_info[c];
        ctx->cur_comp_info[c] = comp;
        const int32_t h = comp->h_samp_factor, v = comp->v_samp_factor;
        comp->width_in_blocks = static_cast<uint32_t>((ctx->width * h + mh - 1) / mh);
        comp->padded_width = comp->width_in_blocks * 8;
        comp->height_in_blocks = static_cast<uint32_t>((ctx->height * v + mv - 1) / mv);
        comp->padded_height = comp->height_in_blocks * 8;
        comp->downsampled_width = static_cast<uint32_t>((ctx->width * h + ctx->max_h_samp - 1) / ctx->max_h_samp);
        comp->downsampled_height = static_cast<uint32_t>((ctx->height * v + ctx->max_v_samp - 1) / ctx->max_v_samp);
        comp->band_rows = comp->rows_this_band = static_cast<uint32_t>(v) * 8;
    }
    if (!allocate_band_rows(ctx)) return EKO_ERR_ALLOC;
    ctx->total_imcu_rows = static_cast<uint32_t>((ctx->height + mv - 1) / mv);

    if (prepare_huffman(ctx) != 1) return EKO_ERR_ALLOC;
    if (setup_scan(ctx) != 1) return EKO_ERR_SAMPLING;
    setup_band(ctx);
    build_coder_tables(ctx);
    // The accurate quantiser records, once for the whole encode.
    EncodeShared& shared = shared_of(ctx);
    if (shared.profile != Profile::exact && (shared.accurate_quant = create_accurate_quant(ctx)) == nullptr)
        return EKO_ERR_ALLOC;

    return (ctx->output = allocate_zeroed<OutputTarget>(1)) != nullptr ? EKO_OK : EKO_ERR_ALLOC;
}

void release_buffers(EncoderContext* context) {
    EncoderContext* ctx = context;
    if (ctx == nullptr) return;
    // The read-only tables, which a main context owns and its workers share.
    for (int t = 0; t < 4; ++t) release_block(ctx->divisors[t]);
    for (int t = 0; t < 4; ++t) release_block(ctx->quant_tbl[t]);
    release_block(ctx->dc_spec[0]);
    release_block(ctx->dc_spec[1]);
    release_block(ctx->ac_spec[0]);
    release_block(ctx->ac_spec[1]);
    if (ctx->entropy != nullptr) {
        release_block(ctx->entropy->dc_codes[0]);
        release_block(ctx->entropy->ac_codes[0]);
        release_block(ctx->entropy->dc_codes[1]);
        release_block(ctx->entropy->ac_codes[1]);
    }
    if (ctx->state != nullptr) {
        release_accurate_quant(shared_of(ctx).accurate_quant);
        shared_of(ctx).accurate_quant = nullptr;
        release_kept_blocks(ctx);
    }
    release_block(ctx->natural_order);
    // What every context owns, a worker's included.
    release_coding_state(ctx);
    release_block(ctx->output);
    if (ctx->state != nullptr && ctx->state->apart != 0) {
        release_block(ctx->state);
        ctx->state = nullptr;
    }
}

namespace {

// The length of component c's band rows (what allocate_band_rows gives it).
uint32_t band_row_length(const EncoderContext* ctx, uint32_t c) {
    const ComponentInfo& comp = ctx->comp_info[c];
    return comp.width_in_blocks * ctx->max_h_samp * 8u / comp.h_samp_factor;
}

// Whether worker `w`'s blocks, made for an earlier image, have the sizes
// main's image needs.
bool blocks_fit(const EncoderContext* w, const EncoderContext* main) {
    if (w->num_components != main->num_components) return false;
    for (uint32_t c = 0; c < main->num_components && c < 3; ++c)
        if (band_row_length(w, c) != band_row_length(main, c) ||
            w->comp_info[c].band_rows != main->comp_info[c].band_rows)
            return false;
    return true;
}

// Points worker `w`, whose own blocks are allocated for main's geometry, at
// main's image: the record is main's but for nbits_table (a table the
// library fills for the exported steps, which are not reachable on a worker
// and which its coder never reads) and for what the worker writes, which is
// its own and starts as a fresh worker's. The pointers it copies name what
// the worker shares and only reads: the tables, the settings record and the
// caller's pixels.
void bind_worker(EncoderContext* w, const EncoderContext* main) {
    ComponentInfo* const comp_info = w->comp_info;
    SampleRowSet* const sample_rows = w->sample_rows;
    McuState* const mcu_state = w->mcu_state;
    EntropyState* const entropy = w->entropy;
    EncodeState* const state = w->state;
    constexpr size_t kHead = offsetof(EncoderContext, nbits_table);
    constexpr size_t kTail = offsetof(EncoderContext, plane_y);
    DORVATEKO_OsMemcpy(w, main, kHead);
    DORVATEKO_OsMemcpy(reinterpret_cast<uint8_t*>(w) + kTail, reinterpret_cast<const uint8_t*>(main) + kTail,
                       sizeof(EncoderContext) - kTail);
    void* const choice_row = state->choice_row;
    const uint32_t choice_row_bytes = state->choice_row_bytes;
    DORVATEKO_OsMemset(state, 0, sizeof(EncodeState));
    state->choice_row = choice_row;  // the worker's own, kept with its blocks
    state->choice_row_bytes = choice_row_bytes;
    w->state = state;
    state->shared = main->state->shared;
    state->own_block = 1;  // its row buffers are the library's own
    // The output is pointed at the target of the band being coded.
    w->output = nullptr;
    w->exif_info = nullptr;
    w->work_buffer = nullptr;
    w->columns = nullptr;
    w->saved_output = nullptr;
    const uint32_t n = main->num_components;
    w->comp_info = comp_info;
    DORVATEKO_OsMemcpy(comp_info, main->comp_info, n * static_cast<uint32_t>(sizeof(ComponentInfo)));
    for (uint32_t c = 0; c < n && c < 3; ++c) w->cur_comp_info[c] = &comp_info[c];
    w->sample_rows = sample_rows;
    sample_rows->band_counter = sample_rows->band_flag = 0;
    w->mcu_state = mcu_state;
    int16_t* const coefficients = mcu_state->mcu_buffer[0];
    DORVATEKO_OsMemset(mcu_state, 0, sizeof(McuState));
    DORVATEKO_OsMemset(coefficients, 0, 10 * 64 * sizeof(int16_t));
    for (int k = 0; k < 10; ++k) mcu_state->mcu_buffer[k] = coefficients + 64 * k;
    w->entropy = entropy;
    DORVATEKO_OsMemset(entropy, 0, sizeof(EntropyState));
    for (int t = 0; t < 2; ++t) {
        entropy->dc_codes[t] = main->entropy->dc_codes[t];
        entropy->ac_codes[t] = main->entropy->ac_codes[t];
    }
    w->restart_mcu_count = -1;
}

}  // namespace

EncoderContext* create_worker_context(const EncoderContext* main, EncoderContext* earlier) {
    if (earlier != nullptr && blocks_fit(earlier, main)) {
        bind_worker(earlier, main);
        return earlier;
    }
    release_worker_context(earlier);
    auto* block = allocate_zeroed<WorkerBlock>();
    if (block == nullptr) return nullptr;
    EncoderContext* w = &block->ctx;
    w->state = &block->state;
    // The blocks of main's geometry, then bound as any kept worker is.
    w->num_components = main->num_components;
    w->max_h_samp = main->max_h_samp;
    bool ok = allocate_coding_state(w);
    if (ok) {
        DORVATEKO_OsMemcpy(w->comp_info, main->comp_info, main->num_components * static_cast<uint32_t>(sizeof(ComponentInfo)));
        ok = allocate_band_rows(w) && (w->entropy = allocate_zeroed<EntropyState>(1)) != nullptr;
    }
    if (!ok) {
        release_worker_context(w);
        return nullptr;
    }
    bind_worker(w, main);
    return w;
}

void release_worker_context(EncoderContext* worker) {
    if (worker == nullptr) return;
    release_coding_state(worker);
    DORVATEKO_OsFree(worker);
}

}  // namespace tekoj

extern "C" {

EKO_API EncoderContext* __eko_jpeg_enc_initiaize(const ImageInfo* image_info, const OutputRequest* output_request,
                                                 const EncodeOptions* options, const EncoderSettings* settings) {
    eko_SetError(EKO_OK);
    EncoderContext* ctx = nullptr;
    if (const uint32_t code = tekoj::create_legacy_context(image_info, output_request, options, settings, &ctx);
        code != EKO_OK)
        tekoj::refuse(code);
    return ctx;
}

EKO_API uint32_t __eko_jpeg_enc_initail_setup(EncoderContext* context) {
    using namespace tekoj;
    // A record its caller assembled has no state of the library's yet: one
    // comes apart from it, and the release frees it. Its reader is the one
    // of its format code, over the planes it points at.
    uint32_t code = context->state == nullptr && !attach_state(context) ? uint32_t{EKO_ERR_ALLOC} : uint32_t{EKO_OK};
    InputFormat format;
    if (code == EKO_OK && shared_of(context).band_reader == nullptr && legacy_format(context->format, format)) {
        if (!settings_fit(format, context->has_settings ? context->settings : nullptr)) code = EKO_ERR_SAMPLING;
        const uint32_t w = context->width > 0 ? static_cast<uint32_t>(context->width) : 0;
        InputPlanes planes = legacy_planes(format, context->plane_y != nullptr ? context->plane_y : context->read_ptr,
                                           w, 0);
        planes.plane[1] = context->plane_u;
        planes.plane[2] = context->plane_v;
        bind_input(context, format, format == InputFormat::grey ? Sampling::grey : Sampling::s420, Profile::exact,
                   planes);
    }
    if (code == EKO_OK) code = setup_context(context);
    if (code != EKO_OK) eko_SetError(code);
    return code == EKO_OK ? 1 : 0;
}

EKO_API void __eko_jpeg_enc_release_mem(EncoderContext* context) { tekoj::release_buffers(context); }

}  // extern "C"
