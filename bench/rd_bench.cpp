// SPDX-License-Identifier: BSD-3-Clause
// Rate-distortion benchmark: size at equal quality against libjpeg-turbo.
//
//   tekoj_rd_bench [--quick] [--grey] [image.png|image.jpg ...]
//
// For each image (the shared photos when none is given; larger ones
// centre-cropped to 1024x1024) every mode encodes qualities 30, 50, 70, 80,
// 90 and 95 at 4:2:0 (or grey); libjpeg-turbo decodes every stream with its
// defaults. Per point: bits per pixel, PSNR-Y, SSIM-Y and PSNR-RGB. Per
// image and mode: the size difference against libjpeg-turbo's default (and
// its optimised tables) at equal PSNR-Y and at equal SSIM-Y (Bjontegaard
// style: log bits per pixel interpolated by monotone cubics against the
// metric, averaged over the common range; negative is smaller), and the
// mode's encode speed in megapixels per second, best of three.
//
// Luma is 0.299 R + 0.587 G + 0.114 B in floating point, of the source and
// of the decoded image; SSIM uses a Gaussian window of sigma 1.5, K1 0.01,
// K2 0.03, L 255, averaged over the image.
#include <TekoJEncoder.hpp>

#include "support/reference_jpeg.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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

Bytes tekoj_encode(const Image& img, int quality, tekoj::Profile profile, bool optimise) {
    const tekoj::PixelFormat format = img.channels == 1 ? tekoj::PixelFormat::grey : tekoj::PixelFormat::rgb888;
    return tekoj::Encoder()
        .quality(uint32_t(quality))
        .profile(profile)
        .optimise_huffman(optimise)
        .try_encode(tekoj::ImageView(img.pixels.data(), img.width, img.height, format))
        .bytes;
}

struct Mode {
    const char* name;
    std::function<Bytes(const Image&, int)> encode;
};

struct Point {
    double bpp, psnr_y, ssim_y, psnr_rgb;
};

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

Point measure(const Image& img, const Bytes& jpeg) {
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
    return {jpeg.size() * 8.0 / n, psnr_of(mse_y / n), ssim(ya, yb, img.width, img.height), psnr_of(mse_rgb / out.size())};
}

double best_speed(const Mode& mode, const Image& img, int quality) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const Bytes j = mode.encode(img, quality);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return double(img.width) * img.height / best / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    bool grey = false, quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--grey")
            grey = true;
        else if (a == "--quick")
            quick = true;
        else
            paths.push_back(a);
    }
    if (paths.empty())
        for (const char* n : {"astronaut-512x512.png", "coffee-600x400.png", "wood-2560x1920.jpg", "elephants-3840x2160.jpg"})
            paths.push_back(std::string(TEKOJ_IMAGES_DIR) + "/" + n);
    const std::vector<int> qualities = quick ? std::vector<int>{30, 70, 95} : std::vector<int>{30, 50, 70, 80, 90, 95};
    const std::vector<Mode> modes = {
        {"turbo", [](const Image& i, int q) { return turbo_encode(i, q, false); }},
        {"turbo-opt", [](const Image& i, int q) { return turbo_encode(i, q, true); }},
        {"exact", [](const Image& i, int q) { return tekoj_encode(i, q, tekoj::Profile::exact, false); }},
        {"exact-opt", [](const Image& i, int q) { return tekoj_encode(i, q, tekoj::Profile::exact, true); }},
        {"accurate", [](const Image& i, int q) { return tekoj_encode(i, q, tekoj::Profile::accurate, false); }},
        {"accurate-opt", [](const Image& i, int q) { return tekoj_encode(i, q, tekoj::Profile::accurate, true); }},
    };
    for (const std::string& path : paths) {
        Image img;
        img.name = path.substr(path.find_last_of('/') + 1);
        const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
        if (!(png ? load_png(path, img) : load_jpeg(read_file(path), img))) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        crop_centre(img, 1024);
        if (grey) make_grey(img);
        std::printf("== %s %dx%d%s\n", img.name.c_str(), img.width, img.height, grey ? " grey" : " 4:2:0");
        std::printf("%-13s %4s %7s %7s %7s %8s\n", "mode", "q", "bpp", "PSNR-Y", "SSIM-Y", "PSNR-RGB");
        std::vector<std::vector<Point>> curves(modes.size());
        std::vector<double> speed(modes.size());
        for (size_t m = 0; m < modes.size(); ++m) {
            for (int q : qualities) {
                const Bytes jpeg = modes[m].encode(img, q);
                if (jpeg.empty()) break;  // a mode this build does not offer
                const Point p = measure(img, jpeg);
                curves[m].push_back(p);
                std::printf("%-13s %4d %7.4f %7.3f %7.5f %8.3f\n", modes[m].name, q, p.bpp, p.psnr_y, p.ssim_y, p.psnr_rgb);
            }
            speed[m] = curves[m].empty() ? 0 : best_speed(modes[m], img, 75);
        }
        std::printf("%-13s %14s %14s %14s %14s %9s\n", "mode", "vs turbo PSNR", "vs turbo SSIM", "vs opt PSNR",
                    "vs opt SSIM", "MP/s q75");
        for (size_t m = 0; m < modes.size(); ++m) {
            if (curves[m].empty()) continue;
            std::printf("%-13s %13.2f%% %13.2f%% %13.2f%% %13.2f%% %9.1f\n", modes[m].name,
                        size_difference(curves[0], curves[m], &Point::psnr_y),
                        size_difference(curves[0], curves[m], &Point::ssim_y),
                        size_difference(curves[1], curves[m], &Point::psnr_y),
                        size_difference(curves[1], curves[m], &Point::ssim_y), speed[m]);
        }
    }
    return 0;
}
