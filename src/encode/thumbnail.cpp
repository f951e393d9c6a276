// SPDX-License-Identifier: BSD-3-Clause
// The EXIF thumbnail the application entry point makes from the whole
// image: each thumbnail pixel the mean of the source pixels it covers (a box
// filter, aspect kept, never enlarged), coded as a small JPEG whose quality
// steps down until it fits the EXIF segment beside the description.
#include "encode/encode_plan.h"

#include "encode/whole_image.h"
#include "exif/exif_block.h"

#include <cstring>

namespace tekoj {

namespace {

// One source row as three channel values per pixel: R, G, B for RGB input,
// Y, Cb, Cr for YUV input (the grey channel first).
template <class Fetch>
void add_row(const Fetch& fetch, uint32_t width, uint32_t thumb_width, uint32_t* sums) {
    // Source column x is added into thumbnail column x*thumb_width/width, computed in 64 bits so
    // wide images cannot overflow. For example, with width 10 and thumb width 4, x 0–2 go to
    // column 0, 3–4 to 1, 5–7 to 2 and 8–9 to 3. `sums` holds three accumulators per thumbnail
    // column.
    uint32_t v[3];
    for (uint32_t x = 0; x < width; ++x) {
        fetch(x, v);
        uint32_t* s = sums + 3 * static_cast<size_t>(static_cast<uint64_t>(x) * thumb_width / width);
        s[0] += v[0];
        s[1] += v[1];
        s[2] += v[2];
    }
}

// Adds source row y of the plan's image to `sums`.
void add_source_row(const EncodePlan& plan, uint32_t y, uint32_t thumb_width, uint32_t* sums) {
    const uint32_t w = static_cast<uint32_t>(plan.width);
    const InputPlanes& p = plan.planes;
    // Chroma rows are taken at y/2 because the planar and semi-planar layouts keep half as many
    // chroma rows. Only those layouts' fetches read r1 and r2.
    const uint8_t* r0 = p.plane[0] + static_cast<size_t>(y) * p.stride[0];
    const uint8_t* r1 = p.plane[1] == nullptr ? nullptr : p.plane[1] + static_cast<size_t>(y / 2) * p.stride[1];
    const uint8_t* r2 = p.plane[2] == nullptr ? nullptr : p.plane[2] + static_cast<size_t>(y / 2) * p.stride[2];
    switch (plan.format) {
        case InputFormat::i420:
            return add_row([&](uint32_t x, uint32_t* v) { v[0] = r0[x], v[1] = r1[x / 2], v[2] = r2[x / 2]; }, w,
                           thumb_width, sums);
        // yv12 has the same layout as i420 with the two chroma planes swapped, so Cb comes from
        // plane 2 and Cr from plane 1.
        case InputFormat::yv12:
            return add_row([&](uint32_t x, uint32_t* v) { v[0] = r0[x], v[1] = r2[x / 2], v[2] = r1[x / 2]; }, w,
                           thumb_width, sums);
        case InputFormat::nv12:
        case InputFormat::nv21: {
            // Chroma is interleaved in plane 1, one byte pair per two pixels. (x & ~1u) finds the
            // pair, and u chooses which byte of it is Cb: the even byte for nv12, the odd byte for
            // nv21.
            const uint32_t u = plan.format == InputFormat::nv12 ? 0 : 1;
            return add_row(
                [&](uint32_t x, uint32_t* v) { v[0] = r0[x], v[1] = r1[(x & ~1u) + u], v[2] = r1[(x & ~1u) + 1 - u]; },
                w, thumb_width, sums);
        }
        case InputFormat::yuyv:
        case InputFormat::uyvy: {
            // Each 4-byte group holds two pixels. Luma sits at 2*(x&1)+yo and chroma at co and
            // 2+co. For example, uyvy pixel 3 uses the group at byte 4 and takes its luma from
            // byte 3 of that group.
            const uint32_t yo = plan.format == InputFormat::yuyv ? 0 : 1, co = 1 - yo;
            return add_row(
                [&](uint32_t x, uint32_t* v) {
                    const uint8_t* g = r0 + 4 * static_cast<size_t>(x / 2);
                    v[0] = g[2 * (x & 1) + yo], v[1] = g[co], v[2] = g[2 + co];
                },
                w, thumb_width, sums);
        }
        case InputFormat::grey:
            return add_row([&](uint32_t x, uint32_t* v) { v[0] = v[1] = v[2] = r0[x]; }, w, thumb_width, sums);
        case InputFormat::rgb565:
            return add_row(
                [&](uint32_t x, uint32_t* v) {
                    // The pixel is a little-endian 5-6-5 word. Each field is widened by repeating
                    // its top bits, so 31 and 63 both become 255 and 0 stays 0.
                    const uint32_t px = r0[2 * x] | r0[2 * x + 1] << 8;
                    const uint32_t r = px >> 11, g = (px >> 5) & 63, b = px & 31;
                    v[0] = (r << 3) | (r >> 2), v[1] = (g << 2) | (g >> 4), v[2] = (b << 3) | (b >> 2);
                },
                w, thumb_width, sums);
        case InputFormat::rgb888:
            return add_row([&](uint32_t x, uint32_t* v) { v[0] = r0[3 * x], v[1] = r0[3 * x + 1], v[2] = r0[3 * x + 2]; },
                           w, thumb_width, sums);
        case InputFormat::rgba8888:
            return add_row([&](uint32_t x, uint32_t* v) { v[0] = r0[4 * x], v[1] = r0[4 * x + 1], v[2] = r0[4 * x + 2]; },
                           w, thumb_width, sums);
        case InputFormat::bgra8888:
            return add_row([&](uint32_t x, uint32_t* v) { v[0] = r0[4 * x + 2], v[1] = r0[4 * x + 1], v[2] = r0[4 * x]; },
                           w, thumb_width, sums);
    }
}

// Rounding the conversion can land just outside 0..255, so each result is clamped.
uint8_t clamp_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Full-range YCbCr to RGB (16 fractional bits, rounded).
void to_rgb(const uint32_t* ycc, uint8_t* rgb) {
    // Luma is scaled by 65536 to match the 16 fractional bits of the coefficients. Cb and Cr are
    // centred on 128.
    const int32_t y = static_cast<int32_t>(ycc[0]) << 16, cb = static_cast<int32_t>(ycc[1]) - 128,
                  cr = static_cast<int32_t>(ycc[2]) - 128;
    constexpr int32_t kHalf = 1 << 15;
    rgb[0] = clamp_byte((y + 91881 * cr + kHalf) >> 16);
    rgb[1] = clamp_byte((y - 22554 * cb - 46802 * cr + kHalf) >> 16);
    rgb[2] = clamp_byte((y + 116130 * cb + kHalf) >> 16);
}

bool is_yuv(InputFormat f) {
    return f == InputFormat::i420 || f == InputFormat::yv12 || f == InputFormat::nv12 || f == InputFormat::nv21 ||
           f == InputFormat::yuyv || f == InputFormat::uyvy;
}

}  // namespace

uint32_t make_thumbnail(const EncodePlan& plan, uint8_t** jpeg, uint32_t* length) {
    *jpeg = nullptr;
    *length = 0;
    const EkoEncodeParams* params = plan.params;
    // The products compare the two aspect ratios without dividing. For 1920x1080 in a 160x120 box,
    // 230400 > 172800, so width is the limit: tw=160 and th=(172800+960)/1920=90. Taking the min
    // with the source size means the thumbnail is never enlarged.
    const uint64_t w = static_cast<uint64_t>(plan.width), h = static_cast<uint64_t>(plan.height);
    const uint64_t mw = params->thumbnail_width, mh = params->thumbnail_height;
    uint64_t tw, th;
    if (w * mh > h * mw) {
        tw = w < mw ? w : mw;
        th = (h * tw + w / 2) / w;
    } else {
        th = h < mh ? h : mh;
        tw = (w * th + h / 2) / h;
    }
    // A very thin image can round one side to 0; it is kept at one pixel.
    if (tw == 0) tw = 1;
    if (th == 0) th = 1;
    // A grey image gets a grey thumbnail. Grey and YUV input have the luma
    // in their first channel; RGB input keeps its three, and the thumbnail's
    // encode takes their luma as the image's own does.
    const bool grey = plan.sampling == Sampling::grey || plan.format == InputFormat::grey;
    // Grey sampling of RGB input keeps all three channels. It is still encoded with grey sampling
    // below.
    const bool one_channel = plan.format == InputFormat::grey || (grey && is_yuv(plan.format));
    const uint32_t channels = one_channel ? 1 : 3;

    // The row sums, then the thumbnail's pixels.
    const uint64_t sum_bytes = tw * 3 * sizeof(uint32_t), pixel_bytes = tw * th * channels;
    // Both blocks are requested before the check, so one failure path can free whichever
    // allocation succeeded.
    auto* sums = static_cast<uint32_t*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(sum_bytes)));
    auto* pixels = static_cast<uint8_t*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(pixel_bytes)));
    if (sums == nullptr || pixels == nullptr) {
        if (sums != nullptr) DORVATEKO_OsFree(sums);
        if (pixels != nullptr) DORVATEKO_OsFree(pixels);
        return EKO_ERR_ALLOC;
    }
    // Thumbnail row ty covers source rows [ty*h/th, (ty+1)*h/th), and y carries over from one row
    // to the next. For h=1080 and th=90, each thumbnail row takes 12 source rows.
    for (uint64_t ty = 0, y = 0; ty < th; ++ty) {
        std::memset(sums, 0, static_cast<size_t>(sum_bytes));
        const uint64_t end = (ty + 1) * h / th;
        const uint64_t rows = end - y;
        for (; y < end; ++y) add_source_row(plan, static_cast<uint32_t>(y), static_cast<uint32_t>(tw), sums);
        for (uint64_t tx = 0; tx < tw; ++tx) {
            // Counts the source columns that add_row sends to tx: ceil((tx+1)w/tw) −
            // ceil(tx·w/tw). For w=10 and tw=4, tx=0 gets 3 and tx=1 gets 2. Since tw≤w and th≤h,
            // n is at least 1.
            const uint64_t cols = ((tx + 1) * w + tw - 1) / tw - (tx * w + tw - 1) / tw;
            const uint64_t n = cols * rows;
            uint32_t mean[3];
            for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint32_t>((sums[3 * tx + c] + n / 2) / n);
            uint8_t* out = pixels + (ty * tw + tx) * channels;
            if (one_channel)
                out[0] = static_cast<uint8_t>(mean[0]);
            else if (is_yuv(plan.format))
                to_rgb(mean, out);
            else
                out[0] = static_cast<uint8_t>(mean[0]), out[1] = static_cast<uint8_t>(mean[1]),
                out[2] = static_cast<uint8_t>(mean[2]);
        }
    }
    // The pixels must outlive the quality loop because image.plane[0] points at them.
    DORVATEKO_OsFree(sums);

    // Room the EXIF segment leaves for the thumbnail's bytes.
    const uint64_t room = params->exif != nullptr ? thumbnail_room(*params->exif)
                                                  : thumbnail_room(*params->exif_complete, plan.header.facts);

    EkoImage image{};
    image.struct_size = sizeof image;
    image.format = one_channel ? EKO_PIXEL_GREY : EKO_PIXEL_RGB888;
    image.width = static_cast<int32_t>(tw);
    image.height = static_cast<int32_t>(th);
    image.plane[0] = pixels;
    // Every field not set here stays zero, including the thumbnail size, so the sub-encode is
    // asked for no thumbnail of its own.
    EkoEncodeParams tp{};
    tp.struct_size = sizeof tp;
    tp.sampling = grey ? EKO_SAMPLING_GREY : EKO_SAMPLING_420;
    tp.profile = params->profile;
    uint32_t code = EKO_ERR_TOO_LARGE;
    // Quality drops by 15 while it is above 20, then halves. Starting from 90, the steps are 90,
    // 75, 60, 45, 30, 15, 7, 3, 1. A starting quality of 0 skips the loop and returns
    // EKO_ERR_TOO_LARGE.
    for (uint32_t q = params->quality; q != 0; q = q > 20 ? q - 15 : q / 2) {
        tp.quality = q;
        EncodePlan sub;
        if ((code = make_plan(&image, &tp, true, sub)) != EKO_OK) break;
        const Outcome r = encode_whole(sub, {{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0}, nullptr, nullptr, true});
        if ((code = r.code) != EKO_OK) break;
        // On success the caller owns r.buffer; encode_whole frees it after the header has been
        // written.
        if (r.length <= room) {
            *jpeg = r.buffer;
            *length = r.length;
            break;
        }
        // A result that is too large is dropped and the next lower quality is tried. If the
        // schedule runs out, EKO_ERR_TOO_LARGE stands.
        DORVATEKO_OsFree(r.buffer);
        code = EKO_ERR_TOO_LARGE;
    }
    DORVATEKO_OsFree(pixels);
    return code;
}

}  // namespace tekoj
