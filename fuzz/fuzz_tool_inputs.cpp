// SPDX-License-Identifier: BSD-3-Clause
// The tool's readers on any bytes: the input is a file in whatever format
// tekoj recognises in it (PNG, PNM, Y4M, BMP, JPEG), or raw YUV of a given
// size, opened and coded by the tool's own sources (tools/, the encode
// driver included) to /dev/null. Four bytes in front choose the options:
//   0: bit 0 raw YUV, 1 through a pipe, 2 --optimize, 3 --thumbnail,
//      4-5 sampling (own, grey, 422, 444), 6 --frame 1, 7 --background;
//   1: bits 0-1 --max-memory (64K, 256K, 1M, 4M), 2 also read as --icc,
//      3 two threads, 4-6 raw layout;
//   2, 3: raw width and height (1 to 64), or the quality.
// A refusal (tool::Failure) is the tool's answer; anything else that
// escapes, a sanitizer's report, or an allocation beyond libFuzzer's
// -malloc_limit_mb (a short file that makes the tool hold a large image) is
// a finding. Run with -rss_limit_mb=256 (the memory limit it is meant for).
#include "tool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

// The file the tool opens: a regular file in memory, or a pipe already
// filled and closed (the bytes that fit in its buffer).
class InputFile {
public:
    InputFile(const uint8_t* data, size_t size, bool pipe) {
        if (pipe) {
            int ends[2];
            if (::pipe(ends) != 0) return;
            size = std::min<size_t>(size, 60000);
            const bool written = ::write(ends[1], data, size) == static_cast<ssize_t>(size);
            ::close(ends[1]);
            fd_ = ends[0];
            if (!written) close();
        } else {
            fd_ = ::memfd_create("tool-input", MFD_CLOEXEC);
            if (fd_ >= 0 && ::write(fd_, data, size) != static_cast<ssize_t>(size)) close();
        }
    }
    ~InputFile() { close(); }
    bool ok() const { return fd_ >= 0; }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t a = data[0], b = data[1];
    tool::ReadOptions read;
    tool::Options options;
    if (a & 1) {
        static const tool::Layout layouts[] = {tool::Layout::I420, tool::Layout::Nv21, tool::Layout::Nv12,
                                               tool::Layout::Yuyv, tool::Layout::Uyvy, tool::Layout::Grey};
        read.raw_layout = layouts[(b >> 4 & 7) % 6];
        read.raw_width = 1 + data[2] % 64u;
        read.raw_height = 1 + data[3] % 64u;
        // The command line asks packed layouts for an even width.
        if (tool::is_packed(read.raw_layout)) read.raw_width += read.raw_width & 1;
    } else {
        options.quality = 1 + (data[2] | data[3] << 8) % 100u;
    }
    const bool pipe = (a & 2) != 0;
    options.optimize = (a & 4) != 0;
    options.thumbnail = (a & 8) != 0;
    static const uint32_t samplings[] = {0, 1, 422, 444};
    options.sampling = samplings[a >> 4 & 3];
    read.frame = (a & 64) != 0;
    read.frame_given = (a & 64) != 0;
    read.background_given = (a & 128) != 0;
    read.background[0] = data[2];
    read.max_memory = uint64_t{1} << (16 + 2 * (b & 3));
    options.threads = (b & 8) != 0 ? 2 : 1;
    options.threads_given = true;

    InputFile file(data + 4, size - 4, pipe);
    if (!file.ok()) return 0;
    if ((b & 4) != 0 && !pipe) {
        try {
            options.icc = tool::read_icc_profile(file.path());
            options.icc_given = true;
        } catch (const tool::Failure&) {
        }
    }
    try {
        tool::Input in(file.path());
        std::unique_ptr<tool::Source> source = tool::open_source(in, read);
        // What the command line refuses before coding.
        if ((read.frame_given && !source->has_frames) || (read.background_given && !source->has_alpha)) return 0;
        tool::Output out("/dev/null");
        tool::encode(*source, &in, read, options, out, [](double) {});
    } catch (const tool::Failure&) {
    }
    return 0;
}
