// SPDX-License-Identifier: BSD-3-Clause
// Byte input and output of the tool. Both go straight to file descriptors so
// that every failure can be reported with the system's reason, and so that
// standard input and output behave like any other file.
#include "tool.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {
namespace {

// The temporary being written, for the signal handler: an interrupted run
// leaves no half-written file behind either.
char interrupted_temporary[4096];
volatile sig_atomic_t temporary_set = 0;

void remember_temporary(const std::string& path) {
    temporary_set = 0;
    if (path.size() >= sizeof interrupted_temporary) return;
    std::memcpy(interrupted_temporary, path.c_str(), path.size() + 1);
    temporary_set = 1;
}

void on_signal(int signal_number) {
    if (temporary_set != 0) ::unlink(interrupted_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// A mapped input cut short by another process while we read it raises
// SIGBUS at the first page past its new end: a refusal like any other (a
// message, exit status 1, no output left), not a crash.
void on_bus_error(int) {
    if (temporary_set != 0) ::unlink(interrupted_temporary);
    static const char message[] = "tekoj: bus error: was the input file cut short while it was read?\n";
    if (::write(STDERR_FILENO, message, sizeof message - 1) < 0) ::_exit(1);
    ::_exit(1);
}

}  // namespace

void remove_temporaries_on_signals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, on_signal);
    std::signal(SIGBUS, on_bus_error);
}

void fail(const std::string& what) { throw Failure("", what); }

std::vector<uint8_t> read_file(const std::string& path, uint64_t limit) {
    Input in(path);
    if (in.regular() && in.bytes_left() > limit)
        throw Failure(path, "is larger than " + std::to_string(limit) + " bytes");
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 14];
    for (size_t n; (n = in.read(chunk, sizeof chunk)) > 0;) {
        if (bytes.size() + n > limit) throw Failure(path, "is larger than " + std::to_string(limit) + " bytes");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

std::vector<uint8_t> read_icc_profile(const std::string& path) {
    // At most what 255 APP2 segments of 65519 bytes each can carry.
    const std::vector<uint8_t> p = read_file(path, 255 * 65519);
    const uint64_t n = p.size();
    if (n < 128) throw Failure(path, "is not an ICC profile: " + std::to_string(n) + " bytes, less than its header");
    const uint64_t declared = uint64_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
    if (declared != n)
        throw Failure(path, "is not an ICC profile: its header gives a size of " + std::to_string(declared) +
                                " bytes, the file has " + std::to_string(n));
    if (std::memcmp(p.data() + 36, "acsp", 4) != 0)
        throw Failure(path, "is not an ICC profile: no 'acsp' signature at byte 36");
    return p;
}

void fail_system(const std::string& file, const std::string& what) {
    throw Failure(file, what + ": " + std::strerror(errno));
}

bool parse_integer(const std::string& text, int64_t lo, int64_t hi, int64_t& value) {
    // Digits with an optional minus sign only: strtoll would also take
    // leading white space and a plus sign.
    if (text.empty() || text.size() > 20 || (text[0] != '-' && (text[0] < '0' || text[0] > '9'))) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    value = v;
    return true;
}

// ---------------------------------------------------------------------------

Input::Input(const std::string& path) : buffer_(1 << 16) {
    if (path == "-") {
        name_ = "standard input";
        fd_ = STDIN_FILENO;
        describe();
        return;
    }
    name_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail_system(name_, "cannot open");
    struct stat st{};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw Failure(name_, "is a directory, not an image file");
    }
    describe();
}

void Input::describe() {
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return;
    regular_ = true;
    size_ = static_cast<uint64_t>(st.st_size);
    offset_ = static_cast<uint64_t>(at);
}

uint64_t Input::bytes_left() const {
    const uint64_t consumed = offset_ - (end_ - pos_);
    return size_ > consumed ? size_ - consumed : 0;
}

Input::~Input() {
    if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
    if (fd_ > STDERR_FILENO) ::close(fd_);
}

const uint8_t* Input::map(uint64_t count) {
    // From the file's start (a mapping starts at a page) to the end of the
    // bytes asked for; once. A file cut short while it is mapped raises
    // SIGBUS, which ends the run as a refusal (on_bus_error).
    if (!regular_ || mapped_ != nullptr || count == 0 || count > bytes_left()) return nullptr;
    const uint64_t at = offset_ - (end_ - pos_), size = at + count;
    if (size > SIZE_MAX / 2) return nullptr;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) return nullptr;
    mapped_ = p;
    mapped_size_ = static_cast<size_t>(size);
    skip(count);
    return static_cast<const uint8_t*>(p) + at;
}

// Makes at least `wanted` bytes available unless the file ends first.
bool Input::fill(size_t wanted) {
    if (end_ - pos_ >= wanted) return true;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < wanted && !at_end_) end_ += read_some(buffer_.data() + end_, buffer_.size() - end_);
    return end_ >= wanted;
}

// One read from the descriptor (retried when a signal interrupts it); 0 marks
// the end of the file.
size_t Input::read_some(uint8_t* dst, size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd_, dst, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_system(name_, "cannot read");
        if (n == 0) at_end_ = true;
        offset_ += static_cast<uint64_t>(n);
        return static_cast<size_t>(n);
    }
}

size_t Input::read(void* dst, size_t count) {
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < count) {
        if (pos_ == end_) {
            // Large reads bypass the buffer.
            if (count - done >= buffer_.size() && !at_end_) {
                const size_t n = read_some(out + done, count - done);
                if (n == 0) break;
                done += n;
                continue;
            }
            if (!fill(1)) break;
        }
        const size_t n = std::min(count - done, end_ - pos_);
        std::memcpy(out + done, buffer_.data() + pos_, n);
        pos_ += n;
        done += n;
    }
    return done;
}

void Input::read_exact(void* dst, size_t count) {
    if (read(dst, count) != count) throw Failure(name_, "file ends early (truncated?)");
}

int Input::peek(size_t ahead) { return fill(ahead + 1) ? buffer_[pos_ + ahead] : -1; }

int Input::get() {
    if (!fill(1)) return -1;
    return buffer_[pos_++];
}

void Input::skip(uint64_t count) {
    const size_t buffered = end_ - pos_;
    if (count <= buffered) {
        pos_ += static_cast<size_t>(count);
        return;
    }
    count -= buffered;
    pos_ = end_ = 0;
    if (!at_end_ && count <= static_cast<uint64_t>(INT64_MAX) &&
        ::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) >= 0) {
        offset_ += count;
        // lseek goes past the end without complaint; the next read finds it.
        return;
    }
    std::vector<uint8_t> scratch(1 << 16);
    while (count > 0) {
        const size_t n = read(scratch.data(), static_cast<size_t>(std::min<uint64_t>(count, scratch.size())));
        if (n == 0) throw Failure(name_, "file ends early (truncated?)");
        count -= n;
    }
}

// ---------------------------------------------------------------------------

Output::Output(const std::string& path) : buffer_(1 << 16) {
    if (path == "-") {
        name_ = "standard output";
        fd_ = STDOUT_FILENO;
        return;
    }
    name_ = path_ = path;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw Failure(name_, "is a directory");
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe cannot be replaced by renaming; write it directly.
            fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd_ < 0) fail_system(name_, "cannot open for writing");
            path_.clear();
            return;
        }
    }
    const bool exists = ::stat(path.c_str(), &st) == 0;
    temporary_ = path + ".tekoj-XXXXXX";
    fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        temporary_.clear();
        if (!exists) fail_system(name_, "cannot create");
        // No temporary beside an existing file (a folder we may not write,
        // a file system like /proc): write the file itself, and report its
        // own refusal rather than the temporary's.
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) fail_system(name_, "cannot open for writing");
        path_.clear();
        return;
    }
    remember_temporary(temporary_);
    // mkstemp makes the file private; give it the mode a plain creation would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

Output::~Output() {
    if (fd_ > STDERR_FILENO) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    if (!temporary_.empty()) temporary_set = 0;
}

void Output::flush() {
    size_t done = 0;
    while (done < pending_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, pending_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_system(name_, "cannot write");
        }
        done += static_cast<size_t>(n);
    }
    pending_ = 0;
}

void Output::write(const void* data, size_t count) {
    const auto* in = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const size_t n = std::min(count, buffer_.size() - pending_);
        std::memcpy(buffer_.data() + pending_, in, n);
        pending_ += n;
        size_ += n;
        in += n;
        count -= n;
        if (pending_ == buffer_.size()) flush();
    }
}

void Output::commit() {
    flush();
    if (fd_ > STDERR_FILENO) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) fail_system(name_, "cannot write");
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0)
        fail_system(name_, "cannot create");
    committed_ = true;
}

}  // namespace tool
