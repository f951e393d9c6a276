/* SPDX-License-Identifier: BSD-3-Clause */
/* Checks one frame written by tekojenc against the raw frame it came from,
 * decoding with libjpeg-turbo.
 *
 *   jpeg_compare FORMAT WIDTH HEIGHT MAX_MEAN_DIFF frame.jpg raw_file INDEX
 *
 * raw_file holds the encoder's input frames as videotestsrc wrote them, in
 * GStreamer's default layout for FORMAT (I420, YV12, NV12, NV21, YUY2, UYVY,
 * GRAY8, RGB16, RGB, RGBA, BGRA, RGBx, BGRx); INDEX picks one. The frame must be exactly
 * one JPEG stream (SOI first, EOI last) of WIDTH x HEIGHT, greyscale for
 * GRAY8 and 4:2:0 otherwise, and decode close to the raw frame:
 *   - YUV input is coded as it is, so the decoded Y, Cb and Cr planes are
 *     compared sample by sample with the raw planes (4:2:2 chroma averaged
 *     over row pairs);
 *   - RGB input is decoded to RGB with chroma replicated and compared in
 *     2x2 block means, which chroma subsampling leaves as they were.
 * The mean absolute difference per sample must not exceed MAX_MEAN_DIFF.
 * Exit status 0 on success, 1 on a failed check, 2 on a usage or file error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>

static unsigned char *read_file(const char *path, size_t *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    long n = f != NULL && fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (n > 0 && fseek(f, 0, SEEK_SET) == 0 && (data = malloc((size_t)n)) != NULL &&
        fread(data, 1, (size_t)n, f) != (size_t)n)
        free(data), data = NULL;
    *size = n > 0 ? (size_t)n : 0;
    if (f != NULL) fclose(f);
    return data;
}

static size_t round4(size_t n) { return (n + 3) & ~(size_t)3; }

/* Sum of |a - b| over a w x h region of two planes. */
static double plane_diff(const unsigned char *a, size_t a_stride, const unsigned char *b, size_t b_stride, size_t w,
                         size_t h) {
    double total = 0.0;
    size_t x, y;
    for (y = 0; y < h; ++y)
        for (x = 0; x < w; ++x) total += abs((int)a[y * a_stride + x] - (int)b[y * b_stride + x]);
    return total;
}

/* Sum over the 2x2 blocks (cut at the edges) and channels of |mean a - mean b|. */
static double block_diff(const unsigned char *a, size_t a_stride, const unsigned char *b, size_t b_stride, size_t w,
                         size_t h) {
    double total = 0.0;
    size_t bx, by, x, y;
    int c;
    for (by = 0; by < h; by += 2)
        for (bx = 0; bx < w; bx += 2)
            for (c = 0; c < 3; ++c) {
                int sa = 0, sb = 0;
                for (y = by; y < by + 2 && y < h; ++y)
                    for (x = bx; x < bx + 2 && x < w; ++x) {
                        sa += a[y * a_stride + 3 * x + c], sb += b[y * b_stride + 3 * x + c];
                    }
                /* |mean a - mean b| for each of the n pixels the block covers */
                total += abs(sa - sb);
            }
    return total;
}

enum kind { YUV_PLANAR, YUV_SEMI, YUV_PACKED, GREY, RGB_PACKED };

struct layout {
    const char *name;
    enum kind kind;
    int bytes;   /* per pixel (packed RGB) */
    int order;   /* YV12/NV21: V before U; YUY2: 0, UYVY: 1; RGB16: 0, RGB: 1, RGBA/RGBx: 2, BGRA/BGRx: 3 */
};

static const struct layout layouts[] = {
    {"I420", YUV_PLANAR, 1, 0}, {"YV12", YUV_PLANAR, 1, 1}, {"NV12", YUV_SEMI, 1, 0},  {"NV21", YUV_SEMI, 1, 1},
    {"YUY2", YUV_PACKED, 2, 0}, {"UYVY", YUV_PACKED, 2, 1}, {"GRAY8", GREY, 1, 0},     {"RGB16", RGB_PACKED, 2, 0},
    {"RGB", RGB_PACKED, 3, 1},  {"RGBA", RGB_PACKED, 4, 2}, {"BGRA", RGB_PACKED, 4, 3},
    {"RGBx", RGB_PACKED, 4, 2}, {"BGRx", RGB_PACKED, 4, 3},
};

int main(int argc, char **argv) {
    const struct layout *f = NULL;
    int width, height, index, w = 0, h = 0, sampling = -1, colorspace = 0, want, status = 1;
    size_t jpeg_size = 0, raw_size = 0, frame_size, cw, ch, samples, i, x, y;
    size_t stride, c_stride = 0, c_offset = 0;
    double limit, total = 0.0, mean;
    unsigned char *jpeg, *raw, *frame, *out = NULL, *ref = NULL;
    tjhandle tj;
    if (argc != 8) {
        fprintf(stderr, "usage: %s FORMAT WIDTH HEIGHT MAX_MEAN_DIFF frame.jpg raw_file INDEX\n", argv[0]);
        return 2;
    }
    for (i = 0; i < sizeof layouts / sizeof layouts[0]; ++i)
        if (strcmp(argv[1], layouts[i].name) == 0) f = &layouts[i];
    width = atoi(argv[2]), height = atoi(argv[3]), limit = atof(argv[4]), index = atoi(argv[7]);
    if (f == NULL || width < 1 || height < 1 || index < 0) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    cw = ((size_t)width + 1) / 2;
    ch = ((size_t)height + 1) / 2;
    /* videotestsrc's rows are 4-byte aligned; planar chroma follows the luma
     * rows rounded up to even. */
    stride = round4(f->kind == YUV_PACKED ? 4 * cw : f->kind == RGB_PACKED ? (size_t)f->bytes * width : (size_t)width);
    frame_size = stride * (size_t)height;
    if (f->kind == YUV_PLANAR || f->kind == YUV_SEMI) {
        c_stride = f->kind == YUV_PLANAR ? round4(cw) : stride;
        c_offset = stride * 2 * ch;
        frame_size = c_offset + (f->kind == YUV_PLANAR ? 2 : 1) * c_stride * ch;
    }
    want = f->kind == GREY ? TJSAMP_GRAY : TJSAMP_420;

    jpeg = read_file(argv[5], &jpeg_size), raw = read_file(argv[6], &raw_size), tj = tjInitDecompress();
    if (jpeg == NULL || raw == NULL || tj == NULL || raw_size % frame_size != 0 ||
        raw_size / frame_size <= (size_t)index) {
        fprintf(stderr, "%s, %s: cannot read, or not whole %s frames\n", argv[5], argv[6], f->name);
        status = 2;
        goto done;
    }
    frame = raw + frame_size * (size_t)index;
    if (jpeg_size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[jpeg_size - 2] != 0xFF ||
        jpeg[jpeg_size - 1] != 0xD9) {
        fprintf(stderr, "%s: not one whole JPEG stream (SOI ... EOI)\n", argv[5]);
        goto done;
    }
    if (tjDecompressHeader3(tj, jpeg, (unsigned long)jpeg_size, &w, &h, &sampling, &colorspace) != 0) {
        fprintf(stderr, "%s: %s\n", argv[5], tjGetErrorStr2(tj));
        goto done;
    }
    if (w != width || h != height || sampling != want) {
        fprintf(stderr, "%s: %dx%d sampling %d, expected %dx%d sampling %d\n", argv[5], w, h, sampling, width, height,
                want);
        goto done;
    }
    samples = (size_t)w * (size_t)h;
    if ((out = malloc(3 * samples)) == NULL || (ref = malloc(3 * samples)) == NULL) goto done;
    if (f->kind == GREY) {
        if (tjDecompress2(tj, jpeg, (unsigned long)jpeg_size, out, w, 0, h, TJPF_GRAY, TJFLAG_ACCURATEDCT) != 0)
            goto decode_failed;
        total = plane_diff(out, (size_t)w, frame, stride, (size_t)w, (size_t)h);
    } else if (f->kind != RGB_PACKED) {
        /* The raw frame as 4:2:0 planes: Y, then Cb, then Cr. */
        unsigned char *planes[3] = {out, out + samples, out + samples + cw * ch};
        unsigned char *ry = ref, *ru = ref + samples, *rv = ref + samples + cw * ch;
        int strides[3] = {w, (int)cw, (int)cw};
        if (tjDecompressToYUVPlanes(tj, jpeg, (unsigned long)jpeg_size, planes, w, strides, h, TJFLAG_ACCURATEDCT) != 0)
            goto decode_failed;
        for (y = 0; y < (size_t)h; ++y)
            for (x = 0; x < (size_t)w; ++x) {
                const unsigned char *row = frame + stride * y;
                ry[y * (size_t)w + x] = f->kind == YUV_PACKED ? row[(x / 2) * 4 + (x & 1) * 2 + (size_t)f->order] : row[x];
            }
        for (y = 0; y < ch; ++y)
            for (x = 0; x < cw; ++x) {
                int u, v;
                if (f->kind == YUV_PLANAR) {
                    const unsigned char *first = frame + c_offset + c_stride * y;
                    const unsigned char *second = first + c_stride * ch;
                    u = f->order ? second[x] : first[x], v = f->order ? first[x] : second[x];
                } else if (f->kind == YUV_SEMI) {
                    const unsigned char *pair = frame + c_offset + c_stride * y + 2 * x;
                    u = pair[f->order], v = pair[1 - f->order];
                } else {
                    /* YUY2: Y0 U Y1 V; UYVY: U Y0 V Y1. Rows 2y and 2y + 1 averaged. */
                    const size_t y1 = 2 * y + 1 < (size_t)h ? 2 * y + 1 : 2 * y;
                    const unsigned char *a = frame + stride * 2 * y + 4 * x, *b = frame + stride * y1 + 4 * x;
                    const size_t uo = f->order ? 0 : 1, vo = f->order ? 2 : 3;
                    u = (a[uo] + b[uo] + 1) / 2, v = (a[vo] + b[vo] + 1) / 2;
                }
                ru[y * cw + x] = (unsigned char)u, rv[y * cw + x] = (unsigned char)v;
            }
        /* Both hold Y, Cb and Cr back to back. */
        samples += 2 * cw * ch;
        total = plane_diff(out, samples, ref, samples, samples, 1);
    } else {
        if (tjDecompress2(tj, jpeg, (unsigned long)jpeg_size, out, w, 0, h, TJPF_RGB,
                          TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0)
            goto decode_failed;
        for (y = 0; y < (size_t)h; ++y)
            for (x = 0; x < (size_t)w; ++x) {
                const unsigned char *p = frame + stride * y + (size_t)f->bytes * x;
                unsigned char *o = ref + 3 * (y * (size_t)w + x);
                if (f->order == 0) { /* native-endian 16-bit word, R in the top 5 bits */
                    const unsigned word = (unsigned)p[0] | (unsigned)p[1] << 8;
                    const unsigned r = word >> 11, g = (word >> 5) & 63, b = word & 31;
                    o[0] = (unsigned char)(r << 3 | r >> 2), o[1] = (unsigned char)(g << 2 | g >> 4);
                    o[2] = (unsigned char)(b << 3 | b >> 2);
                } else if (f->order == 3) {
                    o[0] = p[2], o[1] = p[1], o[2] = p[0];
                } else {
                    o[0] = p[0], o[1] = p[1], o[2] = p[2];
                }
            }
        total = block_diff(out, 3 * (size_t)w, ref, 3 * (size_t)w, (size_t)w, (size_t)h);
        samples *= 3;
    }
    mean = total / (double)samples;
    printf("%s: %dx%d, mean difference %.3f\n", argv[5], w, h, mean);
    if (mean <= limit)
        status = 0;
    else
        fprintf(stderr, "%s: mean difference %.3f above %.3f\n", argv[5], mean, limit);
    goto done;
decode_failed:
    fprintf(stderr, "%s: %s\n", argv[5], tjGetErrorStr2(tj));
done:
    free(out), free(ref), free(jpeg), free(raw);
    if (tj != NULL) tjDestroy(tj);
    return status;
}
