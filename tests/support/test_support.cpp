// SPDX-License-Identifier: BSD-3-Clause
#include "support/test_support.h"
#include "support/fault_os_layer.h"

#include "encode/context.h"

#include <jpeglib.h>
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <unistd.h>

namespace tekoj_test {

// A header failure returns ok = false with turbojpeg's message and no pixels.
Decoded decode_jpeg(const Bytes& jpeg, bool force_grey) {
    Decoded d;
    // One decompressor per thread: making one costs more than a small decode.
    thread_local const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    tjhandle h = handle.get();
    int w = 0, hgt = 0, subsamp = 0, cs = 0;
    if (tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &hgt, &subsamp, &cs) != 0) {
        d.message = tjGetErrorStr2(h);
        return d;
    }
    // force_grey decodes even a colour stream to its luminance alone, one byte per pixel.
    const bool grey = force_grey || cs == TJCS_GRAY;
    d.width = w, d.height = hgt, d.components = grey ? 1 : 3;
    d.pixels.resize(static_cast<size_t>(w) * hgt * d.components);
    // A pitch of 0 tells turbojpeg that rows are width times the pixel size apart, which matches
    // the resized buffer.
    d.ok = tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), d.pixels.data(), w, 0, hgt,
                         grey ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT) == 0;
    // A warning still counts as ok, but both its message and the warning flag are kept, so tests
    // can tell a clean decode from one that warned.
    if (!d.ok) d.message = tjGetErrorStr2(h), d.ok = d.warning = tjGetErrorCode(h) == TJERR_WARNING;
    return d;
}

// Each call makes its own decompressor, unlike decode_jpeg's per-thread one.
std::vector<Bytes> decode_planes(const Bytes& jpeg) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    int w = 0, h = 0, sampling = 0, space = 0;
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (tjDecompressHeader3(handle.get(), jpeg.data(), size, &w, &h, &sampling, &space) != 0) return {};
    // Grey streams have one plane, and every other sampling has three.
    std::vector<Bytes> planes(sampling == TJSAMP_GRAY ? 1 : 3);
    unsigned char* to[3] = {};
    // Luma rows are as wide as the image. Chroma strides come from turbojpeg's plane width for the
    // stream's sampling, so each plane is packed without gaps.
    int strides[3] = {w, 0, 0};
    for (int c = 0; c < int(planes.size()); ++c) {
        if (c > 0) strides[c] = tjPlaneWidth(c, w, sampling);
        planes[c].resize(size_t(strides[c]) * tjPlaneHeight(c, h, sampling));
        to[c] = planes[c].data();
    }
    // Any failure of the plane decode gives an empty result, as the header states.
    if (tjDecompressToYUVPlanes(handle.get(), jpeg.data(), size, to, w, strides, h, TJFLAG_ACCURATEDCT) != 0) return {};
    return planes;
}

// Every piece is appended to `given`, refused or not, and calls are numbered from 1.
uint32_t Refuser::take(void* arg, const uint8_t* data, uint32_t count) {
    auto* r = static_cast<Refuser*>(arg);
    r->given.insert(r->given.end(), data, data + count);
    const uint32_t call = ++r->calls;
    // The full count is returned unless this is the refused call, or a later call when later_too
    // is set.
    if (r->refused == 0 || call < r->refused || (call > r->refused && !r->later_too)) return count;
    // A refused call returns count minus short_by when that is still positive, otherwise 0. For
    // example, with short_by = 10, a 100-byte piece gets 90 and an 8-byte piece gets 0.
    return r->short_by != 0 && count > r->short_by ? count - r->short_by : 0;
}

namespace {
// libjpeg's errors jump back to the caller instead of ending the process.
struct ErrorManager : jpeg_error_mgr {
    jmp_buf jump;
    ErrorManager() {
        jpeg_std_error(this);
        // A non-capturing lambda, so it converts to the plain function pointer that libjpeg
        // stores.
        error_exit = [](j_common_ptr c) { longjmp(static_cast<ErrorManager*>(c->err)->jump, 1); };
    }
};
}  // namespace

std::vector<int16_t> coefficients_of(const Bytes& jpeg) {
    jpeg_decompress_struct d;
    ErrorManager error;
    d.err = &error;
    std::vector<int16_t> out;
    // A libjpeg error anywhere below jumps back here, and the result is empty.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* planes = jpeg_read_coefficients(&d);
    // The walk goes MCU row by MCU row, then MCU by MCU, and within each MCU component by
    // component. For each component it copies MCU_height block rows of MCU_width blocks. Those
    // blocks sit side by side, so 64 * w values are taken at once. In 4:2:0, luma gives 2 rows of
    // 2 blocks (256 values) per MCU.
    for (JDIMENSION y = 0; y < d.MCU_rows_in_scan; ++y)
        for (JDIMENSION x = 0; x < d.MCUs_per_row; ++x)
            for (int c = 0; c < d.comps_in_scan; ++c) {
                const jpeg_component_info* k = d.cur_comp_info[c];
                const JDIMENSION h = k->MCU_height, w = k->MCU_width;  // blocks of the MCU
                auto rows = d.mem->access_virt_barray((j_common_ptr)&d, planes[k->component_index], y * h, h, FALSE);
                for (JDIMENSION r = 0; r < h; ++r) out.insert(out.end(), rows[r][x * w], rows[r][x * w] + 64 * w);
            }
    jpeg_finish_decompress(&d);
    // The warning count is read before destruction. A stream that only warned also yields an empty
    // result, so corrupt data cannot pass as coefficients.
    const bool warned = error.num_warnings != 0;
    jpeg_destroy_decompress(&d);
    return warned ? std::vector<int16_t>{} : out;
}

// The coefficients are copied into a new compressor without being decoded, and only the Huffman
// coding is rebuilt with tables optimised for them.
Bytes optimised_by_libjpeg(const Bytes& jpeg) {
    ErrorManager errors;
    jpeg_decompress_struct d;
    jpeg_compress_struct c;
    d.err = c.err = &errors;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    Bytes result;
    // A libjpeg error skips to the cleanup below with `result` still empty. Both objects were
    // created before this point, so destroying them there is valid either way.
    if (setjmp(errors.jump) == 0) {
        jpeg_mem_src(&d, jpeg.data(), jpeg.size());
        jpeg_read_header(&d, TRUE);
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d);
        jpeg_copy_critical_parameters(&d, &c);
        c.optimize_coding = TRUE;
        // The source's restart interval is carried over, so the new stream's restart markers
        // match.
        c.restart_interval = d.restart_interval;
        jpeg_mem_dest(&c, &out, &size);
        jpeg_write_coefficients(&c, coefficients);
        jpeg_finish_compress(&c);
        jpeg_finish_decompress(&d);
        result.assign(out, out + size);
    }
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    // jpeg_mem_dest's block is the caller's to free, and it is freed on both paths.
    free(out);
    return result;
}

std::vector<Bytes> dht_segments(const Bytes& jpeg) {
    std::vector<Bytes> out;
    for (const Bytes& s : header_segments(jpeg))
        if (s.size() > 1 && s[1] == 0xC4) out.push_back(s);
    return out;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double se = 0;
    for (size_t i = 0; i < count; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical arrays give 99 dB instead of dividing by zero. Otherwise the result is 10
    // log10(255^2 * count / squared error).
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / se);
}

Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    // A 32-bit linear congruential step, of which only the top 8 bits are used, because its low
    // bits repeat with short periods.
    for (auto& v : b) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    return b;
}

Bytes noise_with_extremes(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        // The top two bits choose: 0 gives 0, 1 gives 255, and 2 or 3 give bits 16 to 23. About a
        // quarter of the bytes are 0 and a quarter are 255.
        const uint32_t pick = seed >> 30;
        v = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

static uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

Bytes photo_rgb(int width, int height, uint32_t seed) {
    Bytes out(static_cast<size_t>(width) * height * 3);
    // The seed is scattered first, so neighbouring seeds start from unrelated states.
    uint32_t s = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            s = s * 1664525u + 1013904223u;
            // The texture takes values from -3 to 4 and is added to all three channels alike.
            const int noise = static_cast<int>((s >> 24) & 7) - 3;
            // fx and fy run from 0 to 1 across the image, and a one-pixel dimension divides by 1
            // instead of 0.
            const double fx = static_cast<double>(x) / (width > 1 ? width - 1 : 1);
            const double fy = static_cast<double>(y) / (height > 1 ? height - 1 : 1);
            const double ring = std::sin((fx * fx + fy * fy) * 9.0);
            const int r = static_cast<int>(40 + 170 * fx + 30 * ring) + noise;
            const int g = static_cast<int>(60 + 120 * fy + 40 * std::cos(fx * 5.0)) + noise;
            const int b = static_cast<int>(200 - 150 * fx * fy + 25 * ring) + noise;
            uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = clamp255(r), p[1] = clamp255(g), p[2] = clamp255(b);
        }
    }
    return out;
}

int bytes_per_pixel(uint32_t format) {
    switch (format) {
        case EKO_FORMAT_RGB565: return 2;
        case EKO_FORMAT_RGB888: return 3;
        case EKO_FORMAT_RGBA8888:
        case EKO_FORMAT_BGRA8888: return 4;
        // Grey and planar YUV 4:2:0 return 0 here, and image_size handles them on their own.
        default: return 0;
    }
}

size_t image_size(uint32_t format, int width, int height) {
    const size_t n = static_cast<size_t>(width) * height;
    if (format == EKO_FORMAT_GREY) return n;
    // Two chroma planes of half size, rounded up. For example, 5x3 gives 15 + 2 * 3 * 2 = 27
    // bytes.
    if (format == EKO_FORMAT_YUV420) return n + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return n * bytes_per_pixel(format);
}

Bytes rgb_to_grey(const Bytes& rgb, int width, int height) {
    Bytes out(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = clamp255(static_cast<int>(std::lround(0.299 * rgb[3 * i] + 0.587 * rgb[3 * i + 1] + 0.114 * rgb[3 * i + 2])));
    return out;
}

// Chroma of each 2x2 block's mean colour (what of the block lies inside).
Bytes rgb_to_yuv420(const Bytes& rgb, int width, int height) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    Bytes out = rgb_to_grey(rgb, width, height);
    out.resize(image_size(EKO_FORMAT_YUV420, width, height));
    uint8_t* u = out.data() + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(cw) * ch;
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            double sum[3] = {};
            int n = 0;
            // Blocks on a right or bottom edge that is odd take only their pixels inside the
            // image, and `n` counts them. For width 5, the last column of blocks averages x = 4
            // alone.
            for (int y = 2 * j; y < std::min(2 * j + 2, height); ++y)
                for (int x = 2 * i; x < std::min(2 * i + 2, width); ++x, ++n)
                    for (int k = 0; k < 3; ++k) sum[k] += rgb[(static_cast<size_t>(y) * width + x) * 3 + k];
            const double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n;
            // The JFIF Cb and Cr formulas, applied to the block's mean colour.
            u[static_cast<size_t>(j) * cw + i] = clamp255(static_cast<int>(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b)));
            v[static_cast<size_t>(j) * cw + i] = clamp255(static_cast<int>(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b)));
        }
    return out;
}

Bytes rgb_to_format(const Bytes& rgb, int width, int height, uint32_t format) {
    const size_t n = static_cast<size_t>(width) * height;
    switch (format) {
        case EKO_FORMAT_YUV420: return rgb_to_yuv420(rgb, width, height);
        case EKO_FORMAT_GREY: return rgb_to_grey(rgb, width, height);
        case EKO_FORMAT_RGB888: return rgb;
        case EKO_FORMAT_RGB565: {
            Bytes out(n * 2);
            for (size_t i = 0; i < n; ++i) {
                // The top 5, 6 and 5 bits of R, G and B, stored low byte first.
                const int p = (rgb[3 * i] >> 3) << 11 | (rgb[3 * i + 1] >> 2) << 5 | rgb[3 * i + 2] >> 3;
                out[2 * i] = static_cast<uint8_t>(p), out[2 * i + 1] = static_cast<uint8_t>(p >> 8);
            }
            return out;
        }
        case EKO_FORMAT_RGBA8888:
        case EKO_FORMAT_BGRA8888: {
            Bytes out(n * 4);
            const bool bgr = format == EKO_FORMAT_BGRA8888;
            for (size_t i = 0; i < n; ++i)
                out[4 * i] = rgb[3 * i + (bgr ? 2 : 0)], out[4 * i + 1] = rgb[3 * i + 1],
                out[4 * i + 2] = rgb[3 * i + (bgr ? 0 : 2)], out[4 * i + 3] = 0xA5;
            return out;
        }
        default: return {};
    }
}

ImageInfo image_info(const void* data, int width, int height, uint32_t format) {
    // Every field other than the size, data and format is zero.
    return ImageInfo{width, height, data, 0, 0, 0, 0, 0, format, nullptr};
}

Bytes encode_to_memory(const ImageInfo& info, uint32_t quality) {
    // The member may enlarge or replace the 4096-byte block, and it updates `length` to the
    // stream's size. The block it leaves behind is freed after the copy.
    uint8_t* block = static_cast<uint8_t*>(DORVATEKO_OsMalloc(4096));
    int32_t length = 4096;
    if (eko_enc_jpeg_to_buffer(&info, &block, &length, quality) != 1) {
        DORVATEKO_OsFree(block);
        return {};
    }
    Bytes out(block, block + length);
    DORVATEKO_OsFree(block);
    return out;
}

EncoderSettings settings(uint32_t size_estimate, uint32_t write_dri, uint8_t h, uint8_t v, uint32_t quality) {
    EncoderSettings s{};
    s.num_components = 3, s.num_quant_tables = 2, s.write_dri = write_dri, s.size_estimate = size_estimate;
    // Component 0 gets the requested h x v sampling, and both chroma components get 1x1.
    const uint8_t specs[3][3] = {{0, h, v}, {1, 1, 1}, {1, 1, 1}};
    std::memcpy(s.component_specs, specs, sizeof specs);
    // The usual tables, scaled as for qualities 50..99.
    for (int i = 0, scale = 200 - 2 * static_cast<int>(quality); i < 64; ++i) {
        s.quant_tables[0][i] = uint8_t((eko_luminanceQuantTbl[0][i] * scale + 50) / 100);
        s.quant_tables[1][i] = uint8_t((eko_chrominanceQuantTbl[0][i] * scale + 50) / 100);
    }
    return s;
}

Context::Context(const ImageInfo& info, const EncoderSettings* settings, uint32_t quality, uint32_t profile) {
    // A 2048-byte block of ours. It stays ours until a context is created on it.
    const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, static_cast<uint8_t*>(DORVATEKO_OsMalloc(2048)), 2048};
    const EncodeOptions options{quality, nullptr, 0};
    tekoj::EncodePlan plan;
    ctx = nullptr;
    // Profile 0 goes through the exported initialiser. Any other profile builds a plan with the
    // accurate profile and creates the context from it.
    if (profile == 0)
        ctx = __eko_jpeg_enc_initiaize(&info, &request, &options, settings);
    else if (tekoj::legacy_plan(&info, &options, settings, plan, tekoj::Profile::accurate) == EKO_OK)
        tekoj::create_context(plan, {request, nullptr, nullptr, false}, &ctx);
    if (ctx == nullptr) DORVATEKO_OsFree(request.buffer);  // refused: still ours
}

Context::~Context() {
    if (ctx != nullptr) release(ctx);
}

// Every row of the band gets padded_width bytes of 0xEE, for each component.
void Context::mark_band_rows() {
    for (int c = 0; c < ctx->num_components; ++c)
        for (uint32_t r = 0; r < ctx->comp_info[c].band_rows; ++r)
            std::memset(ctx->sample_rows->row_arrays[c][r], 0xEE, ctx->comp_info[c].padded_width);
}

Bytes Context::cells(int component, uint32_t row) const {
    const uint8_t* r = ctx->sample_rows->row_arrays[component][row];
    return Bytes(r, r + ctx->comp_info[component].padded_width);
}

// From `from` up to the target's current fill level.
Bytes Context::written(size_t from) const {
    return Bytes(ctx->output->buffer + from, ctx->output->buffer + ctx->output->used);
}

// The target's block is freed first, then the context's own memory, and the context itself last,
// because the first two steps still read through ctx.
void release(EncoderContext* ctx) {
    DORVATEKO_OsFree(ctx->output->buffer);
    __eko_jpeg_enc_release_mem(ctx);
    DORVATEKO_OsFree(ctx);
}

Bytes encode_in_steps(const ImageInfo& info, const EncoderSettings* settings, uint32_t quality) {
    Context c(info, settings, quality);
    if (c.ctx == nullptr) return {};
    EXPECT_EQ(__eko_jpeg_enc_make_header(c.ctx), 1u);
    // Each step codes one band of max_v_samp * 8 rows (16 for 2x2 sampling). The row counter is
    // advanced here, after the call, and is stored as a 16-bit value.
    for (; c->next_row < uint32_t(c->height); c->next_row = uint16_t(c->next_row + c->max_v_samp * 8))
        EXPECT_EQ(__eko_jpeg_enc_process_image_data(c.ctx), 1u);
    EXPECT_EQ(__eko_jpeg_enc_make_end_mark(c.ctx), 1u);
    // `total`, not `used`: the whole stream written so far.
    return Bytes(c->output->buffer, c->output->buffer + c->output->total);
}

std::vector<Bytes> header_segments(const Bytes& j) {
    // The first entry is the stream's first two bytes (SOI, or fewer bytes for a tiny input).
    std::vector<Bytes> out{Bytes(j.begin(), j.begin() + std::min<long>(2, long(j.size())))};
    // The walk stops at a byte that is not 0xFF or when fewer than 4 bytes remain.
    for (size_t i = 2; i + 4 <= j.size() && j[i] == 0xFF;) {
        // A big-endian length that counts its own two bytes but not the marker, hence the + 2
        // below. A segment that runs past the stream's end is cut at the end.
        const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
        out.emplace_back(j.begin() + long(i), j.begin() + long(std::min(i + 2 + len, j.size())));
        // SOS is kept as the last segment, because entropy-coded data follows it.
        if (j[i + 1] == 0xDA) break;
        i += 2 + len;
    }
    return out;
}

Bytes segment(const Bytes& jpeg, uint8_t code) {
    for (Bytes& s : header_segments(jpeg))
        if (s.size() >= 2 && s[1] == code) return s;
    return {};
}

size_t find_marker(const Bytes& j, uint8_t code) {
    const uint8_t marker[2] = {0xFF, code};
    // The position of the first 0xFF, code pair anywhere, including inside coded data; the
    // stream's size if there is none.
    return size_t(std::search(j.begin(), j.end(), marker, marker + 2) - j.begin());
}

std::vector<int> factors(const Bytes& jpeg) {
    const Bytes sof = segment(jpeg, 0xC0);
    std::vector<int> out;
    // Only SOF0 (0xC0) is read. After the marker, length, precision, height and width, byte 9
    // holds the component count. Each component then takes 3 bytes from byte 10 (identifier,
    // factors, table), so its factors are at byte 11 + 3c. The loop stops at a truncated segment.
    for (size_t c = 0; sof.size() >= 10 && c < sof[9] && 11 + 3 * c < sof.size(); ++c) out.push_back(sof[11 + 3 * c]);
    return out;
}

Bytes thumbnail_of(const Bytes& jpeg) {
    const Bytes app1 = segment(jpeg, 0xE1);
    const uint8_t soi[3] = {0xFF, 0xD8, 0xFF};
    // From the first FF D8 FF inside the first APP1 segment to that segment's end. The result is
    // empty with no APP1 segment or no embedded SOI.
    return Bytes(std::search(app1.begin(), app1.end(), soi, soi + 3), app1.end());
}

std::vector<tekoj::SimdLevel> simd_levels(bool with_portable) {
    std::vector<tekoj::SimdLevel> levels;
    // Level 0 is the portable one, skipped unless asked for.
    for (int i = with_portable ? 0 : 1; i < tekoj::kSimdLevels; ++i)
        if (tekoj::simd_supported(tekoj::SimdLevel(i))) levels.push_back(tekoj::SimdLevel(i));
    return levels;
}

size_t open_descriptors() {
    using std::filesystem::directory_iterator;
    // Each entry of /proc/self/fd is an open descriptor. The directory handle this count opens is
    // counted too, but equally when the NoLeak is made and when it goes, so the two counts
    // compare.
    return size_t(std::distance(directory_iterator("/proc/self/fd"), directory_iterator{}));
}

NoLeak::~NoLeak() {
    EXPECT_EQ(live_blocks(), live);
    EXPECT_EQ(open_descriptors(), fds);
}

std::string member_name(int m) {
    // In the order of the Member enum, which call_member also assumes.
    static const char* const names[kMembers] = {
        "to_file", "to_file_ex", "to_file_full_buffer", "to_file_ex_full_buffer", "to_buffer", "to_buffer_ex",
        "to_buffer_full_buffer", "to_buffer_ex_full_buffer", "to_stream", "to_stream_ex"};
    return m >= 0 && m < kMembers ? names[m] : "?";
}

std::string test_name(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

Call call_member(int m, const ImageInfo& info, uint32_t quality, const std::string& path, int32_t start,
                 int64_t fail_at) {
    Call c;
    // Only memory members take a starting block.
    if (!is_memory_member(m)) start = 0;
    uint8_t* const block = start > 0 ? static_cast<uint8_t*>(DORVATEKO_OsMalloc(uint32_t(start))) : nullptr;
    uint8_t* buffer = block;
    int32_t length = start;
    // The callback's result must not matter: 0 says "refused".
    const EkoStreamCallback sink = [](void* arg, const uint8_t* data, uint32_t n) -> uint32_t {
        auto* to = static_cast<Call*>(arg);
        to->out.insert(to->out.end(), data, data + n);
        to->largest_piece = std::max(to->largest_piece, n);
        // Each piece's address is kept, so tests can see whether pieces reuse one buffer.
        to->pieces.emplace_back(data, Bytes(data, data + n));
        return 0;
    };
    // The allocation counter is armed just around the member call, so the setup above and the
    // checks below are never made to fail.
    if (fail_at >= 0) fail_allocation(fail_at);
    c.result = call_member_on(m, info, quality, path.c_str(), buffer, length, sink, &c);
    if (fail_at >= 0) fail_allocation(-1);
    if (is_memory_member(m)) {
        // Whether the caller's block pointer and length are both unchanged.
        c.kept = buffer == block && length == start;
        if (c.result == 1) c.out.assign(buffer, buffer + length);
        // eko_enc_jpeg_to_buffer enlarges a short block before anything else.
        const bool enlarged = m == kToBuffer && start < 2048 && buffer != nullptr && length == 2048;
        if (c.result == 0) { EXPECT_TRUE(c.kept || enlarged || (buffer == nullptr && length == 0)) << member_name(m); }
        // The block is freed whoever allocated it: the caller's, the library's enlarged one, or
        // none.
        DORVATEKO_OsFree(buffer);
    } else if (m <= kToFileExFull) {
        c.out.clear();
        if (c.result == 1 && std::filesystem::is_regular_file(path)) c.out = read_file(path);
    } else if (c.result == 0) {
        c.out.clear();
    }
    return c;
}

Bytes without_date(Bytes b) {
    static const char kPattern[] = "dddd:dd:dd dd:dd:dd";
    for (size_t i = 0; i + 19 <= b.size(); ++i) {
        size_t k = 0;
        while (k < 19 && (kPattern[k] == 'd' ? b[i + k] >= '0' && b[i + k] <= '9' : b[i + k] == uint8_t(kPattern[k]))) ++k;
        if (k == 19) std::fill(b.begin() + long(i), b.begin() + long(i + 19), uint8_t('#'));
    }
    return b;
}

EkoImage eko_image(const void* data, int width, int height, uint32_t pixel_format) {
    // Only plane 0 is set from the caller. The others are derived from the packed layout, and
    // every stride is 0.
    EkoImage image{sizeof(EkoImage), pixel_format, width, height, {data, nullptr, nullptr}, {0, 0, 0}};
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t luma = static_cast<size_t>(width) * height, chroma = size_t((width + 1) / 2) * ((height + 1) / 2);
    // This relies on the order of the pixel-format enumerators. Formats from EKO_PIXEL_I420
    // through EKO_PIXEL_NV21 get a second plane after luma, and formats up to EKO_PIXEL_YV12 a
    // third one after a quarter-size chroma plane.
    if (pixel_format >= EKO_PIXEL_I420 && pixel_format <= EKO_PIXEL_NV21) image.plane[1] = p + luma;
    if (pixel_format <= EKO_PIXEL_YV12) image.plane[2] = p + luma + chroma;
    return image;
}

EkoEncodeParams eko_params(uint32_t quality, uint32_t sampling, uint32_t profile, uint32_t huffman) {
    EkoEncodeParams params{};
    params.struct_size = sizeof params, params.quality = quality, params.sampling = sampling;
    params.profile = profile, params.huffman = huffman;
    return params;
}

Bytes encode_image(const EkoImage& image, const EkoEncodeParams& params) {
    uint8_t* jpeg = nullptr;
    uint32_t length = 0;
    if (eko_encode_to_memory(&image, &params, &jpeg, &length) != 1) {
        // A refused encode must leave the caller's pointer null and its length 0.
        EXPECT_TRUE(jpeg == nullptr && length == 0) << "a refused encode handed something back";
        return {};
    }
    // The library's own block is trimmed to the stream it hands over, unless
    // the trim itself was made to fail. The allocator rounds a small block to
    // a few words and a large (mapped) one to whole pages.
    if (!failure_injected()) {
        // The allowed slack over the stream: 32 bytes for a small block and one page for one of 64
        // KiB or more.
        const size_t slack = length >= 64 * 1024 ? 4096 : 32;
        EXPECT_LT(malloc_usable_size(jpeg), size_t{length} + slack) << "block past the stream";
    }
    Bytes out(jpeg, jpeg + length);
    DORVATEKO_OsFree(jpeg);
    return out;
}

Photo load_photo(const std::string& file, bool grey, int w, int h) {
    const std::string path = std::string(TEKOJ_IMAGES_DIR) + "/" + file;
    const size_t bpp = grey ? 1 : 3;
    Photo whole;
    if (!file_exists(path)) return whole;
    if (file.ends_with(".jpg")) {
        Decoded d = decode_jpeg(read_file(path), grey);
        // A JPEG that fails to decode leaves the photo empty.
        if (d.ok) whole = {std::move(d.pixels), d.width, d.height};
    } else {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        // A PNG that cannot be opened gives an empty photo, and so does a failed read below.
        if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return whole;
        png.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
        whole.pixels.resize(PNG_IMAGE_SIZE(png));
        if (png_image_finish_read(&png, nullptr, whole.pixels.data(), 0, nullptr) == 0) return {};
        whole.width = static_cast<int>(png.width), whole.height = static_cast<int>(png.height);
    }
    // The crop is capped at the image's own size, so the defaults of 65536 keep the whole image.
    Photo out{{}, std::min(w, whole.width), std::min(h, whole.height)};
    // The crop is centred. For example, a width of 100 cut to 64 starts at x0 = 18.
    const int x0 = (whole.width - out.width) / 2, y0 = (whole.height - out.height) / 2;
    for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = &whole.pixels[(static_cast<size_t>(y0 + y) * whole.width + x0) * bpp];
        out.pixels.insert(out.pixels.end(), row, row + bpp * out.width);
    }
    return out;
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened yields no bytes.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) { return std::ifstream(path).good(); }

std::string golden_path(const std::string& name) { return std::string(TEKOJ_GOLDEN_DIR) + "/" + name; }

std::string temp_path(const std::string& name) {
    // In memory when the system offers it: some tests write thousands of files.
    static const std::string dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // The process id in the name keeps test processes that run at the same time from sharing
    // files.
    return dir + "/tekoj_test_" + std::to_string(::getpid()) + "_" + name;
}

}  // namespace tekoj_test
