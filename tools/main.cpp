// SPDX-License-Identifier: BSD-3-Clause
// tekoj: encodes PNG, PNM, Y4M, raw YUV, BMP and JPEG images to baseline
// JPEG with libTekoJEncoder. Messages go to standard error only; standard output
// carries nothing but JPEG data (or the help and version texts).
#include "tool.h"

#include <TekoJEncoder.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unistd.h>

namespace {

using namespace tool;

// Printed to standard error when tekoj runs with no arguments, and to standard output ahead of
// kHelp for --help.
const char* const kUsage =
    "Usage: tekoj [OPTION]... INPUT [OUTPUT.jpg]\n"
    "       tekoj [OPTION]... -o DIR INPUT...\n"
    "       tekoj [OPTION]... --sample OUTPUT.jpg\n";

// The --help text. Keep it in step with parse below: each option and limit it names is checked
// there.
const char* const kHelp =
    "Encodes images to baseline JPEG with libTekoJEncoder.\n"
    "\n"
    "INPUT is a PNG, a PNM (P2, P3, P5, P6, maxval up to 65535), a Y4M file\n"
    "(4:2:0 or mono), a BMP (uncompressed 24 or 32 bits) or a JPEG, recognised\n"
    "by its content, or raw YUV when --size is given. '-' as INPUT reads\n"
    "standard input, as OUTPUT writes standard output; with one INPUT and no\n"
    "OUTPUT the JPEG goes to standard output unless that is a terminal.\n"
    "With -o, each INPUT is written to DIR/NAME.jpg.\n"
    "PNG, PNM and JPEG are coded a band of rows at a time, so memory follows\n"
    "the width; YUV frames, BMP and interlaced PNG are held whole, a progressive\n"
    "JPEG's coefficients too, and so is any input with --thumbnail, --optimize\n"
    "(but the compact profile's, which keeps the coded blocks instead, 1 to 3 MB\n"
    "a megapixel) or --threads above 1 (memory then follows the image). A\n"
    "short file that declares a large image is refused before anything is\n"
    "allocated; input from a pipe held whole, a progressive JPEG's coefficients\n"
    "and an arithmetic-coded JPEG are limited by --max-memory.\n"
    "\n"
    "  -q, --quality N          quality 1 to 100 (default 85)\n"
    "      --sampling S         444, 422, 420 or grey (default: 4:2:0 for colour\n"
    "                           input, grey for grey input); 4:2:0 YUV input\n"
    "                           takes 420 and grey, packed 4:2:2 422, 420 and grey\n"
    "      --grey               the same as --sampling grey\n"
    "      --profile P          accurate (default: smaller files at equal\n"
    "                           quality), compact (smaller still: own tables and\n"
    "                           rate-distortion quantisation, slower) or exact\n"
    "                           (the library's 1.0 bytes)\n"
    "      --tune T             compact profile: perceptual (default), psnr or ssim\n"
    "      --optimize           Huffman tables made for the image (smaller file)\n"
    "      --target-size N[KM]  the best quality (up to --quality) whose file fits\n"
    "                           in N bytes (K = 1024), 97-100 % of it as a rule;\n"
    "                           optimised tables\n"
    "      --icc FILE           embed this ICC profile (default: a PNG's own);\n"
    "                           a file that is not one is refused\n"
    "      --comment TEXT       a COM segment\n"
    "      --background RRGGBB  colour that PNG transparency is laid on\n"
    "                           (default ffffff, white)\n"
    "      --size WxH           the input is raw YUV of this size\n"
    "      --pixel-format F     raw layout: i420 (default), nv21, nv12, yuyv, uyvy\n"
    "                           or grey\n"
    "      --frame N            frame to code of a Y4M or raw input, from 0\n"
    "      --max-memory N[KMG]  most bytes held for an image read whole from a\n"
    "                           pipe, for a progressive JPEG's coefficients or\n"
    "                           for an arithmetic-coded JPEG (default 1G)\n"
    "  -o, --output-dir DIR     write every INPUT to DIR\n"
    "  -v, --verbose            report each file written\n"
    "\n"
    "cjpeg spellings: -quality N, -outfile FILE, -grayscale, -optimize,\n"
    "-sample HxV (2x2 is 420, 2x1 422, 1x1 444).\n"
    "\n"
    "EXIF (any of these adds an EXIF segment):\n"
    "      --make TEXT          camera maker\n"
    "      --model TEXT         camera model\n"
    "      --orientation N      1 to 8 (1: upright)\n"
    "      --datestamp          the current local date and time\n"
    "      --gps LAT,LON[,ALT]  decimal degrees, south and west negative;\n"
    "                           altitude in metres\n"
    "      --thumbnail          a copy down-scaled to at most 160x120\n"
    "\n"
    "      --threads N          threads per image, 1 to 64 (default: one per core\n"
    "                           for images held whole, one otherwise). Same bytes\n"
    "                           for every N\n"
    "      --sample OUTPUT      encode the built-in 1024x768 sample image\n"
    "  -h, --help               show this help\n"
    "      --version            show the library version\n"
    "\n"
    "Exit status: 0 success, 1 a file failed, 2 usage error.\n";

// Thrown by parse and its helpers for a bad command line. main turns it into exit status 2, apart
// from Failure, which gives 1.
struct UsageError {
    std::string message;
};

// The result of parse. After a successful parse without -o or --sample, files holds exactly INPUT
// and OUTPUT, in that order, because main reads files[0] and files[1] blindly.
struct Arguments {
    Options encode;
    ReadOptions read;
    std::vector<std::string> files;
    std::string output_dir, sample, outfile, icc;
    bool help = false, version = false, verbose = false;
};

// parse_integer takes only digits with an optional minus sign within [lo, hi]. Any refusal becomes
// a UsageError naming the option and the range. For example, "-q 0" gives "-q takes a whole number
// from 1 to 100, not '0'".
int64_t parse_number(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
    int64_t v = 0;
    if (!parse_integer(text, lo, hi, v))
        throw UsageError{option + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not '" + text + "'"};
    return v;
}

// The cast keeps the value only while hi fits in 32 bits, so callers must pass such bounds.
uint32_t parse_u32(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
    return static_cast<uint32_t>(parse_number(option, text, lo, hi));
}

// strtod also takes leading space, exponents and hexadecimal. The isfinite test refuses "inf" and
// "nan". The range is inclusive, |v| <= limit. The empty check is needed because strtod on ""
// leaves end at the terminating zero.
double parse_real(const std::string& option, const std::string& text, double limit) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > limit)
        throw UsageError{option + ": '" + text + "' is not a number from -" + std::to_string(static_cast<int>(limit)) +
                         " to " + std::to_string(static_cast<int>(limit))};
    return v;
}

// Always returns at least one part. Separators at the ends or in a row give empty parts: "640x"
// gives {"640", ""}. The number parsers then refuse the empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Walks argv once, with options and files in any order. The checks after the loop decide what the
// files mean (input, output) from the mode chosen.
Arguments parse(int argc, char** argv) {
    Arguments a;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-", an empty argument and anything after "--" are file names, not options.
        if (options_done || arg.empty() || arg == "-" || arg[0] != '-') {
            a.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string value;
        bool inline_value = false;
        // Only double-dash options take "=value". A single-dash "-quality=5" is looked up whole
        // and refused as unknown.
        if (arg.compare(0, 2, "--") == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            inline_value = true;
        }
        // Takes the value after '=', or else consumes the next argument by advancing i. That
        // argument is taken even if it starts with '-', so "-q -5" hands "-5" to the range check.
        auto take = [&]() -> std::string {
            if (inline_value) return value;
            if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
            return argv[++i];
        };
        // For switches: "--verbose=1" is refused rather than its value silently dropped.
        auto flag = [&]() {
            if (inline_value) throw UsageError{arg + " takes no value"};
        };
        // A byte count N, NK, NM or NG (binary units), 1 to `most`.
        auto bytes = [&](int64_t most) -> uint64_t {
            // For example, "64k" gives unit K and shift 10, then parses "64" within 1 to most >>
            // 10, giving 65536. The upper bound is scaled down before parsing, so the shifted
            // result never exceeds most. A bare "K" leaves no digits and is refused.
            const std::string s = take();
            const char unit = s.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
            const int shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
            return static_cast<uint64_t>(parse_number(arg, shift != 0 ? s.substr(0, s.size() - 1) : s, 1, most >> shift))
                   << shift;
        };
        Options& e = a.encode;
        if (arg == "-h" || arg == "--help") {
            // The comma operator runs flag() first, so a refused "=value" throws before the field
            // is set.
            flag(), a.help = true;
        } else if (arg == "--version") {
            flag(), a.version = true;
        } else if (arg == "-v" || arg == "--verbose") {
            flag(), a.verbose = true;
        } else if (arg == "-q" || arg == "--quality" || arg == "-quality") {
            e.quality = parse_u32(arg, take(), 1, 100);
        } else if (arg == "--grey" || arg == "--gray" || arg == "-grayscale" || arg == "-greyscale") {
            // Sampling code 1 means grey. The default 0 leaves the choice to the input, as
            // sampling_name shows.
            flag(), e.sampling = 1;
        } else if (arg == "--sampling") {
            const std::string s = take();
            if (s != "420" && s != "422" && s != "444" && s != "grey" && s != "gray")
                throw UsageError{"--sampling takes 444, 422, 420 or grey, not '" + s + "'"};
            // Only "grey" and "gray" start with 'g'. Any other value here is one of the checked
            // digit strings, so stoul gives 420, 422 or 444.
            e.sampling = s[0] == 'g' ? 1 : static_cast<uint32_t>(std::stoul(s));
        } else if (arg == "-sample") {
            const std::string s = take();
            if (s != "2x2" && s != "2x1" && s != "1x1") throw UsageError{"-sample takes 2x2, 2x1 or 1x1, not '" + s + "'"};
            // cjpeg's horizontal-by-vertical factors mapped onto the same codes --sampling uses.
            e.sampling = s == "2x2" ? 420 : s == "2x1" ? 422 : 444;
        } else if (arg == "--profile") {
            const std::string s = take();
            if (s != "exact" && s != "accurate" && s != "compact")
                throw UsageError{"--profile takes exact, accurate or compact, not '" + s + "'"};
            e.profile = s == "exact" ? EKO_PROFILE_EXACT : s == "accurate" ? EKO_PROFILE_ACCURATE : EKO_PROFILE_COMPACT;
        } else if (arg == "--tune") {
            const std::string s = take();
            if (s != "perceptual" && s != "psnr" && s != "ssim")
                throw UsageError{"--tune takes perceptual, psnr or ssim, not '" + s + "'"};
            e.tune = s == "psnr" ? EKO_TUNE_PSNR : s == "ssim" ? EKO_TUNE_SSIM : EKO_TUNE_PERCEPTUAL;
        } else if (arg == "--optimize" || arg == "--optimise" || arg == "-optimize") {
            flag(), e.optimize = true;
        } else if (arg == "--icc") {
            a.icc = take();
        } else if (arg == "--comment") {
            e.comment = take();
            // 65533 is the most a COM segment holds, since its 16-bit length also counts its own
            // two bytes.
            if (e.comment.empty() || e.comment.size() > 65533) throw UsageError{"--comment takes 1 to 65533 characters"};
        } else if (arg == "-outfile") {
            // Not yet added to files. The checks after the loop append it once the count of INPUTs
            // is known.
            a.outfile = take();
        } else if (arg == "--max-memory") {
            // Up to 2^40 bytes. With G, the digits may go up to 1024.
            a.read.max_memory = bytes(int64_t{1} << 40);
        } else if (arg == "--target-size") {
            // The bound 0xFFFFFFFF keeps the scaled count within uint32_t. For example, K allows
            // up to 4194303, which times 1024 is 4294966272.
            e.target_size = static_cast<uint32_t>(bytes(0xFFFFFFFF));
        } else if (arg == "--background") {
            std::string s = take();
            // A leading '#' is optional, so "#ff8000" and "ff8000" are the same.
            if (!s.empty() && s[0] == '#') s.erase(0, 1);
            if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw UsageError{"--background takes a colour as RRGGBB in hexadecimal, not '" + s + "'"};
            a.read.background_given = true;
            // Each pair of hex digits is one channel: "ff8000" gives 255, 128, 0.
            for (int c = 0; c < 3; ++c) a.read.background[c] = static_cast<uint8_t>(std::stoul(s.substr(2 * c, 2), nullptr, 16));
        } else if (arg == "--size") {
            const std::string s = take();
            // "640x480" splits into two parts. "640x480x2" or "640" gives another count and is
            // refused.
            const std::vector<std::string> wh = split(s, 'x');
            if (wh.size() != 2) throw UsageError{"--size takes WIDTHxHEIGHT, such as 640x480, not '" + s + "'"};
            a.read.raw_width = parse_u32("--size width", wh[0], 1, EKO_MAX_DIMENSION);
            a.read.raw_height = parse_u32("--size height", wh[1], 1, EKO_MAX_DIMENSION);
        } else if (arg == "--pixel-format") {
            const std::string s = take();
            static const std::pair<const char*, Layout> names[] = {{"i420", Layout::I420}, {"nv21", Layout::Nv21},
                                                                   {"nv12", Layout::Nv12}, {"yuyv", Layout::Yuyv},
                                                                   {"uyvy", Layout::Uyvy}, {"grey", Layout::Grey}};
            bool found = false;
            for (const auto& [name, layout] : names)
                if (s == name) a.read.raw_layout = layout, found = true;
            if (!found) throw UsageError{"--pixel-format takes i420, nv21, nv12, yuyv, uyvy or grey, not '" + s + "'"};
        } else if (arg == "--frame") {
            // frame_given is kept apart because 0 is both a valid frame and the default. run uses
            // it to refuse --frame for inputs without frames.
            a.read.frame = parse_u32(arg, take(), 0, 0x7FFFFFFF), a.read.frame_given = true;
        } else if (arg == "-o" || arg == "--output-dir") {
            a.output_dir = take();
        } else if (arg == "--make" || arg == "--model") {
            const std::string s = take();
            // The same 1-to-255 length rule for both EXIF strings. The conditional picks which
            // field receives the text.
            if (s.empty() || s.size() > 255) throw UsageError{arg + " takes 1 to 255 characters"};
            (arg == "--make" ? e.make : e.model) = s;
        } else if (arg == "--orientation") {
            e.orientation = parse_u32(arg, take(), 1, 8);
        } else if (arg == "--datestamp") {
            flag(), e.datestamp = true;
        } else if (arg == "--gps") {
            // Two or three comma-separated numbers: latitude within ±90, longitude ±180, altitude
            // ±100000 metres.
            const std::vector<std::string> parts = split(take(), ',');
            if (parts.size() < 2 || parts.size() > 3) throw UsageError{"--gps takes LATITUDE,LONGITUDE[,ALTITUDE]"};
            e.gps = true;
            e.latitude = parse_real("--gps latitude", parts[0], 90);
            e.longitude = parse_real("--gps longitude", parts[1], 180);
            e.has_altitude = parts.size() == 3;
            if (e.has_altitude) e.altitude = parse_real("--gps altitude", parts[2], 100000);
        } else if (arg == "--thumbnail") {
            flag(), e.thumbnail = true;
        } else if (arg == "--threads") {
            // threads_given tells an explicit --threads 1 from the default, which varies with the
            // input.
            e.threads = parse_u32(arg, take(), 1, 64), e.threads_given = true;
        } else if (arg == "--sample") {
            a.sample = take();
        } else {
            throw UsageError{"unknown option " + arg};
        }
    }
    // Help and version skip the consistency checks, so they work beside any other options.
    if (a.help || a.version) return a;
    // The default layout is I420, so only a non-i420 --pixel-format is caught here.
    // "--pixel-format i420" alone passes this check.
    if (a.read.raw_layout != Layout::I420 && a.read.raw_width == 0) throw UsageError{"--pixel-format needs --size"};
    // Packed 4:2:2 pairs two pixels over one chroma pair, so an odd width cannot be coded.
    if (is_packed(a.read.raw_layout) && a.read.raw_width % 2 != 0)
        throw UsageError{"--pixel-format yuyv and uyvy need an even width"};
    // -outfile turns "INPUT" into "INPUT OUTFILE", so the two-file case below handles it.
    if (!a.outfile.empty()) {
        if (!a.output_dir.empty() || !a.sample.empty()) throw UsageError{"-outfile takes neither -o DIR nor --sample"};
        if (a.files.size() != 1) throw UsageError{"-outfile takes one INPUT"};
        a.files.push_back(a.outfile);
    }
    // The modes are tried in turn: --sample, -o DIR, one file (output to standard output), then
    // exactly two files.
    if (!a.sample.empty()) {
        if (!a.files.empty() || !a.output_dir.empty()) throw UsageError{"--sample takes no other input or output"};
        if (a.read.frame_given || a.read.raw_width != 0) throw UsageError{"--frame and --size do not apply to --sample"};
    } else if (!a.output_dir.empty()) {
        if (a.files.empty()) throw UsageError{"no INPUT given"};
        // An output name is made from the input's name, which "-" does not have.
        for (const std::string& f : a.files)
            if (f == "-") throw UsageError{"standard input has no name to give its output in " + a.output_dir};
    } else if (a.files.size() == 1) {
        // cjpeg's habit: one INPUT alone writes standard output.
        if (isatty(STDOUT_FILENO)) throw UsageError{"give an OUTPUT (standard output is a terminal)"};
        // Makes files hold an OUTPUT, so main can take files[0] and files[1] in every
        // non-directory case.
        a.files.push_back("-");
    } else if (a.files.size() != 2) {
        // With no files the message asks for both; three or more need -o.
        throw UsageError{a.files.empty() ? "give an INPUT and an OUTPUT (or -o DIR)" : "several inputs need -o DIR"};
    }
    return a;
}

// DIR/NAME.jpg for an input path DIR2/NAME.EXT.
std::string output_name(const std::string& dir, const std::string& input) {
    // With no '/', find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole name.
    // "photos/cat.png" gives "cat". A dot at position 0 is kept, so ".hidden" gives ".hidden.jpg".
    // Only the last extension goes: "b.tar.gz" gives "b.tar".
    std::string name = input.substr(input.find_last_of('/') + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    // Adds a '/' unless DIR is empty or already ends in one: "out" and "out/" both give
    // "out/cat.jpg".
    return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name + ".jpg";
}

// A progress bar on standard error while it is a terminal.
class Progress {
public:
    // Whether standard error is a terminal is checked once, here. When it is not, show does
    // nothing and clear has nothing to erase.
    explicit Progress(size_t files) : files_(files), shown_(isatty(STDERR_FILENO) != 0) {}
    void show(size_t index, const std::string& name, double fraction) {
        if (!shown_) return;
        // The percentage covers the whole run, not one file. File index 1 of 4 at fraction 0.5
        // gives (1.5 × 100) / 4 = 37.
        const int percent = static_cast<int>((index + fraction) * 100 / files_);
        // Redraws only when the percentage changes, but always at fraction 1, so the end of each
        // file is shown.
        if (percent == last_ && fraction < 1) return;
        last_ = percent;
        // At 37 %, filled is 11: "%.*s" prints 11 of the 30 '#' and "%*s" pads 19 spaces. The name
        // is cut at 40 characters, and "\033[K" erases what a longer earlier line left.
        const int width = 30, filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%  %zu/%zu %.40s\033[K", filled, "##############################",
                     width - filled, "", percent, index + 1, files_, name.c_str());
        visible_ = true;
    }
    void clear() {
        // Resetting last_ makes the first call for the next file draw even if its percentage
        // equals the last one shown.
        if (visible_) std::fputs("\r\033[K", stderr);
        visible_ = false;
        last_ = -1;
    }

private:
    size_t files_;
    bool shown_, visible_ = false;
    int last_ = -1;
};

// Code 0 is the default, which follows the input. Code 1 falls through to "grey" in the last
// branch.
const char* sampling_name(uint32_t s, Layout input) {
    if (s == 0) return input == Layout::Grey ? "grey" : "4:2:0";
    return s == 444 ? "4:4:4" : s == 422 ? "4:2:2" : s == 420 ? "4:2:0" : "grey";
}

// Codes one file; failures name the file they concern.
void run(const Arguments& a, const std::string& input, const std::string& output, Progress& progress, size_t index) {
    // An OUTPUT given explicitly as "-" passes parse, so the terminal test is repeated here for
    // every job.
    if (output == "-" && isatty(STDOUT_FILENO)) throw Failure("standard output", "is a terminal; not writing JPEG data to it");
    std::unique_ptr<Input> in;
    std::unique_ptr<Source> source;
    // With --sample there is no Input: in stays null and encode receives nullptr.
    if (a.sample.empty()) {
        in = std::make_unique<Input>(input);
        source = open_source(*in, a.read);
    } else {
        source = sample_source();
    }
    // An option that cannot apply to this input is refused, not ignored.
    if (a.read.frame_given && !source->has_frames)
        fail("--frame applies to Y4M and raw YUV input only, not to " + source->description);
    if (a.read.background_given && !source->has_alpha)
        fail("--background applies to PNG input only, not to " + source->description);
    // Made only after the input has opened and passed the option checks, so a refused input never
    // creates or truncates its output file.
    Output out(output);
    encode(*source, in.get(), a.read, a.encode, out, [&](double f) { progress.show(index, input, f); });
    // Only commit makes the output final. If encode throws, the Output destructor removes its
    // temporary, so no partial JPEG replaces the old file.
    out.commit();
    progress.clear();
    // The sample is always reported; other files are reported only with --verbose.
    if (a.verbose || !a.sample.empty()) {
        std::fprintf(stderr, "tekoj: wrote %s: %llu bytes, %ux%u %s, quality %u, %s%s\n", out.name().c_str(),
                     static_cast<unsigned long long>(out.size()), source->width, source->height,
                     source->description.c_str(), a.encode.quality, sampling_name(a.encode.sampling, source->layout),
                     a.encode.thumbnail ? ", with thumbnail" : "");
    }
}

}  // namespace

// Exit status 2 means usage errors, found before any file is touched. Status 1 means at least one
// file failed, though the others were still coded.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        std::fputs("Try 'tekoj --help' for more.\n", stderr);
        return 2;
    }
    Arguments a;
    try {
        a = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tekoj: %s\nTry 'tekoj --help' for more.\n", e.message.c_str());
        return 2;
    }
    if (a.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        // A failed flush, such as on a closed or full standard output, turns a help that was not
        // fully written into status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (a.version) {
        const uint32_t v = eko_GetVersion();
        // The version is packed in decimal digits: 10203 gives 10203 / 10000 = 1, 10203 / 100 %
        // 100 = 2 and 10203 % 100 = 3, that is 1.2.3.
        std::printf("tekoj (libTekoJEncoder) %u.%u.%u\n", v / 10000, v / 100 % 100, v % 100);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    std::vector<std::pair<std::string, std::string>> jobs;
    if (!a.sample.empty()) {
        // "built-in sample" only names the job in progress lines and messages; run builds the
        // sample source itself.
        jobs.emplace_back("built-in sample", a.sample);
    } else if (a.output_dir.empty()) {
        jobs.emplace_back(a.files[0], a.files[1]);
    } else {
        // Names are checked before anything is written. "a/x.png" and "b/x.gif" would both become
        // DIR/x.jpg, so the run ends with status 2 and no output.
        std::set<std::string> names;
        for (const std::string& f : a.files) {
            jobs.emplace_back(f, output_name(a.output_dir, f));
            if (!names.insert(jobs.back().second).second) {
                std::fprintf(stderr, "tekoj: two inputs would both be written to %s\n", jobs.back().second.c_str());
                return 2;
            }
        }
    }

    // The profile is read once and shared by every job. A bad one ends the run with status 1
    // before any output exists.
    if (!a.icc.empty()) {
        try {
            a.encode.icc = read_icc_profile(a.icc);
            a.encode.icc_given = true;
        } catch (const Failure& f) {
            std::fprintf(stderr, "tekoj: %s: %s\n", f.file.c_str(), f.what());
            return 1;
        }
    }
    // Installed just before the first Output can create a temporary, so an interrupted job removes
    // its temporary file.
    remove_temporaries_on_signals();
    Progress progress(jobs.size());
    int status = 0;
    // Each job runs on its own: a failure is reported, sets status 1, and the next job still runs.
    for (size_t i = 0; i < jobs.size(); ++i) {
        const auto& [input, output] = jobs[i];
        try {
            run(a, input, output, progress, i);
        } catch (const Failure& f) {
            progress.clear();
            // A Failure raised through fail() carries no file, so it takes the job's input name,
            // with "-" shown as "standard input".
            const std::string& file = f.file.empty() ? (input == "-" ? std::string("standard input") : input) : f.file;
            std::fprintf(stderr, "tekoj: %s: %s\n", file.c_str(), f.what());
            status = 1;
        } catch (const std::bad_alloc&) {
            progress.clear();
            std::fprintf(stderr, "tekoj: %s: out of memory\n", input.c_str());
            status = 1;
        } catch (const std::length_error&) {
            progress.clear();
            std::fprintf(stderr, "tekoj: %s: image too large to hold in memory\n", input.c_str());
            status = 1;
        }
    }
    // Status 0 only if every job succeeded.
    return status;
}
