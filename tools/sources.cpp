// SPDX-License-Identifier: BSD-3-Clause
// Image sources: PNM, Y4M, raw YUV, BMP and the built-in sample. PNM and the
// sample are read a band at a time as the encoder asks for them, so memory
// follows the width; YUV frames and BMP are read whole.
#include "tool.h"

#include <TekoJEncoder.h>

#include <cmath>
#include <cstring>

namespace tool {

// Each side must lie from 1 to EKO_MAX_DIMENSION. The arguments are 64-bit so that values parsed
// wider than 32 bits (a PNM number up to 0xFFFFFFFF, a BMP width or height) are checked before
// callers narrow them to uint32_t.
void check_dimensions(uint64_t width, uint64_t height) {
    if (width < 1 || height < 1 || width > EKO_MAX_DIMENSION || height > EKO_MAX_DIMENSION)
        fail("image is " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels; the encoder takes 1 to 49999 on each side");
}

// A frame layout is a full luma plane plus two chroma planes halved in each direction and rounded
// up. For example, 5x3 gives 15 + 2 * (3 * 2) = 27 bytes. Any other layout is row_bytes times the
// height.
uint64_t image_bytes(Layout layout, uint64_t w, uint64_t h) {
    if (is_frame(layout)) return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    return row_bytes(layout, w) * h;
}

// Refuses sizes that a vector or size_t arithmetic cannot hold. Input that is not a regular file
// is also capped at --max-memory. Regular files are not capped here, because their size can be
// compared with what the header declares.
void allocate_image(std::vector<uint8_t>& frame, uint64_t bytes, const Input& in, const ReadOptions& options) {
    if (bytes > frame.max_size() || bytes > SIZE_MAX / 2)
        fail("image of " + std::to_string(bytes) + " bytes is too large to hold in memory here");
    if (!in.regular() && bytes > options.max_memory)
        fail("image of " + std::to_string(bytes) + " bytes is too large: input from a pipe is limited to --max-memory " +
             std::to_string(options.max_memory) + " bytes");
    frame.resize(static_cast<size_t>(bytes));
}

// Sources that fill frame whole at open time (FrameSource, BMP) keep this default, so asking them
// for rows is an internal error.
void Source::read_rows(uint8_t*, uint32_t) { fail("internal: rows asked of an image held whole"); }

// Turns a source that yields rows into one held whole in frame. It asks 16 rows at a time, so a
// height of 40 takes bands of 16, 16 and 8. A source that already holds its frame returns at once.
void read_whole(Source& source, const Input* in, const ReadOptions& options) {
    if (!source.frame.empty()) return;
    const uint64_t row = row_bytes(source.layout, source.width), bytes = row * source.height;
    // With no Input there is no pipe to limit, so the size goes straight to resize.
    if (in != nullptr) {
        allocate_image(source.frame, bytes, *in, options);
    } else {
        source.frame.resize(static_cast<size_t>(bytes));
    }
    for (uint32_t top = 0; top < source.height; top += 16)
        source.read_rows(source.frame.data() + static_cast<size_t>(row * top), std::min(16u, source.height - top));
}

namespace {

// ---------------------------------------------------------------------------
// PNM: P2 and P5 grey, P3 and P6 RGB, maxval up to 65535, '#' comments.

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Stops at end of input because peek's -1 is neither white space nor '#'.
void skip_space_and_comments(Input& in) {
    for (;;) {
        const int c = in.peek();
        if (is_space(c)) {
            in.get();
        } else if (c == '#') {
            // Consumes a comment up to and including its newline, or up to end of input.
            while (in.peek() != -1 && in.get() != '\n') {
            }
        } else {
            return;
        }
    }
}

// Reads an unsigned decimal and stops at the first non-digit without consuming it.
uint64_t read_number(Input& in, const char* what) {
    skip_space_and_comments(in);
    if (in.peek() < '0' || in.peek() > '9') {
        if (in.peek() == -1) fail(std::string("file ends early: no ") + what);
        fail(std::string("PNM ") + what + " is not a number");
    }
    uint64_t v = 0;
    while (in.peek() >= '0' && in.peek() <= '9') {
        v = v * 10 + static_cast<uint64_t>(in.get() - '0');
        // The check runs after every digit, so v never exceeds 0xFFFFFFFF * 10 + 9 and cannot
        // wrap.
        if (v > 0xFFFFFFFFull) fail(std::string("PNM ") + what + " is far too large");
    }
    return v;
}

// Converts PNM samples to 8 bits a band at a time. Binary 8-bit files may instead be served from a
// mapping through rows_in_place, which read_rows tries first.
class PnmSource : public Source {
public:
    PnmSource(Input& in, bool ascii, uint32_t channels, uint32_t maxval)
        : in_(in), ascii_(ascii), channels_(channels), maxval_(maxval) {}

    // Has three paths. Plain-text samples are each read as a number, checked against maxval and
    // scaled. Binary 8-bit samples are read in place and rescaled only when maxval is not 255.
    // Binary 16-bit samples go through wide_.
    void read_rows(uint8_t* dst, uint32_t count) override {
        const size_t samples = static_cast<size_t>(width) * channels_;
        if (const uint8_t* rows = rows_in_place(count)) {
            std::memcpy(dst, rows, samples * count);
            return;
        }
        // wide_ holds one row of two-byte samples and is sized once per call.
        if (!ascii_ && maxval_ > 255) wide_.resize(samples * 2);
        for (uint32_t r = 0; r < count; ++r, dst += samples) {
            if (ascii_) {
                for (size_t i = 0; i < samples; ++i) {
                    const uint64_t v = read_number(in_, "sample");
                    if (v > maxval_) fail("sample " + std::to_string(v) + " above maxval " + std::to_string(maxval_));
                    dst[i] = scale(static_cast<uint32_t>(v));
                }
            } else if (maxval_ <= 255) {
                in_.read_exact(dst, samples);
                if (maxval_ != 255)
                    for (size_t i = 0; i < samples; ++i) dst[i] = scale(dst[i]);
            } else {
                in_.read_exact(wide_.data(), wide_.size());
                // Samples are big-endian, so bytes 0x12 0x34 give 0x1234 before scaling.
                for (size_t i = 0; i < samples; ++i) dst[i] = scale(static_cast<uint32_t>(wide_[2 * i] << 8 | wide_[2 * i + 1]));
            }
        }
    }

    // Binary samples of 8 bits are the rows as the encoder takes them: a
    // regular file's are mapped whole at the first rows asked for.
    const uint8_t* rows_in_place(uint32_t count) override {
        const size_t samples = static_cast<size_t>(width) * channels_;
        // Mapping is tried only once, on the first call, and only for binary files with maxval
        // 255. Other files return null on every call.
        if (!mapping_tried_ && !ascii_ && maxval_ == 255) {
            mapping_tried_ = true;
            // Maps every row not yet read. Each later call then hands out count rows and moves
            // mapped_ past them.
            mapped_ = in_.map(uint64_t{samples} * (height - rows_done_));
        }
        if (mapped_ == nullptr) return nullptr;
        const uint8_t* rows = mapped_;
        mapped_ += samples * count;
        rows_done_ += count;
        return rows;
    }

private:
    // Rounded to the nearest 8-bit value; samples above maxval count as maxval.
    uint8_t scale(uint32_t v) const {
        // For example, with maxval 15, v = 7 gives (1785 + 7) / 15 = 119. open_pnm guarantees
        // maxval is at least 1, and v * 255 stays within 32 bits for v below 65536.
        if (v >= maxval_) return 255;
        return static_cast<uint8_t>((v * 255u + maxval_ / 2) / maxval_);
    }
    Input& in_;
    bool ascii_;
    uint32_t channels_, maxval_;
    std::vector<uint8_t> wide_;
    const uint8_t* mapped_ = nullptr;
    bool mapping_tried_ = false;
    uint32_t rows_done_ = 0;
};

std::unique_ptr<Source> open_pnm(Input& in) {
    // Drops the 'P' that open_source matched. P1, P4 and P7 pass that sniffing but are refused
    // here.
    in.get();
    const int type = in.get();
    if (type != '2' && type != '3' && type != '5' && type != '6')
        fail(std::string("PNM type P") + static_cast<char>(type) + " is not supported (P2, P3, P5 and P6 are)");
    const uint64_t width = read_number(in, "width");
    const uint64_t height = read_number(in, "height");
    const uint64_t maxval = read_number(in, "maxval");
    if (maxval < 1 || maxval > 65535) fail("PNM maxval " + std::to_string(maxval) + " is outside 1 to 65535");
    // This runs before the sample count below, so width * height * 3 cannot overflow.
    check_dimensions(width, height);
    // One white space ends the header; netpbm also takes a comment there.
    if (in.peek() == '#') {
        while (in.peek() != -1 && in.get() != '\n') {
        }
    } else if (!is_space(in.get())) {
        fail("PNM header does not end in white space");
    }
    const bool rgb = type == '3' || type == '6';
    // A binary file must hold every sample; plain ones at least a digit and
    // a separator each. Checked before a whole read allocates the image.
    const uint64_t samples = width * height * (rgb ? 3 : 1);
    // Plain samples need a digit each, with separators between them: 2x2 grey P2 needs at least 7
    // bytes ("0 0 0 0"). Binary samples take 1 byte, or 2 when maxval exceeds 255: 2x2 P6 at
    // maxval 65535 needs 24.
    const uint64_t least = type <= '3' ? 2 * samples - 1 : samples * (maxval > 255 ? 2 : 1);
    // Only a regular file knows how many bytes remain; other input gets no early check.
    if (in.regular() && in.bytes_left() < least)
        fail("file ends early: the PNM declares " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels, which need at least " + std::to_string(least) + " bytes");
    auto s = std::make_unique<PnmSource>(in, type == '2' || type == '3', rgb ? 3 : 1, static_cast<uint32_t>(maxval));
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    s->layout = rgb ? Layout::Rgb : Layout::Grey;
    s->description = std::string("PNM P") + static_cast<char>(type);
    return s;
}

// ---------------------------------------------------------------------------
// YUV: Y4M frames and raw files, read one whole frame at a time. A regular
// file's size is checked against the frame before anything is allocated,
// so that a short file declaring a huge frame fails at once.

class FrameSource : public Source {
public:
    // Checks the remaining bytes before allocating, then reads the frame whole. layout, width,
    // height and description must be set first.
    void load(Input& in, const ReadOptions& o) {
        const uint64_t bytes = image_bytes(layout, width, height);
        if (in.regular() && in.bytes_left() < bytes)
            fail("file ends early: " + description + " needs " + std::to_string(bytes) + " bytes, " +
                 std::to_string(in.bytes_left()) + " are left");
        allocate_image(frame, bytes, in, o);
        in.read_exact(frame.data(), frame.size());
    }
};

// Returns the line without its newline. End of input fails, and so does a line that grows past
// 4096 bytes.
std::string read_line(Input& in, const char* what) {
    std::string line;
    for (;;) {
        const int c = in.get();
        if (c == -1) fail(std::string("file ends early in the ") + what);
        if (c == '\n') return line;
        if (line.size() > 4096) fail(std::string("Y4M ") + what + " is too long");
        line += static_cast<char>(c);
    }
}

std::string frame_out_of_range(uint64_t frame, uint64_t frames) {
    return "frame " + std::to_string(frame) + " is out of range: the file holds " + std::to_string(frames) +
           (frames == 1 ? " frame" : " frames") + " (--frame counts from 0)";
}

// Header tokens are separated by spaces. A token's first character is its tag and the rest its
// value. The search starts at the first space, so the YUV4MPEG2 token itself is skipped. A
// repeated W or H replaces the earlier one, and unknown tags are ignored.
std::unique_ptr<Source> open_y4m(Input& in, const ReadOptions& o) {
    const std::string header = read_line(in, "stream header");
    uint64_t width = 0, height = 0;
    std::string colour = "420jpeg";
    size_t at = 0;
    while ((at = header.find(' ', at)) != std::string::npos) {
        // A trailing space ends parsing; two spaces in a row yield a tag of ' ', which is ignored.
        if (++at >= header.size()) break;
        const size_t end = std::min(header.find(' ', at), header.size());
        const char tag = header[at];
        const std::string value = header.substr(at + 1, end - at - 1);
        int64_t n = 0;
        if (tag == 'W' || tag == 'H') {
            if (!parse_integer(value, 1, 0x7FFFFFFF, n)) fail("Y4M " + std::string(1, tag) + " '" + value + "' is not a size");
            (tag == 'W' ? width : height) = static_cast<uint64_t>(n);
        } else if (tag == 'C') {
            colour = value;
        }
    }
    // parse_integer allows no value below 1, so zero here means the tag was absent.
    if (width == 0 || height == 0) fail("Y4M header has no W or H");
    check_dimensions(width, height);
    auto s = std::make_unique<FrameSource>();
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    s->has_frames = true;
    // With no C tag the colour defaults to 420jpeg. All four 4:2:0 variants load as the same I420
    // layout.
    if (colour == "mono") {
        s->layout = Layout::Grey;
    } else if (colour == "420jpeg" || colour == "420paldv" || colour == "420mpeg2" || colour == "420") {
        s->layout = Layout::I420;
    } else {
        fail("Y4M colour space C" + colour + " is not supported (4:2:0 and mono are)");
    }
    const uint64_t bytes = image_bytes(s->layout, width, height);
    // Walks the frame headers. For --frame 2 it reads header 0, skips its data, does the same for
    // frame 1, then stops after header 2 with the input at that frame's data. End of input before
    // a header means the file held i frames.
    for (uint64_t i = 0;; ++i) {
        if (in.peek() == -1) fail(frame_out_of_range(o.frame, i));
        const std::string line = read_line(in, "frame header");
        // Only the first five characters are compared, so frame parameters after FRAME are
        // ignored.
        if (line.compare(0, 5, "FRAME") != 0) fail("Y4M frame " + std::to_string(i) + " does not start with FRAME");
        if (i == o.frame) break;
        if (in.regular() && in.bytes_left() < bytes) fail("file ends early: Y4M frame " + std::to_string(i) + " is cut short");
        in.skip(bytes);
    }
    s->description = "Y4M frame " + std::to_string(o.frame);
    s->load(in, o);
    return s;
}

// Used whenever --size gives a width, with no sniffing of the contents. A regular file must hold a
// whole number of frames. For example, 4x2 I420 frames are 8 + 2 * 2 = 12 bytes, so a 36-byte file
// holds frames 0 to 2.
std::unique_ptr<Source> open_raw(Input& in, const ReadOptions& o) {
    check_dimensions(o.raw_width, o.raw_height);
    auto s = std::make_unique<FrameSource>();
    s->width = o.raw_width;
    s->height = o.raw_height;
    s->layout = o.raw_layout;
    s->has_frames = true;
    s->description = "raw YUV";
    const uint64_t bytes = image_bytes(s->layout, s->width, s->height);
    if (in.regular()) {
        const uint64_t size = in.bytes_left();
        if (size % bytes != 0)
            fail("file size " + std::to_string(size) + " does not match --size " + std::to_string(o.raw_width) + "x" +
                 std::to_string(o.raw_height) + " (" + std::to_string(bytes) + " bytes a frame)");
        if (o.frame >= size / bytes) fail(frame_out_of_range(o.frame, size / bytes));
    }
    // At most 49999^2 * 2 bytes a frame, so 2^31 frames stay below 2^63.
    in.skip(o.frame * bytes);
    s->load(in, o);
    return s;
}

// ---------------------------------------------------------------------------
// BMP: uncompressed 24 and 32 bits a pixel (B, G, R and an unused byte),
// bottom-up or top-down; read whole, as RGB.

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Fields are little-endian at fixed offsets in the 54-byte file and info headers. A negative
// height marks rows stored top-down.
std::unique_ptr<Source> open_bmp(Input& in, const ReadOptions& o) {
    uint8_t head[54];
    in.read_exact(head, sizeof head);
    const uint32_t offset = le32(head + 10), info_size = le32(head + 14);
    if (info_size < 40) fail("BMP of an old kind (header of " + std::to_string(info_size) + " bytes) is not supported");
    const int32_t w = static_cast<int32_t>(le32(head + 18)), h = static_cast<int32_t>(le32(head + 22));
    const uint32_t bits = head[28] | head[29] << 8, compression = le32(head + 30);
    if ((bits != 24 && bits != 32) || compression != 0)
        fail("BMP with " + std::to_string(bits) + " bits a pixel, compression " + std::to_string(compression) +
             " is not supported (uncompressed 24 and 32 bits are)");
    if (h == INT32_MIN) fail("BMP height is out of range");
    const bool top_down = h < 0;
    // A negative width becomes 0, which check_dimensions refuses. The height is negated in 64
    // bits.
    const uint64_t width = static_cast<uint64_t>(w < 0 ? 0 : w), height = static_cast<uint64_t>(top_down ? -int64_t{h} : h);
    check_dimensions(width, height);
    if (offset < sizeof head) fail("BMP pixel data overlaps its header");
    // Rows are padded to a multiple of four bytes: width 5 at 24 bits is 15 bytes, stored as 16.
    const uint64_t stride = (width * bits / 8 + 3) & ~uint64_t{3};
    // bytes_left is counted after the header was read, so the header size is added back to compare
    // with the whole file.
    if (in.regular() && in.bytes_left() + sizeof head < offset + stride * height)
        fail("file ends early: the BMP declares " + std::to_string(width) + "x" + std::to_string(height) +
             " pixels, which need " + std::to_string(offset + stride * height) + " bytes");
    // Skips whatever lies between the 54 bytes read and the pixel data.
    in.skip(offset - sizeof head);
    auto s = std::make_unique<Source>();
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    s->layout = Layout::Rgb;
    s->description = "BMP";
    // Output is always 3 bytes a pixel; the fourth byte of a 32-bit pixel is dropped.
    allocate_image(s->frame, width * 3 * height, in, o);
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    const size_t step = bits / 8;
    for (uint64_t r = 0; r < height; ++r) {
        in.read_exact(row.data(), row.size());
        // In a bottom-up file the first stored row becomes the last output row.
        uint8_t* out = s->frame.data() + static_cast<size_t>((top_down ? r : height - 1 - r) * width * 3);
        for (size_t x = 0; x < width; ++x, out += 3) {
            const uint8_t* p = row.data() + x * step;
            // Stored order is B, G, R, and it is swapped to R, G, B.
            out[0] = p[2], out[1] = p[1], out[2] = p[0];
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// The built-in sample: a 1024x768 scene with a sky gradient, a sun, rolling
// hills and a textured field, so that smooth areas, edges and detail all
// show. Rows are drawn on demand.

class SampleSource : public Source {
public:
    SampleSource() {
        width = 1024;
        height = 768;
        layout = Layout::Rgb;
        description = "built-in sample";
    }
    // row_ carries the position across calls, so bands must be asked for in order from the top.
    // Each pixel starts as sky graded by height. Inside radius 70 of (760, 170) it is the sun.
    // Below the hill curve it becomes the textured field, which also covers any part of the sun
    // below the hills.
    void read_rows(uint8_t* dst, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i, ++row_) {
            for (uint32_t x = 0; x < width; ++x, dst += 3) {
                const double fx = x / 1023.0, fy = row_ / 767.0;
                double r = 90 + 80 * fy, g = 150 + 60 * fy, b = 235 - 40 * fy;
                const double dx = x - 760.0, dy = row_ - 170.0;
                if (dx * dx + dy * dy < 70.0 * 70.0) r = 255, g = 220, b = 120;
                const double hill = 430 + 60 * std::sin(fx * 7.0) + 25 * std::sin(fx * 23.0 + 1.0);
                if (row_ > hill) {
                    const double tex = 18 * std::sin(x * 0.9 + row_ * 0.35) * std::sin(row_ * 0.7);
                    r = 60 + 40 * fx + tex;
                    g = 140 - 50 * (fy - 0.55) + tex;
                    b = 50 + tex / 2;
                }
                // The texture can push channels outside 0 to 255, so each is clamped before
                // narrowing.
                dst[0] = static_cast<uint8_t>(std::fmin(255, std::fmax(0, r)));
                dst[1] = static_cast<uint8_t>(std::fmin(255, std::fmax(0, g)));
                dst[2] = static_cast<uint8_t>(std::fmin(255, std::fmax(0, b)));
            }
        }
    }

private:
    uint32_t row_ = 0;
};

}  // namespace

std::unique_ptr<Source> sample_source() { return std::make_unique<SampleSource>(); }

// Detection only peeks at leading bytes, so the chosen reader starts at the beginning of the
// input. An empty input fails first. The checks run in this order: PNG signature, 'P' with a digit
// from 1 to 7, YUV4MPEG2, JPEG's FF D8 FF, then 'BM'.
std::unique_ptr<Source> open_source(Input& in, const ReadOptions& options) {
    if (options.raw_width != 0) return open_raw(in, options);
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto starts_with = [&in](const uint8_t* magic, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (in.peek(i) != magic[i]) return false;
        return true;
    };
    if (in.peek() == -1) fail("file is empty");
    if (starts_with(png_signature, 8)) return open_png(in, options);
    if (in.peek(0) == 'P' && in.peek(1) >= '1' && in.peek(1) <= '7') return open_pnm(in);
    if (starts_with(reinterpret_cast<const uint8_t*>("YUV4MPEG2 "), 10)) return open_y4m(in, options);
    if (in.peek(0) == 0xFF && in.peek(1) == 0xD8 && in.peek(2) == 0xFF) return open_jpeg(in, options);
    if (in.peek(0) == 'B' && in.peek(1) == 'M') return open_bmp(in, options);
    fail("not a PNG, PNM, Y4M, JPEG or BMP image (raw YUV needs --size WxH)");
}

}  // namespace tool
