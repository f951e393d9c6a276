// SPDX-License-Identifier: BSD-3-Clause
// tekojenc: a GStreamer video encoder element that turns each raw frame into
// one complete baseline JPEG through the library's C++ interface.
//
// Frames are mapped with gst_video_frame_map and their planes and strides
// (from the video meta when upstream attaches one) go to tekoj::ImageView as
// they are, once every plane is found inside the buffer; the element copies
// only planes stored bottom-up. Device and location tags from upstream
// become the JPEG's EXIF block.
#include <gst/gst.h>
#include <gst/video/video.h>

#include <TekoJEncoder.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#ifndef TEKOJ_GST_VERSION
#define TEKOJ_GST_VERSION "0.0.0"
#endif
// GST_PLUGIN_DEFINE names the source package through PACKAGE.
#ifndef PACKAGE
#define PACKAGE "libTekoJEncoder"
#endif

GST_DEBUG_CATEGORY_STATIC(tekoj_enc_debug);
#define GST_CAT_DEFAULT tekoj_enc_debug

namespace {

constexpr int kDefaultQuality = 85;
// One thread unless asked: more threads gain wall time only while cores are
// idle, which in a busy pipeline they seldom are. They cost little more
// processor time per frame than one (the encoder keeps its helper threads
// and their memory from frame to frame).
constexpr guint kDefaultThreads = 1;
constexpr guint kMaxThreads = 64;  // the library's row-parallel encode uses at most 64 workers

// RGB16 is a native-endian 16-bit word in GStreamer and a little-endian one
// in the library, so it is offered only where the two agree.
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
#define TEKOJ_GST_RGB16 ", RGB16"
#else
#define TEKOJ_GST_RGB16 ""
#endif

#define TEKOJ_GST_SINK_CAPS                                                                       \
    "video/x-raw, format = (string) { I420, YV12, NV12, NV21, YUY2, UYVY, GRAY8" TEKOJ_GST_RGB16 \
    ", RGB, RGBA, BGRA, RGBx, BGRx }, width = (int) [ 1, 49999 ], height = (int) [ 1, 49999 ], "             \
    "framerate = (fraction) [ 0/1, MAX ]"

#define TEKOJ_GST_SRC_CAPS                                                                                   \
    "image/jpeg, width = (int) [ 1, 49999 ], height = (int) [ 1, 49999 ], framerate = (fraction) [ 0/1, MAX ], " \
    "sof-marker = (int) 0"

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(TEKOJ_GST_SINK_CAPS));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(TEKOJ_GST_SRC_CAPS));

// Properties: quality, threads, the profile (accurate by default: smaller
// frames at equal quality; exact gives the library's 1.0 bytes; compact the
// smallest, rate-distortion quantised for the metric its tune names) and
// Huffman tables fitted to each frame.
enum { PROP_0, PROP_QUALITY, PROP_THREADS, PROP_PROFILE, PROP_TUNE, PROP_OPTIMIZE, PROP_TARGET_SIZE };

GType tekoj_profile_get_type() {
    static gsize id = 0;
    static const GEnumValue values[] = {
        {static_cast<gint>(tekoj::Profile::exact), "The library's 1.0 arithmetic and bytes", "exact"},
        {static_cast<gint>(tekoj::Profile::accurate), "Accurate transform and rounding: smaller at equal quality",
         "accurate"},
        {static_cast<gint>(tekoj::Profile::compact),
         "Rate-distortion quantised, the library's own tables: the smallest at equal quality, slower", "compact"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&id)) g_once_init_leave(&id, g_enum_register_static("GstTekojProfile", values));
    return static_cast<GType>(id);
}

GType tekoj_tune_get_type() {
    static gsize id = 0;
    static const GEnumValue values[] = {
        {static_cast<gint>(tekoj::Tune::perceptual), "What the eye (SSIMULACRA2, butteraugli) judges", "perceptual"},
        {static_cast<gint>(tekoj::Tune::psnr), "Squared error (PSNR)", "psnr"},
        {static_cast<gint>(tekoj::Tune::ssim), "Structural similarity (SSIM)", "ssim"},
        {0, nullptr, nullptr}};
    if (g_once_init_enter(&id)) g_once_init_leave(&id, g_enum_register_static("GstTekojTune", values));
    return static_cast<GType>(id);
}

// What upstream's tags say about the device and place; turned into the EXIF
// block of every following frame.
struct TagState {
    std::string make;
    std::string model;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> elevation;
    std::string date_time;                   // "YYYY:MM:DD HH:MM:SS", local
    std::optional<int32_t> utc_offset_minutes;

    bool empty() const { return make.empty() && model.empty() && !(latitude && longitude) && date_time.empty(); }
};

// The C++ members of the element; GObject zero-fills the instance and runs no
// constructors, so they live behind a pointer made in init and freed in
// finalize.
struct Private {
    TagState tags;                 // touched on the streaming thread only
    std::vector<uint8_t> output;   // one frame's stream, reused across frames
    std::vector<uint8_t> flipped;  // bottom-up planes turned top-down, reused across frames
    // Kept across frames: its helper threads start on the first threaded
    // frame and serve every later one while the thread count stays.
    tekoj::Encoder jpeg;
};

}  // namespace

G_BEGIN_DECLS

#define GST_TYPE_TEKOJ_ENC (gst_tekoj_enc_get_type())
G_DECLARE_FINAL_TYPE(GstTekojEnc, gst_tekoj_enc, GST, TEKOJ_ENC, GstVideoEncoder)

struct _GstTekojEnc {
    GstVideoEncoder parent;

    // Properties, under the object lock.
    gint quality;
    guint threads;
    gint profile;
    gint tune;
    gboolean optimize;
    guint target_size;

    GstVideoCodecState* input_state;
    tekoj::PixelFormat format;
    Private* priv;
};

G_END_DECLS

G_DEFINE_TYPE(GstTekojEnc, gst_tekoj_enc, GST_TYPE_VIDEO_ENCODER)

namespace {

std::optional<tekoj::PixelFormat> pixel_format(GstVideoFormat f) {
    switch (f) {
        case GST_VIDEO_FORMAT_I420:
        case GST_VIDEO_FORMAT_YV12: return tekoj::PixelFormat::i420;  // U and V found by component below
        case GST_VIDEO_FORMAT_NV12: return tekoj::PixelFormat::nv12;
        case GST_VIDEO_FORMAT_NV21: return tekoj::PixelFormat::nv21;
        case GST_VIDEO_FORMAT_YUY2: return tekoj::PixelFormat::yuyv;
        case GST_VIDEO_FORMAT_UYVY: return tekoj::PixelFormat::uyvy;
        case GST_VIDEO_FORMAT_GRAY8: return tekoj::PixelFormat::grey;
        case GST_VIDEO_FORMAT_RGB16: return tekoj::PixelFormat::rgb565;
        case GST_VIDEO_FORMAT_RGB: return tekoj::PixelFormat::rgb888;
        // The fourth byte is never read, so padding reads as alpha does.
        case GST_VIDEO_FORMAT_RGBA:
        case GST_VIDEO_FORMAT_RGBx: return tekoj::PixelFormat::rgba8888;
        case GST_VIDEO_FORMAT_BGRA:
        case GST_VIDEO_FORMAT_BGRx: return tekoj::PixelFormat::bgra8888;
        default: return std::nullopt;
    }
}

// One plane as the library reads it: `rows` rows of `bytes` bytes, the
// first at `data` and each `stride` bytes after the one before (negative:
// stored bottom-up), all inside the mapped block `map`.
struct PlaneRead {
    const uint8_t* data = nullptr;
    gint stride = 0;
    size_t rows = 0;
    size_t bytes = 0;
    const GstMapInfo* map = nullptr;
};

// Whether every row of the plane lies inside its mapped block. Offsets and
// strides come from upstream's video meta, which gst_video_frame_map takes
// as they are, so a wrong one must end here and not in a read past the
// buffer. Overflow is checked: on 32-bit ARM a stride times 49999 rows can
// pass 4 GiB. Rows that overlap (a stride shorter than a row, or 0) are not
// a frame either.
bool inside_map(const PlaneRead& p) {
    const auto base = reinterpret_cast<uintptr_t>(p.map->data);
    const auto first = reinterpret_cast<uintptr_t>(p.data);
    if (first < base || first - base > p.map->size) return false;
    const size_t before = first - base;        // mapped bytes before the first row
    const size_t from = p.map->size - before;  // mapped bytes from the first row on
    const auto step = static_cast<size_t>(std::abs(static_cast<int64_t>(p.stride)));
    size_t span = 0;  // from the first row's start to the last row's
    if (step < p.bytes || __builtin_mul_overflow(step, p.rows - 1, &span)) return false;
    if (p.stride < 0) return span <= before && p.bytes <= from;
    size_t end = 0;
    return !__builtin_add_overflow(span, p.bytes, &end) && end <= from;
}

// The planes the library reads, each with its own stride, rows and row
// bytes. Planar 4:2:0 is addressed by component, which also covers YV12 (V
// plane before U). Without a meta the whole buffer is mapped once, in
// map[0], and checked against the caps' size by gst_video_frame_map.
int planes_read(const GstVideoFrame& f, tekoj::PixelFormat format, int32_t w, int32_t h,
                std::array<PlaneRead, 3>& out) {
    const size_t width = static_cast<size_t>(w), rows = static_cast<size_t>(h);
    const size_t cw = (width + 1) / 2, ch = (rows + 1) / 2;
    const auto plane = [&f](int index, const void* data, size_t n, size_t bytes) {
        return PlaneRead{static_cast<const uint8_t*>(data), GST_VIDEO_FRAME_PLANE_STRIDE(&f, index), n, bytes,
                         &f.map[f.meta != nullptr ? index : 0]};
    };
    const auto comp = [&f, &plane](int c, size_t n, size_t bytes) {
        return plane(GST_VIDEO_FRAME_COMP_PLANE(&f, c), GST_VIDEO_FRAME_COMP_DATA(&f, c), n, bytes);
    };
    switch (format) {
        case tekoj::PixelFormat::i420:
            out[0] = comp(GST_VIDEO_COMP_Y, rows, width);
            out[1] = comp(GST_VIDEO_COMP_U, ch, cw);
            out[2] = comp(GST_VIDEO_COMP_V, ch, cw);
            return 3;
        case tekoj::PixelFormat::nv12:
        case tekoj::PixelFormat::nv21:
            out[0] = plane(0, GST_VIDEO_FRAME_PLANE_DATA(&f, 0), rows, width);
            out[1] = plane(1, GST_VIDEO_FRAME_PLANE_DATA(&f, 1), ch, 2 * cw);
            return 2;
        default:
            out[0] = plane(0, GST_VIDEO_FRAME_PLANE_DATA(&f, 0), rows, tekoj::ImageView::row_bytes(format, w));
            return 1;
    }
}

// The frame as the library's view, read in place; planes stored bottom-up
// are first copied top-down into `flipped` (the library's strides are
// unsigned), which the element keeps from frame to frame. Empty, with the
// reason, when a plane reaches outside the buffer.
std::optional<tekoj::ImageView> frame_view(const GstVideoFrame& f, tekoj::PixelFormat format, int32_t w, int32_t h,
                                           std::vector<uint8_t>& flipped, std::string& reason) {
    std::array<PlaneRead, 3> planes;
    const int n = planes_read(f, format, w, h, planes);
    size_t copied = 0;
    for (int i = 0; i < n; ++i) {
        const PlaneRead& p = planes[i];
        if (!inside_map(p)) {
            char text[160];
            std::snprintf(text, sizeof text, "plane %d (stride %d, %zu rows of %zu bytes) is not inside its %zu bytes",
                          i, p.stride, p.rows, p.bytes, p.map->size);
            reason = text;
            return std::nullopt;
        }
        // Inside the mapped block, so rows x bytes cannot overflow; planes
        // may share a block, so their sum can.
        if (p.stride < 0 && __builtin_add_overflow(copied, p.rows * p.bytes, &copied)) {
            reason = "the bottom-up planes do not fit in memory";
            return std::nullopt;
        }
    }
    flipped.resize(copied);
    std::array<size_t, 3> strides{};
    uint8_t* to = flipped.data();
    for (int i = 0; i < n; ++i) {
        PlaneRead& p = planes[i];
        strides[i] = static_cast<size_t>(std::abs(static_cast<int64_t>(p.stride)));
        if (p.stride >= 0) continue;
        for (size_t r = 0; r < p.rows; ++r)
            std::memcpy(to + r * p.bytes, p.data - static_cast<ptrdiff_t>(r * strides[i]), p.bytes);
        p.data = to;
        strides[i] = p.bytes;
        to += p.rows * p.bytes;
    }
    switch (format) {
        case tekoj::PixelFormat::i420:
            return tekoj::ImageView::planar(w, h, planes[0].data, strides[0], planes[1].data, strides[1],
                                            planes[2].data, strides[2]);
        case tekoj::PixelFormat::nv12:
        case tekoj::PixelFormat::nv21:
            return tekoj::ImageView::semi_planar(format, w, h, planes[0].data, strides[0], planes[1].data, strides[1]);
        default: return tekoj::ImageView(planes[0].data, w, h, format, strides[0]);
    }
}

// Degrees as degrees, minutes and seconds (to a thousandth of a second).
std::array<tekoj::Rational, 3> dms(double degrees) {
    const auto total = static_cast<uint64_t>(std::llround(std::fabs(degrees) * 3600.0 * 1000.0));
    return {tekoj::Rational{static_cast<uint32_t>(total / 3600000), 1},
            tekoj::Rational{static_cast<uint32_t>(total / 60000 % 60), 1},
            tekoj::Rational{static_cast<uint32_t>(total % 60000), 1000}};
}

tekoj::Exif exif_from(const TagState& t) {
    tekoj::Exif e;
    e.make = t.make;
    e.model = t.model;
    if (t.latitude && t.longitude) {
        tekoj::Gps g;
        g.latitude_ref = *t.latitude < 0 ? 'S' : 'N';
        g.latitude = dms(*t.latitude);
        g.longitude_ref = *t.longitude < 0 ? 'W' : 'E';
        g.longitude = dms(*t.longitude);
        if (t.elevation) {
            g.below_sea_level = *t.elevation < 0;
            g.altitude = tekoj::Rational{static_cast<uint32_t>(std::llround(std::fabs(*t.elevation) * 100.0)), 100};
        }
        e.gps = g;
    }
    e.date_time = t.date_time;
    e.utc_offset_minutes = t.utc_offset_minutes;
    return e;
}

void read_tags(const GstTagList* list, TagState& t) {
    gchar* text = nullptr;
    if (gst_tag_list_get_string(list, GST_TAG_DEVICE_MANUFACTURER, &text)) {
        t.make = text;
        g_free(text);
    }
    text = nullptr;
    if (gst_tag_list_get_string(list, GST_TAG_DEVICE_MODEL, &text)) {
        t.model = text;
        g_free(text);
    }
    gdouble value = 0;
    if (gst_tag_list_get_double(list, GST_TAG_GEO_LOCATION_LATITUDE, &value)) t.latitude = value;
    if (gst_tag_list_get_double(list, GST_TAG_GEO_LOCATION_LONGITUDE, &value)) t.longitude = value;
    if (gst_tag_list_get_double(list, GST_TAG_GEO_LOCATION_ELEVATION, &value)) t.elevation = value;
    GstDateTime* when = nullptr;
    if (gst_tag_list_get_date_time(list, GST_TAG_DATE_TIME, &when)) {
        if (gst_date_time_has_second(when)) {
            char text[20];
            std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", gst_date_time_get_year(when),
                          gst_date_time_get_month(when), gst_date_time_get_day(when), gst_date_time_get_hour(when),
                          gst_date_time_get_minute(when), gst_date_time_get_second(when));
            t.date_time = text;
            t.utc_offset_minutes = static_cast<int32_t>(std::lround(gst_date_time_get_time_zone_offset(when) * 60.0));
        }
        gst_date_time_unref(when);
    }
}

}  // namespace

static void gst_tekoj_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    GstTekojEnc* self = GST_TEKOJ_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_QUALITY: self->quality = g_value_get_int(value); break;
        case PROP_THREADS: self->threads = g_value_get_uint(value); break;
        case PROP_PROFILE: self->profile = g_value_get_enum(value); break;
        case PROP_TUNE: self->tune = g_value_get_enum(value); break;
        case PROP_OPTIMIZE: self->optimize = g_value_get_boolean(value); break;
        case PROP_TARGET_SIZE: self->target_size = g_value_get_uint(value); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_tekoj_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    GstTekojEnc* self = GST_TEKOJ_ENC(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
        case PROP_QUALITY: g_value_set_int(value, self->quality); break;
        case PROP_THREADS: g_value_set_uint(value, self->threads); break;
        case PROP_PROFILE: g_value_set_enum(value, self->profile); break;
        case PROP_TUNE: g_value_set_enum(value, self->tune); break;
        case PROP_OPTIMIZE: g_value_set_boolean(value, self->optimize); break;
        case PROP_TARGET_SIZE: g_value_set_uint(value, self->target_size); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_tekoj_enc_finalize(GObject* object) {
    GstTekojEnc* self = GST_TEKOJ_ENC(object);
    delete self->priv;
    self->priv = nullptr;
    G_OBJECT_CLASS(gst_tekoj_enc_parent_class)->finalize(object);
}

static gboolean gst_tekoj_enc_start(GstVideoEncoder* encoder) {
    GstTekojEnc* self = GST_TEKOJ_ENC(encoder);
    self->priv->tags = TagState{};
    return TRUE;
}

static gboolean gst_tekoj_enc_stop(GstVideoEncoder* encoder) {
    GstTekojEnc* self = GST_TEKOJ_ENC(encoder);
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    self->priv->output = std::vector<uint8_t>();
    self->priv->flipped = std::vector<uint8_t>();
    self->priv->jpeg = tekoj::Encoder();  // its helper threads end, its workers' memory goes
    return TRUE;
}

static gboolean gst_tekoj_enc_set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
    GstTekojEnc* self = GST_TEKOJ_ENC(encoder);
    const auto format = pixel_format(GST_VIDEO_INFO_FORMAT(&state->info));
    if (!format) {
        GST_ERROR_OBJECT(self, "format %s not supported", GST_VIDEO_INFO_NAME(&state->info));
        return FALSE;
    }
    self->format = *format;
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    self->input_state = gst_video_codec_state_ref(state);

    // Width, height, framerate and pixel aspect ratio come from the input.
    GstCaps* caps = gst_caps_new_simple("image/jpeg", "sof-marker", G_TYPE_INT, 0, nullptr);
    GstVideoCodecState* output = gst_video_encoder_set_output_state(encoder, caps, state);
    gst_video_codec_state_unref(output);
    return gst_video_encoder_negotiate(encoder);
}

// Upstream may hand over buffers with any strides and plane offsets as long
// as it describes them in a video meta.
static gboolean gst_tekoj_enc_propose_allocation(GstVideoEncoder* encoder, GstQuery* query) {
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_VIDEO_ENCODER_CLASS(gst_tekoj_enc_parent_class)->propose_allocation(encoder, query);
}

static gboolean gst_tekoj_enc_sink_event(GstVideoEncoder* encoder, GstEvent* event) {
    GstTekojEnc* self = GST_TEKOJ_ENC(encoder);
    if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
        GstTagList* list = nullptr;
        gst_event_parse_tag(event, &list);
        try {
            read_tags(list, self->priv->tags);
        } catch (const std::exception& e) {
            GST_WARNING_OBJECT(self, "tags dropped: %s", e.what());
        }
    }
    // The base class passes the tags on downstream as well.
    return GST_VIDEO_ENCODER_CLASS(gst_tekoj_enc_parent_class)->sink_event(encoder, event);
}

static GstFlowReturn gst_tekoj_enc_handle_frame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
    GstTekojEnc* self = GST_TEKOJ_ENC(encoder);
    if (self->input_state == nullptr) {
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr), ("no input format before the first frame"));
        gst_video_encoder_finish_frame(encoder, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }

    GST_OBJECT_LOCK(self);
    const gint quality = self->quality;
    const guint threads = self->threads;
    const auto profile = static_cast<tekoj::Profile>(self->profile);
    const auto tune = static_cast<tekoj::Tune>(self->tune);
    const bool optimize = self->optimize != FALSE;
    const guint target_size = self->target_size;
    GST_OBJECT_UNLOCK(self);

    GstVideoFrame vframe;
    if (!gst_video_frame_map(&vframe, &self->input_state->info, frame->input_buffer, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("the input buffer could not be mapped"));
        gst_video_encoder_finish_frame(encoder, frame);
        return GST_FLOW_ERROR;
    }

    GST_LOG_OBJECT(self, "frame %ux%u, strides %d %d %d", GST_VIDEO_FRAME_WIDTH(&vframe),
                   GST_VIDEO_FRAME_HEIGHT(&vframe), GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, 0),
                   GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, 1), GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, 2));

    // The caps' size: a meta may describe a larger frame (padding rows or
    // columns), of which the caps' rectangle is the picture.
    std::string failure;
    const auto view = frame_view(vframe, self->format, GST_VIDEO_INFO_WIDTH(&self->input_state->info),
                                 GST_VIDEO_INFO_HEIGHT(&self->input_state->info), self->priv->flipped, failure);
    if (!view) {
        gst_video_frame_unmap(&vframe);
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("%s", failure.c_str()));
        gst_video_encoder_finish_frame(encoder, frame);
        return GST_FLOW_ERROR;
    }
    std::vector<uint8_t>& out = self->priv->output;
    out.clear();
    bool over_budget = false;
    try {
        tekoj::Encoder& jpeg = self->priv->jpeg;
        jpeg.quality(static_cast<uint32_t>(quality)).threads(threads).profile(profile).tune(tune);
        jpeg.optimise_huffman(optimize).target_size(target_size);
        if (self->priv->tags.empty())
            jpeg.no_exif();
        else
            jpeg.exif(exif_from(self->priv->tags));
        jpeg.encode_to(*view, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); });
    } catch (const tekoj::Error& e) {
        // A frame that does not fit the byte budget even at quality 1 (a
        // noisy scene under a tight cap) is dropped, not the stream: a capped
        // stream must not carry it, and the next frame may well fit.
        if (target_size != 0 && e.code() == EKO_ERR_TOO_LARGE)
            over_budget = true;
        else
            failure = e.what();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    gst_video_frame_unmap(&vframe);

    if (over_budget) {
        GST_ELEMENT_WARNING(self, STREAM, ENCODE, (nullptr),
                            ("frame dropped: it does not fit %u bytes even at quality 1", target_size));
        return gst_video_encoder_finish_frame(encoder, frame);  // no output buffer: dropped
    }

    if (!failure.empty()) {
        GST_ELEMENT_ERROR(self, LIBRARY, ENCODE, (nullptr), ("%s", failure.c_str()));
        gst_video_encoder_finish_frame(encoder, frame);
        return GST_FLOW_ERROR;
    }

    const GstFlowReturn ret = gst_video_encoder_allocate_output_frame(encoder, frame, out.size());
    if (ret != GST_FLOW_OK) {
        gst_video_encoder_finish_frame(encoder, frame);
        return ret;
    }
    gst_buffer_fill(frame->output_buffer, 0, out.data(), out.size());
    GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);  // every frame stands alone
    return gst_video_encoder_finish_frame(encoder, frame);
}

static void gst_tekoj_enc_init(GstTekojEnc* self) {
    self->quality = kDefaultQuality;
    self->threads = kDefaultThreads;
    self->profile = static_cast<gint>(tekoj::Profile::accurate);
    self->tune = static_cast<gint>(tekoj::Tune::perceptual);
    self->optimize = FALSE;
    self->target_size = 0;
    self->input_state = nullptr;
    self->format = tekoj::PixelFormat::i420;
    self->priv = new Private();
}

static void gst_tekoj_enc_class_init(GstTekojEncClass* klass) {
    GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstVideoEncoderClass* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);

    gobject_class->set_property = gst_tekoj_enc_set_property;
    gobject_class->get_property = gst_tekoj_enc_get_property;
    gobject_class->finalize = gst_tekoj_enc_finalize;

    const auto flags =
        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        gobject_class, PROP_QUALITY,
        g_param_spec_int("quality", "Quality", "JPEG quality (1 smallest .. 100 best)", 1, 100, kDefaultQuality, flags));
    g_object_class_install_property(
        gobject_class, PROP_THREADS,
        g_param_spec_uint("threads", "Threads",
                          "Threads per frame (0: one per core, 1: the streaming thread alone); rows are coded in "
                          "parallel where the library reads the frame in place (packed RGB and grey with tight "
                          "rows, contiguous I420), with the same bytes as one thread",
                          0, kMaxThreads, kDefaultThreads, flags));

    g_object_class_install_property(
        gobject_class, PROP_PROFILE,
        g_param_spec_enum("profile", "Profile",
                          "accurate: smaller frames at equal quality; exact: the library's 1.0 bytes; compact: "
                          "the smallest at equal quality, about four times accurate's coding time",
                          tekoj_profile_get_type(), static_cast<gint>(tekoj::Profile::accurate), flags));
    g_object_class_install_property(
        gobject_class, PROP_TUNE,
        g_param_spec_enum("tune", "Tune", "The metric the compact profile is shaped for (other profiles ignore it)",
                          tekoj_tune_get_type(), static_cast<gint>(tekoj::Tune::perceptual), flags));
    g_object_class_install_property(
        gobject_class, PROP_OPTIMIZE,
        g_param_spec_boolean("optimize", "Optimize", "Huffman tables fitted to each frame (a second pass, smaller)",
                             FALSE, flags));
    g_object_class_install_property(
        gobject_class, PROP_TARGET_SIZE,
        g_param_spec_uint("target-size", "Target size",
                          "Byte budget of each frame (0: none): the best quality up to the quality property whose "
                          "frame fits, usually 97-100 % of it, optimised tables; a frame that cannot fit even at "
                          "quality 1 is dropped, with a warning on the bus",
                          0, G_MAXUINT, 0, flags));

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(element_class, "TekoJ JPEG encoder", "Codec/Encoder/Image",
                                          "Encodes each video frame as a baseline JPEG with libTekoJEncoder",
                                          "The TekoJ authors");

    encoder_class->start = gst_tekoj_enc_start;
    encoder_class->stop = gst_tekoj_enc_stop;
    encoder_class->set_format = gst_tekoj_enc_set_format;
    encoder_class->handle_frame = gst_tekoj_enc_handle_frame;
    encoder_class->propose_allocation = gst_tekoj_enc_propose_allocation;
    encoder_class->sink_event = gst_tekoj_enc_sink_event;
}

static gboolean plugin_init(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(tekoj_enc_debug, "tekojenc", 0, "TekoJ JPEG encoder");
    // Marginal: usable by name, never picked over jpegenc by autoplugging.
    return gst_element_register(plugin, "tekojenc", GST_RANK_MARGINAL, GST_TYPE_TEKOJ_ENC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tekoj, "Baseline JPEG encoding with libTekoJEncoder",
                  plugin_init, TEKOJ_GST_VERSION, "BSD", "libTekoJEncoder", "Unknown package origin")
