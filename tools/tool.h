// SPDX-License-Identifier: BSD-3-Clause
// tekoj, the command-line encoder: failures, byte input and output, image
// sources, and the encode driver over the C++ interface.
#pragma once

#include <TekoJEncoder.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tool {

// What went wrong with one file. `file` names the file when the failure is
// about a particular one (the input, the output); otherwise the caller
// reports it against the input.
struct Failure : std::runtime_error {
    Failure(std::string file_name, const std::string& what) : std::runtime_error(what), file(std::move(file_name)) {}
    std::string file;
};
[[noreturn]] void fail(const std::string& what);
// Appends the reason of the last system error (errno).
[[noreturn]] void fail_system(const std::string& file, const std::string& what);

// Parses all of `text` as a decimal integer within [lo, hi]; false otherwise.
bool parse_integer(const std::string& text, int64_t lo, int64_t hi, int64_t& value);

// Buffered reading of a file or, for "-", of standard input.
class Input {
public:
    explicit Input(const std::string& path);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    const std::string& name() const { return name_; }
    // A regular file (its size known), not a pipe or a terminal.
    bool regular() const { return regular_; }
    // Regular files: the bytes not yet consumed.
    uint64_t bytes_left() const;
    uint64_t file_size() const { return size_; }
    // Fewer bytes than asked only at the end of the file.
    size_t read(void* dst, size_t count);
    // Fails with "file ends early" when the file is shorter.
    void read_exact(void* dst, size_t count);
    // The byte `ahead` places on (below 16), without consuming it; -1 at the end.
    int peek(size_t ahead = 0);
    int get();
    void skip(uint64_t count);
    // Regular files: the next `count` bytes in place, read-only, consumed
    // (mapped, so a large image is not copied through read calls); null
    // where they cannot be mapped, nothing consumed then.
    const uint8_t* map(uint64_t count);

private:
    bool fill(size_t wanted);
    size_t read_some(uint8_t* dst, size_t count);
    void describe();
    std::string name_;
    int fd_ = -1;
    bool regular_ = false;
    uint64_t size_ = 0, offset_ = 0;  // offset_: bytes taken from the descriptor
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, end_ = 0;
    bool at_end_ = false;
    void* mapped_ = nullptr;
    size_t mapped_size_ = 0;
};

// Reads a whole file; at most `limit` bytes.
std::vector<uint8_t> read_file(const std::string& path, uint64_t limit);
// Reads the --icc profile: refused, naming the file, unless its header looks
// like one (the size field at byte 0 gives the file's size, the 128 bytes of
// the header are there, and bytes 36 to 39 are 'acsp').
std::vector<uint8_t> read_icc_profile(const std::string& path);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary of an Output first.
void remove_temporaries_on_signals();

// An output file that appears only once it is complete: a regular file is
// written to a temporary beside it and renamed over it by commit(); anything
// left uncommitted is removed. Standard output ("-") and existing special
// files (devices, pipes) are written directly. Messages name the target.
class Output {
public:
    explicit Output(const std::string& path);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(const void* data, size_t count);
    void commit();
    uint64_t size() const { return size_; }
    const std::string& name() const { return name_; }

private:
    void flush();
    std::string name_, path_, temporary_;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    size_t pending_ = 0;
    uint64_t size_ = 0;
    bool committed_ = false;
};

// ---------------------------------------------------------------------------
// Image sources

enum class Layout {
    Rgb,   // rows of R, G, B bytes
    Grey,  // rows of one byte per pixel
    Yuyv,  // rows of Y0 U Y1 V groups (even width)
    Uyvy,  // rows of U Y0 V Y1 groups (even width)
    I420,  // whole frame: Y plane, U plane, V plane
    Nv21,  // whole frame: Y plane, then interleaved V/U
    Nv12   // whole frame: Y plane, then interleaved U/V
};

inline bool is_frame(Layout l) { return l == Layout::I420 || l == Layout::Nv21 || l == Layout::Nv12; }
inline bool is_packed(Layout l) { return l == Layout::Yuyv || l == Layout::Uyvy; }
inline uint64_t row_bytes(Layout l, uint64_t width) {
    return l == Layout::Rgb ? 3 * width : l == Layout::Grey ? width : 4 * ((width + 1) / 2);
}
// Bytes of a whole image, chroma planes rounded up, in 64-bit arithmetic.
uint64_t image_bytes(Layout layout, uint64_t width, uint64_t height);

struct ReadOptions {
    uint8_t background[3] = {255, 255, 255};  // what PNG transparency is laid on
    bool background_given = false;
    uint32_t raw_width = 0, raw_height = 0;   // non-zero: the input is raw YUV
    Layout raw_layout = Layout::I420;
    uint64_t frame = 0;                       // Y4M and raw: frame to code, from 0
    bool frame_given = false;
    uint64_t max_memory = uint64_t{1} << 30;  // input from a pipe held whole
};

struct Source {
    virtual ~Source() = default;
    uint32_t width = 0, height = 0;
    Layout layout = Layout::Rgb;
    std::string description;       // e.g. "PNG", "PPM", "Y4M frame 0"
    std::vector<uint8_t> frame;    // the whole image when it is held in memory
    std::vector<uint8_t> icc;      // an ICC profile the input carries
    bool has_frames = false;       // Y4M and raw: --frame applies
    bool has_alpha = false;        // PNG (transparency possible): --background applies
    // Sources not held whole: the next `count` rows, packed, at `dst`.
    virtual void read_rows(uint8_t* dst, uint32_t count);
    // Sources whose rows lie in memory packed as the encoder takes them:
    // the next `count` rows in place, consumed; null otherwise (read_rows).
    virtual const uint8_t* rows_in_place(uint32_t) { return nullptr; }
};

// Recognises the input by its first bytes (or takes it as raw with a size).
std::unique_ptr<Source> open_source(Input& in, const ReadOptions& options);
std::unique_ptr<Source> open_png(Input& in, const ReadOptions& options);
std::unique_ptr<Source> open_jpeg(Input& in, const ReadOptions& options);
std::unique_ptr<Source> sample_source();
// Fails unless both sides lie in the encoder's range, 1 to 49999.
void check_dimensions(uint64_t width, uint64_t height);
// Sizes `frame` to hold `bytes` of image: refused ("too large") when the
// address space cannot hold it, or when the input comes from a pipe and it
// passes --max-memory (a regular file's size has been checked against its
// header before).
void allocate_image(std::vector<uint8_t>& frame, uint64_t bytes, const Input& in, const ReadOptions& options);
// Reads the rest of a row source into `source.frame`.
void read_whole(Source& source, const Input* in, const ReadOptions& options);

// ---------------------------------------------------------------------------
// Encoding

struct Options {
    uint32_t quality = 85;
    uint32_t sampling = 0;  // 0 the input's own (4:2:0 for colour), 1 grey, 420, 422, 444
    uint32_t profile = EKO_PROFILE_ACCURATE;  // --profile (EKO_PROFILE_*)
    uint32_t tune = EKO_TUNE_PERCEPTUAL;      // --tune (EKO_TUNE_*)
    bool optimize = false;
    uint32_t target_size = 0;  // --target-size; 0: none
    std::string make, model;
    uint32_t orientation = 0;  // 0: not recorded
    bool datestamp = false;
    bool gps = false;
    double latitude = 0, longitude = 0, altitude = 0;
    bool has_altitude = false;
    bool thumbnail = false;
    std::vector<uint8_t> icc;  // --icc
    bool icc_given = false;
    std::string comment;
    uint32_t threads = 0;         // 0: one per core
    bool threads_given = false;   // --threads was given
};

// Codes `source` into `out` (which it does not commit). A source held whole
// is coded in one call on several threads; rows are handed to the row
// writer a band at a time. `progress` receives the fraction of rows done.
void encode(Source& source, const Input* in, const ReadOptions& read, const Options& options, Output& out,
            const std::function<void(double)>& progress);

}  // namespace tool
