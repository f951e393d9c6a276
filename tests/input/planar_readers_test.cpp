// SPDX-License-Identifier: BSD-3-Clause
// Band readers on real contexts: every cell the transform reads beyond the
// written ones repeats the last written column and row (no stale or
// uninitialised bytes), for the planar and RGB readers; rows a stride apart
// read as packed ones; the exact RGB samplings are the tool's arithmetic.
// The conversions themselves are pinned by the golden streams.
#include <TekoJEncoderInternal.h>

#include "input/input_binding.h"
#include "input/readers.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>

using namespace tekoj_test;

namespace {

// The first `n` values of `source` followed by its last one up to `total`.
Bytes repeated(const uint8_t* source, size_t n, size_t total) {
    Bytes b(total);
    for (size_t i = 0; i < total; ++i) b[i] = source[std::min(i, n - 1)];
    return b;
}

// Reads every band of the image with `read`, and checks the last band's rows:
// `cols` and `rows` (per component) were written, the rest repeats them.
template <typename Read, typename Written>
void expect_edges_repeated(const ImageInfo& info, Read read, Written written) {
    Context c(info);
    ASSERT_NE(c.ctx, nullptr);
    c.mark_band_rows();
    for (uint32_t b = 0; b < c->total_imcu_rows; ++b) {
        if (b > 0) ++c->mcu_state->imcu_row, __eko_jpeg_enc_setup_imcu(c.ctx);
        read(c.ctx);
    }
    for (int comp = 0; comp < c->num_components; ++comp) {
        const auto [cols, rows] = written(c.ctx, comp);
        for (uint32_t r = 0; r < c->comp_info[comp].band_rows; ++r)
            ASSERT_EQ(c.cells(comp, r), repeated(c->sample_rows->row_arrays[comp][std::min(r, rows - 1)], cols,
                                                 c->comp_info[comp].padded_width)) << comp << " " << r;
    }
}

}  // namespace

TEST(PlanarReaders, LastBandsRepeatTheLastColumnAndRow) {
    // Grey 17x1 and 3x13; 4:2:0 of height 20 (second band: 4 luma, 2 chroma
    // rows) and 5x3. The written rows must hold the plane's own samples.
    const struct { uint32_t format; int w, h; } cases[] = {
        {EKO_FORMAT_GREY, 17, 1}, {EKO_FORMAT_GREY, 3, 13}, {EKO_FORMAT_YUV420, 17, 20}, {EKO_FORMAT_YUV420, 5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        Bytes image(image_size(c.format, c.w, c.h));
        std::iota(image.begin(), image.end(), uint8_t{1});
        const uint8_t* planes[3] = {};
        expect_edges_repeated(
            image_info(image.data(), c.w, c.h, c.format),
            [&](EncoderContext* ctx) {
                planes[0] = ctx->plane_y, planes[1] = ctx->plane_u, planes[2] = ctx->plane_v;
                __eko_jpeg_enc_get_raw_data(ctx);
            },
            [&](EncoderContext* ctx, int comp) {
                const ComponentInfo& ci = ctx->comp_info[comp];
                for (uint32_t r = 0; r < ci.rows_this_band; ++r)
                    EXPECT_EQ(Bytes(ctx->sample_rows->row_arrays[comp][r], ctx->sample_rows->row_arrays[comp][r] +
                                                                               ci.downsampled_width),
                              Bytes(planes[comp] + r * ci.downsampled_width, planes[comp] + (r + 1) * ci.downsampled_width));
                return std::pair<uint32_t, uint32_t>{ci.downsampled_width, ci.rows_this_band};
            });
    }
}

TEST(RgbReaders, CellsBeyondTheWrittenOnesRepeatTheLastColumnAndRow) {
    const std::pair<uint32_t, uint32_t (*)(EncoderContext*)> readers[] = {
        {EKO_FORMAT_RGB565, __eko_jpeg_enc_get_raw_rgb565_data}, {EKO_FORMAT_RGB888, __eko_jpeg_enc_get_raw_rgb888_data},
        {EKO_FORMAT_RGBA8888, __eko_jpeg_enc_get_raw_rgba8888_data}, {EKO_FORMAT_BGRA8888, __eko_jpeg_enc_get_raw_bgra8888_data}};
    for (const auto& reader : readers)
        for (int w : {1, 2, 5, 17, 32})
            for (int h : {1, 3, 16, 17, 30}) {
                const uint32_t f = reader.first;
                SCOPED_TRACE("format " + std::to_string(f) + " " + std::to_string(w) + "x" + std::to_string(h));
                const Bytes image = rgb_to_format(photo_rgb(w, h, 3), w, h, f);
                // RGB565 converts column pairs (a width of 1 pairs with
                // itself) and doubles an odd last row.
                expect_edges_repeated(image_info(image.data(), w, h, f), reader.second, [&](EncoderContext* ctx, int c) {
                    const uint32_t n = ctx->comp_info[0].rows_this_band, pairs = (n + 1) / 2;
                    const bool averaging = f == EKO_FORMAT_RGB565;
                    const uint32_t y_cols = averaging ? (w == 1 ? 2 : w & ~1) : w, y_rows = averaging ? 2 * pairs : n;
                    if (w == 1 && averaging) { EXPECT_EQ(ctx->sample_rows->row_arrays[0][0][0], ctx->sample_rows->row_arrays[0][0][1]); }
                    return c ? std::pair<uint32_t, uint32_t>{averaging ? y_cols / 2 : (w + 1) / 2, pairs}
                             : std::pair<uint32_t, uint32_t>{y_cols, y_rows};
                });
            }
}

// ---------------------------------------------------------------------------
// Contexts bound through bind_input: every layout and sampling, rows a
// stride apart.

namespace {

using tekoj::InputFormat;
using tekoj::Profile;
using tekoj::Sampling;

constexpr InputFormat kAllFormats[] = {InputFormat::i420,   InputFormat::yv12,   InputFormat::nv12,
                                       InputFormat::nv21,   InputFormat::yuyv,   InputFormat::uyvy,
                                       InputFormat::grey,   InputFormat::rgb565, InputFormat::rgb888,
                                       InputFormat::rgba8888, InputFormat::bgra8888};
constexpr Sampling kAllSamplings[] = {Sampling::s420, Sampling::s422, Sampling::s444, Sampling::grey};

std::string describe(InputFormat f, Sampling s, Profile p, int w, int h) {
    static const char* const formats[] = {"I420", "YV12", "NV12", "NV21", "YUYV", "UYVY",
                                          "GREY", "RGB565", "RGB888", "RGBA8888", "BGRA8888"};
    static const char* const samplings[] = {"4:2:0", "4:2:2", "4:4:4", "grey"};
    return std::string(formats[int(f)]) + " " + samplings[int(s)] + (p == Profile::exact ? " exact " : " accurate ") +
           std::to_string(w) + "x" + std::to_string(h);
}

// The planes of one image, each row `pad` bytes longer than its samples
// (padding bytes that differ from every sample byte around them), each plane
// an exact-size block so that a read beyond its last row shows under the
// sanitizer.
struct Frame {
    std::vector<Bytes> planes;
    tekoj::InputPlanes view{};
};

Frame frame_of(InputFormat f, const std::vector<Bytes>& packed, int w, int h, uint32_t pad) {
    Frame frame;
    frame.planes.resize(packed.size());
    for (uint32_t p = 0; p < packed.size(); ++p) {
        const size_t row = tekoj::input_row_bytes(f, p, uint32_t(w)), rows = tekoj::input_plane_rows(f, p, uint32_t(h));
        const size_t stride = row + pad;
        Bytes& out = frame.planes[p];
        out.assign(stride * (rows - 1) + row, 0);
        for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(0xA5 ^ (i * 7));
        for (size_t r = 0; r < rows; ++r) std::copy_n(packed[p].begin() + r * row, row, out.begin() + r * stride);
        frame.view.plane[p] = out.data();
        frame.view.stride[p] = uint32_t(stride);
    }
    return frame;
}

// Random planes of the layout (extreme bytes included).
std::vector<Bytes> random_planes(InputFormat f, int w, int h, uint32_t seed) {
    std::vector<Bytes> planes;
    for (uint32_t p = 0; p < 3 && tekoj::input_row_bytes(f, p, uint32_t(w)) != 0; ++p)
        planes.push_back(noise_with_extremes(tekoj::input_row_bytes(f, p, uint32_t(w)) * tekoj::input_plane_rows(f, p, uint32_t(h)),
                                             seed * 31 + p));
    return planes;
}

// What a bound context's reader gives: every band's cells (padding included)
// and each component's samples inside the image, row after row.
struct Read {
    Bytes cells;
    std::vector<Bytes> samples;
};

// Every band row of every component, padding included, as the reader left
// them.
Bytes band_cells(const Context& c) {
    Bytes cells;
    for (int comp = 0; comp < c->num_components; ++comp)
        for (uint32_t r = 0; r < c->comp_info[comp].band_rows; ++r) {
            const Bytes row = c.cells(comp, r);
            cells.insert(cells.end(), row.begin(), row.end());
        }
    return cells;
}

Read read_bound(InputFormat f, Sampling s, Profile p, const tekoj::InputPlanes& planes, int w, int h) {
    static const Bytes anchor(1);
    const EncoderSettings sampled = settings(0, 1, s == Sampling::s444 ? 1 : 2, s == Sampling::s420 ? 2 : 1);
    Context c(image_info(anchor.data(), w, h, s == Sampling::grey ? EKO_FORMAT_GREY : EKO_FORMAT_YUV420),
              s == Sampling::grey ? nullptr : &sampled);
    Read out;
    if (c.ctx == nullptr) return ADD_FAILURE() << "no context", out;
    tekoj::bind_input(c.ctx, f, s, p, planes);
    out.samples.resize(c->num_components);
    for (uint32_t b = 0; b < c->total_imcu_rows; ++b) {
        if (b > 0) ++c->mcu_state->imcu_row, __eko_jpeg_enc_setup_imcu(c.ctx);
        c.mark_band_rows();
        tekoj::read_band(c.ctx);
        const Bytes cells = band_cells(c);
        out.cells.insert(out.cells.end(), cells.begin(), cells.end());
        for (int comp = 0; comp < c->num_components; ++comp) {
            const ComponentInfo& ci = c->comp_info[comp];
            for (uint32_t r = 0; r < ci.rows_this_band; ++r) {
                const uint8_t* row = c->sample_rows->row_arrays[comp][r];
                out.samples[comp].insert(out.samples[comp].end(), row, row + ci.downsampled_width);
            }
        }
    }
    return out;
}

}  // namespace

TEST(BoundInput, RowStridesGiveThePackedRowsSamples) {
    // Padding 0, odd, and larger than a row; widths around a pair, a block
    // and an MCU; heights with a lone last row and a short last band.
    for (InputFormat f : kAllFormats)
        for (Sampling s : kAllSamplings) {
            if (!tekoj::input_accepts(f, s)) continue;
            for (Profile p : {Profile::exact, Profile::accurate})
                for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{16, 16}, std::pair{33, 19}}) {
                    SCOPED_TRACE(describe(f, s, p, w, h));
                    const std::vector<Bytes> packed = random_planes(f, w, h, uint32_t(w * h));
                    const Read want = read_bound(f, s, p, frame_of(f, packed, w, h, 0).view, w, h);
                    for (uint32_t pad : {1u, 3u, 300u})
                        ASSERT_EQ(read_bound(f, s, p, frame_of(f, packed, w, h, pad).view, w, h).cells, want.cells)
                            << "padding " << pad;
                }
        }
}

namespace {

// A pixel of an RGB layout, RGB565 expanded the exact way (the field at the
// top of the byte plus half a step).
struct Rgb {
    int r, g, b;
};

Rgb pixel(InputFormat f, const Bytes& image, int w, int x, int y) {
    if (f == InputFormat::rgb565) {
        const uint8_t* p = image.data() + 2 * (size_t(y) * w + x);
        const int v = p[0] | p[1] << 8, r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        return {(r << 3) + 4, (g << 2) + 2, (b << 3) + 4};
    }
    const int bpp = f == InputFormat::rgb888 ? 3 : 4;
    const uint8_t* p = image.data() + size_t(bpp) * (size_t(y) * w + x);
    return f == InputFormat::bgra8888 ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]};
}

// The command-line tool's RGB arithmetic for 4:4:4, 4:2:2 and grey.
int tool_luma(Rgb c) { return (1225 * c.r + 2404 * c.g + 467 * c.b) >> 12; }
int tool_cb(Rgb c) { return 128 + ((-691 * c.r - 1357 * c.g + 2048 * c.b) >> 12); }
int tool_cr(Rgb c) { return 128 + ((2048 * c.r - 1715 * c.g - 333 * c.b) >> 12); }

constexpr InputFormat kRgbFormats[] = {InputFormat::rgb565, InputFormat::rgb888, InputFormat::rgba8888,
                                       InputFormat::bgra8888};

}  // namespace

TEST(BoundInput, ExactRgbSamplingsAreTheToolsArithmetic) {
    for (InputFormat f : kRgbFormats)
        for (Sampling s : {Sampling::s444, Sampling::s422, Sampling::grey})
            for (const auto& [w, h] : {std::pair{1, 2}, std::pair{7, 5}, std::pair{40, 17}}) {
                SCOPED_TRACE(describe(f, s, Profile::exact, w, h));
                const std::vector<Bytes> image = random_planes(f, w, h, 11);
                const Read got = read_bound(f, s, Profile::exact, frame_of(f, image, w, h, 2).view, w, h);
                const int cw = s == Sampling::s422 ? (w + 1) / 2 : w;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(got.samples[0][y * w + x], tool_luma(pixel(f, image[0], w, x, y))) << x << "," << y;
                    if (s == Sampling::grey) continue;
                    for (int k = 0; k < cw; ++k) {
                        const int x0 = s == Sampling::s422 ? 2 * k : k, x1 = std::min(x0 + 1, w - 1);
                        const Rgb a = pixel(f, image[0], w, x0, y), b = pixel(f, image[0], w, x1, y);
                        const int cb = s == Sampling::s422 ? (tool_cb(a) + tool_cb(b) + 1) / 2 : tool_cb(a);
                        const int cr = s == Sampling::s422 ? (tool_cr(a) + tool_cr(b) + 1) / 2 : tool_cr(a);
                        ASSERT_EQ(got.samples[1][y * cw + k], cb) << k << "," << y;
                        ASSERT_EQ(got.samples[2][y * cw + k], cr) << k << "," << y;
                    }
                }
            }
}
