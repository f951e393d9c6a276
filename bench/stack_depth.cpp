// SPDX-License-Identifier: BSD-3-Clause
// Smallest thread stack each encode path runs on: bisection over the size
// given to pthread_attr_setstacksize (each trial in a child process, so an
// overflow into the guard page only ends the child), and the high-water mark
// of a painted stack (bytes touched, the thread's TLS and descriptor at the
// top included).
//   tekoj_stack_depth            every mode
//   tekoj_stack_depth MODE...    the modes named
// "setstacksize" is the least size that works, to 256 bytes (the C library
// rounds it up to whole pages and never takes less than PTHREAD_STACK_MIN);
// "touched" is the precise figure, and "baseline" a thread that does nothing.
// On armhf run it under qemu-arm without -L (the multiarch C library).
#include <TekoJEncoder.h>

#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const int W = 333, H = 77;
Bytes rgb, yuv;

uint32_t append(void* arg, const uint8_t* data, uint32_t count) {
    static_cast<Bytes*>(arg)->insert(static_cast<Bytes*>(arg)->end(), data, data + count);
    return count;
}

EkoImage image() {
    EkoImage i{};
    i.struct_size = sizeof i, i.format = EKO_PIXEL_RGB888, i.width = W, i.height = H, i.plane[0] = rgb.data();
    return i;
}
EkoEncodeParams params(uint32_t sampling, uint32_t profile) {
    EkoEncodeParams p{};
    p.struct_size = sizeof p, p.quality = 90, p.sampling = sampling, p.profile = profile;
    return p;
}
// The stream a call handed back in a block of the library's (freed here);
// nothing when the call failed.
template <typename Call>
Bytes taken(Call call) {
    uint8_t* j = nullptr;
    uint32_t n = 0;
    const bool ok = call(&j, &n) == 1;
    Bytes out(j, j + (ok ? n : 0));
    DORVATEKO_OsFree(j);
    return out;
}
Bytes to_memory(const EkoEncodeParams& p) {
    const EkoImage i = image();
    return taken([&](uint8_t** j, uint32_t* n) { return eko_encode_to_memory(&i, &p, j, n); });
}

size_t worker_stack = 0;  // stack of the parallel mode's worker threads
uint8_t* painted[2];      // with high_water: the workers' painted stacks

Bytes run(const std::string& mode) {
    if (mode == "baseline") return Bytes{1};  // the thread alone: its descriptor and TLS
    if (mode == "legacy" || mode == "legacy-yuv") {
        ImageInfo info{W, H, mode == "legacy" ? (const void*)rgb.data() : (const void*)yuv.data(), 0, 0, 0, 0, 0,
                       mode == "legacy" ? uint32_t{EKO_FORMAT_RGB888} : uint32_t{EKO_FORMAT_YUV420}, nullptr};
        uint8_t* b = nullptr;
        int32_t n = 0;
        if (eko_enc_jpeg_to_buffer(&info, &b, &n, 85) != 1) return {};
        Bytes out(b, b + n);
        DORVATEKO_OsFree(b);
        return out;
    }
    if (mode == "legacy-exif") {
        ExifInfo exif{};
        exif.make = "Stack";
        ImageInfo info{W, H, rgb.data(), 0, 0, 0, 0, 0, EKO_FORMAT_RGB888, &exif};
        Bytes out;
        return eko_enc_jpeg_to_stream(&info, append, 85, &out) == 1 ? out : Bytes{};
    }
    const uint32_t samplings[] = {EKO_SAMPLING_GREY, EKO_SAMPLING_420, EKO_SAMPLING_422, EKO_SAMPLING_444};
    const char* names[] = {"grey", "420", "422", "444"};
    for (int s = 0; s < 4; ++s)
        for (uint32_t profile : {0u, 1u})
            if (mode == std::string("app-") + names[s] + (profile ? "-accurate" : "-exact"))
                return to_memory(params(samplings[s], profile));
    if (mode == "app-exif-thumbnail") {
        EkoExif exif{};
        exif.struct_size = sizeof exif, exif.make = "Stack", exif.date_time = "2026:12:07 11:00:00";
        EkoEncodeParams p = params(EKO_SAMPLING_AUTO, 1);
        p.exif_complete = &exif, p.thumbnail_width = 160, p.thumbnail_height = 120;
        return to_memory(p);
    }
    if (mode == "rows-420" || mode == "rows-444") {
        EkoEncodeParams p = params(mode == "rows-420" ? EKO_SAMPLING_420 : EKO_SAMPLING_444, 1);
        EkoImage d = image();
        d.plane[0] = nullptr;
        const OutputRequest o{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
        EkoRowWriter* w = eko_rows_begin(&d, &p, &o, nullptr, nullptr);
        if (w == nullptr) return {};
        for (int top = 0; top < H; top += 7) {
            EkoImage r = image();
            r.height = top + 7 <= H ? 7 : H - top;
            r.plane[0] = rgb.data() + size_t(top) * W * 3;
            if (eko_rows_write(w, &r) != 1) return {};
        }
        return taken([&](uint8_t** j, uint32_t* n) { return eko_rows_finish(w, j, n); });
    }
    if (mode == "parallel-2") {
        ImageInfo info{W, H, rgb.data(), 0, 0, 0, 0, 0, EKO_FORMAT_RGB888, nullptr};
        const OutputRequest o{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0};
        const EncodeOptions opt{85, nullptr, 0};
        EkoParallelEncode* e = eko_enc_jpeg_parallel_create(&info, &o, &opt, nullptr, nullptr, nullptr, 2);
        if (e == nullptr) return {};
        struct Arg { EkoParallelEncode* e; uint32_t id, rows; } args[2] = {{e, 0, 0}, {e, 1, 0}};
        const uint32_t rows = eko_enc_jpeg_parallel_row_count(e);
        args[0].rows = args[1].rows = rows;
        pthread_attr_t a;
        pthread_attr_init(&a);
        pthread_attr_setstacksize(&a, worker_stack);
        pthread_t t[2];
        pthread_attr_t b[2];
        for (int k = 0; k < 2; ++k) {
            pthread_attr_init(&b[k]);
            if (painted[k] != nullptr) pthread_attr_setstack(&b[k], painted[k], 1 << 20);
        }
        for (int k = 0; k < 2; ++k)
            pthread_create(&t[k], painted[k] != nullptr ? &b[k] : &a, [](void* p) -> void* {
                auto* g = static_cast<Arg*>(p);
                for (uint32_t r = g->id; r < g->rows; r += 2) eko_enc_jpeg_parallel_rows(g->e, g->id, r, 1);
                return nullptr;
            }, &args[k]);
        pthread_join(t[0], nullptr), pthread_join(t[1], nullptr);
        pthread_attr_destroy(&a);
        return taken([&](uint8_t** j, uint32_t* n) { return eko_enc_jpeg_parallel_finish(e, j, n); });
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    std::exit(2);
}

struct Trial {
    std::string mode;
    Bytes out;
};

void* trial(void* arg) {
    auto* t = static_cast<Trial*>(arg);
    t->out = run(t->mode);
    return nullptr;
}

// One run of `mode` on a thread of `size` bytes, in a child: 0 when it gave
// `expected`. For parallel-2 the size is the workers' (the caller's thread
// has the default stack).
bool works(const std::string& mode, size_t size, const Bytes& expected) {
    const pid_t pid = fork();
    if (pid == 0) {
        Trial t{mode, {}};
        if (mode == "parallel-2") {
            worker_stack = size;
            trial(&t);
        } else {
            pthread_attr_t a;
            pthread_attr_init(&a);
            if (pthread_attr_setstacksize(&a, size) != 0) _exit(3);
            pthread_t th;
            if (pthread_create(&th, &a, trial, &t) != 0) _exit(4);
            pthread_join(th, nullptr);
        }
        _exit(t.out == expected ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Bytes of a painted 1 MiB stack the run touched (from the top).
size_t high_water(const std::string& mode) {
    const size_t size = 1 << 20;
    auto* stack = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memset(stack, 0xA5, size);
    if (mode == "parallel-2") {
        painted[0] = stack;
        painted[1] = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        std::memset(painted[1], 0xA5, size);
        run(mode);
        size_t low = 0;
        for (int k = 0; k < 2; ++k) {
            size_t l = 0;
            while (l < size && painted[k][l] == 0xA5) ++l;
            low = k == 0 || l < low ? l : low;
        }
        munmap(painted[1], size);
        painted[0] = painted[1] = nullptr;
        munmap(stack, size);
        return size - low;
    }
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstack(&a, stack, size);
    Trial t{mode, {}};
    pthread_t th;
    pthread_create(&th, &a, trial, &t);
    pthread_join(th, nullptr);
    size_t low = 0;
    while (low < size && stack[low] == 0xA5) ++low;
    munmap(stack, size);
    return size - low;
}

}  // namespace

int main(int argc, char** argv) {
    rgb.resize(size_t(W) * H * 3);
    uint32_t seed = 7;
    for (size_t i = 0; i < rgb.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        rgb[i] = uint8_t((i / 3 % W) * 255 / W + (seed >> 28));
    }
    yuv.assign(size_t(W) * H + 2 * size_t((W + 1) / 2) * ((H + 1) / 2), 0);
    for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = rgb[i % rgb.size()];
    std::vector<std::string> modes = {"baseline", "legacy", "legacy-yuv", "legacy-exif", "app-grey-exact", "app-grey-accurate",
                                      "app-420-exact", "app-420-accurate", "app-422-exact", "app-422-accurate",
                                      "app-444-exact", "app-444-accurate", "app-exif-thumbnail", "rows-420",
                                      "rows-444", "parallel-2"};
    if (argc > 1) modes.assign(argv + 1, argv + argc);
    worker_stack = 8 << 20;
    std::printf("%-20s %12s %12s\n", "mode", "setstacksize", "touched");
    for (const std::string& mode : modes) {
        const Bytes expected = run(mode);
        if (expected.empty()) {
            std::printf("%-20s failed on the main thread\n", mode.c_str());
            continue;
        }
        size_t lo = PTHREAD_STACK_MIN, hi = 1 << 20;  // lo may fail, hi works
        if (works(mode, lo, expected)) {
            hi = lo;
        } else {
            while (hi - lo > 256) {
                const size_t mid = (lo + hi) / 2 / 256 * 256;
                (works(mode, mid, expected) ? hi : lo) = mid;
            }
        }
        std::printf("%-20s %12zu %12zu\n", mode.c_str(), hi, high_water(mode));
        std::fflush(stdout);
    }
}
