// SPDX-License-Identifier: BSD-3-Clause
// Whole-image entry points: any size up to a few hundred pixels, any format
// code and quality, every member (so every output kind), band mode with the
// caller's band words, and the exported steps driven with an EncoderSettings
// record. Every reported success must decode cleanly at the size asked for.
#include "fuzz_support.h"
#include "support/members.h"

#include <algorithm>

using namespace tekoj_fuzz;

namespace {

// One call of member `m`; the stream on success, nothing otherwise.
bool encode(int m, const ImageInfo& info, uint32_t q, int32_t start, Bytes& out) {
    uint8_t* buffer = start > 0 ? static_cast<uint8_t*>(DORVATEKO_OsMalloc(uint32_t(start))) : nullptr;
    int32_t length = start;
    const uint32_t r = tekoj_test::call_member_on(m, info, q, temp_file().c_str(), buffer, length, collect, &out);
    if (m <= 3 && r == 1) out = read_back();
    if (m >= 4 && m <= 7 && r == 1) out.assign(buffer, buffer + length);
    if (m >= 4 && m <= 7) DORVATEKO_OsFree(buffer);  // null, the caller's own block or the stream's
    return succeeded(r);
}

// Band mode: the image cut into bands of the fuzzer's heights, joined.
bool encode_bands(Input& in, const ImageInfo& whole, uint32_t q, Bytes& out) {
    const int unit = (whole.format & 0xFF) == EKO_FORMAT_GREY ? 8 : 16;
    const bool planar = (whole.format & 0xFF) == EKO_FORMAT_YUV420;
    const size_t row = planar ? size_t(whole.width) : image_bytes(whole.format, whole.width, 1);
    const auto* px = static_cast<const uint8_t*>(whole.data);
    for (int top = 0; top < whole.height;) {
        int rows = int(in.range(1, 4)) * unit;
        const bool last = top + rows >= whole.height || in.u8() == 0xFF;
        if (last) rows = whole.height - top;
        // A planar band gets its own planes.
        Bytes band(px + row * top, px + row * (top + rows));
        const size_t cw = size_t(whole.width + 1) / 2, ch = size_t(whole.height + 1) / 2;
        for (size_t plane = 0; planar && plane < 2; ++plane) {
            const uint8_t* first = px + size_t(whole.width) * whole.height + plane * cw * ch + cw * (top / 2);
            band.insert(band.end(), first, first + cw * ((rows + 1) / 2));
        }
        const ImageInfo info{whole.width, rows, band.data(), 1, top > 0, !last, whole.height, top, whole.format,
                             nullptr};
        Bytes piece;
        if (!encode(5, info, q, 0, piece)) return false;
        out.insert(out.end(), piece.begin(), piece.end());
        top += rows;
    }
    return true;
}

// The exported steps with an EncoderSettings record, into memory.
bool encode_with_settings(Input& in, const ImageInfo& info, uint32_t q, Bytes& out) {
    const EncoderSettings s = settings_from(in);
    const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    const EncodeOptions options{q, nullptr, 0};
    EncoderContext* ctx = __eko_jpeg_enc_initiaize(&info, &request, &options, &s);
    if (ctx == nullptr) return false;
    out = code_in_steps(ctx, [](EncoderContext* c) {
        const bool coded = __eko_jpeg_enc_process_image_data(c) == 1;
        c->next_row = uint16_t(c->next_row + c->max_v_samp * 8);
        return coded;
    });
    return !out.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // Mostly small images, so that a run makes thousands of calls a second;
    // sometimes a side of up to 300 pixels, at most 16384 pixels in all.
    const bool large = in.u8() >= 240;
    const int w = int(in.range(1, large ? 300 : 40));
    const int h = std::min(int(in.range(1, large ? 300 : 40)), 16384 / w);
    const uint32_t mode = in.u8() % 12, q = in.range(0, 110);
    uint32_t format = in.u8();
    static const uint32_t kAccepted[] = {0, 1, 2, 4, 7, 8};
    if (in.u8() % 8 != 0) format = kAccepted[format % 6];  // mostly accepted codes
    // An EncoderSettings record may choose other samplings than 4:2:0; its
    // chroma planes can then be as large as the luma plane.
    const bool own_sampling = mode == 11 && (format & 0xFF) == EKO_FORMAT_YUV420;
    const Bytes px = in.fill(own_sampling ? 3 * size_t(w) * h : image_bytes(format, w, h));
    const ImageInfo info{w, h, px.data(), 0, 0, 0, 0, 0, format, nullptr};
    Bytes out;
    const bool ok = mode < 10   ? encode(int(mode), info, q, mode == 4 && in.flag() ? int32_t(in.range(1, 5000)) : 0, out)
                    : mode == 10 ? encode_bands(in, info, q, out)
                                 : encode_with_settings(in, info, q, out);
    if (ok) expect_decodes(out, w, h);
    std::remove(temp_file().c_str());
    return 0;
}
