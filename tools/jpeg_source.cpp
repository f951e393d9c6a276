// SPDX-License-Identifier: BSD-3-Clause
// JPEG input through libjpeg's scanline interface (libjpeg-turbo), decoded to
// RGB, or grey for a grey stream, a band of rows at a time as the encoder
// asks: re-coding at another quality or sampling, or with other segments.
// The stream is read from the file as the decoder needs it, never whole.
//
// A declared size costs the file nothing, so it is checked before the decoder
// allocates for it. With Huffman coding every block of the first scan takes
// at least one bit (a DC code or a refinement bit), so a regular file cannot
// carry more blocks there than eight times its bytes. Arithmetic coding has
// no such floor (a stream cut short even decodes on as zeros, without a
// warning), so an arithmetic-coded image is limited by --max-memory instead.
// A stream in several scans (progressive, or components coded one after
// another) is held as coefficients until its last scan, about the size of
// the decoded image; that is limited by --max-memory whatever the input.
#include "tool.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace tool {
namespace {

// libjpeg-turbo's own limit for TurboJPEG callers (TJFLAG_LIMITSCANS): every
// scan passes over the whole coefficient image, so a short file of many
// scans would cost time out of all proportion.
constexpr int kMostScans = 500;

// Shared with libjpeg's callbacks, which are C and must not be left by an
// exception: a failure is written here and the callback jumps back.
struct JpegState {
    jpeg_error_mgr err;
    jpeg_source_mgr src;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    Input* in;
    char message[JMSG_LENGTH_MAX + 64];
    bool decoder_said;  // the message is libjpeg's, about the data
    uint8_t buffer[1 << 16];
};

JpegState& state_of(j_common_ptr cinfo) { return *static_cast<JpegState*>(cinfo->client_data); }

[[noreturn]] void on_error(j_common_ptr cinfo) {
    JpegState& s = state_of(cinfo);
    if (s.message[0] == '\0') {
        (*cinfo->err->format_message)(cinfo, s.message);
        s.decoder_said = true;
    }
    std::longjmp(s.jump, 1);
}

// A warning means damaged data (a cut scan, a broken progression), whose
// missing parts the decoder would fill with grey: refused like an error.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) on_error(cinfo);
}

void on_progress(j_common_ptr cinfo) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMostScans) {
        std::snprintf(state_of(cinfo).message, sizeof state_of(cinfo).message, "JPEG has more than %d scans",
                      kMostScans);
        std::longjmp(state_of(cinfo).jump, 1);
    }
}

void init_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    JpegState& s = state_of(reinterpret_cast<j_common_ptr>(cinfo));
    size_t n = 0;
    bool failed = false;
    try {
        n = s.in->read(s.buffer, sizeof s.buffer);
    } catch (const std::exception& e) {
        std::snprintf(s.message, sizeof s.message, "%s", e.what());
        failed = true;
    }
    if (n == 0 && !failed) std::snprintf(s.message, sizeof s.message, "file ends early (truncated?)");
    if (n == 0) std::longjmp(s.jump, 1);
    cinfo->src->next_input_byte = s.buffer;
    cinfo->src->bytes_in_buffer = n;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& src = *cinfo->src;
    while (count > static_cast<long>(src.bytes_in_buffer)) {
        count -= static_cast<long>(src.bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    if (count > 0) {
        src.next_input_byte += count;
        src.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void term_source(j_decompress_ptr) {}

// Every libjpeg call that can fail runs in one of these frames behind its own
// setjmp; they hold nothing that a jump back would fail to destroy.
bool create(jpeg_decompress_struct& cinfo, JpegState& s) {
    if (setjmp(s.jump)) return false;
    jpeg_create_decompress(&cinfo);
    return true;
}

bool read_header(jpeg_decompress_struct& cinfo, JpegState& s) {
    if (setjmp(s.jump)) return false;
    jpeg_read_header(&cinfo, TRUE);
    return true;
}

bool start(jpeg_decompress_struct& cinfo, JpegState& s) {
    if (setjmp(s.jump)) return false;
    jpeg_start_decompress(&cinfo);
    return true;
}

bool read_lines(jpeg_decompress_struct& cinfo, JpegState& s, JSAMPARRAY rows, JDIMENSION count, JDIMENSION& got) {
    if (setjmp(s.jump)) return false;
    got = jpeg_read_scanlines(&cinfo, rows, count);
    return true;
}

bool finish(jpeg_decompress_struct& cinfo, JpegState& s) {
    if (setjmp(s.jump)) return false;
    jpeg_finish_decompress(&cinfo);
    return true;
}

class JpegSource : public Source {
public:
    JpegSource(Input& in, const ReadOptions& options) : in_(in), options_(options) {
        std::memset(&state_, 0, sizeof state_);
        std::memset(&cinfo_, 0, sizeof cinfo_);
        state_.in = &in;
        cinfo_.err = jpeg_std_error(&state_.err);
        state_.err.error_exit = on_error;
        state_.err.emit_message = on_message;
        cinfo_.client_data = &state_;
        if (!create(cinfo_, state_)) failed();
        created_ = true;
        state_.src = {nullptr, 0, init_source, fill_input_buffer, skip_input_data, jpeg_resync_to_restart, term_source};
        cinfo_.src = &state_.src;
        state_.progress.progress_monitor = on_progress;
        cinfo_.progress = &state_.progress;
    }
    ~JpegSource() override {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }

    void open() {
        if (!read_header(cinfo_, state_)) failed();
        check_dimensions(cinfo_.image_width, cinfo_.image_height);
        width = cinfo_.image_width;
        height = cinfo_.image_height;
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + " pixels";
        if (cinfo_.jpeg_color_space == JCS_GRAYSCALE) {
            cinfo_.out_color_space = JCS_GRAYSCALE;
            layout = Layout::Grey;
        } else if (cinfo_.jpeg_color_space == JCS_YCbCr || cinfo_.jpeg_color_space == JCS_RGB) {
            cinfo_.out_color_space = JCS_RGB;
            layout = Layout::Rgb;
        } else {
            fail("JPEG in CMYK or another colour space of " + std::to_string(cinfo_.num_components) +
                 " components is not supported (YCbCr, RGB and grey are)");
        }
        description = "JPEG";
        const auto too_large = [&](const std::string& what, uint64_t bytes) {
            fail("JPEG of " + size + what + " needs " + std::to_string(bytes) + " bytes: more than --max-memory " +
                 std::to_string(options_.max_memory) + " bytes");
        };
        if (cinfo_.arith_code) {
            const uint64_t bytes = image_bytes(layout, width, height);
            if (bytes > options_.max_memory) too_large(", arithmetic-coded,", bytes);
        } else if (in_.regular()) {
            uint64_t blocks = 0;
            for (int c = 0; c < cinfo_.comps_in_scan; ++c)
                blocks += uint64_t{cinfo_.cur_comp_info[c]->width_in_blocks} * cinfo_.cur_comp_info[c]->height_in_blocks;
            if (blocks > 8 * in_.file_size())
                fail("file ends early: the JPEG declares " + size + " (" + std::to_string(blocks) +
                     " blocks in its first scan, a bit each at least), more than its " +
                     std::to_string(in_.file_size()) + " bytes can hold");
        }
        if (jpeg_has_multiple_scans(&cinfo_)) {
            uint64_t coefficients = 0;
            for (int c = 0; c < cinfo_.num_components; ++c) {
                const jpeg_component_info& k = cinfo_.comp_info[c];
                const uint64_t w = (k.width_in_blocks + k.h_samp_factor - 1) / k.h_samp_factor * k.h_samp_factor;
                const uint64_t h = (k.height_in_blocks + k.v_samp_factor - 1) / k.v_samp_factor * k.v_samp_factor;
                coefficients += w * h * DCTSIZE2 * sizeof(JCOEF);
            }
            if (coefficients > options_.max_memory) too_large(" in several scans (progressive), held whole,", coefficients);
        }
        if (!start(cinfo_, state_)) failed();
    }

    void read_rows(uint8_t* dst, uint32_t count) override {
        const size_t stride = static_cast<size_t>(row_bytes(layout, width));
        rows_.resize(count);
        for (uint32_t r = 0; r < count; ++r) rows_[r] = dst + r * stride;
        for (uint32_t done = 0; done < count;) {
            JDIMENSION got = 0;
            if (!read_lines(cinfo_, state_, rows_.data() + done, count - done, got)) failed();
            if (got == 0) fail("JPEG decoder gave no rows");
            done += got;
        }
        // The rest of the stream up to its end marker, as a whole decode reads it.
        if (cinfo_.output_scanline == cinfo_.output_height && !finish(cinfo_, state_)) failed();
    }

private:
    [[noreturn]] void failed() {
        fail(state_.decoder_said ? std::string("not a valid JPEG: ") + state_.message : std::string(state_.message));
    }

    JpegState state_;
    jpeg_decompress_struct cinfo_;
    bool created_ = false;
    Input& in_;
    const ReadOptions& options_;
    std::vector<JSAMPROW> rows_;
};

}  // namespace

std::unique_ptr<Source> open_jpeg(Input& in, const ReadOptions& options) {
    auto source = std::make_unique<JpegSource>(in, options);
    source->open();
    return source;
}

}  // namespace tool
