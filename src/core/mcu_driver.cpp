// SPDX-License-Identifier: BSD-3-Clause
// Scan geometry and the band (MCU-row) driver: transforms each block of
// every MCU of a band of filled sample rows and hands the MCU to the block
// coder (or, in the first pass of optimised tables, to the symbol counter).
// Blocks wholly outside the image become cheap dummies.
#include "sink/output_target.h"
#include "core/encoder_state.h"
#include "core/entropy_coder.h"
#include "core/accurate_dct.h"
#include "core/forward_dct.h"
#include "core/huffman_optimise.h"
#include "core/band_driver.h"
#include "core/quant_tables.h"
#include "core/rd_quantise.h"
#include "platform/allocate.h"
#include "core/dc_choice.h"

#include <bit>
#include <cstring>

namespace tekoj {
namespace {

// Zero block whose DC repeats `dc`: codes as a zero difference and EOB. The
// same block in either order; a chosen block's map after it (see
// CompactTransform) is cleared with it.
template <uint32_t kStride>
inline void dummy_block(int16_t* blk, int16_t dc) {
    std::memset(blk, 0, kStride * sizeof(int16_t));
    blk[0] = dc;
}

// The two transform families, each with the quantisation record its kernels
// take: the fast transform with the reciprocal divisors, prepared once per
// band from the context's tables; the accurate one with the records the
// context built once for the encode from the raw steps.
struct ExactTransform {
    // Natural-order blocks, 64 values apart, scanned by the coder.
    static constexpr bool kChooses = false;
    static constexpr uint32_t kStride = 64;
    FdctBlocksFn fdct = kernel_table().fdct_blocks;
    QuantTable quant[4];
    ExactTransform() {
        for (QuantTable& q : quant) q.divisors = nullptr;
    }
    void prepare(const EncoderContext* ctx, uint8_t t) {
        if (quant[t].divisors != ctx->divisors[t]) prepare_quant_table(ctx->divisors[t], quant[t]);
    }
    void operator()(uint8_t* const* rows, uint32_t col, uint32_t count, const ComponentInfo& comp, int16_t* out) const {
        fdct(rows, col, count, quant[comp.quant_tbl_no], out);
    }
};

struct AccurateTransform {
    static constexpr bool kChooses = false;
    static constexpr uint32_t kStride = 64;
    AccurateFdctFn fdct = kernel_table().accurate_fdct_blocks;
    const AccurateQuant* quant[4] = {};
    // Where the context has no record for a table (one installed after
    // set-up, or a context assembled without set-up), one built for the band.
    AccurateQuant own[4];
    AccurateTransform() {
        for (AccurateQuant& q : own) q.steps = nullptr;
    }
    void prepare(const EncoderContext* ctx, uint8_t t) {
        const AccurateQuant* shared = shared_of(ctx).accurate_quant;
        if (shared != nullptr && shared[t].steps == ctx->quant_tbl[t] && shared[t].steps != nullptr) {
            quant[t] = &shared[t];
            return;
        }
        if (own[t].steps != ctx->quant_tbl[t]) prepare_accurate_quant(ctx->quant_tbl[t], own[t]);
        quant[t] = &own[t];
    }
    void operator()(uint8_t* const* rows, uint32_t col, uint32_t count, const ComponentInfo& comp, int16_t* out) const {
        fdct(rows, col, count, *quant[comp.quant_tbl_no], out);
    }
};

// The compact profile: the accurate transform's outputs (every level
// computes the same ones), then the rate-distortion search per block. Its
// rates are the code lengths of the standard AC table of the blocks'
// components, in every pass whatever tables the stream carries: the
// counting pass of optimised tables prices so (no tables are built yet),
// and its blocks are the ones coded (kept, or searched again to the same
// values when they could not be kept), so every count of an image is the
// same whichever pass or worker made it, and a byte budget's counts are its
// prediction of the stream. Its blocks are in zig-zag order, each followed
// by the map of its nonzero AC values (see rd_quantise_block; four int16 of
// room), which the coder, the counter and the kept store take as they are,
// and by what the DC choice along the MCU row takes (core/dc_choice.h): the
// DC as the search rounds it is replaced by the row's choice before any
// MCU of the row is counted or coded.
struct CompactTransform {
    static constexpr bool kChooses = true;
    // Values, map, then the DC choice's facts (DcFacts).
    static constexpr uint32_t kFactsAt = 64 + 4;
    static constexpr uint32_t kStride = kFactsAt + 4;
    AccurateTransformFn transform = kernel_table().accurate_transform_blocks;
    Tune tune = Tune::perceptual;
    // The multiplier of the squared DC error in the DC choice, per table:
    // the search's W of the DC position at the lambda of a flat block (no AC
    // energy), halved for the perceptual default. The block's own lambda,
    // from its AC energy, chose the same values to 0.01 % of size on the
    // training photos and cost some 7 ARM instructions a pixel. Half the
    // weight lets the DC drift further where that saves bits: it narrowed
    // wood against mozjpeg at equal SSIM-Y by 0.4 % and astronaut's PSNR-Y
    // against jpegli, and costs SSIMULACRA2 about what the chroma's
    // sharpening across rows gained there (a quarter cost it 1-2 %;
    // bench/README.md). The other tunes keep their fitted choice.
    uint32_t dc_weight[4] = {};
    RdTable table[4];
    RdRates rates[4];
    const uint32_t* prepared[4] = {};
    // The counting pass's counts, where the search adds its AC symbols.
    SymbolCounts* counts = nullptr;
    explicit CompactTransform(SymbolCounts* c) : counts(c) {}
    void prepare(const EncoderContext* ctx, uint8_t t) {
        tune = shared_of(ctx).tune;
        if (prepared[t] != ctx->quant_tbl[t])
            prepare_rd_table(prepared[t] = ctx->quant_tbl[t], compact_error_factors(tune, t), table[t]);
        const uint32_t halved = tune == Tune::perceptual ? 1 : 0;
        dc_weight[t] = static_cast<uint32_t>((uint64_t{table[t].weight[0]} * rd_scaled_lambda(0, block_lambda(tune))) >> (32 + halved));
        uint8_t ac = 0;
        for (int c = 0; c < ctx->comps_in_scan; ++c)
            if (ctx->cur_comp_info[c]->quant_tbl_no == t) ac = ctx->cur_comp_info[c]->ac_tbl_no & 1;
        standard_rates(ac != 0, rates[t]);
    }
    void operator()(uint8_t* const* rows, uint32_t col, uint32_t count, const ComponentInfo& comp, int16_t* out) const {
        const uint8_t t = comp.quant_tbl_no;
        uint32_t* const ac_counts = counts != nullptr ? counts->ac[comp.ac_tbl_no & 1] : nullptr;
        // The outputs of up to four blocks per kernel call (1 KiB of stack).
        constexpr uint32_t kChunk = 4;
        alignas(32) int32_t o[kChunk * 64];
        for (uint32_t b = 0; b < count; b += kChunk, col += 8 * kChunk) {
            const uint32_t n = count - b < kChunk ? count - b : kChunk;
            transform(rows, col, n, o);
            for (uint32_t i = 0; i < n; ++i, out += kStride) {
                uint64_t nonzero;
                const int32_t* bo = o + 64 * i;
                rd_quantise_block(bo, table[t], rates[t], tune, out, nonzero, ac_counts);
                std::memcpy(out + 64, &nonzero, sizeof nonzero);
                const DcFacts f{bo[0], dc_weight[t] + 1};
                std::memcpy(out + kFactsAt, &f, sizeof f);
            }
        }
    }
};

// Chooses the DC values of an MCU row of n MCUs laid out as the driver lays
// them (block b of MCU i at mcu[b] + i * step[b]), each component's chain
// in coding order.
template <class Transform>
void choose_row_dc(const EncoderContext* ctx, const Transform& fdct, int16_t* const* mcu, const uint32_t* step,
                   uint32_t blocks, uint32_t n, int16_t** chain, uint8_t* back) {
    for (int c = 0; c < ctx->comps_in_scan; ++c) {
        const ComponentInfo* comp = ctx->cur_comp_info[c];
        // The component's blocks of the first MCU, each then stepped along
        // the row: no membership test per block and MCU.
        int16_t* at[10];
        uint32_t by[10];
        uint32_t mine = 0;
        for (uint32_t b = 0; b < blocks; ++b)
            if (ctx->mcu_membership[b] == static_cast<uint32_t>(c)) at[mine] = mcu[b], by[mine++] = step[b];
        uint32_t count = 0;
        if (mine == 1) {
            for (uint32_t i = 0; i < n; ++i, at[0] += by[0]) chain[count++] = at[0];
        } else {
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t k = 0; k < mine; ++k) chain[count++] = at[k], at[k] += by[k];
        }
        DcRates rates;
        standard_dc_rates((comp->dc_tbl_no & 1) != 0, rates);
        choose_dc_chain(chain, count, Transform::kFactsAt, fdct.table[comp->quant_tbl_no].step[0], rates, back);
    }
}

// The context's MCU row for a transform that chooses (blocks kStride values
// apart, 16-byte aligned), the chains' block pointers and the choice's back
// steps: made when the context first needs more room than it has, kept for
// later bands and images. Null blocks when it cannot be had (the encode
// then fails: a row coded without the choice would give other bytes).
struct ChoiceRow {
    int16_t* blocks;
    int16_t** chain;
    uint8_t* back;
};

ChoiceRow choice_row(EncoderContext* ctx, uint32_t stride) {
    const uint64_t row_blocks = uint64_t{ctx->mcus_per_row} * ctx->blocks_in_mcu;
    const uint64_t values = row_blocks * stride, pointers = row_blocks * sizeof(int16_t*);
    const uint64_t bytes = 16 + values * sizeof(int16_t) + pointers + row_blocks * kDcBackBytes;
    EncodeState* es = ctx->state;
    if (es->choice_row_bytes < bytes) {
        if (es->choice_row != nullptr) DORVATEKO_OsFree(es->choice_row);
        es->choice_row = allocate_unfilled<uint8_t>(bytes);
        es->choice_row_bytes = es->choice_row != nullptr ? static_cast<uint32_t>(bytes) : 0;
        if (es->choice_row == nullptr) {
            fail(ctx, EKO_ERR_ALLOC);
            return {};
        }
    }
    auto* base = static_cast<uint8_t*>(es->choice_row);
    base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
    auto* blocks = reinterpret_cast<int16_t*>(base);
    auto** chain = reinterpret_cast<int16_t**>(base + values * sizeof(int16_t));
    return {blocks, chain, reinterpret_cast<uint8_t*>(chain + row_blocks)};
}

// A kept block (count_band's `keep`): its map of nonzero AC values in four
// int16 (bit 0, the DC's, never set), then its values in zig-zag order up to
// the last nonzero one (the DC at least); or, when that would pass 65 int16
// (a nonzero at position 61 or later), 1 and all 64 values.
inline constexpr uint32_t kKeptMapValues = 4;

int16_t* keep_block(int16_t* keep, const int16_t* z, uint64_t map) {
    const uint32_t n = static_cast<uint32_t>(std::bit_width(map | 1));
    if (kKeptMapValues + n <= kKeptBlockMost) {
        for (uint32_t i = 0; i < kKeptMapValues; ++i) *keep++ = static_cast<int16_t>(map >> 16 * i);
        std::memcpy(keep, z, n * sizeof(int16_t));
        return keep + n;
    }
    // (Zeros after the last: the search leaves those positions as they were.)
    *keep++ = 1;
    std::memcpy(keep, z, n * sizeof(int16_t));
    std::memset(keep + n, 0, (64 - n) * sizeof(int16_t));
    return keep + 64;
}

// The next kept block's values (zig-zag) and map; `kept` moves past it.
const int16_t* kept_block(const int16_t*& kept, uint64_t& map) {
    const uint16_t first = static_cast<uint16_t>(kept[0]);
    if ((first & 1) == 0) {
        map = first | uint32_t{static_cast<uint16_t>(kept[1])} << 16 |
              uint64_t{static_cast<uint16_t>(kept[2]) | uint32_t{static_cast<uint16_t>(kept[3])} << 16} << 32;
        const int16_t* z = kept + kKeptMapValues;
        kept = z + std::bit_width(map | 1);
        return z;
    }
    const int16_t* z = kept + 1;
    map = 0;
    for (uint32_t k = 1; k < 64; ++k) map |= uint64_t{z[k] != 0} << k;
    kept = z + 64;
    return z;
}

}  // namespace

// The driver transforms runs of MCUs ahead of the coder: one kernel call per
// block row of a component covers the whole run, so the call and the
// kernel's set-up are paid once per run rather than once per block. The
// run's coefficients live on the stack (kRunBlocks blocks, 7.5 KiB); the
// compact profile lays out a whole MCU row in the context's row instead
// (choice_row), as its DC choice needs.
constexpr uint32_t kRunBlocks = 60;

namespace {

// Transforms the current band and hands each MCU's blocks to `per_mcu`, which
// codes or counts them (false: stop, the encode failed): per_mcu(blocks,
// maps), the maps of the MCU's blocks' nonzero values when the transform
// chooses them (blocks in zig-zag order), else null (natural order).
// The blocks lie Transform::kStride values apart.
template <class Transform, typename Step>
bool run_band_with(EncoderContext* ctx, uint8_t** const* row_arrays, Step&& per_mcu, Transform fdct) {
    McuState* st = ctx->mcu_state;
    const uint32_t last_col = ctx->mcus_per_row - 1;
    const bool last_band = st->imcu_row == ctx->total_imcu_rows - 1;
    // The transform kernel of the process's SIMD level, and the scan's
    // quantisation tables in the forms it takes.
    for (int c = 0; c < ctx->comps_in_scan; ++c) fdct.prepare(ctx, ctx->cur_comp_info[c]->quant_tbl_no);
    constexpr uint32_t kStride = Transform::kStride;
    // A transform that chooses lays a whole MCU row out before any MCU is
    // handed on: its DC choice runs along the row.
    const uint32_t run_mcus = Transform::kChooses ? ctx->mcus_per_row : kRunBlocks / ctx->blocks_in_mcu;
    alignas(16) int16_t stack_coef[Transform::kChooses ? 1 : kRunBlocks * kStride];
    int16_t* coef = stack_coef;
    int16_t** chain = nullptr;
    uint8_t* back = nullptr;
    if constexpr (Transform::kChooses) {
        const ChoiceRow row = choice_row(ctx, kStride);
        if (row.blocks == nullptr) return false;
        coef = row.blocks, chain = row.chain, back = row.back;
    }
    for (uint32_t y = st->mcu_vert_offset; y < st->mcu_rows_per_imcu_row; ++y) {
        for (uint32_t x0 = st->mcu_ctr; x0 <= last_col;) {
            const uint32_t n = last_col + 1 - x0 < run_mcus ? last_col + 1 - x0 : run_mcus;
            // Strip k holds block row r of component c for the n MCUs, in MCU
            // block order; width[k] blocks per MCU.
            int16_t* strip[10];
            uint32_t width[10];
            uint32_t k = 0;
            int16_t* next = coef;
            for (int c = 0; c < ctx->comps_in_scan; ++c) {
                const ComponentInfo* comp = ctx->cur_comp_info[c];
                const uint32_t w = comp->mcu_width, blocks = n * w;
                const uint32_t count = x0 + n - 1 < last_col ? blocks : blocks - w + comp->last_col_width;
                uint8_t* const* rows = row_arrays[comp->component_index] + y * 8;
                for (uint32_t r = 0; r < comp->mcu_height; ++r, ++k, next += kStride * blocks, rows += 8) {
                    strip[k] = next;
                    width[k] = w;
                    if (!last_band || y + r < comp->last_row_height) {
                        fdct(rows, x0 * comp->mcu_sample_width, count, *comp, next);
                        // Blocks past the right edge repeat the DC to their left.
                        for (uint32_t j = count; j < blocks; ++j)
                            dummy_block<kStride>(next + kStride * j, next[kStride * (j - 1)]);
                    } else {
                        // Rows below the image repeat the DC of the MCU's block
                        // before them in coding order.
                        for (uint32_t j = 0; j < blocks; ++j)
                            dummy_block<kStride>(next + kStride * j,
                                                 strip[k - 1][kStride * ((j / w) * width[k - 1] + width[k - 1] - 1)]);
                    }
                }
            }
            // The first MCU's blocks, and how far each block steps per MCU.
            int16_t* mcu[10];
            uint32_t step[10];
            uint32_t blocks = 0;
            for (uint32_t s = 0; s < k; ++s)
                for (uint32_t h = 0; h < width[s]; ++h, ++blocks) {
                    mcu[blocks] = strip[s] + kStride * h;
                    step[blocks] = kStride * width[s];
                }
            if constexpr (Transform::kChooses) choose_row_dc(ctx, fdct, mcu, step, blocks, n, chain, back);
            for (uint32_t i = 0; i < n; ++i) {
                if constexpr (Transform::kChooses) {
                    uint64_t maps[10];
                    for (uint32_t b = 0; b < blocks; ++b) std::memcpy(&maps[b], mcu[b] + 64, sizeof maps[b]);
                    if (!per_mcu(mcu, maps)) return false;
                } else if (!per_mcu(mcu, nullptr)) {
                    return false;
                }
                for (uint32_t b = 0; b < blocks; ++b) mcu[b] += step[b];
            }
            x0 += n;
        }
        st->mcu_ctr = 0;
    }
    return true;
}

// `counts`: the counting pass's, where the compact search counts the AC
// symbols of its blocks as it chooses them.
template <typename Step>
bool run_band(EncoderContext* ctx, uint8_t** const* row_arrays, Step&& per_mcu, SymbolCounts* counts = nullptr) {
    switch (profile_of(ctx)) {
        case Profile::accurate: return run_band_with(ctx, row_arrays, per_mcu, AccurateTransform());
        case Profile::compact: return run_band_with(ctx, row_arrays, per_mcu, CompactTransform(counts));
        default: return run_band_with(ctx, row_arrays, per_mcu, ExactTransform());
    }
}

}  // namespace

bool compress_band(EncoderContext* ctx, uint8_t** const* row_arrays) {
    // One coder for the whole band: the accumulator carries over from MCU to
    // MCU and is written out a whole word at a time.
    RowCoder coder;
    begin_coding(coder, ctx);
    const CoderTables& tables = coder_tables(ctx);
    const bool ok = run_band(ctx, row_arrays, [&](int16_t* const* mcu, const uint64_t* maps) {
        return maps != nullptr ? code_chosen_mcu(coder, tables, mcu, maps) : code_mcu(coder, tables, mcu);
    });
    if (!ok) return false;
    end_coding(coder, ctx);
    ++ctx->mcu_state->imcu_row;
    tekoj::setup_band(ctx);
    return true;
}

bool compress_kept_band(EncoderContext* ctx, const int16_t* kept) {
    RowCoder coder;
    begin_coding(coder, ctx);
    const CoderTables& tables = coder_tables(ctx);
    const McuState* st = ctx->mcu_state;
    const uint32_t per_mcu = ctx->blocks_in_mcu;
    const uint32_t mcus = (st->mcu_rows_per_imcu_row - st->mcu_vert_offset) * ctx->mcus_per_row - st->mcu_ctr;
    const int16_t* mcu[10];
    uint64_t maps[10];
    for (uint32_t i = 0; i < mcus; ++i) {
        // The blocks are coded where they were kept.
        for (uint32_t b = 0; b < per_mcu; ++b) mcu[b] = kept_block(kept, maps[b]);
        if (!code_chosen_mcu(coder, tables, mcu, maps)) return false;
    }
    end_coding(coder, ctx);
    ++ctx->mcu_state->imcu_row;
    tekoj::setup_band(ctx);
    return true;
}

bool count_band(EncoderContext* ctx, uint8_t** const* row_arrays, SymbolCounts& counts, int16_t* keep) {
    // The band's own counts: no count of one band can overflow, their sums
    // saturate.
    SymbolCounts band;
    clear_counts(band);
    SymbolCounter counter;
    begin_counting(counter, ctx, &band);
    const CoderTables& tables = coder_tables(ctx);
    const uint32_t per_mcu = ctx->blocks_in_mcu;
    const bool ok = run_band(ctx, row_arrays, [&](int16_t* const* mcu, const uint64_t* maps) {
        if (maps == nullptr) {
            count_mcu(counter, tables, mcu);
            return true;
        }
        count_chosen_mcu(counter, tables, mcu, maps);
        // Only the compact profile keeps blocks.
        if (keep != nullptr)
            for (uint32_t b = 0; b < per_mcu; ++b) keep = keep_block(keep, mcu[b], maps[b]);
        return true;
    }, &band);
    if (!ok) return false;
    end_counting(counter, ctx);
    add_counts(counts, band);
    ++ctx->mcu_state->imcu_row;
    tekoj::setup_band(ctx);
    return true;
}

}  // namespace tekoj

namespace tekoj {

uint32_t set_component(EncoderContext* context, uint32_t index, uint32_t id, uint8_t h, uint8_t v,
                       uint8_t quant_tbl_no, uint8_t dc_tbl_no, uint8_t ac_tbl_no) {
    ComponentInfo* comp = &context->comp_info[index];
    comp->component_id = static_cast<uint8_t>(id);
    comp->component_index = static_cast<uint8_t>(index);
    comp->h_samp_factor = h;
    comp->v_samp_factor = v;
    comp->quant_tbl_no = quant_tbl_no;
    comp->dc_tbl_no = dc_tbl_no;
    comp->ac_tbl_no = ac_tbl_no;
    if (h > context->max_h_samp) context->max_h_samp = h;
    if (v > context->max_v_samp) context->max_v_samp = v;
    return 1;
}

uint32_t setup_scan(EncoderContext* context) {
    const uint32_t width = static_cast<uint32_t>(context->width);
    const uint32_t height = static_cast<uint32_t>(context->height);
    if (context->comps_in_scan == 1) {
        ComponentInfo* comp = context->cur_comp_info[0];
        context->mcus_per_row = comp->width_in_blocks;
        context->mcu_rows_in_scan = comp->height_in_blocks;
        comp->mcu_width = comp->mcu_height = comp->mcu_blocks = 1;
        comp->mcu_sample_width = 8;
        comp->last_col_width = 1;
        const uint32_t rem = comp->height_in_blocks % comp->v_samp_factor;
        comp->last_row_height = rem == 0 ? comp->v_samp_factor : rem;
        context->blocks_in_mcu = 1;
        context->mcu_membership[0] = 0;
        return 1;
    }
    const uint32_t mcu_w = context->max_h_samp * 8u, mcu_h = context->max_v_samp * 8u;
    context->mcus_per_row = (width + mcu_w - 1) / mcu_w;
    context->mcu_rows_in_scan = (height + mcu_h - 1) / mcu_h;
    uint32_t blocks = 0;
    for (int c = 0; c < context->comps_in_scan; ++c) {
        ComponentInfo* comp = context->cur_comp_info[c];
        const uint32_t h = comp->h_samp_factor, v = comp->v_samp_factor;
        comp->mcu_width = h;
        comp->mcu_height = v;
        comp->mcu_blocks = h * v;
        comp->mcu_sample_width = h * 8;
        const uint32_t wrem = comp->width_in_blocks % h;
        comp->last_col_width = wrem == 0 ? h : wrem;
        const uint32_t hrem = comp->height_in_blocks % v;
        comp->last_row_height = hrem == 0 ? v : hrem;
        if (blocks + h * v > 10) return 0;
        for (uint32_t k = 0; k < h * v; ++k) context->mcu_membership[blocks + k] = static_cast<uint32_t>(c);
        blocks += h * v;
    }
    context->blocks_in_mcu = static_cast<uint8_t>(blocks);
    return 1;
}

uint32_t setup_band(EncoderContext* context) {
    McuState* st = context->mcu_state;
    const bool last = st->imcu_row == context->total_imcu_rows - 1;
    if (context->comps_in_scan > 1) {
        st->mcu_rows_per_imcu_row = 1;
    } else {
        const ComponentInfo* comp = context->cur_comp_info[0];
        st->mcu_rows_per_imcu_row = last ? comp->last_row_height : comp->v_samp_factor;
    }
    if (last) {
        for (int c = 0; c < context->comps_in_scan; ++c) {
            ComponentInfo* comp = context->cur_comp_info[c];
            const uint32_t rem = comp->downsampled_height % comp->band_rows;
            comp->rows_this_band = rem == 0 ? comp->band_rows : rem;
        }
    }
    st->mcu_ctr = 0;
    st->mcu_vert_offset = 0;
    return 1;
}

}  // namespace tekoj

extern "C" {

EKO_API uint32_t __eko_jpeg_enc_compress_data(EncoderContext* context, uint8_t** const* row_arrays) {
    return tekoj::report(context, tekoj::compress_band(context, row_arrays));
}

EKO_API uint32_t __eko_jpeg_enc_set_component_info(EncoderContext* context, uint32_t index, uint32_t id, uint8_t h,
                                                   uint8_t v, uint8_t quant_tbl_no, uint8_t dc_tbl_no,
                                                   uint8_t ac_tbl_no) {
    return tekoj::set_component(context, index, id, h, v, quant_tbl_no, dc_tbl_no, ac_tbl_no);
}
EKO_API uint32_t __eko_jpeg_enc_setup_scan(EncoderContext* context) {
    return tekoj::reported(tekoj::setup_scan(context), EKO_ERR_SAMPLING);
}
EKO_API uint32_t __eko_jpeg_enc_setup_imcu(EncoderContext* context) { return tekoj::setup_band(context); }

}  // extern "C"
