// SPDX-License-Identifier: BSD-3-Clause
#include "encode/byte_budget.h"

#include "core/accurate_dct.h"
#include "core/encoder_state.h"
#include "core/huffman_optimise.h"
#include "core/quant_tables.h"
#include "encode/band_loop.h"
#include "encode/context.h"
#include "encode/counting_pass.h"
#include "encode/header.h"
#include "platform/allocate.h"

#include <cmath>
#include <cstring>

namespace tekoj {
namespace {

// Coded bits of one table's symbols under the table built from their counts.
uint64_t table_bits(const uint32_t* counts, uint32_t symbols, bool dc) {
    HuffmanSpec spec;
    if (!build_optimised_spec(counts, symbols, spec)) return 0;
    uint64_t bits = 0;
    uint32_t k = 0;
    for (uint32_t len = 1; len <= 16; ++len)
        for (uint32_t i = 0; i < spec.bits[len]; ++i, ++k) {
            const uint32_t s = spec.huffval[k];
            bits += uint64_t{counts[s]} * (len + (dc ? s : s & 15u));
        }
    return bits;
}

uint64_t coded_bits(const SymbolCounts& c) {
    uint64_t bits = 0;
    for (int t = 0; t < 2; ++t) bits += table_bits(c.dc[t], 16, true) + table_bits(c.ac[t], 256, false);
    return bits;
}

struct Point {
    uint32_t steps;
    double bits;
};

// The counts a search keeps: a pass's sample and other rows, the last
// sample pass's, the last rounded sample pass's, and those of the best
// quality found to fit (2 KiB each, allocated once).
struct Tallies {
    SymbolCounts sample, rest, sampled, rounded, best;
};

class Search {
public:
    Search(EncoderContext* ctx, const EncodePlan& plan, const HeaderPlan& header, Tallies& t, BudgetWork& work)
        : ctx_(ctx), plan_(plan), header_(header), t_(t), work_(work), origin_(read_origin(ctx)),
          bands_(ctx->total_imcu_rows) {
        work_ = BudgetWork{};
        work_.bands = bands_;
        // About eight sampled rows, at most one in eight, spread evenly.
        // (Two or three rows can miss a sparse frame's content, and the
        // search then settled far below the budget.)
        stride_ = bands_ / 8 > 8 ? 8 : bands_ / 8 > 1 ? bands_ / 8 : 1;
        sampled_ = (bands_ - stride_ / 2 + stride_ - 1) / stride_;
        cheap_ = sampled_ * 6 <= bands_;
        // Where eight rows are a sixth of the image or more, about six: the
        // first whole count calibrates such a sample anyway, and a smaller
        // one costs less a round (the training photos' 160 budgets took 1 %
        // fewer rows and ended below the window 10 times instead of 14; four
        // or five rows took 4-7 % more).
        if (!cheap_) {
            stride_ = bands_ / 6 > 1 ? bands_ / 6 : 1;
            sampled_ = (bands_ - stride_ / 2 + stride_ - 1) / stride_;
        }
        ratio_ = double(bands_) / sampled_;
        // Where a sample costs little against a whole count (an eighth of the
        // image or less), the sampled rows are brought within 0.8 % of the
        // goal before the first whole count: each round costs an eighth of a
        // count and saves a whole second one more often than not (on the
        // benchmark photos the first count then lands in the window at 8 of 10
        // budgets instead of 4). Where the sample is a quarter or a third of
        // the image, its rows are seldom within 2 % of the whole (the first
        // count serves to calibrate them): up to four rounds, within 2 %.
        tolerance_ = cheap_ ? 0.008 : 0.02;
        rounds_ = cheap_ ? 6 : 4;
        // The compact profile's search runs on rounded counts (below), which
        // cost a third as much: two rounds before the first calibration.
        rounded_ = plan.profile == Profile::compact;
        if (rounded_) {
            ratio_ *= kRoundedShare;
            tolerance_ = 0.02;
            rounds_ = 2;
        }
    }

    uint32_t run() {
        const uint64_t budget = plan_.target_size;
        if (header_size(ctx_, header_, header_bytes_) != EKO_OK) return fail_with(EKO_ERR_TOO_LARGE);
        const uint32_t top = plan_.quality * kQualitySteps, bottom = kQualitySteps;
        uint32_t best = 0;
        Point under{0, 0}, over{0, 0};  // the closest whole counts that fit / do not
        Point over_before{0, 0};        // the count that did not fit before `over`
        uint32_t steps = solve(goal_bits(budget), top, bottom, rounds_);
        if (rounded_) steps = calibrate(steps, budget, top, bottom);
        // Four whole counts, or six while none has landed in the window: a
        // budget in reach must neither fall to quality 1 because the first
        // counts all overshot, nor settle far below it because the fourth
        // overshot by a hair (a 320x240 frame's 1800 bytes: 1598 fitted,
        // then 1806 did not).
        auto in_window = [&] { return best != 0 && under.bits * 1000 >= double(budget) * 972; };
        for (int pass = 0; pass < 4 || (!in_window() && pass < 6); ++pass) {
            double sample_bits = 0;
            const double full = count_full(steps, sample_bits);
            if (failure(ctx_) != 0) return failure(ctx_);
            if (rounded_) {
                const double rounded = rounded_sample(steps);
                if (failure(ctx_) != 0) return failure(ctx_);
                if (rounded > 0) ratio_ = full / rounded;
            } else {
                add(steps, sample_bits);
                if (sample_bits > 0) ratio_ = full / sample_bits;
            }
            // Exact header (the tables built from these counts) and stream.
            if (!install_optimised_tables(ctx_, t_.sample) || header_size(ctx_, header_, header_bytes_) != EKO_OK)
                return fail_with(EKO_ERR_STATE);
            const uint64_t bytes = stream_bytes(full);
            const bool fits = bytes * 1000 <= budget * 998;
            if (fits && steps > best) {
                best = steps;
                t_.best = t_.sample;
            }
            // In the window with a margin: padding and stuffed bytes are
            // foreseen, and a stream foreseen at 97.1 % came to 96.99 %.
            if (fits && (bytes * 1000 >= budget * 972 || steps == top)) break;
            if (!fits && steps == bottom) break;
            if (fits && steps > under.steps) under = {steps, double(bytes)};
            if (!fits && (over.steps == 0 || steps < over.steps)) over_before = over, over = {steps, double(bytes)};
            if (under.steps != 0 && over.steps == under.steps + 1) break;
            // Until a count fits, where a sample costs an eighth of a count or
            // less, the next count is sought on the sampled rows, which the
            // count just made calibrates to 0.5 % or so: on a stretch of the
            // scale where the stream shrinks unevenly (wood compact at 0.3 bpp:
            // 1.4 % from ten sixteenths, then 3.3 % from seven), slopes sent
            // three more counts astray.
            uint32_t next = under.steps != 0 && over.steps != 0 ? between(under, over, 0.986 * double(budget))
                                                                 : solve(goal_bits(budget), top, bottom,
                                                                         (cheap_ || rounded_) && best == 0 ? 3 : 0);
            // A quality that does not fit bounds every later one from above;
            // one that fits, from below; and the next must change a table
            // (neighbouring fine qualities often round to the same steps).
            if (!fits && next >= steps) next = steps - 1;
            // Where the stream barely shrinks from one count to the next (a
            // flat stretch of the quality scale, which the sampled rows may
            // not show), the two counts that overshot say how far down to go.
            if (!fits && under.steps == 0 && over_before.steps != 0 && over_before.bits > over.bits) {
                const uint32_t down = below(over, over_before, 0.986 * double(budget), bottom);
                next = down < next ? down : next;
            }
            // (Rounded counts flatten the top of the scale, where the own
            // bits of neighbouring fine qualities may differ by 5 %: a count
            // that fell short tries the next tables up.)
            if (fits && next <= steps && rounded_) next = steps + 1;
            if (fits && next <= steps) break;
            while (next > bottom && next < top && same_tables(next, steps)) next += fits ? 1 : -1;
            // The top's tables may be those just counted (all ones above
            // quality 98 or so): nothing larger can fit.
            if (fits && next == top && same_tables(next, steps)) break;
            if (best != 0 && next <= best) break;
            steps = next;
        }
        if (best == 0 && steps != bottom) {
            double sample_bits = 0;
            const double full = count_full(bottom, sample_bits);
            if (failure(ctx_) != 0) return failure(ctx_);
            if (!install_optimised_tables(ctx_, t_.sample) || header_size(ctx_, header_, header_bytes_) != EKO_OK)
                return fail_with(EKO_ERR_STATE);
            if (stream_bytes(full) * 1000 <= budget * 998) {
                best = bottom;
                t_.best = t_.sample;
            }
        }
        if (best == 0) return fail_with(EKO_ERR_TOO_LARGE);
        work_.recount = best != kept_at_;
        install(best);
        if (!install_optimised_tables(ctx_, t_.best)) return fail_with(EKO_ERR_STATE);
        start_band(ctx_, origin_, 0);
        return EKO_OK;
    }

private:
    uint32_t fail_with(uint32_t code) {
        fail(ctx_, code);
        return code;
    }

    bool sampled(uint32_t band) const { return band % stride_ == stride_ / 2; }

    // The stream the coded bits make: header, each row padded to a byte and
    // followed by a restart marker (the last by EOI), and about one stuffed
    // zero byte in 256 (coded data is near random).
    uint64_t stream_bytes(double bits) const {
        const double data = bits / 8 + 0.45 * bands_;
        return header_bytes_ + uint64_t(data * (1 + 1.0 / 256)) + 2 * uint64_t{bands_};
    }

    // The coded bits that make a stream of 98.6 % of the budget.
    double goal_bits(uint64_t budget) const {
        const double data = 0.986 * double(budget) - double(header_bytes_) - 2.0 * bands_;
        return (data / (1 + 1.0 / 256) - 0.45 * bands_) * 8;
    }

    bool same_tables(uint32_t a, uint32_t b) const {
        uint8_t ta[3][64], tb[3][64];
        quality_tables(plan_, a, ta);
        quality_tables(plan_, b, tb);
        return std::memcmp(ta, tb, sizeof ta) == 0;
    }

    void install(uint32_t steps) {
        if (steps == installed_) return;
        installed_ = steps;
        // (Rounded counts keep no blocks: those of the last whole count stay.)
        shared_of(ctx_).blocks_kept = steps == kept_at_;
        uint8_t table[3][64];
        quality_tables(plan_, steps, table);
        AccurateQuant* records = shared_of(ctx_).accurate_quant;
        // Every table the plan installs (the compact profile's Cr one too).
        for (uint32_t t = 0; t < 3; ++t) {
            if (ctx_->quant_tbl[t] == nullptr) continue;
            replace_quant_table(ctx_, table[t], t);
            if (records != nullptr) prepare_accurate_quant(ctx_->quant_tbl[t], records[t]);
        }
    }

    // The whole image at `steps`: its coded bits, those of the sampled rows
    // in `sample_bits`; the whole counts left in t_.sample.
    double count_full(uint32_t steps, double& sample_bits) {
        install(steps);
        ++work_.whole_counts;
        // The last sample pass at this quality left its rows' counts and
        // kept blocks (a band's count depends on its pixels and the
        // quantisation tables alone): only the other rows are counted.
        const bool reuse = steps == sampled_at_;
        sampled_at_ = 0;
        if (reuse) {
            t_.sample = t_.sampled;
        } else {
            clear_counts(t_.sample);
        }
        clear_counts(t_.rest);
        for (uint32_t b = 0; b < bands_; ++b) {
            if (reuse && sampled(b)) continue;
            ++work_.whole_rows;
            if (!count_row(ctx_, origin_, b, sampled(b) ? t_.sample : t_.rest)) return 0;
        }
        // The compact profile kept every band: if this quality is the one
        // chosen, the final encode codes them.
        shared_of(ctx_).blocks_kept = true;
        kept_at_ = steps;
        sample_bits = double(coded_bits(t_.sample));
        add_counts(t_.sample, t_.rest);
        return double(coded_bits(t_.sample));
    }

    // The sampled rows at `steps` in the profile's own counts (the compact
    // profile's blocks of those rows kept); left in t_.sampled for a whole
    // count at the same quality.
    double count_own_sample(uint32_t steps) {
        install(steps);
        shared_of(ctx_).blocks_kept = false;  // some bands kept at this quality, the others not
        kept_at_ = 0;
        clear_counts(t_.sampled);
        sampled_at_ = 0;
        for (uint32_t b = stride_ / 2; b < bands_; b += stride_, ++work_.sampled_rows)
            if (!count_row(ctx_, origin_, b, t_.sampled)) return 0;
        sampled_at_ = steps;
        return double(coded_bits(t_.sampled));
    }

    // The compact profile counts with plain rounding (the accurate
    // profile's quantisation of the same pixels, no block search), which
    // costs a third of its own count: the sampled rows, or with `whole` every
    // row (those of a rounded sample pass at the same quality just before
    // taken from it). Their bits; t_.rounded holds the sampled rows' counts.
    double count_rounded(uint32_t steps, bool whole) {
        install(steps);
        EncodeShared& shared = shared_of(ctx_);
        shared.profile = Profile::accurate;
        const bool reuse = steps == rounded_at_;
        SymbolCounts& into = whole ? t_.rest : t_.rounded;
        clear_counts(into);
        if (!reuse) clear_counts(t_.rounded);
        rounded_at_ = 0;
        bool ok = true;
        for (uint32_t b = 0; ok && b < bands_; ++b) {
            if (whole ? reuse && sampled(b) : !sampled(b)) continue;
            ++work_.rounded_rows;
            ok = count_row(ctx_, origin_, b, reuse || !sampled(b) ? into : t_.rounded);
        }
        shared.profile = Profile::compact;
        if (!ok) return 0;
        rounded_at_ = steps;
        if (!whole) return double(coded_bits(t_.rounded));
        add_counts(into, t_.rounded);
        return double(coded_bits(into));
    }

    // The bits of the sampled rows the search runs on at `steps`: the
    // profile's own counts, or the compact profile's rounded ones (counted
    // now unless known).
    double count_sample(uint32_t steps) {
        const double bits = rounded_ ? count_rounded(steps, false) : count_own_sample(steps);
        if (bits > 0) add(steps, bits);
        return bits;
    }

    double rounded_sample(uint32_t steps) {
        for (uint32_t i = 0; i < points_; ++i)
            if (points_at_[i].steps == steps) return points_at_[i].bits;
        return count_sample(steps);
    }

    // Before the compact profile's first whole count, the quality to count.
    // A rounded count of every row at the quality the rounded search found
    // gives the sample's share of the whole (a third of the cost of the
    // whole count that calibrated it before: the sampled rows of wood, an
    // eighth of it, came 2.3 % short of their share); the profile's own
    // count of the sampled rows at a quality, their ratio of own to rounded
    // bits there, which the search on rounded samples then takes. Up to
    // three own samples, until one foresees the goal within 1 % (the own
    // sample of the quality counted is the whole count's, which skips its
    // rows).
    uint32_t calibrate(uint32_t steps, uint64_t budget, uint32_t top, uint32_t bottom) {
        const double sample = rounded_sample(steps), whole = count_rounded(steps, true);
        if (failure(ctx_) != 0) return steps;
        const double share = sample > 0 && whole > 0 ? whole / sample : double(bands_) / sampled_;
        tolerance_ = kCalibratedTolerance;
        // The profile's own sampled bits scaled to the whole image: the
        // nearest below and above the goal.
        Point under{0, 0}, over{0, 0};
        for (int round = 0; round < 3; ++round) {
            const double rounded = rounded_sample(steps), own = count_own_sample(steps);
            if (failure(ctx_) != 0 || rounded <= 0 || own <= 0) return steps;
            ratio_ = share * own / rounded;
            // The header then carries tables built from counts (a few hundred
            // bytes less than the standard ones: 3 % of a small budget).
            if (!install_optimised_tables(ctx_, t_.sampled) || header_size(ctx_, header_, header_bytes_) != EKO_OK) {
                fail(ctx_, EKO_ERR_STATE);
                return steps;
            }
            const double want_full = goal_bits(budget), full = share * own;
            if (std::fabs(std::log(full / want_full)) < kAccept) break;
            if (full <= want_full && steps > under.steps) under = {steps, full};
            if (full > want_full && (over.steps == 0 || steps < over.steps)) over = {steps, full};
            if (under.steps != 0 && over.steps == under.steps + 1) return under.steps;
            // The ratio of own to rounded bits moves with quality (on a flat
            // stretch of the scale, wood's by 4 % over 38 sixteenths where the
            // rounded bits moved 5 %): between two own samples, their bits.
            const uint32_t next = under.steps != 0 && over.steps != 0 ? between(under, over, want_full)
                                                                      : solve(want_full, top, bottom, 3);
            if (next == steps || same_tables(next, steps)) break;
            steps = next;
        }
        return steps;
    }

    void add(uint32_t steps, double bits) {
        for (uint32_t i = 0; i < points_; ++i)
            if (points_at_[i].steps == steps) {
                points_at_[i].bits = bits;
                return;
            }
        if (points_ < kPoints) points_at_[points_++] = {steps, bits};
    }

    // The scale is 0 at quality 100, whose tables (all ones) the scales
    // below 1 share: taken as 1 there, so that a bound at the top still
    // interpolates.
    static double log_scale(uint32_t steps) {
        const uint32_t scale = quality_scale_fine(steps);
        return std::log(double(scale != 0 ? scale : 1));
    }

    // The quality whose log scale is `x`, within [lo, hi].
    static uint32_t steps_at(double x, uint32_t lo, uint32_t hi) {
        const double scale = std::exp(x);
        const double q = scale <= 1600 ? (3200 - scale) / 2 : 1280000 / scale;
        const double r = std::floor(q + 0.5);
        return r <= lo ? lo : r >= hi ? hi : uint32_t(r);
    }

    // The quality whose sampled rows code to `want_full` / ratio bits:
    // secant steps on log bits against log scale through the two evaluated
    // qualities nearest the goal (or the ends of the bracket the evaluations
    // give), kept inside that bracket; until two are known, a slope of -0.6,
    // the photos' typical one (-1 sent the second sample twice as far as
    // needed). After `rounds` evaluations the next estimate is returned
    // unevaluated.
    uint32_t solve(double want_full, uint32_t top, uint32_t bottom, int rounds) {
        const double want = want_full / ratio_;
        if (want <= 0) return bottom;
        for (int round = 0;; ++round) {
            const Point* lo = nullptr;  // the highest quality at or under want
            const Point* hi = nullptr;  // the lowest quality over it
            const Point* near[2] = {nullptr, nullptr};
            auto off = [&](const Point* p) { return std::fabs(std::log(p->bits / want)); };
            for (uint32_t i = 0; i < points_; ++i) {
                const Point* p = &points_at_[i];
                if (p->bits <= want && (lo == nullptr || p->steps > lo->steps)) lo = p;
                if (p->bits > want && (hi == nullptr || p->steps < hi->steps)) hi = p;
                if (near[0] == nullptr || off(p) < off(near[0])) {
                    near[1] = near[0];
                    near[0] = p;
                } else if (near[1] == nullptr || off(p) < off(near[1])) {
                    near[1] = p;
                }
            }
            if (rounds > 0 && near[0] != nullptr && off(near[0]) < tolerance_) return near[0]->steps;
            if (lo != nullptr && lo->steps == top) return top;
            if (hi != nullptr && hi->steps == bottom) return bottom;
            if (lo != nullptr && hi != nullptr && hi->steps - lo->steps <= 1) return lo->steps;
            uint32_t next = top < 75 * kQualitySteps ? top : 75 * kQualitySteps;
            if (near[0] != nullptr) {
                // (The two nearest can be neighbouring fine qualities, whose
                // slope says little.)
                const Point* a = lo != nullptr && hi != nullptr ? lo : near[0];
                const Point* b = lo != nullptr && hi != nullptr ? hi : near[1];
                double slope = -0.6;
                if (b != nullptr && b->steps != a->steps && b->bits != a->bits)
                    slope = (std::log(b->bits) - std::log(a->bits)) / (log_scale(b->steps) - log_scale(a->steps));
                if (!(slope < -0.2)) slope = -0.2;
                const double x = log_scale(a->steps) + std::log(want / a->bits) / slope;
                const uint32_t from = lo != nullptr ? lo->steps + 1 : bottom;
                const uint32_t to = hi != nullptr ? hi->steps - 1 : top;
                // (No halving of the bracket after a few secant steps: the
                // secant was the nearer guess on the benchmark and training
                // photos alike, and its estimate is counted whole, which
                // calibrates the sample.)
                next = steps_at(x, from, to);
            }
            if (round >= rounds) return next;
            if (count_sample(next) <= 0 && failure(ctx_) != 0) return next;
        }
    }

    // Between a quality that fits and one that does not, the one whose
    // stream interpolates to `want` bytes (log bytes linear in log scale).
    static uint32_t between(const Point& under, const Point& over, double want) {
        const double a = log_scale(under.steps), b = log_scale(over.steps);
        const double t = std::log(want / under.bits) / std::log(over.bits / under.bits);
        const uint32_t from = under.steps + 1, to = over.steps > under.steps + 1 ? over.steps - 1 : from;
        return steps_at(a + (b - a) * (t < 0 ? 0 : t > 1 ? 1 : t), from, to);
    }

    // Below two qualities whose streams do not fit (`lower` the lower), the
    // one whose stream extrapolates to `want` bytes (log bytes linear in log
    // scale), at most four times their distance beyond `lower`.
    static uint32_t below(const Point& lower, const Point& higher, double want, uint32_t bottom) {
        const double a = log_scale(lower.steps), b = log_scale(higher.steps);
        const double t = std::log(want / lower.bits) / std::log(higher.bits / lower.bits);
        return steps_at(a + (b - a) * (t < -4 ? -4 : t), bottom, lower.steps > bottom ? lower.steps - 1 : bottom);
    }

    static constexpr uint32_t kPoints = 16;
    // The compact profile's bits against rounded ones at equal quality
    // (0.87-0.96 on the photos), before a count of its own calibrates them;
    // how near the goal a rounded sample ends the search once calibrated
    // (each costs a twentieth of a count or less); and how near an own
    // sample must foresee it (the ratio on the sampled rows is within 0.5 %
    // of the whole's on the photos, 1.1 % at most).
    static constexpr double kRoundedShare = 0.92;
    static constexpr double kCalibratedTolerance = 0.004;
    static constexpr double kAccept = 0.01;
    EncoderContext* ctx_;
    const EncodePlan& plan_;
    const HeaderPlan& header_;
    Tallies& t_;
    BudgetWork& work_;
    ReadOrigin origin_;
    uint32_t bands_, stride_ = 1, sampled_ = 1;
    double ratio_ = 1;
    bool cheap_ = false;       // a sample is an eighth of the image or less
    double tolerance_ = 0.02;  // how near the goal a sampled quality ends the sampling
    int rounds_ = 4;           // sampled qualities at most before the first whole count
    uint64_t header_bytes_ = 0;
    uint32_t installed_ = 0;
    uint32_t sampled_at_ = 0;  // the quality of the last sample pass, if no whole count came after it
    uint32_t rounded_at_ = 0;  // the quality of the last rounded sample pass
    uint32_t kept_at_ = 0;     // the quality whose blocks every band keeps
    bool rounded_ = false;     // the search runs on rounded counts
    Point points_at_[kPoints] = {};
    uint32_t points_ = 0;
};

}  // namespace

uint32_t fit_budget(EncoderContext* ctx, const EncodePlan& plan, const HeaderPlan& header, BudgetWork* work) {
    Tallies* t = allocate_zeroed<Tallies>();
    if (t == nullptr) {
        fail(ctx, EKO_ERR_ALLOC);
        return EKO_ERR_ALLOC;
    }
    BudgetWork unused;
    const uint32_t code = Search(ctx, plan, header, *t, work != nullptr ? *work : unused).run();
    DORVATEKO_OsFree(t);
    return code;
}

uint32_t plan_budget(EncodePlan& plan, BudgetWork* work) {
    if (plan.target_size == 0) return EKO_OK;
    HeaderPlan header = plan.header;
    uint8_t* thumbnail = nullptr;
    uint32_t code = EKO_OK;
    if (plan.params != nullptr && plan.params->thumbnail_width != 0) {
        code = make_thumbnail(plan, &thumbnail, &header.thumbnail_length);
        if (code != EKO_OK) return code;
        header.thumbnail = thumbnail;
    }
    EncoderContext* ctx = nullptr;
    OutputRequest none{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    code = create_context(plan, {none, nullptr, nullptr, false}, &ctx);
    if (code == EKO_OK) {
        release_kept_blocks(ctx);  // this context codes nothing
        code = fit_budget(ctx, plan, header, work);
        for (int32_t t = 0; code == EKO_OK && t < plan.own_settings.num_quant_tables; ++t)
            for (int i = 0; i < 64; ++i) plan.own_settings.quant_tables[t][i] = static_cast<uint8_t>(ctx->quant_tbl[t][i]);
        discard_context(ctx);
    }
    if (thumbnail != nullptr) DORVATEKO_OsFree(thumbnail);
    return code;
}

}  // namespace tekoj
