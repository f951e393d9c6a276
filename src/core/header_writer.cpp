// SPDX-License-Identifier: BSD-3-Clause
// Header writer: SOI and JFIF APP0; DQT, SOF0, DHT, DRI and SOS.
#include "core/header_writer.h"
#include "core/encoder_state.h"

#include "core/entropy_coder.h"
#include "sink/output_target.h"

namespace tekoj {
namespace {

// Written verbatim right after SOI by write_app0; the 18 bytes include the segment's own marker
// and length field, so header_start_size counts them whole.
constexpr uint8_t kApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                               0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

// Everything after the application segments: four DQT (69 bytes each), SOF0 (17), four DHT (at
// most 183 each), DRI (6) and SOS (14) stay well below this.
constexpr uint32_t kHeaderTailRoom = 1280;

// The length counts its own two bytes and the payload but not the marker: DQT's 67 is 2 + 1 table
// byte + 64 entries, or 69 bytes with the marker.
void put_marker(OutputTarget* t, uint32_t code, uint32_t length) {
    put_u16(t, code);
    put_u16(t, length);
}

// No room check of its own: write_header_start makes the room before calling it.
void write_app0(EncoderContext* context) {
    OutputTarget* t = context->output;
    DORVATEKO_OsMemcpy(t->buffer + t->used, kApp0, sizeof kApp0);
    t->used += sizeof kApp0;
}

// The table byte holds the table number alone, which means 8-bit precision. The 64 entries go out
// in zig-zag order through natural_order, each cut to its low 8 bits.
void write_dqt(EncoderContext* context, uint32_t table) {
    OutputTarget* t = context->output;
    put_marker(t, 0xFFDB, 67);
    put_byte(t, table);
    const uint32_t* q = context->quant_tbl[table];
    for (int k = 0; k < 64; ++k) put_byte(t, q[context->natural_order[k]] & 0xFF);
}

// Length 8 + 3n covers the length field, precision, height, width and count, then id, sampling and
// table byte per component, so three components give 17. The height comes from the argument and
// not from context->height.
void write_sof(EncoderContext* context, int32_t frame_height) {
    OutputTarget* t = context->output;
    put_marker(t, 0xFFC0, 8 + 3u * context->num_components);
    put_byte(t, 8);
    put_u16(t, static_cast<uint32_t>(frame_height));
    put_u16(t, static_cast<uint32_t>(context->width));
    put_byte(t, context->num_components);
    for (uint32_t c = 0; c < context->num_components; ++c) {
        const ComponentInfo& comp = context->comp_info[c];
        put_byte(t, comp.component_id);
        put_byte(t, (comp.h_samp_factor << 4) + comp.v_samp_factor);
        put_byte(t, comp.quant_tbl_no);
    }
}

// Length 19 + symbols covers the length field, the class and table byte, the 16 counts for lengths
// 1..16 (bits + 1 skips the unused entry 0) and the symbols. The 162-symbol standard AC table
// gives 181, or 183 with the marker. AC tables are numbered 16 + table.
void write_dht(EncoderContext* context, uint32_t table, uint32_t is_ac) {
    OutputTarget* t = context->output;
    const HuffmanSpec* spec = is_ac ? context->ac_spec[table] : context->dc_spec[table];
    uint32_t symbols = 0;
    for (int l = 1; l <= 16; ++l) symbols += spec->bits[l];
    put_marker(t, 0xFFC4, 19 + symbols);
    put_byte(t, is_ac ? 16 + table : table);
    DORVATEKO_OsMemcpy(t->buffer + t->used, spec->bits + 1, 16);
    t->used += 16;
    DORVATEKO_OsMemcpy(t->buffer + t->used, spec->huffval, symbols);
    t->used += symbols;
}

void write_sos(EncoderContext* context) {
    OutputTarget* t = context->output;
    put_marker(t, 0xFFDA, 6 + 2u * context->num_components);
    put_byte(t, context->comps_in_scan);
    for (uint32_t c = 0; c < context->comps_in_scan; ++c) {
        const ComponentInfo* comp = context->cur_comp_info[c];
        put_byte(t, comp->component_id);
        put_byte(t, (comp->dc_tbl_no << 4) + comp->ac_tbl_no);
    }
    // Spectral range 0..63 and no successive approximation make this one sequential scan over
    // every coefficient.
    put_byte(t, 0);
    put_byte(t, 63);
    put_byte(t, 0);
}

// The DQT tables of the frame: table 0 for one component, else the
// settings record's tables or the built-in two.
int32_t dqt_count(const EncoderContext* ctx) {
    if (ctx->num_components == 1) return 1;
    return ctx->has_settings ? ctx->settings->num_quant_tables : 2;
}

// With a settings record the restart interval is either one MCU row or none; otherwise it is the
// context's own. Zero means no DRI segment, both when writing and when counting size.
uint32_t dri_interval(const EncoderContext* ctx) {
    if (ctx->has_settings) return ctx->settings->write_dri != 0 ? ctx->mcus_per_row : 0;
    return ctx->restart_interval;
}

// The whole DHT segment with its marker, as write_dht writes it: 2 + 19 + symbols.
uint32_t dht_size(const HuffmanSpec* spec) {
    uint32_t symbols = 0;
    for (int l = 1; l <= 16; ++l) symbols += spec->bits[l];
    return 2 + 19 + symbols;
}

}  // namespace

uint32_t header_start_size() { return 2 + sizeof kApp0; }

// Must match write_header_tables byte for byte. For three components with no settings record,
// standard tables and no restarts: 2 * 69 + 19 (SOF) + 2 * (33 + 183) (DHT) + 14 (SOS) = 603.
uint32_t header_tables_size(const EncoderContext* ctx) {
    const uint32_t n = ctx->num_components;
    uint32_t bytes = 69u * static_cast<uint32_t>(dqt_count(ctx) < 0 ? 0 : dqt_count(ctx)) + 2 + 8 + 3 * n;
    const uint32_t tables = n == 1 ? 1 : 2;
    for (uint32_t t = 0; t < tables; ++t) bytes += dht_size(ctx->dc_spec[t]) + dht_size(ctx->ac_spec[t]);
    if (dri_interval(ctx) != 0) bytes += 6;
    return bytes + 2 + 6 + 2 * n;
}

uint32_t write_header_start(EncoderContext* ctx) {
    // A memory target may start with less room than the header needs (or no
    // block at all): make the room before writing instead of trusting it.
    if (!ensure_room(ctx, 2 + sizeof kApp0)) return 0;
    put_u16(ctx->output, 0xFFD8);
    write_app0(ctx);
    return 1;
}

// Room is made only for the marker, length and head; the data goes through write_bytes, whose
// result is returned. A 12-byte head with 100 data bytes gives a length field of 114.
bool write_segment(EncoderContext* ctx, uint32_t marker, const uint8_t* head, uint32_t head_length,
                   const uint8_t* data, uint32_t length) {
    if (failure(ctx) != 0 || !ensure_room(ctx, 4 + head_length)) return false;
    put_marker(ctx->output, marker, 2 + head_length + length);
    DORVATEKO_OsMemcpy(ctx->output->buffer + ctx->output->used, head, head_length);
    ctx->output->used += head_length;
    return write_bytes(ctx, data, length);
}

uint32_t write_header_tables(EncoderContext* ctx, int32_t frame_height) {
    // One room check covers the whole tail, so the writers below put bytes without checks of their
    // own. SOS is written last.
    if (failure(ctx) != 0 || !ensure_room(ctx, kHeaderTailRoom)) return 0;

    const int32_t tables = dqt_count(ctx);
    for (int32_t q = 0; q < tables; ++q) write_dqt(ctx, static_cast<uint32_t>(q));
    write_sof(ctx, frame_height);
    write_dht(ctx, 0, 0);
    write_dht(ctx, 0, 1);
    // Grey images write only the table 0 pair, the same choice header_tables_size makes.
    if (ctx->num_components != 1) {
        write_dht(ctx, 1, 0);
        write_dht(ctx, 1, 1);
    }
    const uint32_t dri = dri_interval(ctx);
    if (dri != 0) {
        // Length 4 is the length field plus the two-byte interval.
        put_marker(ctx->output, 0xFFDD, 4);
        put_u16(ctx->output, dri);
    }
    write_sos(ctx);
    return 1;
}

}  // namespace tekoj

extern "C" {

EKO_API void __eko_jpeg_enc_write_app0_marker(EncoderContext* context) { tekoj::write_app0(context); }
EKO_API void __eko_jpeg_enc_write_dqt_marker(EncoderContext* context, uint32_t table) {
    tekoj::write_dqt(context, table);
}
// The C entry point writes a frame of context->height rows.
EKO_API void __eko_jpeg_enc_write_sof_marker(EncoderContext* context) { tekoj::write_sof(context, context->height); }
EKO_API void __eko_jpeg_enc_write_dht_marker(EncoderContext* context, uint32_t table, uint32_t is_ac) {
    tekoj::write_dht(context, table, is_ac);
}
EKO_API void __eko_jpeg_enc_write_sos_marker(EncoderContext* context) { tekoj::write_sos(context); }

}  // extern "C"
