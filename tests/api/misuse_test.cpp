// SPDX-License-Identifier: BSD-3-Clause
// Refused calls: null arguments, bad formats and dimensions, output kinds and
// EncoderSettings records that cannot be served. Each returns 0 (or null),
// reports its code (kept per thread), leaks no block and leaves no file open.
#include <TekoJEncoderInternal.h>

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace tekoj_test;

namespace {

// A stream callback that takes each piece and drops it, returning 1, so calls that need a usable
// callback have one without storing any output.
uint32_t ignore(void*, const uint8_t*, uint32_t) { return 1; }

// Runs a refused call and checks what every refusal shares.
void expect_refused(const std::function<uint32_t()>& call, uint32_t error) {
    NoLeak no_leak;
    eko_SetError(99);  // a stale reason the refusal must replace with its own
    // Each refusal must both return 0 and overwrite the stale 99 with the expected code; a call
    // that leaves the old code in place fails here.
    EXPECT_EQ(call(), 0u);
    EXPECT_EQ(eko_GetLastError(), error);
}

// Refused by every whole-image member, the caller's block kept and no file
// written. A description creation would refuse is refused before a short
// block is enlarged, so the memory members start from a null block (length
// 0), which must stay null. Null pixels are also refused before a named file
// is opened.
void expect_refused_by_every_member(const ImageInfo& info, uint32_t error) {
    // The same path serves every member and is removed after each one, so each member starts
    // without the file.
    const std::string name = temp_path("misuse.jpg");
    // True when the pixels are null, the one case whose refusal must come before any file is
    // opened.
    const bool first = info.data == nullptr;
    for (int m = 0; m < kMembers; ++m) {
        SCOPED_TRACE(member_name(m));
        expect_refused([&] {
            // The final 0 gives the memory members a null block of length 0, as the rule above
            // requires.
            const Call c = call_member(m, info, 75, name, 0);
            // Checked inside the call so that it runs within the refusal's scope, before the
            // no-leak and error-code checks.
            EXPECT_TRUE(c.kept);
            return c.result;
        }, error);
        // With null pixels, members other than the two full-buffer file members must not create
        // the file at all; in every other case, including refusals for a bad format or size,
        // whatever file exists must hold no bytes.
        EXPECT_TRUE(first && m != kToFileFull && m != kToFileExFull ? !file_exists(name) : read_file(name).empty());
        std::remove(name.c_str());
    }
}

// Its address marks a caller's block that was never allocated: a non-null pointer the call must
// hand back unchanged and that is never freed.
uint8_t g_mark;

// eko_enc_jpeg_to_buffer (or _ex) on the caller's variables holding a block of
// `length` bytes (a mark if not positive): a refused call leaves both as they
// were, and the block the caller's.
std::function<uint32_t()> on_block(bool ex, const ImageInfo* info, const EncodeOptions* options, int32_t length) {
    // Captures by value, so the returned function can sit in a table and run later; each run
    // allocates its own block.
    return [=] {
        // A positive length gets a real block of that size; zero or negative lengths get the mark,
        // so the check below still compares against a known non-null pointer.
        uint8_t* const block = length > 0 ? static_cast<uint8_t*>(DORVATEKO_OsMalloc(length)) : &g_mark;
        uint8_t* buffer = block;
        int32_t len = length;
        const uint32_t r = ex ? eko_enc_jpeg_to_buffer_ex(info, &buffer, &len, options)
                              : eko_enc_jpeg_to_buffer(info, &buffer, &len, 75);
        // A refused call must leave both variables as the caller set them, a negative length
        // included.
        EXPECT_TRUE(buffer == block && len == length);
        // Only a real block is freed; the mark is static storage.
        if (block != &g_mark) DORVATEKO_OsFree(block);
        return r;
    };
}

}  // namespace

TEST(Misuse, NullArgumentsAndUnusableTargetsAreRefused) {
    const Bytes px = rgb_to_format(photo_rgb(32, 24), 32, 24, EKO_FORMAT_RGB888);
    const ImageInfo good = image_info(px.data(), 32, 24, EKO_FORMAT_RGB888);
    const EncodeOptions opts{75, nullptr, 0};
    // A memory request with no block, used by the parallel creation row below.
    const OutputRequest mem{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    const std::string name = temp_path("misuse.jpg");
    int arg = 0;
    // Non-zero length beside a null buffer, so each null-variable row fails on the null variable
    // alone.
    int32_t length = 4096;
    uint8_t* buffer = nullptr;
    const struct { const char* what; std::function<uint32_t()> call; uint32_t error; } rows[] = {
        {"file, null image", [&] { return eko_enc_jpeg_to_file(nullptr, name.c_str(), 75); }, EKO_ERR_ARGUMENT},
        {"file, null name", [&] { return eko_enc_jpeg_to_file(&good, nullptr, 75); }, EKO_ERR_ARGUMENT},
        {"file_ex, null options", [&] { return eko_enc_jpeg_to_file_ex(&good, name.c_str(), nullptr); }, EKO_ERR_ARGUMENT},
        {"file_ex, unopenable path", [&] { return eko_enc_jpeg_to_file_ex(&good, "/nonexistent/x.jpg", &opts); }, EKO_ERR_OPEN},
        {"file full buffer, no handle", [&] { OutputRequest r{}; return eko_enc_jpeg_to_file_full_buffer(&good, &r, 75); }, EKO_ERR_ARGUMENT},
        {"buffer, null buffer variable", [&] { return eko_enc_jpeg_to_buffer(&good, nullptr, &length, 75); }, EKO_ERR_ARGUMENT},
        {"buffer, null length variable", [&] { return eko_enc_jpeg_to_buffer(&good, &buffer, nullptr, 75); }, EKO_ERR_ARGUMENT},
        {"buffer, negative length", on_block(false, &good, &opts, -1), EKO_ERR_ARGUMENT},
        {"buffer_ex, negative length", on_block(true, &good, &opts, -4096), EKO_ERR_ARGUMENT},
        {"buffer, null image", on_block(false, nullptr, &opts, 100), EKO_ERR_ARGUMENT},
        {"buffer_ex, null options", on_block(true, &good, nullptr, 4096), EKO_ERR_ARGUMENT},
        {"buffer full buffer, null request", [&] { return eko_enc_jpeg_to_buffer_full_buffer(&good, nullptr, 75); }, EKO_ERR_ARGUMENT},
        {"buffer full buffer, null options leave the request alone (a change counts as success)", [&] {
             // Kind 7, the mark and 12345 are values the call must not touch. Adding 1 when the
             // request changed makes the sum non-zero, so a changed request fails the 0 check in
             // expect_refused just as a success would.
             OutputRequest r{7, nullptr, &g_mark, 12345};
             return eko_enc_jpeg_to_buffer_ex_full_buffer(&good, &r, nullptr) + (r.buffer != &g_mark || r.capacity != 12345);
         }, EKO_ERR_ARGUMENT},
        {"stream, null callback", [&] { return eko_enc_jpeg_to_stream(&good, nullptr, 75, &arg); }, EKO_ERR_ARGUMENT},
        {"stream, null callback argument", [&] { return eko_enc_jpeg_to_stream(&good, ignore, 75, nullptr); }, EKO_ERR_ARGUMENT},
        {"stream_ex, null options", [&] { return eko_enc_jpeg_to_stream_ex(&good, ignore, nullptr, &arg); }, EKO_ERR_ARGUMENT},
        {"EXIF block into no buffer", [&] { ExifInfo e{}; return __eko_CreateExif(nullptr, &e); }, EKO_ERR_ARGUMENT},
        {"parallel create, null options",
         [&] { return eko_enc_jpeg_parallel_create(&good, &mem, nullptr, nullptr, nullptr, nullptr, 2) ? 1u : 0u; }, EKO_ERR_ARGUMENT},
        {"parallel row count, null encode", [&] { return eko_enc_jpeg_parallel_row_count(nullptr); }, EKO_ERR_ARGUMENT},
        {"parallel rows, null encode", [&] { return eko_enc_jpeg_parallel_rows(nullptr, 0, 0, 1); }, EKO_ERR_ARGUMENT},
        {"parallel finish, null encode", [&] { return eko_enc_jpeg_parallel_finish(nullptr, nullptr, nullptr); }, EKO_ERR_ARGUMENT},
    };
    // Every row goes through the same refusal checks: result 0, its own code, nothing leaked.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        expect_refused(row.call, row.error);
    }
    // Null pixels, in every layout, through every member.
    for (uint32_t format : {0u, 1u, 2u, 4u, 7u, 8u}) {
        SCOPED_TRACE("format " + std::to_string(format));
        expect_refused_by_every_member(image_info(nullptr, 32, 24, format), EKO_ERR_ARGUMENT);
    }
    // A real stack block, so a refusal here can only come from the output kind itself.
    uint8_t block[4096];
    for (uint32_t kind : {2u, 3u, 5u, 8u, 0xFFFFFFFFu}) {  // creation refuses other output kinds
        const OutputRequest request{kind, nullptr, block, sizeof block};
        // Creation returns a context or null; the null result is turned into 0 to fit
        // expect_refused.
        expect_refused([&] { return __eko_jpeg_enc_initiaize(&good, &request, &opts, nullptr) ? 1u : 0u; }, EKO_ERR_ARGUMENT);
    }
}

TEST(Misuse, BadFormatsAndDimensionsAreRefusedByEveryOutputKind) {
    // All bytes are 0x40; the refusals never need their values, and the accepted grey encodes
    // below use only its first 300 bytes.
    const Bytes px(64 * 64 * 4, 0x40);
    // Format 6 with width -1 reports a format error, so the format is checked before the
    // dimensions. 0x203 is refused like 3, because only its low byte counts (checked below).
    const struct { uint32_t format; int w, h; uint32_t error; } bad[] = {
        {3, 32, 24, EKO_ERR_FORMAT},        {5, 32, 24, EKO_ERR_FORMAT},     {0x203, 32, 24, EKO_ERR_FORMAT},
        {6, -1, 50000, EKO_ERR_FORMAT},     {1, 0, 24, EKO_ERR_DIMENSIONS},  {2, 50000, 24, EKO_ERR_DIMENSIONS},
        {4, 32, -1, EKO_ERR_DIMENSIONS},    {7, 32, 50000, EKO_ERR_DIMENSIONS}, {8, INT32_MIN, 1, EKO_ERR_DIMENSIONS}};
    for (const auto& d : bad) {
        SCOPED_TRACE("format " + std::to_string(d.format) + " " + std::to_string(d.w) + "x" + std::to_string(d.h));
        expect_refused_by_every_member(image_info(px.data(), d.w, d.h, d.format), d.error);
    }
    // The last code is kept per thread: another thread's 6 beside this one's 14.
    uint32_t other = 0;
    std::thread([&] {
        const ImageInfo info = image_info(px.data(), 8, 8, 3);
        // &other is only a non-null callback argument; the result is read after the join.
        other = eko_enc_jpeg_to_stream(&info, ignore, 75, &other) == 0 ? eko_GetLastError() : 0;
    }).join();
    EXPECT_TRUE(other == EKO_ERR_FORMAT && eko_GetLastError() == EKO_ERR_DIMENSIONS) << other;
    // Only the format word's low byte counts.
    EXPECT_EQ(encode_to_memory(image_info(px.data(), 20, 15, 0x7F00 | EKO_FORMAT_GREY), 75),
              encode_to_memory(image_info(px.data(), 20, 15, EKO_FORMAT_GREY), 75));
}

TEST(Creation, RefusesSettingsThatTheGeometryCannotServe) {
    const struct { const char* what; uint32_t format; void (*change)(EncoderSettings&); } rows[] = {
        {"no component", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.num_components = 0; }},
        {"two components", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.num_components = 2; }},
        {"horizontal factor 0", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.component_specs[1][1] = 0; }},
        {"vertical factor 0", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.component_specs[2][2] = 0; }},
        // Its header carries table 0 alone: a frame naming table 1 would not decode.
        {"one component naming table 1 of 2", EKO_FORMAT_YUV420,
         [](EncoderSettings& s) { s.num_components = 1, s.component_specs[0][0] = 1; }},
        {"factor 3", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.component_specs[0][1] = 3; }},
        {"12 blocks per MCU", EKO_FORMAT_YUV420,
         [](EncoderSettings& s) { for (int c : {1, 2}) s.component_specs[c][1] = s.component_specs[c][2] = 2; }},
        {"five tables", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.num_quant_tables = 5; }},
        {"a component naming table 2 of 2", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.component_specs[2][0] = 2; }},
        {"a table entry of 0", EKO_FORMAT_YUV420, [](EncoderSettings& s) { s.quant_tables[1][17] = 0; }},
        {"grey with three components", EKO_FORMAT_GREY, [](EncoderSettings&) {}},
        {"RGB888 with one component", EKO_FORMAT_RGB888, [](EncoderSettings& s) { s.num_components = 1; }},
        {"RGBA8888 with chroma 2x1", EKO_FORMAT_RGBA8888, [](EncoderSettings& s) { s.component_specs[2][1] = 2; }},
    };
    const Bytes px(48 * 40 * 4, 0x66);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ImageInfo info = image_info(px.data(), 48, 40, row.format);
        // The unchanged record must encode, so each row's refusal comes from its one change.
        EncoderSettings s = settings(0, 1, 2, 2, 50);
        // The unchanged record is accepted.
        if (row.format != EKO_FORMAT_GREY) { EXPECT_TRUE(decode_jpeg(encode_in_steps(info, &s)).ok); }
        row.change(s);
        // An empty result from encode_in_steps is a refusal, and each row must report the sampling
        // code.
        expect_refused([&] { return encode_in_steps(info, &s).empty() ? 0u : 1u; }, EKO_ERR_SAMPLING);
    }
}

TEST(Creation, SettingsForOneComponentOrWithoutDriAreFollowed) {
    // One component is coded 1x1 whatever the record said; format 2 then
    // codes its Y plane alone, exactly as grey.
    const Bytes rgb = photo_rgb(37, 48, 4);
    const Bytes grey = rgb_to_grey(rgb, 37, 48), yuv = rgb_to_yuv420(rgb, 37, 48);
    EncoderSettings s = settings(0, 1, 2, 2, 50);
    s.num_components = 1;
    // The grey encode with one component is the reference that every later one-component encode
    // must match byte for byte.
    const Bytes reference = encode_in_steps(image_info(grey.data(), 37, 48, EKO_FORMAT_GREY), &s);
    EXPECT_TRUE(decode_jpeg(reference).ok && !decode_jpeg(reference).warning);
    const Bytes sof = segment(reference, 0xC0);
    // With the marker included, a 13-byte SOF0 carries one component; byte 9 is the component
    // count and byte 11 its sampling byte, 0x11 being 1x1.
    EXPECT_TRUE(sof.size() == 13 && sof[9] == 1 && sof[11] == 0x11);  // one component, 1x1
    // Factors 1 and 2 in the record both give the reference, and so does the 4:2:0 Y plane, so one
    // component is always coded 1x1 from luma alone.
    for (uint8_t f : {1, 2})
        for (uint32_t format : {EKO_FORMAT_GREY, EKO_FORMAT_YUV420}) {
            s.component_specs[0][1] = s.component_specs[0][2] = f;
            const uint8_t* data = format == EKO_FORMAT_GREY ? grey.data() : yuv.data();
            EXPECT_EQ(encode_in_steps(image_info(data, 37, 48, format), &s), reference) << int(f) << " " << format;
        }
    // Four tables, the chroma components naming tables 2 and 3.
    s = settings(0, 1, 2, 2, 50);
    // Four tables, with U and V naming tables 2 and 3, whose entries are copied from two of the
    // library's chrominance tables.
    s.num_quant_tables = 4, s.component_specs[1][0] = 2, s.component_specs[2][0] = 3;
    std::memcpy(s.quant_tables[2], eko_chrominanceQuantTbl[3], 64);
    std::memcpy(s.quant_tables[3], eko_chrominanceQuantTbl[6], 64);
    const Bytes four = encode_in_steps(image_info(yuv.data(), 37, 48, EKO_FORMAT_YUV420), &s);
    // find_marker returns the stream length when the marker is absent, so this asserts that a DQT
    // segment is present.
    EXPECT_TRUE(decode_jpeg(four).ok && !decode_jpeg(four).warning && find_marker(four, 0xDB) < four.size());
    // write_dri 0: neither a DRI segment nor restart markers.
    s = settings(0, 1, 2, 2, 50);
    s.write_dri = 0;
    const Bytes jpeg = encode_in_steps(image_info(yuv.data(), 37, 48, EKO_FORMAT_YUV420), &s);
    // 0xDD is the DRI marker and the others are restart markers; each must be missing, shown by
    // find_marker returning the length.
    for (uint8_t code : {0xDD, 0xD0, 0xD1, 0xD2, 0xD7}) EXPECT_EQ(find_marker(jpeg, code), jpeg.size()) << int(code);
    EXPECT_FALSE(decode_jpeg(jpeg).warning);
}

TEST(Creation, PlaneOffsetsOfTheLargestImageDoNotOverflow) {
    // 49999 x 49999 passes 2^31 bytes; creation only places the plane pointers.
    static const uint8_t anchor[1] = {0};
    // A one-byte anchor is enough, because creation computes plane addresses and reads no pixels.
    const ImageInfo info = image_info(anchor, 49999, 49999, EKO_FORMAT_YUV420);
    Context c(info);
    ASSERT_NE(c.ctx, nullptr);
    // 49999 * 49999 = 2,499,900,001 bytes exceeds 2^31, so an offset in 32-bit signed arithmetic
    // would wrap; the comparison is done in uintptr_t.
    EXPECT_EQ(uintptr_t(c->plane_u) - uintptr_t(anchor), uintptr_t{49999} * 49999);
    // The chroma planes are (49999 + 1) / 2 = 25000 samples square, so V starts a further 25000 *
    // 25000 bytes past U.
    EXPECT_EQ(uintptr_t(c->plane_v) - uintptr_t(anchor), uintptr_t{49999} * 49999 + uintptr_t{25000} * 25000);
}

TEST(ErrorCode, EveryCallThatSucceedsReportsNoError) {
    // The reason always belongs to the last call: a success after a failure
    // reads 0, not the failure's code.
    const auto fresh = [](const std::string& what, bool succeeded) {
        EXPECT_TRUE(succeeded && eko_GetLastError() == EKO_OK) << what;
        eko_SetError(EKO_ERR_STATE);  // stale for the next call
    };
    const Bytes yuv = rgb_to_yuv420(photo_rgb(32, 32), 32, 32);
    const ImageInfo info = image_info(yuv.data(), 32, 32, EKO_FORMAT_YUV420);
    const std::string path = temp_path("fresh.jpg");
    // Made stale before the first member, so even the first success must clear it.
    eko_SetError(EKO_ERR_STATE);
    for (int m = 0; m < kMembers; ++m) fresh(member_name(m), call_member(m, info, 75, path).result == 1);
    std::remove(path.c_str());
    // Incremental: a band, a row of coefficients, columns and the join.
    const EncoderSettings s = settings(0, 1, 2, 2, 50);
    const EncodeOptions options{75, nullptr, 0};
    // Twelve zeroed 64-coefficient blocks, split six per list over two lists, feed the row driver
    // and the column coder.
    std::vector<int16_t> zero(12 * 64, 0);
    McuBlockList mcus[2];
    for (int k = 0; k < 12; ++k) mcus[k / 6].blocks[k % 6] = &zero[64 * k];
    uint8_t* block = nullptr;
    uint32_t length = 0, next = 0;
    // One context per path: false runs a pixel band and the row driver, true runs set-up, two
    // columns and the join.
    for (const bool columns : {false, true}) {
        const OutputRequest request{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
        EncoderContext* ctx = eko_jpeg_enc_mcu_init(&info, &request, &options, &s);
        fresh("init", ctx != nullptr);
        fresh("get_encdata", eko_jpeg_enc_mcu__get_encdata(ctx, &block, &length) != nullptr);
        if (columns) {
            fresh("column set-up", __eko_jpeg_enc_col_encoder_init(ctx) == 1);
            McuBlockList column[2] = {mcus[0], mcus[1]};
            // Both column calls share next, which the coder advances between them.
            for (int k = 0; k < 2; ++k) fresh("column", __eko_jpeg_enc_col_entroy_encoder(ctx, column, &next) == 1);
            fresh("join", __eko_jpeg_enc_col_encoder_finish(ctx) == 1);
        } else {
            fresh("band", eko_jpeg_enc_muc_process(ctx, yuv.data(), &next) == 1);
            fresh("row driver", __eko_jpeg_enc_entroy_encoder(ctx, mcus, &next) == 1);
        }
        // Finish hands the finished block to the caller, who must free it with the library's
        // allocator.
        eko_jpeg_enc_mcu_finish(ctx, &block, &length);
        fresh("finish", block != nullptr);
        DORVATEKO_OsFree(block);
    }
    const OutputRequest to_stream{EKO_OUTPUT_STREAM, nullptr, nullptr, 0};
    EncoderContext* ctx = eko_jpeg_enc_mcu_init(&info, &to_stream, &options, nullptr);
    // Unlike the whole-image stream call, which refuses a null callback argument, setting the
    // stream here accepts one.
    fresh("set_stream", eko_jpeg_enc_mcu_set_stream(ctx, ignore, nullptr) == 1);
    eko_jpeg_enc_mcu_finish(ctx, nullptr, nullptr);
    // Conversions, the packed reader and the EXIF builder.
    std::vector<uint16_t> rgb565(32 * 32);
    fresh("RGB565", eko_DuoYUV420toRGB565(yuv.data(), 32, 32, rgb565.data()) == 1);
    fresh("RGB565 from V/U", eko_DuoPYV0420toRGB565(yuv.data(), 32, 32, rgb565.data()) == 1);
    // 16 * 8 * 3 / 2 = 192 bytes for the 16x8 output.
    Bytes scaled(16 * 8 * 3 / 2);
    __eko_jpeg_enc_down_scale_yuv422(yuv.data(), 16, 16, 16, scaled.data(), 16, 8);
    // The down-scaler returns nothing to check; only its error code is tested.
    fresh("down-scaler", true);
    const OutputRequest to_memory{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
    // Row-parallel calls, from creation to finish.
    EkoParallelEncode* parallel = eko_enc_jpeg_parallel_create(&info, &to_memory, &options, nullptr, nullptr, nullptr, 2);
    fresh("parallel create", parallel != nullptr);
    // Two parallel rows are expected for this 32x32 4:2:0 image.
    fresh("parallel row count", eko_enc_jpeg_parallel_row_count(parallel) == 2);
    fresh("parallel rows", eko_enc_jpeg_parallel_rows(parallel, 1, 1, 1) == 1);
    fresh("parallel rows handing on", eko_enc_jpeg_parallel_rows(parallel, 0, 0, 1) == 1);
    fresh("parallel finish", eko_enc_jpeg_parallel_finish(parallel, &block, &length) == 1);
    DORVATEKO_OsFree(block);
    ctx = __eko_jpeg_enc_initiaize(&info, &to_memory, &options, nullptr);
    fresh("creation", ctx != nullptr);
    fresh("packed 4:2:2 reader", __eko_jpeg_enc_get_raw_duoview422_data(ctx) == 1);
    // The context's internal memory is released first, then the context block itself is freed.
    __eko_jpeg_enc_release_mem(ctx);
    DORVATEKO_OsFree(ctx);
    uint8_t tiff[64];
    const ExifInfo none{};
    // An ExifInfo with every field zero yields a 44-byte block, well inside the 64-byte buffer.
    fresh("EXIF block", __eko_CreateExif(tiff, &none) == 44);
}
