/* SPDX-License-Identifier: BSD-3-Clause */
/* tekojenc fed frames whose video meta lays the planes out by hand: strides
 * that differ from plane to plane, bottom-up rows (negative strides) and
 * descriptions that reach past the buffer.
 *
 *   frame_layouts PLUGIN_FILE THREADS...
 *
 * FRAME_CASE=text in the environment runs only the cases whose name holds it.
 * Each buffer is exactly as large as its case says, so AddressSanitizer
 * sees a read past it. A frame that fits must come out as the very bytes of
 * the same pixels in GStreamer's default layout without a meta; one that
 * does not must be refused with an element error and a flow error. Frames
 * go into the element's sink pad on this thread (GstHarness): the encoder's
 * own workers are the only other threads, so ThreadSanitizer sees every
 * hand-over. Exit status 0 when every case passes at every thread count. */
#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <stdlib.h>
#include <string.h>

/* Odd both ways (chroma rounds up), several MCU rows for the workers. */
#define W 33
#define H 37
#define CW ((W + 1) / 2)
#define CH ((H + 1) / 2)

enum tamper { AS_LAID, STRIDE_DOUBLED, STRIDE_0, OFFSET_10_BEFORE_END, OFFSET_ROW_LOW };

struct frame_case {
    const char *name;
    GstVideoFormat format;
    gint stride[3]; /* as laid out and described; 0: the row's bytes; < 0: bottom-up */
    gssize extra;   /* bytes added to the buffer's end (< 0: cut off it) */
    enum tamper tamper; /* how plane 0's description departs from the layout */
    gboolean fits;
};

static const struct frame_case cases[] = {
    /* A buffer ending with the last row's last byte fits; one byte less does not. */
    {"GRAY8 stride 2W", GST_VIDEO_FORMAT_GRAY8, {2 * W}, 0, AS_LAID, TRUE},
    {"GRAY8 stride 2W, one byte short", GST_VIDEO_FORMAT_GRAY8, {2 * W}, -1, AS_LAID, FALSE},
    {"GRAY8 stride twice the tight rows", GST_VIDEO_FORMAT_GRAY8, {0}, 0, STRIDE_DOUBLED, FALSE},
    {"GRAY8 stride 0 (rows overlap)", GST_VIDEO_FORMAT_GRAY8, {0}, 0, STRIDE_0, FALSE},
    {"RGB offset 10 bytes before the end", GST_VIDEO_FORMAT_RGB, {0}, 0, OFFSET_10_BEFORE_END, FALSE},
    {"GRAY8 bottom-up", GST_VIDEO_FORMAT_GRAY8, {-W}, 0, AS_LAID, TRUE},
    {"RGB bottom-up, padded rows", GST_VIDEO_FORMAT_RGB, {-(3 * W + 5)}, 0, AS_LAID, TRUE},
    {"GRAY8 bottom-up from a row too low", GST_VIDEO_FORMAT_GRAY8, {-W}, 0, OFFSET_ROW_LOW, FALSE},
    /* Every plane with its own stride, read with its own rows and row bytes. */
    {"I420 strides 2W+16, W/2+40, W/2+40", GST_VIDEO_FORMAT_I420, {2 * W + 16, W / 2 + 40, W / 2 + 40}, 0, AS_LAID,
     TRUE},
    {"YV12 V and U strides apart", GST_VIDEO_FORMAT_YV12, {W, CW + 8, CW + 40}, 0, AS_LAID, TRUE},
    {"NV12 chroma stride apart from luma", GST_VIDEO_FORMAT_NV12, {W + 3, 2 * CW + 24}, 0, AS_LAID, TRUE},
    {"NV21 bottom-up chroma", GST_VIDEO_FORMAT_NV21, {0, -2 * CW}, 0, AS_LAID, TRUE},
    {"I420 V plane one byte short", GST_VIDEO_FORMAT_I420, {0, 0, 0}, -1, AS_LAID, FALSE},
    {"NV12 chroma plane one byte short", GST_VIDEO_FORMAT_NV12, {0, 0}, -1, AS_LAID, FALSE},
    {"YUY2 padded rows", GST_VIDEO_FORMAT_YUY2, {4 * CW + 4}, 0, AS_LAID, TRUE},
    {"YUY2 one byte short", GST_VIDEO_FORMAT_YUY2, {0}, -1, AS_LAID, FALSE},
};

/* What the element must read of plane p: rows of these many bytes. */
static gsize row_bytes(GstVideoFormat f, guint p) {
    switch (f) {
        case GST_VIDEO_FORMAT_RGB: return 3 * W;
        case GST_VIDEO_FORMAT_YUY2: return 4 * CW;
        case GST_VIDEO_FORMAT_NV12:
        case GST_VIDEO_FORMAT_NV21: return p ? 2 * CW : W;
        default: return p ? CW : W;
    }
}

/* The pixels of case c (NULL: GStreamer's default layout, no meta). */
static GstBuffer *make_frame(const struct frame_case *c, const GstVideoInfo *info) {
    const GstVideoFormat f = GST_VIDEO_INFO_FORMAT(info);
    const guint planes = GST_VIDEO_INFO_N_PLANES(info);
    gsize offset[GST_VIDEO_MAX_PLANES] = {0}, size = 0, rows, x, y;
    gint stride[GST_VIDEO_MAX_PLANES] = {0};
    guint8 *data;
    GstBuffer *buffer;
    guint p;
    for (p = 0; p < planes; ++p) {
        rows = p ? CH : H;
        if (c == NULL) {
            offset[p] = GST_VIDEO_INFO_PLANE_OFFSET(info, p), stride[p] = GST_VIDEO_INFO_PLANE_STRIDE(info, p);
            size = GST_VIDEO_INFO_SIZE(info);
            continue;
        }
        stride[p] = c->stride[p] != 0 ? c->stride[p] : (gint)row_bytes(f, p);
        offset[p] = size + (stride[p] < 0 ? (rows - 1) * (gsize)-stride[p] : 0);
        size += (rows - 1) * (gsize)abs(stride[p]) + row_bytes(f, p);
    }
    if (c != NULL) size = (gsize)((gssize)size + c->extra);
    data = g_malloc0(size);
    for (p = 0; p < planes; ++p)
        for (y = 0; y < (p ? CH : H); ++y)
            for (x = 0; x < row_bytes(f, p); ++x) {
                const gssize at = (gssize)offset[p] + (gssize)y * stride[p] + (gssize)x;
                if (at >= 0 && (gsize)at < size) data[at] = (guint8)(x * 5 + y * 11 + p * 71 + (x ^ y) * 3);
            }
    buffer = gst_buffer_new_wrapped(data, size);
    if (c == NULL) return buffer;
    if (c->tamper == STRIDE_DOUBLED) stride[0] *= 2;
    if (c->tamper == STRIDE_0) stride[0] = 0;
    if (c->tamper == OFFSET_10_BEFORE_END) offset[0] = size - 10;
    if (c->tamper == OFFSET_ROW_LOW) offset[0] -= (gsize)abs(stride[0]);
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, f, W, H, planes, offset, stride);
    return buffer;
}

/* Encodes one frame: 1 and *jpeg set when coded, 0 when refused with an
 * element error and a flow error, -1 for anything between. */
static int encode(GstBuffer *frame, const GstVideoInfo *info, guint threads, GstBuffer **jpeg) {
    GstHarness *h = gst_harness_new("tekojenc");
    GstBus *bus = gst_bus_new();
    GstMessage *error;
    GstFlowReturn flow;
    int outcome;
    gst_element_set_bus(h->element, bus);
    g_object_set(h->element, "threads", threads, NULL);
    gst_harness_set_src_caps(h, gst_video_info_to_caps(info));
    flow = gst_harness_push(h, frame);
    error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    *jpeg = flow == GST_FLOW_OK ? gst_harness_try_pull(h) : NULL;
    outcome = *jpeg != NULL && error == NULL ? 1 : flow == GST_FLOW_ERROR && error != NULL ? 0 : -1;
    if (error != NULL) gst_message_unref(error);
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
    return outcome;
}

static gboolean same_bytes(GstBuffer *a, GstBuffer *b) {
    GstMapInfo m;
    gboolean same;
    if (gst_buffer_get_size(a) != gst_buffer_get_size(b) || !gst_buffer_map(b, &m, GST_MAP_READ)) return FALSE;
    same = gst_buffer_memcmp(a, 0, m.data, m.size) == 0;
    gst_buffer_unmap(b, &m);
    return same;
}

int main(int argc, char **argv) {
    const char *only = g_getenv("FRAME_CASE");
    GError *err = NULL;
    GstPlugin *plugin;
    int failures = 0, runs = 0, a;
    size_t i;
    gst_init(NULL, NULL);
    if (argc < 3) {
        g_printerr("usage: %s PLUGIN_FILE THREADS...\n", argv[0]);
        return 2;
    }
    if ((plugin = gst_plugin_load_file(argv[1], &err)) == NULL) {
        g_printerr("%s: %s\n", argv[1], err->message);
        return 2;
    }
    gst_object_unref(plugin);
    for (a = 2; a < argc; ++a) {
        const guint threads = (guint)atoi(argv[a]);
        for (i = 0; i < G_N_ELEMENTS(cases); ++i) {
            const struct frame_case *c = &cases[i];
            GstVideoInfo info;
            GstBuffer *want = NULL, *got = NULL;
            int outcome;
            if (only != NULL && strstr(c->name, only) == NULL) continue;
            gst_video_info_set_format(&info, c->format, W, H);
            if (encode(make_frame(NULL, &info), &info, threads, &want) != 1) {
                g_printerr("FAIL: %s, threads=%u: the default layout is not coded\n", c->name, threads);
                ++failures;
                continue;
            }
            outcome = encode(make_frame(c, &info), &info, threads, &got);
            ++runs;
            if (outcome != (c->fits ? 1 : 0)) {
                g_printerr("FAIL: %s, threads=%u: %s\n", c->name, threads,
                           outcome == 1   ? "coded, not refused"
                           : outcome == 0 ? "refused"
                                          : "neither coded nor refused");
                ++failures;
            } else if (got != NULL && !same_bytes(got, want)) {
                g_printerr("FAIL: %s, threads=%u: not the default layout's bytes\n", c->name, threads);
                ++failures;
            }
            gst_buffer_unref(want);
            if (got != NULL) gst_buffer_unref(got);
        }
    }
    gst_deinit();
    g_print("frame layouts: %d runs, %d failure(s)\n", runs, failures);
    return failures == 0 ? 0 : 1;
}
