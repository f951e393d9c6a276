// SPDX-License-Identifier: BSD-3-Clause
#include "reference_jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tekoj_reference {
namespace {

// libjpeg's failures end the call instead of the process.
struct Errors : jpeg_error_mgr {
    // The jump target that encode sets with setjmp just after jpeg_create_compress; error_exit
    // longjmps here, so a libjpeg failure returns false instead of ending the process.
    std::jmp_buf jump;
};

// The stream goes into a vector that keeps its memory between calls.
struct Destination : jpeg_destination_mgr {
    // The caller's vector, not owned: start, grow and end resize it in place, so its capacity
    // survives from one encode to the next.
    std::vector<uint8_t>* out;
};

// libjpeg calls this first: the vector is sized to its whole capacity, or at least 65536 bytes, so
// a reused vector is not reallocated and libjpeg writes from its first byte.
void start(j_compress_ptr c) {
    auto* d = static_cast<Destination*>(c->dest);
    d->out->resize(std::max<size_t>(d->out->capacity(), 65536));
    d->next_output_byte = d->out->data();
    d->free_in_buffer = d->out->size();
}

// libjpeg calls this only when free_in_buffer is 0, so the whole vector is in use. Doubling it,
// e.g. 65536 to 131072, leaves 65536 bytes free after the used ones. The output pointer is
// recomputed from data() because resize may move the bytes.
boolean grow(j_compress_ptr c) {
    auto* d = static_cast<Destination*>(c->dest);
    const size_t used = d->out->size();
    d->out->resize(2 * used);
    d->next_output_byte = d->out->data() + used;
    d->free_in_buffer = d->out->size() - used;
    return TRUE;
}

// The end of the stream: the unwritten tail is cut off, so the vector's size is the stream's
// length.
void end(j_compress_ptr c) {
    auto* d = static_cast<Destination*>(c->dest);
    d->out->resize(d->out->size() - d->free_in_buffer);
}

}  // namespace

bool encode(const uint8_t* pixels, int width, int height, Layout layout, const Settings& settings,
            std::vector<uint8_t>& out) {
    // Indexed by the Layout value, so its rows must follow the enum's order rgb, rgba, bgra, grey,
    // i420; i420 goes in as YCbCr.
    static const struct { J_COLOR_SPACE space; int components; } kInput[] = {
        {JCS_RGB, 3}, {JCS_EXT_RGBA, 4}, {JCS_EXT_BGRA, 4}, {JCS_GRAYSCALE, 1}, {JCS_YCbCr, 3}};
    const auto& input = kInput[static_cast<int>(layout)];
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // Chroma sizes are halved and rounded up, and the padded width is rounded up to whole 16-pixel
    // MCUs. For example, w = 33 gives cw = 17 and padded = 48.
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2, padded = (w + 15) / 16 * 16;
    // i420 rows that the planes cannot lend as they are: below the image (the
    // last row again) or too short for whole blocks (its last pixel again).
    std::vector<uint8_t> scratch(layout == Layout::i420 ? 32 * padded : 0);
    jpeg_compress_struct c;
    Errors errors;
    c.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) { std::longjmp(static_cast<Errors*>(common->err)->jump, 1); };
    Destination dest{};
    dest.out = &out;
    dest.init_destination = start;
    dest.empty_output_buffer = grow;
    dest.term_destination = end;
    jpeg_create_compress(&c);
    // Placed after jpeg_create_compress so that jpeg_destroy_compress is valid here. Any later
    // libjpeg error lands in this branch and leaves `out` empty, as the header promises.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_compress(&c);
        out.clear();
        return false;
    }
    c.dest = &dest;
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = input.components;
    c.in_color_space = input.space;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, settings.quality, TRUE);
    c.dct_method = settings.accurate ? JDCT_ISLOW : JDCT_IFAST;
    c.optimize_coding = settings.optimise ? TRUE : FALSE;
    // With raw data, the i420 planes go in already downsampled, and jpeg_set_defaults' 2x2 luma
    // sampling matches their halved chroma.
    c.raw_data_in = layout == Layout::i420 ? TRUE : FALSE;
    if (settings.full_chroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (settings.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (layout == Layout::i420) {
        const uint8_t* plane[3] = {pixels, pixels + w * h, pixels + w * h + cw * ch};
        // jpeg_write_raw_data takes one MCU row per call: 16 luma rows and 8 rows of each chroma
        // plane.
        while (c.next_scanline < c.image_height) {  // 16 luma rows, 8 of each chroma plane
            JSAMPROW rows[3][16];
            for (size_t k = 0; k < 3; ++k) {
                const size_t n = k == 0 ? 16 : 8, plane_w = k == 0 ? w : cw, plane_h = k == 0 ? h : ch;
                // `top` is the band's first row in plane k. `need` is the row width libjpeg reads:
                // padded for luma, half of padded for chroma.
                const size_t top = c.next_scanline / (k == 0 ? 1 : 2), need = k == 0 ? padded : padded / 2;
                for (size_t r = 0; r < n; ++r) {
                    // Rows below the plane repeat its last row.
                    const uint8_t* from = plane[k] + std::min(top + r, plane_h - 1) * plane_w;
                    rows[k][r] = const_cast<JSAMPROW>(from);
                    // A plane row is lent as it is only when it lies inside the plane and is
                    // already the full block width. For w = 33, every luma row (33 < 48) and every
                    // chroma row (17 < 24) is copied instead.
                    if (top + r < plane_h && plane_w == need) continue;
                    // Scratch rows 0 to 15 hold luma, 16 to 23 hold Cb (8 + 8*1 + r) and 24 to 31
                    // hold Cr (8 + 8*2 + r). Each row is padded to the right with its last pixel.
                    uint8_t* row = &scratch[(k == 0 ? r : 8 + 8 * k + r) * padded];
                    std::memcpy(row, from, plane_w);
                    std::fill(row + plane_w, row + need, from[plane_w - 1]);
                    rows[k][r] = row;
                }
            }
            JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
            jpeg_write_raw_data(&c, planes, 16);
        }
    } else {
        const size_t row_bytes = w * static_cast<size_t>(input.components);
        while (c.next_scanline < c.image_height) {
            // Rows are packed without padding, so row n begins n * width * components bytes in.
            JSAMPROW row = const_cast<JSAMPROW>(pixels + c.next_scanline * row_bytes);
            jpeg_write_scanlines(&c, &row, 1);
        }
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return true;
}

// On failure the inner encode has cleared `out`, so this returns an empty vector.
std::vector<uint8_t> encode(const uint8_t* pixels, int width, int height, Layout layout, const Settings& settings) {
    std::vector<uint8_t> out;
    encode(pixels, width, height, layout, settings, out);
    return out;
}

}  // namespace tekoj_reference
