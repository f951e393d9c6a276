// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion benchmark: size at equal quality against libjpeg-turbo,
// mozjpeg and jpegli, and the byte budget's accuracy and cost.
//
//   tekoj_rd_bench [--quick] [--grey] [--step N] [--no-perceptual] [--only NAME,...]
//                  [--cache DIR] [--mode NAME=TOOL-ARGS ...] [--budget [--compact]] [image.png|image.jpg ...]
//
// For each image (the shared photos when none is given; larger ones
// centre-cropped to 1024x1024) every encoder codes qualities 30 to 95 (every
// N from 30, 95 always; --quick: 30, 70, 95) at 4:2:0 (or grey):
// libjpeg-turbo in process (standard and optimised tables), our modes
// through the `tekoj` tool (exact, accurate, accurate with optimised tables,
// compact with optimised tables at each tune, and each --mode: a name and the tool's arguments, such as
// "new=--profile NAME --tune ssim"), and where the shared folder has them
// (TEKOJ_SHARED, else ../shared beside the checkout: tools/peers/) mozjpeg
// (`-baseline -sample 2x2`; default, -tune-psnr, -tune-ssim) and jpegli
// (`-p 0 --chroma_subsampling=420`), all from the same PPM/PGM. Every stream
// is decoded by libjpeg-turbo with its defaults. Per point: bits per pixel,
// PSNR-Y, SSIM-Y, and unless --no-perceptual or the tools are missing
// SSIMULACRA2 and butteraugli's 3-norm. Per image and mode of ours: the size
// difference against each other encoder at equal value of each metric
// (Bjontegaard style: log bits per pixel interpolated by monotone cubics
// against the metric, averaged over the common range; negative is smaller).
// Speed: each encoder at quality 75, best of three; ours and the rivals as
// whole processes from the PPM (milliseconds), libjpeg-turbo in process.
// --only runs the named modes alone; --cache keeps the other encoders'
// points in DIR (they never change), so that a fit of our tables measures
// only ours after the first run (cached modes are not timed).
//
// --budget instead: 5 budgets from 0.3 to 3 bits per pixel on each whole
// image (accurate profile, or compact with --compact; quality ceiling 100,
// in process): the fraction of the budget the stream reaches and its time
// against one encode of that profile with optimised tables at the whole
// quality q whose stream is nearest in size below it (the fastest of each,
// timed in turn).
//
// Luma is 0.299 R + 0.587 G + 0.114 B in floating point, of the source and
// of the decoded image; SSIM uses a Gaussian window of sigma 1.5, K1 0.01,
// K2 0.03, L 255, averaged over the image.
#include <TekoJEncoder.hpp>

#include "support/reference_jpeg.h"

#include <png.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Image {
    std::string name;
    int width = 0, height = 0, channels = 3;
    Bytes pixels;  // RGB or grey
};

Bytes read_file(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return out;
}

bool load_png(const std::string& path, Image& img) {
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&p, path.c_str())) return false;
    p.format = PNG_FORMAT_RGB;
    img.width = int(p.width);
    img.height = int(p.height);
    img.pixels.resize(PNG_IMAGE_SIZE(p));
    return png_image_finish_read(&p, nullptr, img.pixels.data(), 0, nullptr) != 0;
}

bool load_jpeg(const Bytes& jpeg, Image& img) {
    tjhandle h = tjInitDecompress();
    int subsamp, cs;
    bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &img.width, &img.height, &subsamp, &cs) == 0;
    if (ok) {
        img.pixels.resize(size_t(img.width) * img.height * 3);
        ok = tjDecompress2(h, jpeg.data(), jpeg.size(), img.pixels.data(), img.width, 0, img.height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(h);
    return ok;
}

void crop_centre(Image& img, int side) {
    const int w = std::min(img.width, side), h = std::min(img.height, side);
    const int x0 = (img.width - w) / 2, y0 = (img.height - h) / 2;
    Bytes out(size_t(w) * h * img.channels);
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * w * img.channels], &img.pixels[(size_t(y0 + y) * img.width + x0) * img.channels],
                    size_t(w) * img.channels);
    img.pixels = std::move(out);
    img.width = w;
    img.height = h;
}

void make_grey(Image& img) {
    Bytes g(size_t(img.width) * img.height);
    for (size_t i = 0; i < g.size(); ++i) {
        const uint8_t* p = &img.pixels[3 * i];
        g[i] = uint8_t(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    }
    img.pixels = std::move(g);
    img.channels = 1;
}

std::vector<double> luma(const Image& img, const Bytes& px) {
    std::vector<double> y(size_t(img.width) * img.height);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = img.channels == 1 ? px[i] : 0.299 * px[3 * i] + 0.587 * px[3 * i + 1] + 0.114 * px[3 * i + 2];
    return y;
}

double psnr_of(double mse) { return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse); }

double ssim(const std::vector<double>& a, const std::vector<double>& b, int w, int h) {
    // Separable Gaussian window, sigma 1.5, radius 5; edges clamp.
    double k[11], sum = 0;
    for (int i = -5; i <= 5; ++i) sum += k[i + 5] = std::exp(-i * i / (2 * 1.5 * 1.5));
    for (double& v : k) v /= sum;
    auto blur = [&](const std::vector<double>& in) {
        std::vector<double> t(in.size()), out(in.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int i = -5; i <= 5; ++i) s += k[i + 5] * in[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
                t[size_t(y) * w + x] = s;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int i = -5; i <= 5; ++i) s += k[i + 5] * t[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
                out[size_t(y) * w + x] = s;
            }
        return out;
    };
    std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
    for (size_t i = 0; i < a.size(); ++i) aa[i] = a[i] * a[i], bb[i] = b[i] * b[i], ab[i] = a[i] * b[i];
    const auto ma = blur(a), mb = blur(b), saa = blur(aa), sbb = blur(bb), sab = blur(ab);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double va = saa[i] - ma[i] * ma[i], vb = sbb[i] - mb[i] * mb[i], cov = sab[i] - ma[i] * mb[i];
        total += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) / ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
    }
    return total / double(a.size());
}

// libjpeg-turbo (the reference encoder): the accurate integer DCT, 4:2:0 or
// grey, standard or optimised Huffman tables.
Bytes turbo_encode(const Image& img, int quality, bool optimise) {
    return tekoj_reference::encode(img.pixels.data(), img.width, img.height,
                                   img.channels == 1 ? tekoj_reference::Layout::grey : tekoj_reference::Layout::rgb,
                                   {quality, true, optimise});
}

struct Point {
    double bpp, psnr_y, ssim_y, psnr_rgb, ssimulacra2 = NAN, butteraugli = NAN;
};

// ---- Other encoders and the metric tools, as processes

extern "C" char** environ;

std::string shared_dir() {
    const char* env = std::getenv("TEKOJ_SHARED");
    return env != nullptr && *env != '\0' ? env : std::string(TEKOJ_SOURCE_DIR) + "/../shared";
}

bool executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Runs argv[0] with its output discarded; true when it exits with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The standard output of a shell command line.
std::string capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    pclose(p);
    return out;
}

void write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::fclose(f);
}

void write_pnm(const std::string& path, int width, int height, int channels, const Bytes& pixels) {
    const std::string head = (channels == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    write_file(path, out);
}

void write_png(const std::string& path, int width, int height, int channels, const Bytes& pixels) {
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    p.width = uint32_t(width);
    p.height = uint32_t(height);
    p.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&p, path.c_str(), 0, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Where one image's files go: its PPM/PGM and PNG, the streams, the decodes.
struct Workspace {
    std::string dir, pnm, png;
};

// An encoder: in process, or a command line with {in}, {out} and {q}
// (its input the image's PPM/PGM).
struct Mode {
    std::string name;
    std::function<Bytes(const Image&, int)> encode;  // in process; else `command`
    std::vector<std::string> command;
    bool ours = false;
};

Bytes encode_with(const Mode& m, const Image& img, const Workspace& ws, int quality) {
    if (m.encode) return m.encode(img, quality);
    const std::string out = ws.dir + "/out.jpg";
    std::vector<std::string> args;
    for (const std::string& a : m.command)
        args.push_back(a == "{in}" ? ws.pnm : a == "{out}" ? out : a == "{q}" ? std::to_string(quality) : a);
    std::remove(out.c_str());
    if (!run(args)) return {};
    return read_file(out);
}

// SSIMULACRA2 and butteraugli's 3-norm of the decoded pixels against the
// source (both tools take PNG).
void perceptual(const std::string& peers, const Image& img, const Workspace& ws, const Bytes& decoded, Point& p) {
    const std::string png = ws.dir + "/decoded.png";
    write_png(png, img.width, img.height, img.channels, decoded);
    const std::string s = capture("'" + peers + "/ssimulacra2' '" + ws.png + "' '" + png + "' 2>/dev/null");
    if (!s.empty()) p.ssimulacra2 = std::strtod(s.c_str(), nullptr);
    const std::string b = capture("'" + peers + "/butteraugli_main' '" + ws.png + "' '" + png + "' --pnorm 3 2>/dev/null");
    if (const size_t at = b.find("3-norm:"); at != std::string::npos) p.butteraugli = std::strtod(b.c_str() + at + 7, nullptr);
}

// Monotone cubic (Fritsch-Carlson) interpolation of y over increasing x.
struct Monotone {
    std::vector<double> x, y, m;
    Monotone(std::vector<double> xs, std::vector<double> ys) : x(std::move(xs)), y(std::move(ys)), m(x.size()) {
        const size_t n = x.size();
        std::vector<double> d(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
        m[0] = d[0];
        m[n - 1] = d[n - 2];
        for (size_t i = 1; i + 1 < n; ++i) m[i] = d[i - 1] * d[i] <= 0 ? 0 : (d[i - 1] + d[i]) / 2;
        for (size_t i = 0; i + 1 < n; ++i) {
            if (d[i] == 0) {
                m[i] = m[i + 1] = 0;
                continue;
            }
            const double a = m[i] / d[i], b = m[i + 1] / d[i], s = a * a + b * b;
            if (s > 9) m[i] = 3 * a / std::sqrt(s) * d[i], m[i + 1] = 3 * b / std::sqrt(s) * d[i];
        }
    }
    double operator()(double t) const {
        size_t i = 0;
        while (i + 2 < x.size() && t > x[i + 1]) ++i;
        const double h = x[i + 1] - x[i], s = (t - x[i]) / h;
        const double h00 = (1 + 2 * s) * (1 - s) * (1 - s), h10 = s * (1 - s) * (1 - s), h01 = s * s * (3 - 2 * s),
                     h11 = s * s * (s - 1);
        return h00 * y[i] + h10 * h * m[i] + h01 * y[i + 1] + h11 * h * m[i + 1];
    }
};

// Mean difference of log bits per pixel at equal metric, as a percentage of
// size (negative: `test` is smaller than `ref`); NaN without a common range.
double size_difference(const std::vector<Point>& ref, const std::vector<Point>& test, double Point::*metric) {
    auto curve = [&](const std::vector<Point>& pts) {
        std::vector<std::pair<double, double>> v;
        for (const Point& p : pts) v.emplace_back(p.*metric, std::log(p.bpp));
        std::sort(v.begin(), v.end());
        std::vector<double> xs, ys;
        for (auto& [x, y] : v)
            if (xs.empty() || x > xs.back() + 1e-9) xs.push_back(x), ys.push_back(y);
        return std::make_pair(xs, ys);
    };
    const auto [rx, ry] = curve(ref);
    const auto [tx, ty] = curve(test);
    if (rx.size() < 2 || tx.size() < 2) return NAN;
    const double lo = std::max(rx.front(), tx.front()), hi = std::min(rx.back(), tx.back());
    if (hi <= lo) return NAN;
    const Monotone r(rx, ry), t(tx, ty);
    double sum = 0;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        const double v = lo + (hi - lo) * i / steps;
        sum += (t(v) - r(v)) * (i == 0 || i == steps ? 0.5 : 1.0);
    }
    return (std::exp(sum / steps) - 1) * 100;
}

// The point of one stream; the perceptual metrics when `peers` is not empty.
Point measure(const Image& img, const Bytes& jpeg, const std::string& peers, const Workspace& ws) {
    tjhandle h = tjInitDecompress();
    Bytes out(size_t(img.width) * img.height * img.channels);
    const int pf = img.channels == 1 ? TJPF_GRAY : TJPF_RGB;
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), out.data(), img.width, 0, img.height, pf, 0) != 0) {
        std::fprintf(stderr, "decode failed: %s\n", tjGetErrorStr2(h));
        std::exit(1);
    }
    tjDestroy(h);
    const auto ya = luma(img, img.pixels), yb = luma(img, out);
    double mse_y = 0, mse_rgb = 0;
    for (size_t i = 0; i < ya.size(); ++i) mse_y += (ya[i] - yb[i]) * (ya[i] - yb[i]);
    for (size_t i = 0; i < out.size(); ++i) mse_rgb += double(out[i] - img.pixels[i]) * (out[i] - img.pixels[i]);
    const double n = double(ya.size());
    Point p{jpeg.size() * 8.0 / n, psnr_of(mse_y / n), ssim(ya, yb, img.width, img.height), psnr_of(mse_rgb / out.size())};
    if (!peers.empty()) perceptual(peers, img, ws, out, p);
    return p;
}

// Seconds of the fastest of `rounds` encodes.
double best_time(const std::function<Bytes()>& encode, int rounds = 3) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const Bytes j = encode();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

bool load(const std::string& path, Image& img) {
    img.name = path.substr(path.find_last_of('/') + 1);
    const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    return png ? load_png(path, img) : load_jpeg(read_file(path), img);
}

// The byte budget: 5 budgets per image, fraction reached, time against one
// optimised encode.
int budget_run(const std::vector<std::string>& paths, bool grey, tekoj::Profile profile) {
    std::printf("%-26s %5s %10s %10s %7s %8s %5s %6s %6s\n", "image", "bpp", "budget", "bytes", "reached", "ms", "q",
                "ms q", "ratio");
    for (const std::string& path : paths) {
        Image img;
        if (!load(path, img)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        if (grey) make_grey(img);
        const tekoj::ImageView view(img.pixels.data(), img.width, img.height,
                                    img.channels == 1 ? tekoj::PixelFormat::grey : tekoj::PixelFormat::rgb888);
        auto encoder = [&] { return tekoj::Encoder().profile(profile); };
        auto optimised = [&](int q) { return encoder().quality(uint32_t(q)).optimise_huffman().try_encode(view).bytes; };
        for (const double bpp : {0.3, 0.6, 1.0, 2.0, 3.0}) {
            const auto budget = uint32_t(bpp * img.width * img.height / 8);
            const auto r = encoder().quality(100).target_size(budget).try_encode(view);
            auto fit = [&] { return encoder().quality(100).target_size(budget).try_encode(view).bytes; };
            double t = best_time(fit, 1);
            if (r.bytes.empty()) {
                std::printf("%-26s %5.1f %10u %10s %7s %8.1f %8s %6s  (%s)\n", img.name.c_str(), bpp, budget, "-", "-",
                            t * 1e3, "", "", std::string(r.message()).c_str());
                continue;
            }
            // One optimised encode at the whole quality whose stream is
            // nearest in size.
            int lo = 1, hi = 100;
            while (lo < hi) {
                const int mid = (lo + hi + 1) / 2;
                if (optimised(mid).size() <= r.bytes.size()) lo = mid; else hi = mid - 1;
            }
            // Both timed in turn, as often as fits in about half a second
            // (small photos take a millisecond, and the machine is shared),
            // so that a busy moment slows both alike.
            const int rounds = t > 0.5 / 3 ? 3 : t < 0.5 / 40 ? 40 : int(0.5 / t);
            double once = 1e30;
            for (int i = 0; i < rounds; ++i) {
                t = std::min(t, best_time(fit, 1));
                once = std::min(once, best_time([&] { return optimised(lo); }, 1));
            }
            std::printf("%-26s %5.1f %10u %10zu %6.2f%% %8.1f %5d %6.1f %6.2f\n", img.name.c_str(), bpp, budget,
                        r.bytes.size(), 100.0 * r.bytes.size() / budget, t * 1e3, lo, once * 1e3, t / once);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths, extra;
    std::string only, cache;
    bool grey = false, quick = false, with_perceptual = true, budget = false, compact = false;
    int step = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--grey")
            grey = true;
        else if (a == "--quick")
            quick = true;
        else if (a == "--no-perceptual")
            with_perceptual = false;
        else if (a == "--budget")
            budget = true;
        else if (a == "--compact")
            compact = true;
        else if (a == "--step" && i + 1 < argc)
            step = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = "," + std::string(argv[++i]) + ",";
        else if (a == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else if (a == "--mode" && i + 1 < argc)
            extra.push_back(argv[++i]);
        else
            paths.push_back(a);
    }
    const std::string images = shared_dir() + "/images";
    if (paths.empty())
        for (const char* n : {"astronaut-512x512.png", "coffee-600x400.png", "wood-2560x1920.jpg", "elephants-3840x2160.jpg"})
            paths.push_back(images + "/" + n);
    if (budget) return budget_run(paths, grey, compact ? tekoj::Profile::compact : tekoj::Profile::accurate);
    std::vector<int> qualities = quick ? std::vector<int>{30, 70, 95} : std::vector<int>{30, 50, 70, 80, 90, 95};
    if (step > 0) {
        qualities.clear();
        for (int q = 30; q < 95; q += step) qualities.push_back(q);
        qualities.push_back(95);
    }

    const std::string peers = shared_dir() + "/tools/peers";
    const std::string metric_peers =
        with_perceptual && executable(peers + "/ssimulacra2") && executable(peers + "/butteraugli_main") ? peers : "";
    std::vector<Mode> modes = {
        {"turbo", [](const Image& i, int q) { return turbo_encode(i, q, false); }, {}},
        {"turbo-opt", [](const Image& i, int q) { return turbo_encode(i, q, true); }, {}},
    };
    // Ours through the tool (whole process, as the rivals), with the options
    // that name each mode.
    auto ours = [&](const std::string& name, const std::string& options) {
        std::vector<std::string> cmd = {TEKOJ_TOOL, "-q", "{q}"};
        if (grey) cmd.push_back("--grey");
        for (size_t at = 0; at < options.size();) {
            const size_t end = std::min(options.find(' ', at), options.size());
            if (end > at) cmd.push_back(options.substr(at, end - at));
            at = end + 1;
        }
        cmd.insert(cmd.end(), {"{in}", "{out}"});
        modes.push_back({name, {}, cmd, true});
    };
    ours("exact", "--profile exact");
    ours("accurate", "--profile accurate");
    ours("accurate-opt", "--profile accurate --optimize");
    ours("compact-opt", "--profile compact --optimize");
    ours("c-ssim-opt", "--profile compact --optimize --tune ssim");
    ours("c-psnr-opt", "--profile compact --optimize --tune psnr");
    for (const std::string& m : extra) {
        const size_t eq = m.find('=');
        ours(m.substr(0, eq), eq == std::string::npos ? "" : m.substr(eq + 1));
    }
    if (executable(peers + "/mozcjpeg")) {
        const std::string moz = peers + "/mozcjpeg";
        for (const char* tune : {"", "-tune-psnr", "-tune-ssim"}) {
            std::vector<std::string> cmd = {moz, "-quality", "{q}", "-baseline"};
            cmd.push_back(grey ? "-grayscale" : "-sample");
            if (!grey) cmd.push_back("2x2");
            if (*tune != '\0') cmd.push_back(tune);
            cmd.insert(cmd.end(), {"-outfile", "{out}", "{in}"});
            modes.push_back({std::string("mozjpeg") + (*tune != '\0' ? tune + 5 : ""), {}, cmd});
        }
    }
    if (executable(peers + "/cjpegli"))
        modes.push_back({"jpegli", {}, {peers + "/cjpegli", "{in}", "{out}", "-q", "{q}", "-p", "0", "--chroma_subsampling=420"}});

    char dir_template[] = "/tmp/tekoj_rd_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (dir == nullptr) return 1;
    struct Metric {
        const char* name;
        double Point::*field;
    };
    std::vector<Metric> metrics = {{"PSNR-Y", &Point::psnr_y}, {"SSIM-Y", &Point::ssim_y}};
    if (!metric_peers.empty()) metrics.insert(metrics.end(), {{"SSIMU2", &Point::ssimulacra2}, {"butter3", &Point::butteraugli}});
    for (const std::string& path : paths) {
        Image img;
        if (!load(path, img)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        crop_centre(img, 1024);
        if (grey) make_grey(img);
        const Workspace ws{dir, std::string(dir) + (grey ? "/in.pgm" : "/in.ppm"), std::string(dir) + "/in.png"};
        write_pnm(ws.pnm, img.width, img.height, img.channels, img.pixels);
        write_png(ws.png, img.width, img.height, img.channels, img.pixels);
        std::printf("== %s %dx%d%s\n", img.name.c_str(), img.width, img.height, grey ? " grey" : " 4:2:0");
        std::printf("%-16s %4s %7s %7s %7s %8s %8s %8s\n", "mode", "q", "bpp", "PSNR-Y", "SSIM-Y", "PSNR-RGB", "SSIMU2",
                    "butter3");
        std::vector<std::vector<Point>> curves(modes.size());
        std::vector<double> seconds(modes.size());
        for (size_t m = 0; m < modes.size(); ++m) {
            if (!only.empty() && only.find("," + modes[m].name + ",") == std::string::npos) continue;
            bool cached = false;
            for (int q : qualities) {
                const std::string kept = cache.empty() || modes[m].ours ? std::string()
                    : cache + "/" + img.name + (grey ? "-grey-" : "-") + modes[m].name + "-" + std::to_string(q) +
                          (metric_peers.empty() ? "" : "-p");
                Point p{};
                FILE* f = kept.empty() ? nullptr : std::fopen(kept.c_str(), "r");
                cached = f != nullptr && std::fscanf(f, "%la %la %la %la %la %la", &p.bpp, &p.psnr_y, &p.ssim_y,
                                                     &p.psnr_rgb, &p.ssimulacra2, &p.butteraugli) == 6;
                if (f != nullptr) std::fclose(f);
                if (!cached) {
                    const Bytes jpeg = encode_with(modes[m], img, ws, q);
                    if (jpeg.empty()) break;  // a mode this build or tool does not offer
                    p = measure(img, jpeg, metric_peers, ws);
                    if (FILE* w = kept.empty() ? nullptr : std::fopen(kept.c_str(), "w")) {
                        std::fprintf(w, "%a %a %a %a %a %a\n", p.bpp, p.psnr_y, p.ssim_y, p.psnr_rgb, p.ssimulacra2,
                                     p.butteraugli);
                        std::fclose(w);
                    }
                }
                curves[m].push_back(p);
                std::printf("%-16s %4d %7.4f %7.3f %7.5f %8.3f %8.3f %8.4f\n", modes[m].name.c_str(), q, p.bpp, p.psnr_y,
                            p.ssim_y, p.psnr_rgb, p.ssimulacra2, p.butteraugli);
                std::fflush(stdout);
            }
            if (!curves[m].empty() && !cached) seconds[m] = best_time([&] { return encode_with(modes[m], img, ws, 75); });
        }
        std::printf("speed at q75, best of 3 (%s: whole processes from the PPM, turbo in process)\n", "ours and rivals");
        for (size_t m = 0; m < modes.size(); ++m)
            if (seconds[m] > 0)
                std::printf("  %-16s %8.1f ms %7.1f MP/s\n", modes[m].name.c_str(), seconds[m] * 1e3,
                            double(img.width) * img.height / seconds[m] / 1e6);
        std::printf("size difference at equal metric (negative: ours smaller)\n");
        for (size_t m = 0; m < modes.size(); ++m) {
            if (!modes[m].ours || curves[m].empty()) continue;
            std::printf("%-16s %-16s", modes[m].name.c_str(), "vs");
            for (const Metric& k : metrics) std::printf(" %9s", k.name);
            std::printf("\n");
            for (size_t r = 0; r < modes.size(); ++r) {
                if (r == m || curves[r].empty()) continue;
                std::printf("%-16s %-16s", "", modes[r].name.c_str());
                for (const Metric& k : metrics) std::printf(" %8.2f%%", size_difference(curves[r], curves[m], k.field));
                std::printf("\n");
            }
        }
    }
    for (const char* f : {"/in.ppm", "/in.pgm", "/in.png", "/out.jpg", "/decoded.png"}) std::remove((std::string(dir) + f).c_str());
    rmdir(dir);
    return 0;
}
