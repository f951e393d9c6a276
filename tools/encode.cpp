// SPDX-License-Identifier: BSD-3-Clause
// The encode driver over the C++ interface. An image held whole (YUV frames,
// BMP, JPEG, or a row source read whole for --thumbnail, --optimize, --target-size or
// --threads) is coded in one call, on several threads; a row source (PNG,
// PNM, the sample) is handed to the row writer a band at a time, so that
// memory follows the width, not the area.
#include "tool.h"

#include <TekoJEncoder.hpp>

#include <cmath>
#include <optional>

namespace tool {
namespace {

tekoj::PixelFormat pixel_format(Layout layout) {
    switch (layout) {
        case Layout::Rgb: return tekoj::PixelFormat::rgb888;
        case Layout::Grey: return tekoj::PixelFormat::grey;
        case Layout::Yuyv: return tekoj::PixelFormat::yuyv;
        case Layout::Uyvy: return tekoj::PixelFormat::uyvy;
        case Layout::I420: return tekoj::PixelFormat::i420;
        case Layout::Nv21: return tekoj::PixelFormat::nv21;
        case Layout::Nv12: return tekoj::PixelFormat::nv12;
    }
    return tekoj::PixelFormat::rgb888;
}

// Decimal degrees as degrees, minutes and thousandths of seconds.
std::array<tekoj::Rational, 3> degrees_minutes_seconds(double value) {
    value = std::fabs(value);
    uint32_t degrees = static_cast<uint32_t>(value);
    const double minutes_exact = (value - degrees) * 60;
    uint32_t minutes = static_cast<uint32_t>(minutes_exact);
    uint32_t milliseconds = static_cast<uint32_t>(std::lround((minutes_exact - minutes) * 60000));
    if (milliseconds >= 60000) {
        milliseconds -= 60000;
        if (++minutes == 60) minutes = 0, ++degrees;
    }
    return {{{degrees, 1}, {minutes, 1}, {milliseconds, 1000}}};
}

tekoj::Encoder make_encoder(const Options& o, const Source& source) {
    tekoj::Encoder enc;
    enc.quality(o.quality);
    enc.sampling(static_cast<tekoj::Sampling>(o.sampling));
    enc.profile(static_cast<tekoj::Profile>(o.profile)).tune(static_cast<tekoj::Tune>(o.tune));
    enc.optimise_huffman(o.optimize).target_size(o.target_size);
    if (!o.make.empty() || !o.model.empty() || o.orientation != 0 || o.datestamp || o.gps) {
        tekoj::Exif exif;
        exif.make = o.make;
        exif.model = o.model;
        exif.orientation = o.orientation;
        exif.stamp_date_time = o.datestamp;
        if (o.gps) {
            tekoj::Gps gps;
            gps.latitude_ref = o.latitude < 0 ? 'S' : 'N';
            gps.longitude_ref = o.longitude < 0 ? 'W' : 'E';
            gps.latitude = degrees_minutes_seconds(o.latitude);
            gps.longitude = degrees_minutes_seconds(o.longitude);
            if (o.has_altitude) {
                gps.below_sea_level = o.altitude < 0;
                gps.altitude = {static_cast<uint32_t>(std::lround(std::fabs(o.altitude) * 100)), 100};
            }
            exif.gps = gps;
        }
        enc.exif(exif);
    }
    if (o.thumbnail) enc.thumbnail(tekoj::Thumbnail{160, 120, 75});
    enc.icc_profile(o.icc_given ? o.icc : source.icc);
    enc.comment(o.comment);
    return enc;
}

// The library's refusal, said against the input (the output's own failures
// come through the sink as Failures that name it).
[[noreturn]] void refused(const tekoj::Error& e, const Source& source, const Options& o) {
    std::string what = e.what();
    const std::string prefix = "TekoJEncoder: ";
    if (what.compare(0, prefix.size(), prefix) == 0) what.erase(0, prefix.size());
    if (e.code() == EKO_ERR_SAMPLING && o.sampling != 0)
        fail("cannot code " + source.description + " input at the sampling asked for: " + what);
    fail("cannot encode: " + what);
}

}  // namespace

void encode(Source& source, const Input* in, const ReadOptions& read, const Options& o, Output& out,
            const std::function<void(double)>& progress) {
    const tekoj::Encoder base = make_encoder(o, source);
    const auto sink = [&out](const uint8_t* data, size_t size) { out.write(data, size); };
    const tekoj::PixelFormat format = pixel_format(source.layout);
    const int32_t w = static_cast<int32_t>(source.width), h = static_cast<int32_t>(source.height);
    const auto whole = [&] {
        read_whole(source, in, read);
        tekoj::Encoder enc = base;
        enc.threads(o.threads_given ? o.threads : 0);
        enc.encode_to(tekoj::ImageView(source.frame.data(), w, h, format), sink);
        progress(1.0);
    };
    try {
        // Thumbnails, byte budgets and optimised tables need the whole image
        // (but the compact profile's optimised tables, whose blocks the row
        // writer keeps when it has room for them), and a row source coded on
        // several threads is read whole first (memory then follows the
        // image's area).
        const bool kept = o.optimize && o.profile == EKO_PROFILE_COMPACT;
        if (!source.frame.empty() || o.thumbnail || (o.optimize && !kept) || o.target_size != 0 ||
            (o.threads_given && o.threads > 1))
            return whole();
        std::optional<tekoj::RowWriter> started;
        try {
            started.emplace(base, w, h, format, sink);
        } catch (const tekoj::Error& e) {
            if (!kept || e.code() != EKO_ERR_ALLOC) throw;
            return whole();  // no room for the blocks: nothing was written
        }
        tekoj::RowWriter& writer = *started;
        const uint32_t band = 16;
        const size_t row = static_cast<size_t>(row_bytes(source.layout, source.width));
        std::vector<uint8_t> rows;  // where the source's rows do not lie in memory already
        for (uint32_t top = 0; top < source.height; top += band) {
            const uint32_t n = std::min(band, source.height - top);
            const uint8_t* in_place = source.rows_in_place(n);
            if (in_place == nullptr) {
                rows.resize(row * band);
                source.read_rows(rows.data(), n);
            }
            writer.write(tekoj::ImageView(in_place != nullptr ? in_place : rows.data(), w, static_cast<int32_t>(n), format));
            progress(static_cast<double>(top + n) / source.height);
        }
        writer.finish();
    } catch (const tekoj::Error& e) {
        refused(e, source, o);
    }
}

}  // namespace tool
