#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Mutation test of the unit suite.

Applies single-point changes to the library's sources one at a time (a
comparison flipped, a constant moved by one, a clamp or a refusal dropped),
rebuilds the test binary and runs it. A mutant is killed when the suite fails
(or hangs); it survives when the suite still passes. Prints the kill rate.

The mutants are applied to a copy of the tree in build-mutate/tree, never to
the working sources, so an interrupted run leaves nothing changed.

  scripts/mutate.py                 every mutant
  scripts/mutate.py -k quant dct    only mutants whose label holds a word
  scripts/mutate.py --list          the mutants, without running them

A mutant whose text is no longer found (the code moved on) is reported as
stale and not counted; one that does not compile is reported as invalid.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# (label, file, exact text, replacement). The file is under src/ unless it
# starts with include/ (the C++ interface, judged by the unit suite), tools/,
# gst/ or compat/: those are judged by the tool's, the element's or the
# layers' own tests (see SUITES).
MUTANTS = [
    # Huffman and entropy coding
    ("chroma DC code of category 11", "core/huffman_tables.cpp", "254, 510, 1022, 2046}", "254, 510, 1022, 2047}"),
    ("luma DC code size of category 11", "core/huffman_tables.cpp", "4, 5, 6, 7, 8, 9}", "4, 5, 6, 7, 8, 8}"),
    ("AC value clamp dropped", "core/entropy_kernel.h", "            t = limited(t);\n", ""),
    ("restart marker number wraps at 4", "core/entropy_coder.cpp", "0xD0 + (rc.restart.index & 7)",
     "0xD0 + (rc.restart.index & 3)"),
    ("zero run of 16 counted as 15", "core/entropy_kernel.h",
     "static_cast<int>(ac[0xF0] & 31));\n            run -= 16;",
     "static_cast<int>(ac[0xF0] & 31));\n            run -= 15;"),
    ("pad byte filled with a 0 bit", "core/entropy_coder.cpp", "((1u << fill) - 1)", "((1u << fill) - 2)"),
    ("byte stuffing after FE", "core/entropy_kernel.h", "if ((b & 0xFF) == 0xFF) *out++ = 0;",
     "if ((b & 0xFF) == 0xFE) *out++ = 0;"),
    ("restart due one MCU late", "core/entropy_coder.h", "const bool due = phase == 0;", "const bool due = phase == 1;"),
    ("DC difference limit 2048", "core/entropy_coder.cpp", "if (diff > 2047 || diff < -2047) return false;",
     "if (diff > 2048 || diff < -2048) return false;"),
    ("AC limit 1024 in the look-ahead", "core/entropy_coder.cpp", "if (x > 1023 || x < -1023) return false;",
     "if (x > 1024 || x < -1024) return false;"),
    # Quantisation and transform
    ("divisor rounding constant", "core/quant_tables.cpp", "(q * kAanScale[index] + 1024) >> 11",
     "(q * kAanScale[index] + 0) >> 11"),
    ("quality scale above 50 off by one", "core/quant_tables.cpp", "200 - 2 * quality", "201 - 2 * quality"),
    ("table scaling rounds down", "core/quant_tables.cpp", "(base[i] * scale16 + 800) / 1600",
     "(base[i] * scale16 + 784) / 1600"),
    ("table entries clamped at 254", "core/quant_tables.cpp", "v > 255 ? 255 : v", "v > 254 ? 254 : v"),
    ("quality above 100 not clamped", "core/quant_tables.cpp", "if (context->quality > 100) context->quality = 100;",
     "if (context->quality > 101) context->quality = 100;"),
    ("negative coefficients round down", "core/forward_dct.h", "((p + 32768) >> 16)", "((p + 32767) >> 16)"),
    ("DCT rotation constant", "core/forward_dct.h", "mul8(tmp12 + tmp13, 181)", "mul8(tmp12 + tmp13, 182)"),
    # Header
    ("header tail room 128 bytes", "core/header_writer.cpp", "kHeaderTailRoom = 1280;", "kHeaderTailRoom = 128;"),
    ("DRI despite write_dri 0", "core/header_writer.cpp", "ctx->settings->write_dri != 0 ? ctx->mcus_per_row : 0",
     "ctx->mcus_per_row"),
    ("SOF sampling byte v, h", "core/header_writer.cpp", "(comp.h_samp_factor << 4) + comp.v_samp_factor",
     "(comp.v_samp_factor << 4) + comp.h_samp_factor"),
    ("one DQT too few with a settings record", "core/header_writer.cpp", "for (int32_t q = 0; q < tables; ++q)",
     "for (int32_t q = 1; q < tables; ++q)"),
    # Creation
    ("vertical factor 0 accepted", "encode/encode_plan.cpp", "(spec[1] == 0 || spec[2] == 0)", "(spec[1] == 0)"),
    ("one component naming table 1 accepted", "encode/encode_plan.cpp", "if (n == 1 && spec[0] != 0) return false;",
     ""),
    ("four quantisation tables refused", "encode/encode_plan.cpp", "if (s->num_quant_tables > 4) return false;",
     "if (s->num_quant_tables >= 4) return false;"),
    ("largest dimension 50000", "encode/encode_plan.cpp", "v >= 1 && v <= EKO_MAX_DIMENSION;",
     "v >= 1 && v <= EKO_MAX_DIMENSION + 1;"),
    ("restart interval one MCU too long", "encode/context.cpp", "ctx->restart_interval = ctx->mcus_per_row;",
     "ctx->restart_interval = ctx->mcus_per_row + 1;"),
    ("creation keeps a stale error", "encode/context.cpp",
     "    eko_SetError(EKO_OK);\n    EncoderContext* ctx = nullptr;",
     "    EncoderContext* ctx = nullptr;"),
    # Entry points
    ("total_height 50000 accepted", "encode/encode_plan.cpp", "info->total_height > EKO_MAX_DIMENSION)",
     "info->total_height > EKO_MAX_DIMENSION + 1)"),
    ("later band at top row 0 accepted", "encode/encode_plan.cpp", "info->band_top_row <= 0 ||",
     "info->band_top_row < 0 ||"),
    ("later band's restart number", "core/entropy_coder.cpp", "static_cast<uint32_t>((intervals - 1) & 7)",
     "static_cast<uint32_t>(intervals & 7)"),
    ("failed close ignored", "api/entry_points.cpp", "const bool closed = DORVATEKO_OsFclose(file) == 0;",
     "const bool closed = DORVATEKO_OsFclose(file) == 0 || true;"),
    ("null pixels accepted", "api/entry_points.cpp",
     "    if (info != nullptr && info->data == nullptr) return EKO_ERR_ARGUMENT;\n",
     ""),
    ("creation failure clears the caller's block", "api/entry_points.cpp",
     "    if (r.created) {\n        *buffer = r.buffer;",
     "    {\n        *buffer = r.buffer;"),
    ("smallest memory block 1024", "api/entry_points.cpp", "kMinMemoryBlock = 2048;", "kMinMemoryBlock = 1024;"),
    ("unopenable file reported as a bad argument", "api/entry_points.cpp", "eko_SetError(EKO_ERR_OPEN);",
     "eko_SetError(EKO_ERR_ARGUMENT);"),
    # Output target and completion
    ("memory grows by 1024", "sink/output_target.cpp", "{extra, 4096u, t->capacity / 2u}", "{extra, 1024u, t->capacity / 2u}"),
    ("short write unnoticed", "sink/output_target.cpp", "if (DORVATEKO_OsFwrite(data, 1, count, t->file) != count) {",
     "if (DORVATEKO_OsFwrite(data, 1, count, t->file) > count) {"),
    ("end margin of 1 byte", "encode/stream_end.cpp", "make_room(ctx, 10, 10)", "make_room(ctx, 1, 10)"),
    # Incremental interface
    ("restart count not simulated in the row driver's look-ahead", "incremental/row_driver.cpp",
     "        clock.tick();\n        store_restart(ctx, clock);", "        store_restart(ctx, clock);"),
    ("predictors not walked in the row driver's look-ahead", "incremental/row_driver.cpp",
     "for (uint32_t n = 0; n < ctx->blocks_in_mcu; ++n) es->last_dc_val[ctx->mcu_membership[n]] = blocks[n][0];", ""),
    ("extra column after the last accepted", "incremental/column_split.cpp",
     "context->col_next_row >= columns_width(context)", "context->col_next_row > columns_width(context)"),
    ("row buffer share of the estimate", "incremental/column_split.cpp", "* 10u) >> 3", "* 10u) >> 2"),
    ("join markers wrap at 4", "incremental/column_split.cpp", "static_cast<uint8_t>(0xD0u + (r & 7u))",
     "static_cast<uint8_t>(0xD0u + (r & 3u))"),
    ("join before the last column", "incremental/column_split.cpp",
     "if (context->col_next_row < columns_width(context)) return refuse(EKO_ERR_STATE);", ""),
    ("join grown short of the end", "incremental/column_split.cpp", "2u * (count - 1) + 6u))", "2u * (count - 1) + 4u))"),
    ("stream callback replaced after coding", "incremental/mcu_rows.cpp",
     "context->state->finished != 0 || coding_started(context)) return refuse(EKO_ERR_STATE);",
     "context->state->finished != 0) return refuse(EKO_ERR_STATE);"),
    ("encdata reports the total", "incremental/mcu_rows.cpp", "*length_out = context->output->used;",
     "*length_out = context->output->total;"),
    ("finish with unjoined columns hands a stream back", "incremental/mcu_rows.cpp",
     "        release_row_streams(context);\n        fail(context, EKO_ERR_STATE);", "        release_row_streams(context);"),
    ("band buffer overrun not refused", "incremental/mcu_rows.cpp",
     "if (!band_regions_fit(ctx)) return", "if (false && !band_regions_fit(ctx)) return"),
    ("band after the last accepted", "incremental/incremental.h",
     "return ctx->mcu_state->imcu_row >= ctx->total_imcu_rows;", "return ctx->mcu_state->imcu_row > ctx->total_imcu_rows;"),
    # EXIF
    ("4-byte inline boundary of strings", "exif/tiff_writers.cpp", "    if (n <= 4) {", "    if (n < 4) {"),
    ("4-byte inline boundary of byte values", "exif/tiff_writers.cpp", "    if (count <= 4) {", "    if (count < 4) {"),
    ("date month 0-based", "exif/exif_block.cpp", "two(local.tm_mon + 1)", "two(local.tm_mon)"),
    ("GPS altitude reference 1 left out", "exif/exif_block.cpp", "if (g.altitude_ref <= 1)", "if (g.altitude_ref < 1)"),
    ("APP1 length 65535 refused", "exif/app1_writer.cpp", "if (segment_length > kMaxSegmentLength) return",
     "if (segment_length >= kMaxSegmentLength) return"),
    # Input readers and conversions
    ("down-scaler's second tap moved", "input/down_scaler.cpp", "next_second = (3 * sh) >> 2;",
     "next_second = (3 * sh + 2) >> 2;"),
    ("down-scaler's first tap moved", "input/down_scaler.cpp", "next_first = sh >> 2;", "next_first = (sh + 2) >> 2;"),
    ("packed reader takes Cr for Cb", "input/pixel_kernels.cpp", "cb[k] = s[O::u];", "cb[k] = s[O::v];"),
    # Vector steps that load a pixel's bytes four at a time must stop one pixel short of the row end
    ("SSE2 exact RGB888 step reads past the row", "input/pixel_kernels_rgb_sse2.h",
     "kSpan16 = L == kRgb888 ? 17 : 16;", "kSpan16 = L == kRgb888 ? 16 : 16;"),
    ("AVX2 exact RGB888 step reads past the row", "input/pixel_kernels_rgb_avx2.h",
     "kSpan32 = L == kRgb888 ? 34 : 32;", "kSpan32 = L == kRgb888 ? 32 : 32;"),
    ("SSE2 accurate RGB888 step reads past the row", "input/pixel_kernels_accurate_sse2.h",
     "return L == kRgb888 ? n + 1 : n;", "return n;"),
    ("interleaved V/U swapped", "input/sample_rows.cpp", "cr[x] = src[2 * x];", "cr[x] = src[2 * x + 1];"),
    ("RGB565 last odd column dropped", "display/yuv_to_rgb565.cpp", "    if (width & 1) {", "    if (false) {"),
    ("RGB565 refusal without reason", "display/yuv_to_rgb565.cpp",
     "width <= 0 || height <= 0 ? EKO_ERR_DIMENSIONS : EKO_OK", "EKO_OK"),
    # New in 1.2: the application entry point, its thumbnail, the complete
    # EXIF segment, the row-parallel form and the counted stream kind
    ("new: thumbnail NV12 Cb/Cr swapped", "encode/thumbnail.cpp", "plan.format == InputFormat::nv12 ? 0 : 1;",
     "plan.format == InputFormat::nv12 ? 1 : 0;"),
    ("new: thumbnail YV12 planes read in I420 order", "encode/thumbnail.cpp", "v[1] = r2[x / 2], v[2] = r1[x / 2];",
     "v[1] = r1[x / 2], v[2] = r2[x / 2];"),
    ("new: thumbnail UYVY luma from the chroma bytes", "encode/thumbnail.cpp", "v[0] = g[2 * (x & 1) + yo]",
     "v[0] = g[2 * (x & 1)]"),
    ("new: thumbnail chroma plane read with the luma stride", "encode/thumbnail.cpp",
     "static_cast<size_t>(y / 2) * p.stride[1]", "static_cast<size_t>(y / 2) * p.stride[0]"),
    ("new: thumbnail BGRA read as RGBA", "encode/thumbnail.cpp",
     "v[0] = r0[4 * x + 2], v[1] = r0[4 * x + 1], v[2] = r0[4 * x];",
     "v[0] = r0[4 * x], v[1] = r0[4 * x + 1], v[2] = r0[4 * x + 2];"),
    ("new: thumbnail box one source row too many", "encode/thumbnail.cpp", "const uint64_t end = (ty + 1) * h / th;",
     "const uint64_t end = (ty + 1) * h / th + (ty + 1 < th);"),
    ("new: thumbnail mean rounds down", "encode/thumbnail.cpp", "(sums[3 * tx + c] + n / 2) / n", "sums[3 * tx + c] / n"),
    ("new: thumbnail red from Cb", "encode/thumbnail.cpp", "(y + 91881 * cr + kHalf) >> 16", "(y + 91881 * cb + kHalf) >> 16"),
    ("new: thumbnail of RGB input at grey sampling from red", "encode/thumbnail.cpp",
     "(grey && is_yuv(plan.format))", "grey"),
    ("new: thumbnail side rounds down", "encode/thumbnail.cpp", "th = (h * tw + w / 2) / w;", "th = h * tw / w;"),
    ("new: thumbnail enlarged past a narrow image", "encode/thumbnail.cpp", "tw = w < mw ? w : mw;", "tw = mw;"),
    ("new: XMP one byte over its limit accepted", "encode/encode_plan.cpp",
     "p->xmp_length > kMaxSegmentPayload - sizeof kXmpHead",
     "p->xmp_length > kMaxSegmentPayload - sizeof kXmpHead + 1"),
    ("new: ICC chunk one byte too long", "encode/header.h", "kIccChunk = kMaxSegmentPayload - sizeof kIccHead - 2;",
     "kIccChunk = kMaxSegmentPayload - sizeof kIccHead - 1;"),
    ("new: ICC profile of 256 chunks accepted", "encode/encode_plan.cpp", "p->icc_length > 255u * kIccChunk",
     "p->icc_length > 256u * kIccChunk"),
    ("new: comment one byte over its limit accepted", "encode/encode_plan.cpp",
     "std::strlen(p->comment) > kMaxSegmentPayload",
     "std::strlen(p->comment) > kMaxSegmentPayload + 1"),
    ("new: APPn segment one byte over its limit accepted", "encode/encode_plan.cpp", "s.length > kMaxSegmentPayload ||",
     "s.length > kMaxSegmentPayload + 1 ||"),
    ("new: two EXIF descriptions accepted", "encode/encode_plan.cpp",
     "    if (p->exif != nullptr && p->exif_complete != nullptr) return EKO_ERR_ARGUMENT;\n",
     ""),
    ("new: made thumbnail beside the complete EXIF's own accepted", "encode/encode_plan.cpp",
     "p->exif_complete->thumbnail != nullptr)))",
     "false)))"),
    ("new: thumbnail side 1025 accepted", "encode/encode_plan.cpp", "kMaxThumbnailSide = 1024;",
     "kMaxThumbnailSide = 1025;"),
    ("new: row writer takes optimised tables", "encode/row_writer.cpp",
     "(w->plan.optimise_huffman && w->plan.profile != Profile::compact))", "false)"),
    ("new: whole-image stream ignores the callback's result", "api/application.cpp",
     "{{EKO_OUTPUT_STREAM, nullptr, nullptr, 0}, callback, callback_arg, true}",
     "{{EKO_OUTPUT_STREAM, nullptr, nullptr, 0}, callback, callback_arg, false}"),
    ("new: row writer ignores the callback's result", "api/application.cpp",
     "{*output, callback, callback_arg, true}, &writer",
     "{*output, callback, callback_arg, false}, &writer"),
    ("new: row-parallel stream ignores the callback's result", "api/parallel_encode.cpp",
     "{*output, callback, callback_arg, true}, workers",
     "{*output, callback, callback_arg, false}, workers"),
    ("new: row-parallel rows coded apart without a restart interval", "encode/parallel_rows.cpp",
     "return interval != 0 && mcus_per_band % interval == 0;",
     "return interval == 0 || mcus_per_band % interval == 0;"),
    ("new: counted stream takes a short piece", "sink/output_target.cpp", "taken < count) {", "taken == 0) {"),
    ("new: counted stream hands on after a refused piece", "sink/output_target.cpp",
     "if (!deliver<Where>(s, data, piece)) return false;", "deliver<Where>(s, data, piece);"),
    ("new: latitude 90 0 1 accepted", "exif/exif_complete.cpp", "valid_angle(g.latitude, 90)",
     "valid_angle(g.latitude, 91)"),
    ("new: angle seconds left out of the total", "exif/exif_complete.cpp",
     "    angle += product(a[2].numerator, dd, md);\n",
     ""),
    ("new: GPS hour 24 accepted", "exif/exif_complete.cpp", "!below(g.time_stamp[0], 24)",
     "!below(g.time_stamp[0], 25)"),
    ("new: 1900 a leap year", "exif/exif_complete.cpp", "year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)",
     "year % 4 == 0"),
    ("new: April of 31 days", "exif/exif_complete.cpp", "{31, 28, 31, 30, 31,", "{31, 28, 31, 31, 31,"),
    ("new: UTC offset written with the wrong sign for zero", "exif/exif_block.cpp", "out[0] = minutes < 0 ? '-' : '+';",
     "out[0] = minutes <= 0 ? '-' : '+';"),
    # The compact profile: the search, its lambda, the kept blocks, the byte budget
    ("search: position 63 ends with EOB too", "core/rd_quantise.cpp", "if (!eob_after(top->pos) && top->gain < end)",
     "if (false && top->gain < end)"),
    ("search: no ZRL run in the bound on farther predecessors", "core/rd_quantise.cpp",
     "least = zrl != 0 && zrl + least < 255 ? zrl + least : 255;", "least = 255;"),
    ("search: a capped term counts as zero", "core/rd_quantise.cpp", ">= (1u << 14) ? kRdTermCap :", ">= (1u << 14) ? 0 :"),
    ("kept blocks: the store never reserved", "encode/counting_pass.cpp",
     "if (values * sizeof(int16_t) <= kMaxKeptBytes) shared.kept_blocks", "if (false) shared.kept_blocks"),
    ("budget: kept blocks of another quality coded", "encode/byte_budget.cpp",
     "shared_of(ctx_).blocks_kept = steps == kept_at_;", "shared_of(ctx_).blocks_kept = kept_at_ != 0;"),
    ("budget: a stream up to 100.2 % fits", "encode/byte_budget.cpp", "const bool fits = bytes * 1000 <= budget * 998;",
     "const bool fits = bytes * 1000 <= budget * 1002;"),
    ("budget: stuffed bytes not predicted", "encode/byte_budget.cpp", "uint64_t(data * (1 + 1.0 / 256))", "uint64_t(data)"),
    ("budget: the last sample's rows counted twice", "encode/byte_budget.cpp", "if (reuse && sampled(b)) continue;",
     "if (reuse && sampled(b) && b > bands_) continue;"),
    ("budget: the last sample's rows counted again", "encode/byte_budget.cpp", "const bool reuse = steps == sampled_at_;",
     "const bool reuse = false;"),
    ("budget: no sampled search after an overshoot", "encode/byte_budget.cpp",
     "(cheap_ || rounded_) && best == 0 ? 3 : 0);", "0);"),
    ("budget: rounded counts leave the accurate profile on", "encode/byte_budget.cpp",
     "        shared.profile = Profile::compact;\n", ""),
    ("budget: rounded ratio not calibrated by the own sample", "encode/byte_budget.cpp",
     "ratio_ = share * own / rounded;", "ratio_ = share * kRoundedShare;"),
    ("budget: the sample's share not taken from the rounded whole", "encode/byte_budget.cpp",
     "sample > 0 && whole > 0 ? whole / sample :", "false ? whole / sample :"),
    ("budget: the header foreseen with the standard tables", "encode/byte_budget.cpp",
     "!install_optimised_tables(ctx_, t_.sampled) || header_size(", "false || header_size("),
    ("budget: a short count at the top tries nothing higher", "encode/byte_budget.cpp",
     "if (fits && next <= steps && rounded_) next = steps + 1;", ""),
    # The GStreamer element: planes, strides and bounds of upstream's frames, EXIF from tags
    ("element: NV12 chroma read with the luma stride", "gst/gsttekojenc.cpp", "planes[1].data, strides[1]);",
     "planes[1].data, strides[0]);"),
    ("element: V plane read with the U plane's stride", "gst/gsttekojenc.cpp", "planes[2].data, strides[2]);",
     "planes[2].data, strides[1]);"),
    ("element: last row may end a byte past the buffer", "gst/gsttekojenc.cpp", "&& end <= from;",
     "&& end <= from + 1;"),
    ("element: frame ending at the buffer's end refused", "gst/gsttekojenc.cpp", "&& end <= from;", "&& end < from;"),
    ("element: negative stride read forward", "gst/gsttekojenc.cpp", "if (p.stride >= 0) continue;", "continue;"),
    ("element: bottom-up plane's upper rows unchecked", "gst/gsttekojenc.cpp",
     "return span <= before && p.bytes <= from;", "return p.bytes <= from;"),
    ("element: stride shorter than a row accepted", "gst/gsttekojenc.cpp", "if (step < p.bytes || ", "if ("),
    ("element: 4:2:0 chroma rows rounded down", "gst/gsttekojenc.cpp", "ch = (rows + 1) / 2;", "ch = rows / 2;"),
    ("tool: a bus error ends the run as a crash", "tools/io.cpp", "std::signal(SIGBUS, on_bus_error);",
     "std::signal(SIGBUS, SIG_DFL), (void)on_bus_error;"),
    ("element: a frame over budget stops the stream", "gst/gsttekojenc.cpp", "over_budget = true;\n", "failure = e.what();\n"),
    ("element: a frame over budget is sent", "gst/gsttekojenc.cpp", "return gst_video_encoder_finish_frame(encoder, frame);  // no output",
     "over_budget = false; if (0) return gst_video_encoder_finish_frame(encoder, frame);  // no output"),
    ("element: GPS seconds truncated", "gst/gsttekojenc.cpp", "std::llround(std::fabs(degrees)",
     "std::floor(std::fabs(degrees)"),
    ("element: GPS seconds in hundredths", "gst/gsttekojenc.cpp", "total % 60000), 1000}", "total % 60000), 100}"),
    ("element: GPS altitude truncated", "gst/gsttekojenc.cpp", "std::llround(std::fabs(*t.elevation) * 100.0)",
     "std::floor(std::fabs(*t.elevation) * 100.0)"),
    # The tool's readers and option parsing (judged by the tool's suite)
    ("tool JPEG blocks checked against 64 Ki a byte", "tools/jpeg_source.cpp", "if (blocks > 8 * in_.file_size())",
     "if (blocks > 65536 * in_.file_size())"),
    ("tool arithmetic-coded JPEG not held to --max-memory", "tools/jpeg_source.cpp",
     "if (bytes > options_.max_memory) too_large", "if (false) too_large"),
    ("tool JPEG coefficients not held to --max-memory", "tools/jpeg_source.cpp",
     "if (coefficients > options_.max_memory) too_large", "if (false) too_large"),
    ("tool JPEG scan limit 5000", "tools/jpeg_source.cpp", "constexpr int kMostScans = 500;",
     "constexpr int kMostScans = 5000;"),
    ("tool ICC size field unchecked", "tools/io.cpp", "if (declared != n)", "if (false)"),
    ("tool ICC signature unchecked", "tools/io.cpp", 'std::memcmp(p.data() + 36, "acsp", 4) != 0', "false"),
    ("tool ICC shorter than its header", "tools/io.cpp", "if (n < 128)", "if (n < 4)"),
    ("tool PNM scaling rounds down", "tools/sources.cpp", "(v * 255u + maxval_ / 2) / maxval_", "(v * 255u) / maxval_"),
    ("tool PNM sample above maxval not clamped", "tools/sources.cpp", "if (v >= maxval_) return 255;",
     "if (v == maxval_) return 255;"),
    ("tool PNM 16-bit samples little-endian", "tools/sources.cpp", "wide_[2 * i] << 8 | wide_[2 * i + 1]",
     "wide_[2 * i + 1] << 8 | wide_[2 * i]"),
    ("tool plain PNM sample above maxval accepted", "tools/sources.cpp", "if (v > maxval_) fail", "if (v > maxval_ + 1) fail"),
    ("tool Y4M without H accepted", "tools/sources.cpp", "if (width == 0 || height == 0)", "if (width == 0)"),
    ("tool BMP pixels inside the header accepted", "tools/sources.cpp", "if (offset < sizeof head) fail", "if (false) fail"),
    ("tool BMP core header accepted", "tools/sources.cpp", "if (info_size < 40)", "if (info_size < 12)"),
    ("tool --max-memory G is 512 Mi", "tools/main.cpp", "unit == 'G' ? 30", "unit == 'G' ? 29"),
    ("tool --size of three parts", "tools/main.cpp", "if (wh.size() != 2)", "if (wh.size() < 2)"),
    ("tool whole numbers with a leading space", "tools/io.cpp",
     "(text[0] != '-' && (text[0] < '0' || text[0] > '9'))", "(text[0] == '+')"),
    # Optimised tables and the counting pass
    ("optimised code lengths limited to 17", "core/huffman_optimise.cpp", "for (int len = deepest; len > 16; --len) {",
     "for (int len = deepest; len > 17; --len) {"),
    ("reserved all-ones code kept", "core/huffman_optimise.cpp", "    --bits[longest];\n", ""),
    ("equal counts merge the smaller symbol first", "core/huffman_optimise.cpp", "if (f <= fa) {", "if (f < fa) {"),
    ("chosen blocks' DC category clamped at 10", "core/huffman_optimise.cpp", "[size > 11 ? 11 : size]",
     "[size > 10 ? 10 : size]"),
    ("chosen blocks' EOB counted one position late", "core/huffman_optimise.cpp",
     "static_cast<uint32_t>(nonzero[n] >> 63) ^ 1;", "static_cast<uint32_t>(nonzero[n] >> 62 & 1) ^ 1;"),
    ("counting ignores restarts", "core/huffman_optimise.cpp",
     "        for (int c = 0; c < t.comps_in_scan && c < 3; ++c) counter.last_dc[c] = 0;\n    // The level's",
     "    // The level's"),
    ("a band started afresh keeps the DC predictors", "encode/band_loop.cpp",
     "    for (int c = 0; c < 3; ++c) es->last_dc_val[c] = 0;\n    seek_restart", "    seek_restart"),
    # The libjpeg layer: what it takes over from the real library, and how
    # Whole-image bands, edges, the stream's end
    ("banded call restarts its markers from 0", "encode/whole_image.cpp",
     "seek_restart(ctx, uint64_t{ctx->mcus_per_row} * (plan.rows_before / (ctx->max_v_samp * 8u)));", "seek_restart(ctx, 0);"),
    ("edge columns filled from the row's first sample", "input/edge_fill.h", "row[written - 1], padded - written",
     "row[0], padded - written"),
    ("rows below the image filled from the band's first", "input/edge_fill.h", "rows[r], rows[from - 1], padded",
     "rows[r], rows[0], padded"),
    ("a failed memory encode keeps its block", "encode/stream_end.cpp",
     "        } else if (t->buffer != nullptr) {\n            DORVATEKO_OsFree(t->buffer);\n        }\n", "        }\n"),
    # The C++ interface (include/TekoJEncoder.hpp)
    ("C++ NV21 view's chroma stride short at an odd width", "include/TekoJEncoder.hpp",
     "stride[1] = std::max(stride[0], 2 * cw);", "stride[1] = stride[0];"),
    ("C++ I420 view's V plane after rounded-down chroma rows", "include/TekoJEncoder.hpp",
     "plane[2] = plane[1] + cw * chroma_rows;", "plane[2] = plane[1] + cw * (chroma_rows - (rows & 1));"),
    ("C++ packed 4:2:2 row of an odd width", "include/TekoJEncoder.hpp",
     "case PixelFormat::uyvy: return 2 * ((n + 1) / 2) * 2;", "case PixelFormat::uyvy: return 2 * n;"),
    ("C++ stride beyond 32 bits truncated", "include/TekoJEncoder.hpp",
     "        if (v.stride[i] > UINT32_MAX) return EKO_ERR_ARGUMENT;\n", ""),
    ("C++ latitude reference without a latitude", "include/TekoJEncoder.hpp",
     "gps.latitude_ref = latitude ? g.latitude_ref : '\\0';", "gps.latitude_ref = latitude ? g.latitude_ref : g.latitude_ref;"),
    ("C++ altitude below the sea written above", "include/TekoJEncoder.hpp",
     "gps.altitude_ref = g.below_sea_level && *g.below_sea_level ? 1 : 0;", "gps.altitude_ref = 0;"),
    ("C++ basic GPS altitude reference", "include/TekoJEncoder.hpp",
     "gps.altitude_ref = g.below_sea_level ? (*g.below_sea_level ? 1 : 0) : 0xFF;",
     "gps.altitude_ref = g.below_sea_level ? 0 : 0xFF;"),
    ("C++ more workers asked for than the library takes", "include/TekoJEncoder.hpp", "return std::min(n, 64u);", "return n;"),
    ("C++ thumbnail alone given no EXIF segment", "include/TekoJEncoder.hpp",
     "            p.set_exif(Exif{}, exif_layout_);  // the thumbnail's segment\n", ""),
    ("C++ UTC offset flag always set", "include/TekoJEncoder.hpp",
     "x.has_utc_offset = e.utc_offset_minutes ? 1 : 0;", "x.has_utc_offset = 1;"),
    # Choosing the SIMD level
    ("AVX-512 taken where the OS keeps no ZMM state", "platform/simd_level.cpp",
     "const bool zmm = ymm && (id.xcr0 & 0xE0) == 0xE0;", "const bool zmm = ymm;"),
    ("AVX taken where the OS keeps no YMM state", "platform/simd_level.cpp", "&& (id.xcr0 & 0x06) == 0x06;", ";"),
    ("AVX2 taken without AVX", "platform/simd_level.cpp", "const bool ymm = bit(id.leaf1_ecx, 27) && bit(id.leaf1_ecx, 28)",
     "const bool ymm = bit(id.leaf1_ecx, 27)"),
    ("AVX-512 without BW", "platform/simd_level.cpp", "take(zmm && bit(id.leaf7_ebx, 30), kAvx512bw);",
     "take(zmm, kAvx512bw);"),
    ("a level chosen without one of its features", "platform/simd_level.cpp",
     "if (kBuilt[i] && (kFeatures[i] & ~features) == 0) return", "if (kBuilt[i] && (kFeatures[i] & features) != 0) return"),
    ("a forced level the processor lacks is taken", "platform/simd_level.cpp",
     "return simd_supported(level) ? level : best;", "return level;"),
    # Packed 4:2:2 readers
    ("packed: bound frame's odd last pixel left unread", "input/packed422_readers.cpp",
     "return {(width + 1) >> 1, width};", "return {width >> 1, width};"),
    ("packed: exported reader reads the odd group", "input/packed422_readers.cpp",
     "if (!whole_groups) return {width >> 1, 2 * (width >> 1)};", "if (!whole_groups) return {(width + 1) >> 1, width};"),
    ("packed: 4:2:0 keeps the lower row's chroma", "input/packed422_readers.cpp",
     "if (r % luma_rows_per_chroma == 0) {", "if (r % luma_rows_per_chroma == luma_rows_per_chroma - 1) {"),
    ("packed: UYVY read as YUYV", "input/packed422_readers.cpp", "return uyvy ? Order{k.split_uyvy, k.luma_uyvy}",
     "return uyvy ? Order{k.split422, k.luma_uyvy}"),
    ("packed: grey UYVY luma read as YUYV", "input/packed422_readers.cpp",
     "uint32_t read_uyvy_luma(EncoderContext* ctx) { return read_packed_luma(ctx, true); }",
     "uint32_t read_uyvy_luma(EncoderContext* ctx) { return read_packed_luma(ctx, false); }"),
    ("packed: short chroma band accepted", "input/packed422_readers.cpp",
     "return band.comp[1]->band_rows >= chroma_needed &&", "return true ||"),
    ("packed: one-pixel frame filled black", "input/packed422_readers.cpp", "constexpr uint8_t kNoData = 128;",
     "constexpr uint8_t kNoData = 0;"),
    ("packed: rows stepped by the packed width, not the stride", "input/packed422_readers.cpp",
     "const size_t step = tekoj::plane_step(context, 0, static_cast<size_t>(groups) * 4);",
     "const size_t step = static_cast<size_t>(groups) * 4;"),
    ("layer codes a density", "compat/libjpeg_layer.cpp",
     "cinfo->density_unit != 0 || cinfo->X_density != 1 || cinfo->Y_density != 1 || ", ""),
    ("layer codes with smoothing", "compat/libjpeg_layer.cpp", "cinfo->smoothing_factor || cinfo->restart_interval",
     "cinfo->restart_interval"),
    ("layer takes chroma sampled above luma", "compat/libjpeg_layer.cpp",
     "if (c > 0 && (comp[c].h_samp_factor != 1 || comp[c].v_samp_factor != 1)) return false;", ""),
    ("layer reads BGRA as RGBA", "compat/libjpeg_layer.cpp", "case JCS_EXT_BGRA: format = n == 4 ? EKO_PIXEL_BGRA8888",
     "case JCS_EXT_BGRA: format = n == 4 ? EKO_PIXEL_RGBA8888"),
    ("layer matches tables rounded down", "compat/libjpeg_layer.cpp", "long value = (base[i] * scale + 50) / 100;",
     "long value = (base[i] * scale + 49) / 100;"),
    ("layer codes a caller's Huffman tables as standard", "compat/libjpeg_layer.cpp",
     "if (!cinfo->optimize_coding && (!standard_huffman", "if (false && (!standard_huffman"),
    ("layer writes an abbreviated stream whole", "compat/libjpeg_layer.cpp",
     "if (!write_all_tables && (cinfo", "if (!write_all_tables && false && (cinfo"),
    ("layer finishes with rows missing", "compat/libjpeg_layer.cpp",
     "if (cinfo->next_scanline < cinfo->image_height) {\n            ERREXIT", "if (false) {\n            ERREXIT"),
    ("layer writes the file header at the first rows", "compat/libjpeg_layer.cpp",
     "    emit_now(cinfo, e, kFileHeader, sizeof kFileHeader);\n}", "}"),
    ("layer writes the file header twice", "compat/libjpeg_layer.cpp",
     "const uint32_t drop = count < e->header_left ? count : e->header_left;", "const uint32_t drop = 0;"),
    ("layer hands kept grey raw data to a row writer", "compat/libjpeg_layer.cpp", "        if (e->whole) {\n            // Optimised",
     "        if (false) {\n            // Optimised"),
    ("layer keeps the same raw band twice", "compat/libjpeg_layer.cpp",
     "e->whole + size_t(cinfo->next_scanline + i) * cinfo->image_width", "e->whole + size_t(i) * cinfo->image_width"),
    ("tj layer codes progressive", "compat/turbojpeg_layer.cpp", "quality > 100 || (flags & TJFLAG_PROGRESSIVE)",
     "quality > 100 || (flags & 0)"),
    ("tj layer ignores the environment's options", "compat/turbojpeg_layer.cpp", "        if (std::getenv(name)) return false;\n",
     "        if (std::getenv(name) && false) return false;\n"),
    ("tj layer reads BGRA as RGBA", "compat/turbojpeg_layer.cpp", "case TJPF_BGRA: format = EKO_PIXEL_BGRA8888",
     "case TJPF_BGRA: format = EKO_PIXEL_RGBA8888"),
    ("tj layer takes bottom-up rows top down", "compat/turbojpeg_layer.cpp", "one.plane[0] = src + uint64_t(row) * stride;",
     "one.plane[0] = src + uint64_t(height - 1 - row) * stride;"),
    ("tj layer writes through no fixed buffer", "compat/turbojpeg_layer.cpp", "((flags & TJFLAG_NOREALLOC) && !*jpeg)",
     "((flags & 0) && !*jpeg)"),
    ("parallel worker number equal to the count accepted", "encode/row_scheduler.cpp", "if (worker >= workers_ || first > rows_",
     "if (worker > workers_ || first > rows_"),
    ("parallel rows one past the last accepted", "encode/row_scheduler.cpp", "count > rows_ - first)", "count > rows_ - first + 1)"),
    ("parallel worker inside twice accepted", "encode/row_scheduler.cpp", "else if (in_call_[worker])", "else if (false)"),
    ("parallel row coded twice accepted", "encode/row_scheduler.cpp", "if (row < handed_ || b.busy) {", "if (b.busy) {"),
    ("parallel blocked calls wait a grace period with every worker inside", "encode/row_scheduler.cpp",
     "} else if (active_ == workers_ || hooks_.grace_milliseconds == 0) {", "} else if (hooks_.grace_milliseconds == 0) {"),
    ("YUYV taken at 4:4:4", "input/input_binding.cpp", "return sampling != Sampling::s444;", "return true;"),
    ("YUYV row bytes for odd widths one pixel short", "input/input_binding.cpp", "return plane == 0 ? 4 * half : 0;",
     "return plane == 0 ? 2 * w : 0;"),
    ("NV12 chroma row bytes for odd widths one short", "input/input_binding.cpp", "plane == 1 ? 2 * half : 0;",
     "plane == 1 ? 2 * half - (w & 1) : 0;"),
    ("chroma plane rows rounded down", "input/input_binding.cpp",
     "static_cast<uint32_t>((static_cast<uint64_t>(height) + 1) >> 1)", "static_cast<uint32_t>(static_cast<uint64_t>(height) >> 1)"),
    ("YV12 read as I420", "input/input_binding.cpp", "format == InputFormat::yv12 ? 2 : 1, v", "format == InputFormat::yv12 ? 1 : 1, v"),
    ("tool writes southern latitudes as northern", "tools/encode.cpp", "o.latitude < 0 ? 'S' : 'N'", "o.latitude < 0 ? 'N' : 'N'"),
    ("tool does not carry 60 seconds into a minute", "tools/encode.cpp", "if (milliseconds >= 60000) {",
     "if (milliseconds > 60000) {"),
    ("tool writes altitudes below the sea as above", "tools/encode.cpp", "gps.below_sea_level = o.altitude < 0;",
     "gps.below_sea_level = false;"),
    ("tool lays transparent grey pixels on black", "tools/png_source.cpp", "*dst++ = over(src[0], src[1], grey);",
     "*dst++ = over(src[0], src[1], grey * 0);"),
    ("tool reads an interlaced PNG row by row", "tools/png_source.cpp", "if (passes == 1) {", "if (passes >= 1) {"),
    ("tool drops the PNG's ICC profile", "tools/png_source.cpp", "icc.assign(profile, profile + length);", "icc.assign(profile, profile + 0 * length);"),
    ("tool scales PNM samples rounding down", "tools/sources.cpp", "(v * 255u + maxval_ / 2) / maxval_", "(v * 255u) / maxval_"),
    ("tool reads 16-bit PNM samples little-endian", "tools/sources.cpp", "wide_[2 * i] << 8 | wide_[2 * i + 1]",
     "wide_[2 * i + 1] << 8 | wide_[2 * i]"),
    ("ICC chunk count one more than written", "encode/header.cpp", "head[sizeof kIccHead + 1] = static_cast<uint8_t>(chunks);",
     "head[sizeof kIccHead + 1] = static_cast<uint8_t>(chunks + 1);"),
    ("ICC chunks numbered from 0", "encode/header.cpp", "head[sizeof kIccHead] = static_cast<uint8_t>(k + 1);",
     "head[sizeof kIccHead] = static_cast<uint8_t>(k);"),
    ("header size leaves out the ICC chunks' heads", "encode/header.cpp", "* (4 + sizeof kIccHead + 2) + p->icc_length",
     "* (4 + sizeof kIccHead) + p->icc_length"),
    ("header size leaves out the comment", "encode/header.cpp", "if (p->comment != nullptr) bytes += 4 + std::strlen(p->comment);",
     "if (p->comment != nullptr) bytes += 4;"),
    ("compact chroma not sharpened", "input/rgb_readers.cpp", "profile == Profile::compact ? read_pairs<L, true>",
     "profile == Profile::compact ? read_pairs<L, false>"),
    ("chroma sharpened without rounding", "input/chroma_sharpen.h", "- o[i] - o[i + 2] + 8) >> 4;",
     "- o[i] - o[i + 2]) >> 4;"),
    ("compact chroma not sharpened across rows", "input/rgb_readers.cpp", "        across(b.cr, pairs, (w + 1) >> 1);\n", ""),
    ("chroma across rows from the row above as sharpened", "input/chroma_sharpen.h", "            up = keep[p & 1];",
     "            up = row;"),
    ("chroma across rows without rounding", "input/chroma_sharpen.h", "v = (34 * c - up[i] - down[i] + 16) >> 5;",
     "v = (34 * c - up[i] - down[i]) >> 5;"),
    ("compact driver: padding block right of the image takes a zero DC", "core/mcu_driver.cpp",
     "dummy_block<kStride>(next + kStride * j, next[kStride * (j - 1)]);", "dummy_block<kStride>(next + kStride * j, 0);"),
    ("compact driver: padding block below the image repeats the first block's DC", "core/mcu_driver.cpp",
     "strip[k - 1][kStride * ((j / w) * width[k - 1] + width[k - 1] - 1)]", "strip[k - 1][kStride * ((j / w) * width[k - 1])]"),
    ("kept block's zeros after the last nonzero left as they were", "core/mcu_driver.cpp",
     "    std::memset(keep + n, 0, (64 - n) * sizeof(int16_t));\n", ""),
    ("kept long block's map misses position 63", "core/mcu_driver.cpp", "for (uint32_t k = 1; k < 64; ++k) map |=",
     "for (uint32_t k = 1; k < 63; ++k) map |="),
    ("DC choice's chains in MCU order across components", "core/mcu_driver.cpp",
     "if (ctx->mcu_membership[b] == static_cast<uint32_t>(c)) at[mine]", "if (b < 10) at[mine]"),
    ("DC choice priced with the luma table for chroma", "core/mcu_driver.cpp",
     "standard_dc_rates((comp->dc_tbl_no & 1) != 0, rates);", "standard_dc_rates(false, rates);"),
    ("DC choice's weight not halved", "core/mcu_driver.cpp", "halved = tune == Tune::perceptual ? 1 : 0;", "halved = 0;"),
    ("DC choice never takes the other candidate", "core/dc_choice.cpp", "uint32_t at = other < 0 ? 1 : 0;", "uint32_t at = 0;"),
    ("DC choice ends at the other candidate on ties", "core/dc_choice.cpp", "uint32_t at = other < 0 ? 1 : 0;",
     "uint32_t at = other <= 0 ? 1 : 0;"),
    ("DC choice fills blocks outside the image with 0", "core/dc_choice.cpp", "            blocks[i][0] = last;\n",
     "            blocks[i][0] = static_cast<int16_t>(last * 0);\n"),
    ("DC choice's near rates off by one", "core/dc_choice.cpp", "r00 = at[0], r01 = at[s], r10 = at[-side], r11 = at[s - side];",
     "r00 = at[0], r01 = at[s], r10 = at[side], r11 = at[s - side];"),
    ("kept row buffers lose their kind", "encode/parallel_rows.cpp", "for (uint32_t i = 0; i < m->buffers; ++i) targets[i] = m->buffer[i];",
     "for (uint32_t i = 0; i < m->buffers; ++i) targets[i].buffer = m->buffer[i].buffer, targets[i].capacity = m->buffer[i].capacity;"),
]


# Which build target and tests judge a mutant, by the first folder of its
# file: the library's unit suite, or the tool's and the element's suites.
SUITES = {
    "tools": (["tekoj_tool_tests", "tekoj"], ["ctest", "--no-tests=error", "-R", "^tool$"]),
    "gst": (["gsttekoj", "tekoj_gst_compare", "tekoj_gst_layouts"], ["ctest", "--no-tests=error", "-R", "^gst_element$"]),
    "compat": (["tekoj-jpeg", "tekoj-turbojpeg", "tekoj_compat_client", "tekoj"], ["ctest", "--no-tests=error", "-R", "^compat_programs$"]),
}
LIBRARY_SUITE = (["tekoj_tests"], [os.path.join("tests", "tekoj_tests"), "--gtest_brief=1"])


def source_path(path):
    return path if path.split("/")[0] in SUITES or path.startswith("include/") else os.path.join("src", path)


def suite_of(path):
    return SUITES.get(path.split("/")[0], LIBRARY_SUITE)


def run(cmd, cwd, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)


def copy_tree(dst):
    """Copies the tracked sources (as they are in the working tree) to dst."""
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT, stdout=subprocess.PIPE, check=True).stdout
    for rel in filter(None, files.decode().split("\0")):
        src = os.path.join(ROOT, rel)
        if not os.path.isfile(src):
            continue
        target = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        # A plain copy: its time is now, so the build sees the change even
        # when the source is older than the copy's last build.
        if not os.path.exists(target) or open(src, "rb").read() != open(target, "rb").read():
            shutil.copyfile(src, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", nargs="*", default=[], help="run only mutants whose label holds one of these words")
    parser.add_argument("--list", action="store_true", help="list the mutants and stop")
    parser.add_argument("--jobs", default="2", help="build jobs (default 2)")
    parser.add_argument("--timeout", type=int, default=120, help="seconds before a test run counts as hung")
    args = parser.parse_args()

    chosen = [m for m in MUTANTS if not args.k or any(w.lower() in m[0].lower() for w in args.k)]
    if args.list:
        for label, path, _, _ in chosen:
            print(f"{source_path(path):36} {label}")
        return 0

    work = os.path.join(ROOT, "build-mutate")
    tree = os.path.join(work, "tree")
    build = os.path.join(work, "build")
    copy_tree(tree)
    # The suite finds the shared photos beside the checkout: without them in
    # the same place beside the copy, the tests on photos skip and every
    # mutant only they catch would seem to survive.
    shared, beside = os.path.join(ROOT, "..", "shared"), os.path.join(work, "shared")
    if os.path.isdir(shared) and not os.path.exists(beside):
        os.symlink(os.path.abspath(shared), beside)
    if not os.path.exists(os.path.join(build, "build.ninja")):
        r = run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                 "-DTEKOJ_BUILD_TESTS=ON", "-DTEKOJ_WERROR=ON", "-DTEKOJ_BUILD_BENCH=OFF", "-DTEKOJ_BUILD_TOOLS=ON",
                 "-DTEKOJ_BUILD_GSTREAMER=ON"], ROOT)
        if r.returncode != 0:
            sys.stdout.write(r.stdout.decode())
            return 1

    def build_cmd(targets):
        return ["cmake", "--build", build, "-j", args.jobs, "--target", *targets]

    suites = {id(suite_of(path)): suite_of(path) for _, path, _, _ in chosen}.values()
    for targets, tests in suites:
        if run(build_cmd(targets), ROOT).returncode != 0 or run(tests, build, args.timeout).returncode != 0:
            print(f"the unmutated suite ({' '.join(tests)}) does not build or pass; nothing to measure")
            return 1

    killed, survived, stale, invalid = [], [], [], []
    start = time.time()
    for i, (label, path, old, new) in enumerate(chosen, 1):
        file = os.path.join(tree, source_path(path))
        targets, tests = suite_of(path)
        # A file that moved away leaves its mutants stale, not the run broken.
        original = open(file).read() if os.path.exists(file) else ""
        if original.count(old) != 1:
            stale.append(label)
            print(f"[{i}/{len(chosen)}] stale     {label}")
            continue
        try:
            open(file, "w").write(original.replace(old, new))
            if run(build_cmd(targets), ROOT).returncode != 0:
                invalid.append(label)
                verdict = "invalid"
            else:
                try:
                    verdict = "killed" if run(tests, build, args.timeout).returncode != 0 else "SURVIVED"
                except subprocess.TimeoutExpired:
                    verdict = "killed"  # a hang is noticed too
                (killed if verdict == "killed" else survived).append(label)
        finally:
            open(file, "w").write(original)
        print(f"[{i}/{len(chosen)}] {verdict:9} {label}", flush=True)
    for targets, _ in suites:
        run(build_cmd(targets), ROOT)  # leave the copy built unmutated

    counted = len(killed) + len(survived)
    rate = 100.0 * len(killed) / counted if counted else 0.0
    print(f"\nkilled {len(killed)} of {counted} mutants ({rate:.1f} %); "
          f"{len(stale)} stale, {len(invalid)} invalid; {time.time() - start:.0f} s")
    for label in survived:
        print(f"  survived: {label}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
