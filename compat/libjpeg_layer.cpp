// SPDX-License-Identifier: BSD-3-Clause
// libtekoj-jpeg: the compression half of the libjpeg 6.2 interface on our
// public C interface, for programs that cannot be changed. It defines only
// the calls that carry an encode after jpeg_start_compress; everything else
// (setup, destination managers, decompression, memory managers) stays the
// real library's, because the dynamic linker finds it there. At
// jpeg_start_compress the layer decides whether it codes the image: when the
// settings in the compress record are ones our interface expresses, it codes
// it; otherwise it hands the whole encode to the real library, which then
// writes exactly the bytes it always writes.
//
// Error handling follows libjpeg's contract: failures reach the caller's
// error_exit with libjpeg's message codes. error_exit usually does not return
// (it longjmps), so it is only ever called from this file's own frames, never
// from inside a call into our library, and every frame here holds only
// trivially destructible values. What an encode owns outside the libjpeg
// memory pool (the row writer, the output not yet taken by the destination)
// is released by jpeg_abort / jpeg_destroy, which a longjmp handler calls.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include <TekoJEncoder.h>

#include "real_library.h"

#define TEKOJ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// libjpeg's compression states (its private jpegint.h); callers see them in
// JERR_BAD_STATE's parameter.
constexpr int kStateStart = 100;
constexpr int kStateScanning = 101;
constexpr int kStateRaw = 102;

struct RealLibrary {
    void (*start_compress)(j_compress_ptr, boolean);
    JDIMENSION (*write_scanlines)(j_compress_ptr, JSAMPARRAY, JDIMENSION);
    JDIMENSION (*write_raw_data)(j_compress_ptr, JSAMPIMAGE, JDIMENSION);
    void (*finish_compress)(j_compress_ptr);
    void (*abort_compress)(j_compress_ptr);
    void (*destroy_compress)(j_compress_ptr);
    void (*abort)(j_common_ptr);
    void (*destroy)(j_common_ptr);
    void (*write_marker)(j_compress_ptr, int, const JOCTET*, unsigned int);
    void (*write_m_header)(j_compress_ptr, int, unsigned int);
    void (*write_m_byte)(j_compress_ptr, int);
    void (*write_icc_profile)(j_compress_ptr, const JOCTET*, unsigned int);
};

template <typename F>
void bind(F& slot, const char* name) {
    tekoj_compat::bind_real(slot, "libtekoj-jpeg", "libjpeg.so.62", "LIBJPEG_6.2", name);
}

const RealLibrary& real() {
    static const RealLibrary table = [] {
        RealLibrary r{};
        bind(r.start_compress, "jpeg_start_compress");
        bind(r.write_scanlines, "jpeg_write_scanlines");
        bind(r.write_raw_data, "jpeg_write_raw_data");
        bind(r.finish_compress, "jpeg_finish_compress");
        bind(r.abort_compress, "jpeg_abort_compress");
        bind(r.destroy_compress, "jpeg_destroy_compress");
        bind(r.abort, "jpeg_abort");
        bind(r.destroy, "jpeg_destroy");
        bind(r.write_marker, "jpeg_write_marker");
        bind(r.write_m_header, "jpeg_write_m_header");
        bind(r.write_m_byte, "jpeg_write_m_byte");
        bind(r.write_icc_profile, "jpeg_write_icc_profile");
        return r;
    }();
    return table;
}

// The standard's example tables (natural order), from which jpeg_set_quality
// and jpeg_set_linear_quality scale a caller's tables; our library scales
// the same tables by the same rule, so a caller's tables that are one of
// these scalings are a quality setting our interface takes.
constexpr uint8_t kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Code counts per length of the standard Huffman tables our library writes
// (DC and AC, luminance and chrominance), which jpeg_set_defaults installs.
constexpr uint8_t kHuffmanBits[4][17] = {
    {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
    {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};

bool scaled_table_is(const JQUANT_TBL* table, const uint8_t* base, long scale) {
    if (!table) return false;
    for (int i = 0; i < 64; ++i) {
        long value = (base[i] * scale + 50) / 100;
        value = value < 1 ? 1 : value > 255 ? 255 : value;
        if (table->quantval[i] != value) return false;
    }
    return true;
}

// The quality 1..100 whose scaled tables the caller's are, or 0.
uint32_t quality_of_tables(j_compress_ptr cinfo, bool colour) {
    for (uint32_t quality = 1; quality <= 100; ++quality) {
        long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
        if (scaled_table_is(cinfo->quant_tbl_ptrs[0], kLuminance, scale) &&
            (!colour || scaled_table_is(cinfo->quant_tbl_ptrs[1], kChrominance, scale)))
            return quality;
    }
    return 0;
}

bool standard_huffman(const JHUFF_TBL* table, const uint8_t* bits) {
    return table && std::memcmp(table->bits, bits, 17) == 0;
}

// SOI and the JFIF 1.01 APP0 without a density, which jpeg_start_compress
// writes at once (as libjpeg does) and with which our library's stream
// begins. Markers the caller writes then follow at once too, in order, so a
// program that writes bytes of its own into the destination between them
// (Pillow writes its ICC segments so) gets them where libjpeg puts them; our
// library's stream, which comes later, goes out without these bytes.
constexpr JOCTET kFileHeader[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0,
                                    1,    1,    0,    0,    1,    0,    1,    0,   0};

// One taken-over encode. It lives in the encode's libjpeg pool (freed by
// jpeg_abort with everything else of the image) and cinfo->master points to
// it; its first word tells it from the real library's master record.
const char kOurs = 0;
struct Encode {
    const void* mark;  // &kOurs
    EkoImage image;
    EkoEncodeParams params;
    uint32_t pixel_bytes;  // per pixel, scanline input
    boolean write_all_tables;
    uint32_t header_left;   // bytes of kFileHeader still to drop from our library's stream
    EkoRowWriter* writer;   // rows coded as they arrive
    JSAMPLE* whole;         // optimised tables: the image, kept until finish
    JSAMPLE* scratch;       // one band of raw data whose rows are scattered
    // Output the destination manager has not taken yet: it is handed over
    // only from this file's frames (empty_output_buffer may longjmp).
    uint8_t* pending;
    size_t pending_length;
    size_t pending_capacity;
    bool out_of_memory;
    bool suspended;   // in jpeg_finish_compress, where libjpeg cannot suspend either
    bool begun;       // the header went out (the row writer may have ended since)
    bool row_held;    // coded, but reported as not consumed (see jpeg_write_scanlines)
    bool failed;
};

Encode* ours(j_compress_ptr cinfo) {
    if ((cinfo->global_state != kStateScanning && cinfo->global_state != kStateRaw) || !cinfo->master) return nullptr;
    const void* first;
    std::memcpy(&first, static_cast<const void*>(cinfo->master), sizeof first);
    return first == &kOurs ? reinterpret_cast<Encode*>(cinfo->master) : nullptr;
}

// Settings our interface expresses: image, params and pixel size filled in.
bool plan(j_compress_ptr cinfo, boolean write_all_tables, Encode& e) {
    if (cinfo->data_precision != 8 || cinfo->scan_info || cinfo->arith_code || cinfo->CCIR601_sampling ||
        cinfo->smoothing_factor || cinfo->restart_interval || cinfo->restart_in_rows)
        return false;
    // Our header is JFIF 1.01 without a density.
    if (!cinfo->write_JFIF_header || cinfo->JFIF_major_version != 1 || cinfo->JFIF_minor_version != 1 ||
        cinfo->density_unit != 0 || cinfo->X_density != 1 || cinfo->Y_density != 1 || cinfo->write_Adobe_marker)
        return false;
    if (cinfo->image_width < 1 || cinfo->image_width > EKO_MAX_DIMENSION || cinfo->image_height < 1 ||
        cinfo->image_height > EKO_MAX_DIMENSION)
        return false;

    const bool grey_out = cinfo->jpeg_color_space == JCS_GRAYSCALE && cinfo->num_components == 1;
    const bool colour_out = cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3;
    if (!grey_out && !colour_out) return false;
    const jpeg_component_info* comp = cinfo->comp_info;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const int table = c == 0 ? 0 : 1;
        if (comp[c].component_id != c + 1 || comp[c].quant_tbl_no != table || comp[c].dc_tbl_no != table ||
            comp[c].ac_tbl_no != table)
            return false;
        if (c > 0 && (comp[c].h_samp_factor != 1 || comp[c].v_samp_factor != 1)) return false;
    }
    const int h = comp[0].h_samp_factor, v = comp[0].v_samp_factor;
    uint32_t sampling;
    if (grey_out)
        sampling = h == 1 && v == 1 ? EKO_SAMPLING_GREY : 0;
    else
        sampling = h == 2 && v == 2 ? EKO_SAMPLING_420 : h == 2 && v == 1 ? EKO_SAMPLING_422
                                                     : h == 1 && v == 1 ? EKO_SAMPLING_444
                                                                        : 0;
    if (!sampling) return false;

    uint32_t format = 0;
    if (cinfo->raw_data_in) {
        // Planes as they are coded: grey, or 4:2:0 as I420 (whole images
        // only, so not with optimised tables).
        if (grey_out) format = EKO_PIXEL_GREY;
        else if (sampling == EKO_SAMPLING_420 && !cinfo->optimize_coding) format = EKO_PIXEL_I420;
        e.pixel_bytes = 1;
    } else {
        const int n = cinfo->input_components;
        switch (cinfo->in_color_space) {
        case JCS_GRAYSCALE: format = n == 1 && grey_out ? EKO_PIXEL_GREY : 0; e.pixel_bytes = 1; break;
        case JCS_RGB:
        case JCS_EXT_RGB: format = n == 3 ? EKO_PIXEL_RGB888 : 0; e.pixel_bytes = 3; break;
        case JCS_EXT_RGBX:
        case JCS_EXT_RGBA: format = n == 4 ? EKO_PIXEL_RGBA8888 : 0; e.pixel_bytes = 4; break;
        case JCS_EXT_BGRX:
        case JCS_EXT_BGRA: format = n == 4 ? EKO_PIXEL_BGRA8888 : 0; e.pixel_bytes = 4; break;
        default: break;  // BGR, XRGB, XBGR, ARGB, ABGR, YCbCr, CMYK: no format of ours
        }
    }
    if (!format) return false;

    // Tables: the caller's must be one of our quality scalings, and an
    // abbreviated stream (tables sent earlier) is the real library's.
    const uint32_t quality = quality_of_tables(cinfo, colour_out);
    if (!quality) return false;
    for (int t = 0; t < (colour_out ? 2 : 1); ++t) {
        if (!write_all_tables && (cinfo->quant_tbl_ptrs[t]->sent_table ||
                                  (cinfo->dc_huff_tbl_ptrs[t] && cinfo->dc_huff_tbl_ptrs[t]->sent_table) ||
                                  (cinfo->ac_huff_tbl_ptrs[t] && cinfo->ac_huff_tbl_ptrs[t]->sent_table)))
            return false;
        if (!cinfo->optimize_coding && (!standard_huffman(cinfo->dc_huff_tbl_ptrs[t], kHuffmanBits[t]) ||
                                        !standard_huffman(cinfo->ac_huff_tbl_ptrs[t], kHuffmanBits[2 + t])))
            return false;
    }
    // The whole image is kept for optimised tables (libjpeg keeps all its
    // coefficients then); past what one pool block holds, the real library
    // codes it.
    if (cinfo->optimize_coding &&
        uint64_t(cinfo->image_width) * cinfo->image_height * e.pixel_bytes > (uint64_t(1) << 29))
        return false;

    e.image.struct_size = sizeof e.image;
    e.image.format = format;
    e.image.width = int32_t(cinfo->image_width);
    e.image.height = int32_t(cinfo->image_height);
    e.params.struct_size = sizeof e.params;
    e.params.quality = quality;
    e.params.sampling = sampling;
    // Every dct_method maps to the accurate profile: it is the one that
    // scales the caller's tables at every sampling, and it codes faster than
    // the real library's fast transform (README, "Make an existing program
    // faster", has the figures).
    e.params.profile = EKO_PROFILE_ACCURATE;
    e.params.huffman = cinfo->optimize_coding ? EKO_HUFFMAN_OPTIMISED : EKO_HUFFMAN_STANDARD;
    return true;
}

// The values jpeg_start_compress derives, which callers may read.
void derive(j_compress_ptr cinfo) {
    int max_h = 1, max_v = 1;
    for (int c = 0; c < cinfo->num_components; ++c) {
        if (cinfo->comp_info[c].h_samp_factor > max_h) max_h = cinfo->comp_info[c].h_samp_factor;
        if (cinfo->comp_info[c].v_samp_factor > max_v) max_v = cinfo->comp_info[c].v_samp_factor;
    }
    cinfo->max_h_samp_factor = max_h;
    cinfo->max_v_samp_factor = max_v;
    auto up = [](long a, long b) { return JDIMENSION((a + b - 1) / b); };
    for (int c = 0; c < cinfo->num_components; ++c) {
        jpeg_component_info& comp = cinfo->comp_info[c];
        comp.component_index = c;
        comp.DCT_scaled_size = DCTSIZE;
        comp.width_in_blocks = up(long(cinfo->image_width) * comp.h_samp_factor, long(max_h) * DCTSIZE);
        comp.height_in_blocks = up(long(cinfo->image_height) * comp.v_samp_factor, long(max_v) * DCTSIZE);
        comp.downsampled_width = up(long(cinfo->image_width) * comp.h_samp_factor, max_h);
        comp.downsampled_height = up(long(cinfo->image_height) * comp.v_samp_factor, max_v);
        comp.component_needed = TRUE;
    }
    cinfo->total_iMCU_rows = up(cinfo->image_height, long(max_v) * DCTSIZE);
    cinfo->progressive_mode = FALSE;
}

void* pool_alloc(j_compress_ptr cinfo, size_t size) {
    return (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, size);
}

// Frees what the encode owns outside the pool and detaches it.
void release(j_compress_ptr cinfo) {
    Encode* e = ours(cinfo);
    if (!e) return;
    if (e->writer) eko_rows_finish(e->writer, nullptr, nullptr);
    e->writer = nullptr;
    std::free(e->pending);
    e->pending = nullptr;
    cinfo->master = nullptr;
}

// Our library's stream callback: straight into the destination's buffer
// while it has room, the rest kept until drain() hands it over.
uint32_t take_output(void* arg, const uint8_t* data, uint32_t count) {
    auto cinfo = static_cast<j_compress_ptr>(arg);
    Encode* e = reinterpret_cast<Encode*>(cinfo->master);
    jpeg_destination_mgr* dest = cinfo->dest;
    uint32_t direct = 0;
    if (e->pending_length == 0 && dest->free_in_buffer > 0) {
        direct = count < dest->free_in_buffer ? count : uint32_t(dest->free_in_buffer);
        std::memcpy(dest->next_output_byte, data, direct);
        dest->next_output_byte += direct;
        dest->free_in_buffer -= direct;
    }
    const size_t rest = count - direct;
    if (rest > e->pending_capacity - e->pending_length) {
        size_t capacity = e->pending_capacity ? e->pending_capacity : 65536;
        while (capacity - e->pending_length < rest) capacity *= 2;
        auto grown = static_cast<uint8_t*>(std::realloc(e->pending, capacity));
        if (!grown) {
            e->out_of_memory = true;
            return direct;
        }
        e->pending = grown;
        e->pending_capacity = capacity;
    }
    if (rest) std::memcpy(e->pending + e->pending_length, data + direct, rest);
    e->pending_length += rest;
    return count;
}

// Reports a failed encode through error_exit with libjpeg's code for it.
// The row writer is released first (error_exit may not return here).
void fail(j_compress_ptr cinfo, Encode* e, uint32_t code) {
    if (e->writer) eko_rows_finish(e->writer, nullptr, nullptr);
    e->writer = nullptr;
    e->failed = true;
    if (e->suspended) {
        ERREXIT(cinfo, JERR_CANT_SUSPEND);
    } else if (e->out_of_memory || code == EKO_ERR_ALLOC) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    } else if (code == EKO_ERR_WRITE) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    } else {
        ERREXIT(cinfo, JERR_NOTIMPL);
    }
}

// Hands the kept output to the destination manager; false when it suspends
// (empty_output_buffer returns FALSE), the rest then kept for the next call.
bool drain(j_compress_ptr cinfo, Encode* e) {
    jpeg_destination_mgr* dest = cinfo->dest;
    size_t done = 0;
    while (done < e->pending_length) {
        if (dest->free_in_buffer == 0) {
            if (!(*dest->empty_output_buffer)(cinfo) || dest->free_in_buffer == 0) {
                std::memmove(e->pending, e->pending + done, e->pending_length - done);
                e->pending_length -= done;
                return false;
            }
            continue;
        }
        size_t n = e->pending_length - done;
        if (n > dest->free_in_buffer) n = dest->free_in_buffer;
        std::memcpy(dest->next_output_byte, e->pending + done, n);
        dest->next_output_byte += n;
        dest->free_in_buffer -= n;
        done += n;
    }
    e->pending_length = 0;
    return true;
}

// After a call into our library: false (and error_exit called) when it failed.
bool settle(j_compress_ptr cinfo, Encode* e, uint32_t ok) {
    if (!ok || e->out_of_memory) {
        fail(cinfo, e, eko_GetLastError());
        return false;
    }
    return true;
}

// Our library's stream: its first bytes are the file header that went out
// at jpeg_start_compress, so they are checked and dropped.
uint32_t take_stream(void* arg, const uint8_t* data, uint32_t count) {
    auto cinfo = static_cast<j_compress_ptr>(arg);
    Encode* e = reinterpret_cast<Encode*>(cinfo->master);
    const uint32_t at = uint32_t(sizeof kFileHeader) - e->header_left;
    const uint32_t drop = count < e->header_left ? count : e->header_left;
    if (drop && std::memcmp(data, kFileHeader + at, drop) != 0) return 0;  // a write failure, never a torn file
    e->header_left -= drop;
    return drop == count ? count : drop + take_output(arg, data + drop, count - drop);
}

// Bytes libjpeg writes at once (the file header, markers), which it cannot
// suspend for either.
void emit_now(j_compress_ptr cinfo, Encode* e, const JOCTET* data, uint32_t count) {
    if (e->failed) return;
    take_output(cinfo, data, count);
    if (e->out_of_memory) {
        fail(cinfo, e, EKO_ERR_ALLOC);
    } else if (!drain(cinfo, e)) {
        e->suspended = true;
        fail(cinfo, e, EKO_ERR_WRITE);
    }
}

void emit_marker_header(j_compress_ptr cinfo, Encode* e, int marker, unsigned length) {
    const JOCTET bytes[4] = {0xFF, JOCTET(marker), JOCTET((length + 2) >> 8), JOCTET(length + 2)};
    emit_now(cinfo, e, bytes, 4);
}

// The header, at the first rows (markers come between start and them).
bool begin(j_compress_ptr cinfo, Encode* e) {
    e->begun = true;
    OutputRequest output{};
    output.kind = EKO_OUTPUT_STREAM;
    e->writer = eko_rows_begin(&e->image, &e->params, &output, take_stream, cinfo);
    return settle(cinfo, e, e->writer != nullptr);  // the header waits in `pending` if it must
}

// The stream ends as soon as its last row is in (the row writer codes the
// last band and the end marker then), while the rows call can still
// suspend; jpeg_finish_compress, which cannot, has nothing left to write.
bool end_at_last_row(j_compress_ptr cinfo, Encode* e, JDIMENSION rows_in) {
    if (rows_in < cinfo->image_height || !e->writer) return true;
    const uint32_t ok = eko_rows_finish(e->writer, nullptr, nullptr);
    e->writer = nullptr;
    return settle(cinfo, e, ok);
}

void progress(j_compress_ptr cinfo) {
    if (!cinfo->progress) return;
    cinfo->progress->pass_counter = long(cinfo->next_scanline);
    cinfo->progress->pass_limit = long(cinfo->image_height);
    cinfo->progress->completed_passes = 0;
    cinfo->progress->total_passes = 1;
    (*cinfo->progress->progress_monitor)(reinterpret_cast<j_common_ptr>(cinfo));
}

// The common checks of a rows call; false when it writes nothing.
bool rows_call_allowed(j_compress_ptr cinfo, Encode* e, int state) {
    if (cinfo->global_state != state) {
        ERREXIT1(cinfo, JERR_BAD_STATE, cinfo->global_state);
        return false;
    }
    if (e->failed) return false;
    if (cinfo->next_scanline >= cinfo->image_height) {
        WARNMS(cinfo, JWRN_TOO_MUCH_DATA);
        return false;
    }
    progress(cinfo);
    return e->begun || e->whole || begin(cinfo, e);
}

// Rows may sit in separate blocks: their distance as addresses.
intptr_t distance(const JSAMPLE* from, const JSAMPLE* to) {
    return intptr_t(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}

// The distance between rows[0] and every next row if it is the same, at
// least `row_bytes` and fits a stride; 0 for a single row.
bool even_rows(JSAMPARRAY rows, JDIMENSION count, size_t row_bytes, uint32_t& stride) {
    stride = 0;
    if (count < 2) return true;
    const intptr_t step = distance(rows[0], rows[1]);
    if (step < intptr_t(row_bytes) || uint64_t(step) > UINT32_MAX) return false;
    for (JDIMENSION i = 2; i < count; ++i)
        if (distance(rows[i - 1], rows[i]) != step) return false;
    stride = uint32_t(step);
    return true;
}

uint32_t write_rows(Encode* e, const void* y, const void* u, const void* v, int32_t height, uint32_t sy,
                    uint32_t su, uint32_t sv) {
    EkoImage rows = e->image;
    rows.height = height;
    rows.plane[0] = y;
    rows.plane[1] = u;
    rows.plane[2] = v;
    rows.stride[0] = sy;
    rows.stride[1] = su;
    rows.stride[2] = sv;
    return eko_rows_write(e->writer, &rows);
}

// Packed rows (scanlines, grey raw data): runs of evenly spaced rows go in
// one call each, in place.
uint32_t write_packed(Encode* e, JSAMPARRAY rows, JDIMENSION count) {
    const size_t row_bytes = size_t(e->image.width) * e->pixel_bytes;
    for (JDIMENSION i = 0; i < count;) {
        JDIMENSION end = i + 1;
        uint32_t stride = 0;
        if (end < count && even_rows(rows + i, 2, row_bytes, stride))
            while (end < count && distance(rows[end - 1], rows[end]) == intptr_t(stride)) ++end;
        if (!write_rows(e, rows[i], nullptr, nullptr, int32_t(end - i), stride, 0, 0)) return 0;
        i = end;
    }
    return 1;
}

// 4:2:0 raw data: the three planes in one call when each is evenly spaced;
// otherwise (rows each in a block of their own, as jpegenc's NV12 rows may
// be) the call's rows are gathered into one band first, which our library
// then reads in place: one copy of each row, and one call.
uint32_t write_i420(j_compress_ptr cinfo, Encode* e, JSAMPIMAGE data, JDIMENSION count) {
    const JDIMENSION chroma_rows = (count + 1) / 2;
    const size_t width = size_t(e->image.width), chroma_width = (width + 1) / 2;
    uint32_t sy, su, sv;
    if (even_rows(data[0], count, width, sy) && even_rows(data[1], chroma_rows, chroma_width, su) &&
        even_rows(data[2], chroma_rows, chroma_width, sv))
        return write_rows(e, data[0][0], data[1][0], data[2][0], int32_t(count), sy, su, sv);
    // count is at most one band: 16 luma rows and 8 of each chroma plane.
    if (!e->scratch) e->scratch = static_cast<JSAMPLE*>(pool_alloc(cinfo, 16 * (width + chroma_width)));
    if (!e->scratch) return 0;
    JSAMPLE* const y = e->scratch;
    JSAMPLE* const u = y + 16 * width;
    JSAMPLE* const v = u + 8 * chroma_width;
    for (JDIMENSION r = 0; r < count; ++r) std::memcpy(y + r * width, data[0][r], width);
    for (JDIMENSION r = 0; r < chroma_rows; ++r) {
        std::memcpy(u + r * chroma_width, data[1][r], chroma_width);
        std::memcpy(v + r * chroma_width, data[2][r], chroma_width);
    }
    return write_rows(e, y, u, v, int32_t(count), uint32_t(width), uint32_t(chroma_width), uint32_t(chroma_width));
}

// Markers go out as they come, between the file header and the first rows.
bool marker_allowed(j_compress_ptr cinfo, unsigned length) {
    if (cinfo->next_scanline != 0) {
        ERREXIT1(cinfo, JERR_BAD_STATE, cinfo->global_state);
        return false;
    }
    if (length > 65533) {
        ERREXIT(cinfo, JERR_BAD_LENGTH);
        return false;
    }
    return true;
}

}  // namespace

TEKOJ_EXPORT void jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables) {
    Encode plan_of{};
    if (cinfo->global_state != kStateStart || !plan(cinfo, write_all_tables, plan_of)) {
        real().start_compress(cinfo, write_all_tables);
        return;
    }
    if (write_all_tables) jpeg_suppress_tables(cinfo, FALSE);
    // The pool's allocations report their failure through error_exit; one
    // that returns leaves the record as it was.
    auto e = static_cast<Encode*>(pool_alloc(cinfo, sizeof(Encode)));
    if (!e) return;
    *e = plan_of;
    e->mark = &kOurs;
    e->write_all_tables = write_all_tables;
    e->header_left = sizeof kFileHeader;
    if (e->params.huffman == EKO_HUFFMAN_OPTIMISED)
        e->whole = static_cast<JSAMPLE*>((*cinfo->mem->alloc_large)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
            size_t(cinfo->image_width) * cinfo->image_height * e->pixel_bytes));
    if (e->params.huffman == EKO_HUFFMAN_OPTIMISED && !e->whole) return;
    (*cinfo->err->reset_error_mgr)(reinterpret_cast<j_common_ptr>(cinfo));
    (*cinfo->dest->init_destination)(cinfo);
    derive(cinfo);
    cinfo->next_scanline = 0;
    cinfo->master = reinterpret_cast<jpeg_comp_master*>(e);
    cinfo->global_state = cinfo->raw_data_in ? kStateRaw : kStateScanning;
    emit_now(cinfo, e, kFileHeader, sizeof kFileHeader);
}

TEKOJ_EXPORT JDIMENSION jpeg_write_scanlines(j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines) {
    Encode* e = ours(cinfo);
    if (!e) return real().write_scanlines(cinfo, scanlines, num_lines);
    if (!rows_call_allowed(cinfo, e, kStateScanning)) return 0;
    // Output a suspending destination has not taken yet goes first; no row
    // is taken until it is gone.
    if (e->pending_length && !drain(cinfo, e)) return 0;
    JDIMENSION done = 0;
    if (e->row_held && num_lines > 0) {
        e->row_held = false;
        done = 1;
        ++cinfo->next_scanline;
    }
    const JDIMENSION left = cinfo->image_height - cinfo->next_scanline;
    const JDIMENSION count = num_lines - done < left ? num_lines - done : left;
    if (e->whole) {
        const size_t row_bytes = size_t(cinfo->image_width) * e->pixel_bytes;
        for (JDIMENSION i = 0; i < count; ++i)
            std::memcpy(e->whole + (cinfo->next_scanline + i) * row_bytes, scanlines[done + i], row_bytes);
    } else if (count && (!settle(cinfo, e, write_packed(e, scanlines + done, count)) ||
                         !end_at_last_row(cinfo, e, cinfo->next_scanline + count))) {
        return 0;
    }
    cinfo->next_scanline += count;
    done += count;
    // The destination suspended with coded rows still here: as libjpeg does,
    // the last row counts as not consumed, so that the caller comes back
    // (handing that row again, which is not coded twice) and cannot finish
    // before the output is taken.
    if (e->pending_length && !drain(cinfo, e) && done > 0) {
        --done;
        --cinfo->next_scanline;
        e->row_held = true;
    }
    return done;
}

TEKOJ_EXPORT JDIMENSION jpeg_write_raw_data(j_compress_ptr cinfo, JSAMPIMAGE data, JDIMENSION num_lines) {
    Encode* e = ours(cinfo);
    if (!e) return real().write_raw_data(cinfo, data, num_lines);
    if (!rows_call_allowed(cinfo, e, kStateRaw)) return 0;
    const JDIMENSION lines = JDIMENSION(cinfo->max_v_samp_factor) * DCTSIZE;
    if (num_lines < lines) {
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
        return 0;
    }
    // Suspension as libjpeg's: a call that returns 0 is made again with the
    // same rows, which were coded the first time.
    if (e->pending_length && !drain(cinfo, e)) return 0;
    if (!e->row_held) {
        const JDIMENSION left = cinfo->image_height - cinfo->next_scanline;
        const JDIMENSION count = lines < left ? lines : left;
        if (e->whole) {
            // Optimised tables (grey planes only): kept until finish, as
            // scanlines are; there is no row writer to hand them to.
            for (JDIMENSION i = 0; i < count; ++i)
                std::memcpy(e->whole + size_t(cinfo->next_scanline + i) * cinfo->image_width, data[0][i],
                            cinfo->image_width);
            cinfo->next_scanline += lines;
            return lines;
        }
        const uint32_t ok = e->image.format == EKO_PIXEL_GREY ? write_packed(e, data[0], count)
                                                              : write_i420(cinfo, e, data, count);
        if (!settle(cinfo, e, ok) || !end_at_last_row(cinfo, e, cinfo->next_scanline + count)) return 0;
        if (e->pending_length && !drain(cinfo, e)) {
            e->row_held = true;
            return 0;
        }
    }
    e->row_held = false;
    cinfo->next_scanline += lines;
    return lines;
}

TEKOJ_EXPORT void jpeg_finish_compress(j_compress_ptr cinfo) {
    Encode* e = ours(cinfo);
    if (!e) {
        real().finish_compress(cinfo);
        return;
    }
    if (!e->failed) {
        if (cinfo->next_scanline < cinfo->image_height) {
            ERREXIT(cinfo, JERR_TOO_LITTLE_DATA);
            return;
        }
        uint32_t ok = 1;
        if (e->whole) {
            EkoImage image = e->image;
            image.plane[0] = e->whole;
            ok = eko_encode_to_stream(&image, &e->params, take_stream, cinfo);
        } else if (e->writer) {
            ok = eko_rows_finish(e->writer, nullptr, nullptr);
            e->writer = nullptr;
        } else {
            ok = 1;  // the stream ended with its last row
        }
        if (!settle(cinfo, e, ok)) return;
        // libjpeg cannot suspend here either.
        if (!drain(cinfo, e)) {
            e->suspended = true;
            fail(cinfo, e, EKO_ERR_WRITE);
            return;
        }
        (*cinfo->dest->term_destination)(cinfo);
        // As after the real library's encode: the tables went out.
        for (int t = 0; t < (cinfo->num_components == 1 ? 1 : 2); ++t) {
            cinfo->quant_tbl_ptrs[t]->sent_table = TRUE;
            if (cinfo->dc_huff_tbl_ptrs[t]) cinfo->dc_huff_tbl_ptrs[t]->sent_table = TRUE;
            if (cinfo->ac_huff_tbl_ptrs[t]) cinfo->ac_huff_tbl_ptrs[t]->sent_table = TRUE;
        }
    }
    release(cinfo);
    real().abort(reinterpret_cast<j_common_ptr>(cinfo));
}

TEKOJ_EXPORT void jpeg_abort_compress(j_compress_ptr cinfo) {
    release(cinfo);
    real().abort_compress(cinfo);
}

TEKOJ_EXPORT void jpeg_destroy_compress(j_compress_ptr cinfo) {
    release(cinfo);
    real().destroy_compress(cinfo);
}

TEKOJ_EXPORT void jpeg_abort(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) release(reinterpret_cast<j_compress_ptr>(cinfo));
    real().abort(cinfo);
}

TEKOJ_EXPORT void jpeg_destroy(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) release(reinterpret_cast<j_compress_ptr>(cinfo));
    real().destroy(cinfo);
}

TEKOJ_EXPORT void jpeg_write_marker(j_compress_ptr cinfo, int marker, const JOCTET* dataptr, unsigned int datalen) {
    Encode* e = ours(cinfo);
    if (!e) {
        real().write_marker(cinfo, marker, dataptr, datalen);
        return;
    }
    if (!marker_allowed(cinfo, datalen)) return;
    emit_marker_header(cinfo, e, marker, datalen);
    if (datalen) emit_now(cinfo, e, dataptr, datalen);
}

TEKOJ_EXPORT void jpeg_write_m_header(j_compress_ptr cinfo, int marker, unsigned int datalen) {
    Encode* e = ours(cinfo);
    if (!e) {
        real().write_m_header(cinfo, marker, datalen);
        return;
    }
    if (marker_allowed(cinfo, datalen)) emit_marker_header(cinfo, e, marker, datalen);
}

TEKOJ_EXPORT void jpeg_write_m_byte(j_compress_ptr cinfo, int val) {
    Encode* e = ours(cinfo);
    if (!e) {
        real().write_m_byte(cinfo, val);
        return;
    }
    const JOCTET byte = JOCTET(val);
    emit_now(cinfo, e, &byte, 1);
}

// APP2 "ICC_PROFILE" segments as libjpeg splits a profile.
TEKOJ_EXPORT void jpeg_write_icc_profile(j_compress_ptr cinfo, const JOCTET* icc, unsigned int length) {
    Encode* e = ours(cinfo);
    if (!e) {
        real().write_icc_profile(cinfo, icc, length);
        return;
    }
    if (!icc || length == 0) {
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
        return;
    }
    constexpr unsigned kOverhead = 14, kChunk = 65533 - kOverhead;
    const unsigned count = (length + kChunk - 1) / kChunk;
    for (unsigned n = 1; length > 0; ++n) {
        const unsigned chunk = length < kChunk ? length : kChunk;
        if (!marker_allowed(cinfo, chunk + kOverhead)) return;
        emit_marker_header(cinfo, e, JPEG_APP0 + 2, chunk + kOverhead);
        JOCTET head[kOverhead] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, JOCTET(n), JOCTET(count)};
        emit_now(cinfo, e, head, kOverhead);
        emit_now(cinfo, e, icc, chunk);
        icc += chunk;
        length -= chunk;
    }
}
