// SPDX-License-Identifier: BSD-3-Clause
// The tekoj tool run as a user runs it: on small generated files of every
// input kind and on wrong ones. Each run checks the exit status, that
// messages name the file and stay off standard output, that a failed run
// leaves no output file, and that what it writes decodes with libjpeg-turbo
// to the right size, sampling and colours.
//
// Arguments: the command that runs the tool (an emulator may come first).
#include "support/reference_jpeg.h"

#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> g_tool;  // the command that runs tekoj
std::string g_dir;                // scratch folder, the tool's working directory

using Bytes = std::vector<uint8_t>;

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(g_dir + "/" + name, std::ios::binary) << bytes;
}

struct Result {
    int status = -1;
    std::string out, err;
    long max_rss_kb = 0;  // the run's peak resident memory
};

// Runs the tool in the scratch folder with `input` on standard input (a
// file, or with `through_pipe` a pipe); `file_limit` > 0 caps the size of
// any file it writes (RLIMIT_FSIZE).
Result run(const std::vector<std::string>& args, const std::string& input = "", rlim_t file_limit = 0,
           bool through_pipe = false) {
    write_file(".stdin", input);
    int pipe_ends[2] = {-1, -1};
    if (through_pipe && pipe(pipe_ends) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(g_dir.c_str()) != 0) _exit(127);
        const int in = through_pipe ? pipe_ends[0] : open(".stdin", O_RDONLY),
                  out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644),
                  err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (through_pipe) close(pipe_ends[1]);
        dup2(in, 0), dup2(out, 1), dup2(err, 2);
        if (file_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
            const rlimit limit{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<std::string> all = g_tool;
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (through_pipe) {
        // The tool may stop reading early; its refusal is what is tested.
        signal(SIGPIPE, SIG_IGN);
        close(pipe_ends[0]);
        for (size_t done = 0; done < input.size();) {
            const ssize_t n = write(pipe_ends[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(pipe_ends[1]);
    }
    Result r;
    int wstatus = 0;
    rusage usage{};
    wait4(pid, &wstatus, 0, &usage);
    r.max_rss_kb = usage.ru_maxrss;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_text(g_dir + "/.stdout");
    r.err = read_text(g_dir + "/.stderr");
    return r;
}

// Files in the scratch folder's "out" subfolder, which each case empties first.
std::vector<std::string> outputs() {
    std::vector<std::string> names;
    if (DIR* d = opendir((g_dir + "/out").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

void clear_outputs() {
    for (const std::string& n : outputs()) unlink((g_dir + "/out/" + n).c_str());
}

struct Decoded {
    int width = 0, height = 0, subsampling = -1;
    Bytes rgb;
};

// Decodes to RGB (only the header without `pixels`).
Decoded decode(const std::string& jpeg, bool pixels = true) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int colourspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, data, jpeg.size(), &d.width, &d.height, &d.subsampling, &colourspace) == 0 && pixels) {
        d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
        if (tjDecompress2(tj, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d.rgb.clear();
    }
    tjDestroy(tj);
    return d;
}

// ---------------------------------------------------------------------------
// Test images: W x H in four flat quadrants, so that a swapped plane, a wrong
// row stride or a lost band shows as a wrong colour in some quadrant.

constexpr int W = 46, H = 37;  // odd height: a partial last band
struct Rgb { int r, g, b; };
const Rgb kQuadrants[4] = {{200, 60, 30}, {30, 160, 220}, {240, 230, 40}, {60, 90, 60}};
const Rgb kSecondFrame[4] = {{20, 20, 200}, {20, 200, 20}, {200, 20, 20}, {250, 250, 250}};

const Rgb& colour(const Rgb* q, int x, int y) { return q[(y >= H / 2) * 2 + (x >= W / 2)]; }
int luma(const Rgb& c) { return static_cast<int>(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b)); }
int cb(const Rgb& c) { return static_cast<int>(std::lround(128 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b)); }
int cr(const Rgb& c) { return static_cast<int>(std::lround(128 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b)); }

// The image as 8-bit samples: grey, grey and alpha, RGB or RGBA (the lower
// right quadrant fully transparent).
Bytes samples(const Rgb* q, int channels) {
    Bytes out;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgb& c = colour(q, x, y);
            const int alpha = (x >= W / 2 && y >= H / 2) ? 0 : 255, grey[2] = {luma(c), alpha};
            const int rgba[4] = {c.r, c.g, c.b, alpha};
            for (int k = 0; k < channels; ++k) out.push_back(uint8_t(channels <= 2 ? grey[k] : rgba[k]));
        }
    return out;
}

std::string pnm(char type, int maxval, const std::string& comment) {
    const bool rgb = type == '3' || type == '6', ascii = type <= '3';
    std::string s = std::string("P") + type + "\n" + comment + std::to_string(W) + " " + std::to_string(H) + "\n" +
                    std::to_string(maxval) + "\n";
    const Bytes px = samples(kQuadrants, rgb ? 3 : 1);
    for (size_t i = 0; i < px.size(); ++i) {
        const int scaled = px[i] * maxval / 255;
        if (ascii) {
            s += std::to_string(scaled) + (i % 8 == 7 ? "\n" : " ");
        } else {
            if (maxval > 255) s += static_cast<char>(scaled >> 8);
            s += static_cast<char>(scaled & 255);
        }
    }
    return s;
}

// Planar or packed YUV frames of the quadrant image.
std::string yuv(const std::string& layout, const Rgb* q = kQuadrants) {
    const int cw = (W + 1) / 2, ch = (H + 1) / 2;
    std::string y, u, v, s;
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) y += static_cast<char>(luma(colour(q, i, j)));
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) u += static_cast<char>(cb(colour(q, 2 * i, 2 * j))), v += static_cast<char>(cr(colour(q, 2 * i, 2 * j)));
    if (layout == "i420") return y + u + v;
    if (layout == "grey") return y;
    if (layout == "nv21" || layout == "nv12") {
        s = y;
        for (size_t i = 0; i < u.size(); ++i) s += layout == "nv21" ? std::string{v[i], u[i]} : std::string{u[i], v[i]};
        return s;
    }
    for (int j = 0; j < H; ++j)  // yuyv, uyvy
        for (int i = 0; i < W; i += 2) {
            const Rgb& c = colour(q, i, j);
            const char y0 = y[j * W + i], y1 = y[j * W + i + 1], cu = static_cast<char>(cb(c)), cv = static_cast<char>(cr(c));
            s += layout == "yuyv" ? std::string{y0, cu, y1, cv} : std::string{cu, y0, cv, y1};
        }
    return s;
}

std::string png(uint32_t format, const Rgb* q = kQuadrants) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION, image.width = W, image.height = H, image.format = format;
    const Bytes narrow = samples(q, PNG_IMAGE_SAMPLE_CHANNELS(format));
    std::vector<uint16_t> wide(narrow.begin(), narrow.end());
    for (uint16_t& v : wide) v = uint16_t(v * 257);
    // A palette image: one index byte per pixel into the four colours.
    uint8_t palette[12];
    Bytes indices;
    if (format & PNG_FORMAT_FLAG_COLORMAP) {
        image.colormap_entries = 4;
        for (int k = 0; k < 4; ++k)
            palette[3 * k] = uint8_t(q[k].r), palette[3 * k + 1] = uint8_t(q[k].g), palette[3 * k + 2] = uint8_t(q[k].b);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) indices.push_back(static_cast<uint8_t>(&colour(q, x, y) - q));
    }
    png_alloc_size_t bytes = 0;
    const void* pixels = !indices.empty()                                ? indices.data()
                         : PNG_IMAGE_SAMPLE_COMPONENT_SIZE(format) == 2 ? static_cast<const void*>(wide.data())
                                                                         : narrow.data();
    const void* map = indices.empty() ? nullptr : palette;
    png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels, 0, map);
    std::string out(bytes, '\0');
    png_image_write_to_memory(&image, out.data(), &bytes, 0, pixels, 0, map);
    return out;
}

uint32_t crc32_of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(uint32_t(data.size())) + type + data + be32(crc32_of(type + data));
}

// A 69-byte PNG that declares a 49999x49999 interlaced grey image.
std::string huge_interlaced_png() {
    const std::string ihdr = be32(49999) + be32(49999) + std::string("\x08\x00\x00\x00\x01", 5);
    return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", std::string(12, '\0')) +
           png_chunk("IEND", "");
}

// A small valid ICC profile header (no tags) for an RGB device.
std::string icc_profile() {
    std::string p = be32(132) + std::string(4, '\0') + be32(0x02100000) + "mntrRGB XYZ " + std::string(12, '\0') + "acsp";
    p += std::string(68 - p.size(), '\0') + be32(0xF6D6) + be32(0x10000) + be32(0xD32D);
    return p + std::string(132 - p.size(), '\0');
}

// The quadrant image as an uncompressed BMP: 24 bits bottom-up or 32 bits
// top-down.
std::string bmp(int bits) {
    const int stride = (W * bits / 8 + 3) & ~3;
    std::string s = "BM" + le32(uint32_t(54 + stride * H)) + le32(0) + le32(54) + le32(40) + le32(W) +
                    le32(uint32_t(bits == 32 ? -H : H)) + std::string{1, 0, char(bits), 0} + le32(0) +
                    le32(uint32_t(stride * H)) + le32(2835) + le32(2835) + le32(0) + le32(0);
    for (int r = 0; r < H; ++r) {
        const int y = bits == 32 ? r : H - 1 - r;
        std::string row;
        for (int x = 0; x < W; ++x) {
            const Rgb& c = colour(kQuadrants, x, y);
            row += std::string{char(c.b), char(c.g), char(c.r)};
            if (bits == 32) row += '\xFF';
        }
        row.resize(size_t(stride), '\0');
        s += row;
    }
    return s;
}

// An image as a 4:4:4 (or grey) JPEG from the reference encoder.
std::string jpeg_of(const Bytes& pixels, int w, int h, bool progressive, bool grey = false) {
    using namespace tekoj_reference;
    const std::vector<uint8_t> jpeg = encode(pixels.data(), w, h, grey ? Layout::grey : Layout::rgb,
                                             {.quality = 95, .full_chroma = true, .progressive = progressive});
    return std::string(jpeg.begin(), jpeg.end());
}
std::string jpeg_of_quadrants(bool progressive = false) { return jpeg_of(samples(kQuadrants, 3), W, H, progressive); }

std::string segment(int marker, const std::string& body) {
    return std::string{'\xFF', char(marker), char((body.size() + 2) >> 8), char(body.size() + 2)} + body;
}

// `jpeg` with its frame header saying w x h (and, given, another SOF marker).
std::string resized(std::string jpeg, int w, int h, int sof = 0) {
    size_t at = 2;
    while (jpeg[at + 1] != '\xC0' && jpeg[at + 1] != '\xC2') at += 2 + (uint8_t(jpeg[at + 2]) << 8 | uint8_t(jpeg[at + 3]));
    if (sof != 0) jpeg[at + 1] = char(sof);
    return jpeg.replace(at + 5, 4, {char(h >> 8), char(h), char(w >> 8), char(w)});
}

// A baseline grey JPEG of w x h mid-grey, coded at two bits a block: a
// one-bit code for a DC difference of 0 and one for the end of block. Only
// the first `data` bytes of the scan are kept.
std::string flat_jpeg(int w, int h, size_t data = SIZE_MAX) {
    const size_t blocks = size_t((w + 7) / 8) * ((h + 7) / 8);
    const std::string one_code = std::string{1} + std::string(15, '\0') + '\0';  // one code of one bit, symbol 0
    return "\xFF\xD8" + segment(0xDB, std::string(1, '\0') + std::string(64, '\1')) +
           segment(0xC0, {8, char(h >> 8), char(h), char(w >> 8), char(w), 1, 1, 0x11, 0}) +
           segment(0xC4, '\0' + one_code) + segment(0xC4, '\x10' + one_code) + segment(0xDA, {1, 1, 0, 0, 63, 0}) +
           std::string(std::min(data, blocks / 4 + 1), '\0') + "\xFF\xD9";
}

// The progressive quadrant image with 600 more scans (each one AC scan of
// the first component, one bit a block) before its end.
std::string many_scans() {
    std::string jpeg = jpeg_of_quadrants(true);
    std::string more = segment(0xC4, std::string{'\x10', 1} + std::string(16, '\0'));
    const int blocks = ((W + 7) / 8) * ((H + 7) / 8);
    for (int i = 0; i < 600; ++i) more += segment(0xDA, {1, 1, 0, 1, 63, 0}) + std::string((blocks + 7) / 8, '\0');
    return jpeg.insert(jpeg.size() - 2, more);
}

class Tool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/tekoj-tool-test-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        g_dir = dir;
        mkdir((g_dir + "/out").c_str(), 0755);
        mkdir((g_dir + "/subdir").c_str(), 0755);
        write_file("rgb.png", png(PNG_FORMAT_RGB));
        write_file("rgba.png", png(PNG_FORMAT_RGBA));
        write_file("palette.png", png(PNG_FORMAT_RGB_COLORMAP));
        write_file("grey16.png", png(PNG_FORMAT_LINEAR_Y));
        write_file("greya.png", png(PNG_FORMAT_GA));
        const std::string whole = png(PNG_FORMAT_RGB);
        write_file("truncated.png", whole.substr(0, whole.size() / 2));
        write_file("comments.ppm", pnm('6', 255, "# written by a camera\n# second comment\n"));
        write_file("ascii.ppm", pnm('3', 255, ""));
        write_file("wide.ppm", pnm('6', 65535, "# 16 bits\n"));
        write_file("grey.pgm", pnm('5', 1000, ""));
        write_file("ascii.pgm", pnm('2', 255, "# plain\n"));
        write_file("grey8.pgm", pnm('5', 255, ""));
        const std::string header = "YUV4MPEG2 W" + std::to_string(W) + " H" + std::to_string(H) + " F25:1 Ip A1:1 C420jpeg\n";
        write_file("two.y4m", header + "FRAME\n" + yuv("i420") + "FRAME\n" + yuv("i420", kSecondFrame));
        write_file("c444.y4m", "YUV4MPEG2 W8 H8 C444\nFRAME\n" + std::string(192, '\x80'));
        for (const char* layout : {"i420", "nv21", "nv12", "yuyv", "uyvy", "grey"}) write_file(std::string("frame.") + layout, yuv(layout));
        write_file("short.i420", yuv("i420").substr(0, 100));
        // A header whose sizes once wrapped a 32-bit product, and one over the limit.
        write_file("wrap.ppm", "P6\n43691 32768\n255\n" + std::string(1000, '\x55'));
        write_file("wide-limit.ppm", "P6\n60000 10\n255\n");
        write_file("text.txt", "hello\n");
        std::string comment_after_maxval = pnm('5', 255, "");
        comment_after_maxval.replace(comment_after_maxval.find("\n255\n"), 5, "\n255#c\n");
        write_file("maxval-comment.pgm", comment_after_maxval);
        write_file("bottom-up.bmp", bmp(24));
        write_file("top-down.bmp", bmp(32));
        write_file("rgb.jpg", jpeg_of_quadrants());
        write_file("profile.icc", icc_profile());
        // Tiny files that declare huge images.
        const std::string huge_y4m = "YUV4MPEG2 W49999 H49999 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
        write_file("huge.y4m", huge_y4m + std::string(130 - huge_y4m.size(), '\x10'));
        write_file("huge.raw", std::string(384, '\x10'));
        write_file("huge.png", huge_interlaced_png());
        write_file("rle.bmp", bmp(24).replace(30, 4, le32(1)));
        write_file("overlap.bmp", bmp(24).replace(10, 4, le32(20)));
        write_file("core.bmp", bmp(24).replace(14, 4, le32(12)));
        write_file("no-h.y4m", "YUV4MPEG2 W8 C420jpeg\nFRAME\n" + std::string(96, '\x10'));
        write_file("above.pgm", "P2\n2 1\n15\n15 16\n");
        // JPEG files that declare 18000x18000 pixels in about a kilobyte,
        // baseline and progressive, and one with too many scans.
        write_file("bomb.jpg", resized(jpeg_of_quadrants(), 18000, 18000));
        write_file("bomb-progressive.jpg", resized(jpeg_of_quadrants(true), 18000, 18000));
        write_file("bomb-arithmetic.jpg", resized(flat_jpeg(8, 8), 18000, 18000, 0xC9));
        write_file("many-scans.jpg", many_scans());
        // Not ICC profiles: text, nothing, a wrong size field, no signature.
        write_file("text.icc", "text that is not an ICC profile\n");
        write_file("empty.icc", "");
        write_file("size.icc", icc_profile().replace(0, 4, be32(140)));
        write_file("signature.icc", icc_profile().replace(36, 4, "acsq"));
    }
    static void TearDownTestSuite() { (void)!system(("rm -rf " + g_dir).c_str()); }
    void SetUp() override { clear_outputs(); }
};

// Colours at the quadrant centres, against `q` (or its grey).
void expect_quadrants(const Decoded& d, const Rgb* q, bool grey, const std::string& what) {
    ASSERT_EQ(d.rgb.size(), static_cast<size_t>(W) * H * 3) << what;
    for (int k = 0; k < 4; ++k) {
        const int x = (k & 1) ? 3 * W / 4 : W / 4, y = (k & 2) ? 3 * H / 4 : H / 4;
        const uint8_t* p = &d.rgb[(static_cast<size_t>(y) * W + x) * 3];
        const int want[3] = {grey ? luma(q[k]) : q[k].r, grey ? luma(q[k]) : q[k].g, grey ? luma(q[k]) : q[k].b};
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want[c], 10) << what << ", quadrant " << k << ", channel " << c;
    }
}

TEST_F(Tool, EncodesEveryInputKind) {
    const Rgb white_corner[4] = {kQuadrants[0], kQuadrants[1], kQuadrants[2], {255, 255, 255}};
    const Rgb black_corner[4] = {kQuadrants[0], kQuadrants[1], kQuadrants[2], {0, 0, 0}};
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    const int k420 = TJSAMP_420, k422 = TJSAMP_422, k444 = TJSAMP_444, kGrey = TJSAMP_GRAY;
    struct Case {
        std::vector<std::string> args;  // the output path comes last
        int subsampling;
        const Rgb* colours = kQuadrants;
    } cases[] = {
        {{"rgb.png"}, k420}, {{"rgba.png"}, k420, white_corner}, {{"--background", "000000", "rgba.png"}, k420, black_corner},
        {{"grey16.png"}, kGrey}, {{"greya.png"}, kGrey, white_corner}, {{"palette.png"}, k420}, {{"comments.ppm"}, k420}, {{"ascii.ppm"}, k420},
        {{"wide.ppm"}, k420}, {{"grey.pgm"}, kGrey}, {{"ascii.pgm"}, kGrey}, {{"--sampling", "422", "rgb.png"}, k422},
        {{"--sampling", "444", "comments.ppm"}, k444}, {{"--grey", "rgb.png"}, kGrey}, {{"two.y4m"}, k420},
        {{"--frame", "1", "two.y4m"}, k420, kSecondFrame}, {{"--size", size, "frame.i420"}, k420},
        {{"--size", size, "--pixel-format", "nv21", "frame.nv21"}, k420},
        {{"--size", size, "--pixel-format", "nv12", "frame.nv12"}, k420},
        {{"--size", size, "--pixel-format", "yuyv", "frame.yuyv"}, k420},
        {{"--size", size, "--pixel-format", "uyvy", "--sampling", "422", "frame.uyvy"}, k422},
        {{"--size", size, "--pixel-format", "grey", "frame.grey"}, kGrey},
        {{"--grey", "--size", size, "--pixel-format", "nv12", "frame.nv12"}, kGrey},
        {{"--sampling", "grey", "rgb.png"}, kGrey}, {{"-grayscale", "-quality", "90", "comments.ppm"}, kGrey},
        {{"-sample", "1x1", "rgb.png"}, k444}, {{"-sample", "2x1", "ascii.ppm"}, k422},
        {{"--profile", "accurate", "rgb.png"}, k420}, {{"--profile", "exact", "rgb.png"}, k420},
        {{"--optimize", "comments.ppm"}, k420}, {{"-optimize", "--threads", "3", "two.y4m"}, k420},
        {{"--thumbnail", "--threads", "2", "rgb.png"}, k420}, {{"maxval-comment.pgm"}, kGrey},
        {{"bottom-up.bmp"}, k420}, {{"top-down.bmp"}, k420}, {{"rgb.jpg"}, k420},
        {{"--comment", "hello", "--icc", "profile.icc", "rgb.png"}, k420},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("out/a.jpg");
        const std::string what = ::testing::PrintToString(args);
        const Result r = run(args);
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_TRUE(r.out + r.err == "" && outputs() == std::vector<std::string>{"a.jpg"}) << what;
        const std::string jpeg = read_text(g_dir + "/out/a.jpg");
        const Decoded d = decode(jpeg);
        EXPECT_EQ(d.subsampling, c.subsampling) << what;
        expect_quadrants(d, c.colours, c.subsampling == TJSAMP_GRAY, what);
        // An ICC profile given is embedded, and only then.
        const bool icc = c.args[0] == "--comment";
        EXPECT_EQ(jpeg.find("ICC_PROFILE") != std::string::npos, icc) << what;
        EXPECT_TRUE(!icc || jpeg.find(icc_profile().substr(36, 4)) != std::string::npos) << what;
    }
}

TEST_F(Tool, StandardStreamsAndSeveralFiles) {
    // Standard input to standard output: nothing but the JPEG on stdout.
    Result r = run({"-q", "90", "-", "-"}, read_text(g_dir + "/rgb.png"));
    ASSERT_TRUE(r.status == 0 && r.err == "") << r.err;
    expect_quadrants(decode(r.out), kQuadrants, false, "stdin to stdout");

    // One input and no output: the JPEG on standard output (not a terminal
    // here); -outfile names the output as cjpeg's does.
    r = run({"rgb.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_quadrants(decode(r.out), kQuadrants, false, "one input to stdout");
    r = run({"-outfile", "out/a.jpg", "rgb.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_quadrants(decode(read_text(g_dir + "/out/a.jpg")), kQuadrants, false, "-outfile");
    clear_outputs();

    // Several inputs into a folder: one missing file fails alone.
    r = run({"-o", "out", "rgb.png", "missing.ppm", "two.y4m"});
    EXPECT_TRUE(r.status == 1 && r.out == "");
    EXPECT_NE(r.err.find("missing.ppm: cannot open: No such file or directory"), std::string::npos) << r.err;
    std::vector<std::string> names = outputs();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"rgb.jpg", "two.jpg"}));

    // The built-in sample, with EXIF and a thumbnail: the summary on stderr.
    r = run({"--sample", "out/s.jpg", "--make", "Tekoj", "--gps", "48.85,-2.29,35", "--thumbnail", "--datestamp"});
    ASSERT_TRUE(r.status == 0 && r.out == "") << r.err;
    EXPECT_TRUE(r.err.find("out/s.jpg") != std::string::npos && r.err.find("1024x768") != std::string::npos) << r.err;
    const std::string jpeg = read_text(g_dir + "/out/s.jpg");
    ASSERT_TRUE(decode(jpeg).width == 1024 && jpeg.size() > 40u);
    EXPECT_EQ(jpeg.substr(20, 2), "\xFF\xE1");  // APP1 right after APP0
    EXPECT_EQ(jpeg.substr(24, 6), std::string("Exif\0\0", 6));
    // The thumbnail: the second SOI, a JPEG of at most 160x120 inside APP1.
    const size_t thumb = jpeg.find("\xFF\xD8\xFF", 2);
    const size_t app1_end = 22 + (static_cast<uint8_t>(jpeg[22]) << 8 | static_cast<uint8_t>(jpeg[23]));
    ASSERT_LT(thumb, app1_end);
    const Decoded t = decode(jpeg.substr(thumb, app1_end - thumb));
    EXPECT_TRUE(t.width == 160 && t.height == 120) << t.width << "x" << t.height;

    // GPS from signed decimal degrees, read back by exiftool: south, west and
    // below the sea, and seconds that round to 60 carried into the minute.
    r = run({"--gps", "-10.99999999,-151.5,-10.5", "rgb.png", "out/g.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tags = g_dir + "/tags.txt";
    ASSERT_EQ(std::system(("exiftool -s3 -GPSLatitude -GPSLongitude -GPSAltitude " + g_dir + "/out/g.jpg > " + tags).c_str()), 0);
    EXPECT_EQ(read_text(tags), "11 deg 0' 0.00\" S\n151 deg 30' 0.00\" W\n10.5 m Below Sea Level\n");
}

TEST_F(Tool, RefusesWrongInputAndUsage) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // part of standard error
        rlim_t file_limit = 0;
        std::string input = "";  // a file given on standard input, through a pipe
    } cases[] = {
        {{}, 2, "Usage: tekoj"},
        {{"missing.png", "out/a.jpg"}, 1, "missing.png: cannot open: No such file or directory"},
        {{"truncated.png", "out/a.jpg"}, 1, "truncated.png: not a valid PNG"},
        {{"subdir", "out/a.jpg"}, 1, "subdir: is a directory"},
        {{"text.txt", "out/a.jpg"}, 1, "text.txt: not a PNG, PNM, Y4M, JPEG or BMP image"},
        {{"c444.y4m", "out/a.jpg"}, 1, "c444.y4m: Y4M colour space C444 is not supported"},
        {{"wrap.ppm", "out/a.jpg"}, 1, "wrap.ppm: file ends early"},
        {{"--thumbnail", "wrap.ppm", "out/a.jpg"}, 1, "wrap.ppm: file ends early"},
        {{"huge.y4m", "out/a.jpg"}, 1, "huge.y4m: file ends early: Y4M frame 0 needs 3749900001 bytes"},
        {{"-", "out/a.jpg"}, 1, "standard input: image of 3749900001 bytes is too large", 0, "huge.y4m"},
        {{"--size", "49999x49999", "huge.raw", "out/a.jpg"}, 1,
         "huge.raw: file size 384 does not match --size 49999x49999 (3749900001 bytes a frame)"},
        {{"--size", "49999x49999", "-", "out/a.jpg"}, 1, "standard input: image of 3749900001 bytes is too large", 0,
         "huge.raw"},
        {{"huge.png", "out/a.jpg"}, 1, "huge.png: file ends early: the PNG declares 49999x49999 pixels"},
        {{"-", "out/a.jpg"}, 1, "standard input: image of 2499900001 bytes is too large", 0, "huge.png"},
        {{"--max-memory", "1K", "-", "out/a.jpg"}, 1, "limited to --max-memory 1024 bytes", 0, "two.y4m"},
        {{"--frame", "5", "two.y4m", "out/a.jpg"}, 1, "two.y4m: frame 5 is out of range: the file holds 2 frames"},
        {{"--frame", "5", "-", "out/a.jpg"}, 1, "standard input: frame 5 is out of range: the file holds 2 frames", 0,
         "two.y4m"},
        {{"--size", "46x37", "--frame", "1", "frame.i420", "out/a.jpg"}, 1,
         "frame.i420: frame 1 is out of range: the file holds 1 frame"},
        {{"--frame", "1", "rgb.png", "out/a.jpg"}, 1, "rgb.png: --frame applies to Y4M and raw YUV input only"},
        {{"--background", "000000", "two.y4m", "out/a.jpg"}, 1, "two.y4m: --background applies to PNG input only"},
        {{"rle.bmp", "out/a.jpg"}, 1, "rle.bmp: BMP with 24 bits a pixel, compression 1 is not supported"},
        {{"overlap.bmp", "out/a.jpg"}, 1, "overlap.bmp: BMP pixel data overlaps its header"},
        {{"core.bmp", "out/a.jpg"}, 1, "core.bmp: BMP of an old kind (header of 12 bytes) is not supported"},
        {{"no-h.y4m", "out/a.jpg"}, 1, "no-h.y4m: Y4M header has no W or H"},
        {{"above.pgm", "out/a.jpg"}, 1, "above.pgm: sample 16 above maxval 15"},
        {{"bomb.jpg", "out/a.jpg"}, 1,
         "bomb.jpg: file ends early: the JPEG declares 18000x18000 pixels (15187500 blocks in its first scan"},
        {{"bomb-progressive.jpg", "out/a.jpg"}, 1, "bomb-progressive.jpg: file ends early: the JPEG declares 18000x18000"},
        {{"-", "out/a.jpg"}, 1, "standard input: not a valid JPEG: Corrupt JPEG data: premature end", 0, "bomb.jpg"},
        {{"-", "out/a.jpg"}, 1,
         "standard input: JPEG of 18000x18000 pixels in several scans (progressive), held whole, needs 1944000000 bytes: "
         "more than --max-memory 1073741824 bytes", 0, "bomb-progressive.jpg"},
        {{"--max-memory", "300M", "bomb-arithmetic.jpg", "out/a.jpg"}, 1,
         "bomb-arithmetic.jpg: JPEG of 18000x18000 pixels, arithmetic-coded, needs 324000000 bytes: more than "
         "--max-memory 314572800 bytes"},
        {{"many-scans.jpg", "out/a.jpg"}, 1, "many-scans.jpg: JPEG has more than 500 scans"},
        {{"--icc", "text.icc", "rgb.png", "out/a.jpg"}, 1, "tekoj: text.icc: is not an ICC profile: 32 bytes, less than"},
        {{"--icc", "empty.icc", "rgb.png", "out/a.jpg"}, 1, "tekoj: empty.icc: is not an ICC profile: 0 bytes"},
        {{"--icc", "size.icc", "rgb.png", "out/a.jpg"}, 1,
         "size.icc: is not an ICC profile: its header gives a size of 140 bytes, the file has 132"},
        {{"--icc", "signature.icc", "rgb.png", "out/a.jpg"}, 1, "signature.icc: is not an ICC profile: no 'acsp'"},
        {{"rgb.png", "/proc/version"}, 1, "tekoj: /proc/version: "},
        {{"--icc", "missing.icc", "rgb.png", "out/a.jpg"}, 1, "missing.icc: cannot open: No such file or directory"},
        {{"--profile", "fast", "rgb.png", "out/a.jpg"}, 2, "--profile takes exact, accurate or compact, not 'fast'"},
        {{"-sample", "1x2", "rgb.png", "out/a.jpg"}, 2, "-sample takes 2x2, 2x1 or 1x1, not '1x2'"},
        {{"wide-limit.ppm", "out/a.jpg"}, 1, "wide-limit.ppm: image is 60000x10 pixels"},
        {{"--size", "46x37", "short.i420", "out/a.jpg"}, 1, "short.i420: file size 100 does not match --size 46x37"},
        {{"--size", "46x37", "-", "out/a.jpg"}, 1, "standard input: file ends early", 0, "short.i420"},
        {{"--sampling", "444", "two.y4m", "out/a.jpg"}, 1, "two.y4m: cannot code Y4M frame 0 input at the sampling"},
        {{"rgb.png", "nowhere/a.jpg"}, 1, "nowhere/a.jpg: cannot create: No such file or directory"},
        {{"rgb.png", "out/a.jpg"}, 1, "out/a.jpg: cannot write: File too large", 100},
        {{"--size", "46", "frame.i420", "out/a.jpg"}, 2, "--size takes WIDTHxHEIGHT"},
        {{"--size", "0x37", "frame.i420", "out/a.jpg"}, 2, "--size width takes a whole number from 1 to 49999, not '0'"},
        {{"--size", "50000x1", "frame.i420", "out/a.jpg"}, 2, "--size width takes a whole number from 1 to 49999"},
        {{"--size", "46x 37", "frame.i420", "out/a.jpg"}, 2, "--size height takes a whole number from 1 to 49999"},
        {{"--size", "46x37x1", "frame.i420", "out/a.jpg"}, 2, "--size takes WIDTHxHEIGHT"},
        {{"--max-memory", "1025G", "rgb.png", "out/a.jpg"}, 2, "--max-memory takes a whole number from 1 to 1024"},
        {{"--max-memory", "0", "rgb.png", "out/a.jpg"}, 2, "--max-memory takes a whole number from 1 to 1099511627776"},
        {{"--target-size", "4096M", "rgb.png", "out/a.jpg"}, 2, "--target-size takes a whole number from 1 to 4095"},
        {{"--target-size", "0", "rgb.png", "out/a.jpg"}, 2, "--target-size takes a whole number from 1 to 4294967295"},
        {{"--target-size", "10", "rgb.png", "out/a.jpg"}, 1, "rgb.png: cannot encode: too large"},
        {{"--threads", "65", "rgb.png", "out/a.jpg"}, 2, "--threads takes a whole number from 1 to 64"},
        {{"--frame", "-1", "two.y4m", "out/a.jpg"}, 2, "--frame takes a whole number from 0 to 2147483647"},
        {{"--size", "45x37", "--pixel-format", "yuyv", "frame.yuyv", "out/a.jpg"}, 2, "need an even width"},
        {{"-q", "abc", "rgb.png", "out/a.jpg"}, 2, "-q takes a whole number from 1 to 100, not 'abc'"},
        {{"-q", "-5", "rgb.png", "out/a.jpg"}, 2, "not '-5'"},
        {{"--quality=101", "rgb.png", "out/a.jpg"}, 2, "not '101'"},
        {{"--orientation", "9", "rgb.png", "out/a.jpg"}, 2, "--orientation takes a whole number from 1 to 8"},
        {{"--gps", "91,0", "rgb.png", "out/a.jpg"}, 2, "--gps latitude"},
        {{"--gps", "1,2,3,4", "rgb.png", "out/a.jpg"}, 2, "--gps takes LATITUDE,LONGITUDE[,ALTITUDE]"},
        {{"--gps", "1", "rgb.png", "out/a.jpg"}, 2, "--gps takes LATITUDE,LONGITUDE[,ALTITUDE]"},
        {{"--make", std::string(256, 'm'), "rgb.png", "out/a.jpg"}, 2, "--make takes 1 to 255 characters"},
        {{"--model", "", "rgb.png", "out/a.jpg"}, 2, "--model takes 1 to 255 characters"},
        {{"rgb.png", "two.y4m", "out/a.jpg"}, 2, "several inputs need -o DIR"},
        {{"--frobnicate", "rgb.png", "out/a.jpg"}, 2, "unknown option --frobnicate"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    struct stat st{};
    if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode))
        all.push_back({{"rgb.png", "/dev/full"}, 1, "/dev/full: cannot write: No space left on device"});
    for (const Case& c : all) {
        const std::string what = ::testing::PrintToString(c.args);
        const Result r = run(c.args, c.input.empty() ? "" : read_text(g_dir + "/" + c.input), c.file_limit,
                             !c.input.empty());
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.err.find(".tekoj-"), std::string::npos) << what << ": " << r.err;  // no temporary name
        EXPECT_TRUE(r.out == "" && outputs().empty()) << what;
        EXPECT_LT(r.max_rss_kb, 64 * 1024) << what << ": a refusal holds nothing large";
        clear_outputs();
    }
    // Help and version go to standard output and succeed.
    for (const char* option : {"--help", "--version"}) {
        const Result r = run({option});
        EXPECT_TRUE(r.status == 0 && r.err == "") << option;
        EXPECT_NE(r.out.find(option == std::string("--help") ? "default ffffff, white" : "libTekoJEncoder"), std::string::npos);
    }
}

// A 12000x8000 PNG or JPEG goes through the row writer a band at a time:
// the run stays within a few MB, far below the 288 MB (PNG) or 96 MB (grey
// JPEG) the image takes whole. A 2048x2048 progressive JPEG of EOB runs
// holds its 8 MB of coefficients and nothing more.
TEST_F(Tool, LargeInputsStreamInLittleMemory) {
    const int w = 12000, h = 8000;
    std::FILE* f = std::fopen((g_dir + "/large.png").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    Bytes row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[3 * x] = uint8_t(x / 47), row[3 * x + 1] = uint8_t(y / 31), row[3 * x + 2] = 90;
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    // AddressSanitizer's shadow and quarantine add to every peak.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kSanitizerShadow = 2;
#else
    constexpr long kSanitizerShadow = 1;
#endif
    write_file("large.jpg", flat_jpeg(w, h));
    write_file("eob-runs.jpg", jpeg_of(Bytes(2048 * 2048, 128), 2048, 2048, true, true));
    for (const auto& [name, width] : {std::pair<std::string, int>{"large.png", w}, {"large.jpg", w}, {"eob-runs.jpg", 2048}}) {
        const Result r = run({name, "out/large.jpg"});
        unlink((g_dir + "/" + name).c_str());
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_LT(r.max_rss_kb, kSanitizerShadow * 48 * 1024) << name << ": peak resident memory in KB";
        const Decoded d = decode(read_text(g_dir + "/out/large.jpg"), false);
        EXPECT_TRUE(d.width == width && d.height == (width == w ? h : width)) << name << ": " << d.width << "x" << d.height;
    }
}

// PNM samples are scaled to 8 bits, rounded to the nearest, whatever the
// maxval (plain or binary, one or two bytes a sample); a binary sample above
// maxval counts as maxval. Flat 8x8 blocks at quality 100 come back exact.
TEST_F(Tool, PnmSamplesScaleToEightBits) {
    struct Case {
        char type;
        int maxval;
        std::vector<int> samples, expected;
    } cases[] = {
        {'5', 1, {0, 1, 2}, {0, 255, 255}},
        {'5', 15, {0, 7, 8, 15, 200}, {0, 119, 136, 255, 255}},
        {'2', 254, {0, 127, 253, 254}, {0, 128, 254, 255}},
        {'5', 1023, {0, 2, 3, 511, 512, 1023, 65535}, {0, 0, 1, 127, 128, 255, 255}},
        {'2', 65535, {257, 32767, 32768, 65535}, {1, 127, 128, 255}},
    };
    for (const Case& c : cases) {
        const int n = int(c.samples.size());
        std::string pgm = std::string("P") + c.type + "\n" + std::to_string(8 * n) + " 8\n" + std::to_string(c.maxval) + "\n";
        for (int i = 0; i < 64 * n; ++i) {
            const int v = c.samples[i % (8 * n) / 8];
            pgm += c.type == '2' ? std::to_string(v) + " " : c.maxval > 255 ? std::string{char(v >> 8), char(v)} : std::string(1, char(v));
        }
        write_file("scale.pgm", pgm);
        ASSERT_EQ(run({"-q", "100", "scale.pgm", "out/a.jpg"}).status, 0);
        const Decoded d = decode(read_text(g_dir + "/out/a.jpg"));
        ASSERT_EQ(d.rgb.size(), size_t(3 * 64 * n));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(d.rgb[3 * (4 * 8 * n + 8 * i + 4)], c.expected[i]) << "P" << c.type << " maxval " << c.maxval
                                                                         << ", sample " << c.samples[i];
    }
}

// Binary PNM of 8-bit samples in a regular file (named, or on standard
// input after the header was read) is mapped in place, streamed or read
// whole; through a pipe it is read: the same bytes every way.
TEST_F(Tool, MappedPnmGivesTheBytesOfOneRead) {
    for (const char* name : {"comments.ppm", "grey8.pgm"}) {
        const std::string pnm = read_text(g_dir + "/" + name);
        const Result piped = run({"-", "-"}, pnm, 0, true);
        ASSERT_EQ(piped.status, 0) << piped.err;
        for (const auto& args : {std::vector<std::string>{name, "-"}, {"--threads", "3", name, "-"}, {"-", "-"}}) {
            const Result r = run(args, pnm);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, piped.out) << name << " " << ::testing::PrintToString(args);
        }
    }
}

// A mapped input cut short by another process raises SIGBUS mid-encode: the
// run ends as a refusal, status 1 and a message, its temporary removed. The
// signal is sent while the tool waits for rows on a pipe, its output open.
TEST_F(Tool, BusErrorEndsTheRunAsARefusal) {
    int rows[2];
    ASSERT_EQ(pipe(rows), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open((g_dir + "/.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(g_dir.c_str()) != 0) _exit(127);
        dup2(rows[0], 0), dup2(err, 2), close(rows[1]);
        std::vector<std::string> all = g_tool;
        for (const char* a : {"-", "out/b.jpg"}) all.push_back(a);
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(rows[0]);
    const std::string head = "P6\n64 64\n255\n" + std::string(64 * 3 * 20, '\x40');
    ASSERT_EQ(write(rows[1], head.data(), head.size()), ssize_t(head.size()));
    for (int i = 0; i < 500 && outputs().empty(); ++i) usleep(10000);  // the temporary is open
    ASSERT_EQ(outputs().size(), 1u);
    kill(pid, SIGBUS);
    int status = 0;
    waitpid(pid, &status, 0);
    close(rows[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(read_text(g_dir + "/.stderr").find("input file cut short"), std::string::npos);
    EXPECT_TRUE(outputs().empty());
}

TEST_F(Tool, EncodesARealPhotograph) {
    const std::string photo = TEKOJ_IMAGES_DIR "/astronaut-512x512.png";
    if (access(photo.c_str(), R_OK) != 0) GTEST_SKIP() << photo << " missing";
    const Result r = run({photo, "out/a.jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string jpeg = read_text(g_dir + "/out/a.jpg");
    const Decoded d = decode(jpeg);
    EXPECT_TRUE(d.width == 512 && d.height == 512 && !d.rgb.empty());
    // The photograph's own ICC profile (its iCCP chunk) is kept.
    EXPECT_TRUE(read_text(photo).find("iCCP") == std::string::npos || jpeg.find("ICC_PROFILE") != std::string::npos);
    // Threads change no byte: RGB and grey rows read whole, a 4:2:0 frame.
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    for (const std::vector<std::string>& input : std::vector<std::vector<std::string>>{
             {photo}, {"--grey", photo}, {"grey.pgm"}, {"--size", size, "frame.i420"}}) {
        std::vector<std::string> one = input, three = input;
        one.insert(one.end(), {"--threads", "1", "out/1.jpg"});
        three.insert(three.end(), {"--threads", "3", "out/3.jpg"});
        ASSERT_TRUE(run(one).status == 0 && run(three).status == 0);
        EXPECT_EQ(read_text(g_dir + "/out/1.jpg"), read_text(g_dir + "/out/3.jpg")) << input.back();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) g_tool.push_back(argv[i]);
    if (g_tool.empty()) {
        std::fprintf(stderr, "usage: %s TOOL-COMMAND...\n", argv[0]);
        return 2;
    }
    return RUN_ALL_TESTS();
}
