/* SPDX-License-Identifier: BSD-3-Clause */
/* A client of the system's libjpeg and TurboJPEG, run with the layers
 * preloaded (tests/compat/programs_test.py):
 *   tj PIXELS SUBSAMP FLAGS QUALITY IN.ppm OUT.jpg [OUT.yuv]
 *       tjCompress2 of the PPM/PGM as rgb, rgbx, bgrx or gray pixels (FLAGS
 *       with TJFLAG_BOTTOMUP: rows stored bottom up); with OUT.yuv, the
 *       image goes through tjEncodeYUV3 (pad 4) and tjCompressFromYUV, and
 *       the YUV buffer is written there too.
 *   lj PIXELS HUFFMAN QUALITY IN.ppm OUT.jpg
 *       jpeg_write_scanlines of the PPM as rgb, rgbx, bgrx or bgra pixels;
 *       HUFFMAN "own" gives luma the chrominance AC table (a table of the
 *       caller's, not the standard one), "std" keeps the defaults, "sent"
 *       writes the tables alone first and then an abbreviated image.
 *   misuse    libjpeg calls out of order and an error_exit that returns give
 *             libjpeg's message codes; a destination that suspends (as
 *             Pillow's does) gets the same stream as one that does not,
 *             except in jpeg_finish_compress (JERR_CANT_SUSPEND); the
 *             TurboJPEG entries refuse TJFLAG_NOREALLOC with no buffer.
 *   alloc     every allocation of our library failing in turn: each encode
 *             ends in JERR_OUT_OF_MEMORY with no block left, until one
 *             succeeds.
 * Exit status 0 when every check holds. Linked against our library so that
 * its allocator below takes the place of the library's own. */
#include <jerror.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <jpeglib.h>
#include <turbojpeg.h>

static long fail_at = -1, allocations = 0, live = 0;

static void* counted(void* block) {
    if (block) ++live;
    return block;
}
void* DORVATEKO_OsMalloc(uint32_t size) {
    return allocations++ == fail_at ? NULL : counted(malloc(size ? size : 1));
}
void* DORVATEKO_OsRealloc(void* block, uint32_t size) {
    if (allocations++ == fail_at) return NULL;
    if (!block) return counted(malloc(size ? size : 1));
    return realloc(block, size ? size : 1);
}
void DORVATEKO_OsFree(void* block) {
    if (block) --live;
    free(block);
}

static unsigned char* read_pnm(const char* path, int* w, int* h, int* comps) {
    FILE* f = fopen(path, "rb");
    char kind[3] = {0};
    int maxval = 0;
    if (!f || fscanf(f, "%2s %d %d %d", kind, w, h, &maxval) != 4 || maxval != 255 || fgetc(f) == EOF) exit(2);
    *comps = kind[1] == '6' ? 3 : 1;
    size_t size = (size_t)*w * *h * *comps;
    unsigned char* pixels = malloc(size);
    if (!pixels || fread(pixels, 1, size, f) != size) exit(2);
    fclose(f);
    return pixels;
}

static void write_file(const char* path, const unsigned char* data, unsigned long size) {
    FILE* f = fopen(path, "wb");
    if (!f || fwrite(data, 1, size, f) != size || fclose(f)) exit(2);
}

static int tj_client(char** argv, int argc) {
    int w, h, comps, flags = atoi(argv[4]), quality = atoi(argv[5]);
    unsigned char* rgb = read_pnm(argv[6], &w, &h, &comps);
    const char* names[] = {"rgb", "rgbx", "bgrx", "gray"};
    const int formats[] = {TJPF_RGB, TJPF_RGBX, TJPF_BGRX, TJPF_GRAY};
    const int subsamps[] = {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_GRAY};
    const char* subsamp_names[] = {"444", "422", "420", "gray"};
    int pf = -1, subsamp = -1;
    for (int i = 0; i < 4; ++i) {
        if (!strcmp(argv[2], names[i])) pf = formats[i];
        if (!strcmp(argv[3], subsamp_names[i])) subsamp = subsamps[i];
    }
    if (pf < 0 || subsamp < 0) return 2;
    const int bytes = tjPixelSize[pf], pitch = w * bytes;
    unsigned char* pixels = malloc((size_t)pitch * h);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = pixels + (size_t)pitch * ((flags & TJFLAG_BOTTOMUP) ? h - 1 - y : y);
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = rgb + ((size_t)y * w + x) * comps;
            unsigned char* q = row + x * bytes;
            if (pf == TJPF_GRAY) {
                q[0] = p[0];
                continue;
            }
            q[tjRedOffset[pf]] = p[0];
            q[tjGreenOffset[pf]] = p[comps > 1];
            q[tjBlueOffset[pf]] = p[comps > 1 ? 2 : 0];
            if (bytes == 4) q[3] = 0x5a; /* the X byte of RGBX and BGRX */
        }
    }
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = NULL;
    unsigned long size = 0;
    int status;
    if (argc > 8) {
        unsigned long yuv_size = tjBufSizeYUV2(w, 4, h, subsamp);
        unsigned char* yuv = tjAlloc((int)yuv_size);
        if (tjEncodeYUV3(tj, pixels, w, pitch, h, pf, yuv, 4, subsamp, flags)) return 3;
        write_file(argv[8], yuv, yuv_size);
        status = tjCompressFromYUV(tj, yuv, w, 4, h, subsamp, &jpeg, &size, quality, flags);
        tjFree(yuv);
    } else {
        if (flags & TJFLAG_NOREALLOC) jpeg = tjAlloc((int)tjBufSize(w, h, subsamp));
        status = tjCompress2(tj, pixels, w, 0, h, pf, &jpeg, &size, subsamp, quality, flags);
    }
    if (status) {
        fprintf(stderr, "%s (%d)\n", tjGetErrorStr2(tj), tjGetErrorCode(tj));
        return 3;
    }
    write_file(argv[7], jpeg, size);
    tjFree(jpeg);
    tjDestroy(tj);
    free(pixels);
    free(rgb);
    return 0;
}

static int lj_client(char** argv) {
    int w, h, comps, quality = atoi(argv[4]);
    unsigned char* rgb = read_pnm(argv[5], &w, &h, &comps);
    const char* names[] = {"rgb", "rgbx", "bgrx", "bgra"};
    const J_COLOR_SPACE spaces[] = {JCS_EXT_RGB, JCS_EXT_RGBX, JCS_EXT_BGRX, JCS_EXT_BGRA};
    const int orders[][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {2, 1, 0, 3}, {2, 1, 0, 3}};
    int pf = -1;
    for (int i = 0; i < 4; ++i)
        if (!strcmp(argv[2], names[i])) pf = i;
    /* "grey": a PGM handed over as raw data, one band per call. */
    const int raw = !strcmp(argv[2], "grey");
    if (raw ? comps != 1 : pf < 0 || comps != 3) return 2;
    const int bytes = raw ? 1 : pf == 0 ? 3 : 4;
    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr err;
    FILE* f = fopen(argv[6], "wb");
    if (!f) return 2;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = (JDIMENSION)w;
    cinfo.image_height = (JDIMENSION)h;
    cinfo.input_components = bytes;
    cinfo.in_color_space = raw ? JCS_GRAYSCALE : spaces[pf];
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (!strcmp(argv[3], "own")) *cinfo.ac_huff_tbl_ptrs[0] = *cinfo.ac_huff_tbl_ptrs[1];
    cinfo.optimize_coding = !strcmp(argv[3], "optimize");
    cinfo.raw_data_in = raw;
    const boolean sent = !strcmp(argv[3], "sent");
    if (sent) jpeg_write_tables(&cinfo);
    jpeg_start_compress(&cinfo, !sent);
    if (raw) {
        JSAMPROW band[8];
        JSAMPARRAY planes[1] = {band};
        for (int y = 0; y < h; y += 8) {
            for (int r = 0; r < 8; ++r) band[r] = rgb + (size_t)(y + r < h ? y + r : h - 1) * w;
            jpeg_write_raw_data(&cinfo, planes, 8);
        }
    }
    JSAMPLE* row = malloc((size_t)w * bytes);
    for (int y = 0; y < h && !raw; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < bytes; ++c)
                row[x * bytes + c] = c < 3 ? rgb[((size_t)y * w + x) * 3 + orders[pf][c]] : (JSAMPLE)(x * 7);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(row);
    free(rgb);
    return fclose(f) != 0;
}

/* ---- libjpeg misuse ---------------------------------------------------- */

struct checked {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
    int returns; /* error_exit returns instead of jumping */
    int last_code;
};

static void record(j_common_ptr cinfo) {
    struct checked* err = (struct checked*)cinfo->err;
    err->last_code = err->pub.msg_code;
    if (!err->returns) longjmp(err->jump, 1);
}
static void quiet(j_common_ptr cinfo, int level) {
    (void)cinfo;
    (void)level;
}

/* The destination: a 256-byte buffer emptied into `out`, either when full
 * (refill) or, for a suspending one, by the caller between calls. */
static JOCTET sink[256], out[1 << 16];
static size_t out_length;
static void init_dest(j_compress_ptr cinfo) {
    cinfo->dest->next_output_byte = sink;
    cinfo->dest->free_in_buffer = sizeof sink;
}
static void take(j_compress_ptr cinfo) {
    const size_t used = sizeof sink - cinfo->dest->free_in_buffer;
    if (out_length + used <= sizeof out) memcpy(out + out_length, sink, used);
    out_length += used;
    init_dest(cinfo);
}
static boolean suspend(j_compress_ptr cinfo) {
    (void)cinfo;
    return FALSE;
}
static boolean refill(j_compress_ptr cinfo) {
    cinfo->dest->free_in_buffer = 0;
    take(cinfo);
    return TRUE;
}
static void term_dest(j_compress_ptr cinfo) { take(cinfo); }

enum { CASE_ROWS_BEFORE_START, CASE_RAW_ON_SCANLINES, CASE_MARKER_AFTER_ROWS, CASE_FINISH_EARLY,
       CASE_SUSPEND_IN_FINISH, CASE_START_TWICE, CASE_DONE, CASE_SUSPEND, CASE_ALLOC };
static const int expected_code[] = {JERR_BAD_STATE, JERR_BAD_STATE, JERR_BAD_STATE, JERR_TOO_LITTLE_DATA,
                                    JERR_CANT_SUSPEND, JERR_BAD_STATE};

/* One encode of a 40 x 24 RGB image that goes wrong as `which` says; the
 * message code of the first error, 0 for none. CASE_SUSPEND empties the
 * suspending destination between calls as Pillow does (before finishing,
 * once fewer than 100 bytes are free); CASE_SUSPEND_IN_FINISH has optimised
 * tables, whose whole stream comes at finish. */
static int run_case(int which, int returns) {
    static JSAMPLE row[40 * 3];
    JSAMPROW rows[1] = {row};
    struct jpeg_compress_struct cinfo;
    struct checked err;
    const int suspends = which == CASE_SUSPEND || which == CASE_SUSPEND_IN_FINISH;
    struct jpeg_destination_mgr dest = {NULL, 0, init_dest, suspends ? suspend : refill, term_dest};
    memset(&err, 0, sizeof err);
    out_length = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = record;
    err.pub.emit_message = quiet;
    err.returns = returns;
    jpeg_create_compress(&cinfo);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return err.last_code;
    }
    cinfo.dest = &dest;
    cinfo.image_width = 40;
    cinfo.image_height = 24;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    cinfo.optimize_coding = which == CASE_SUSPEND_IN_FINISH;
    if (which == CASE_ROWS_BEFORE_START) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_start_compress(&cinfo, TRUE);
    if (which == CASE_START_TWICE) jpeg_start_compress(&cinfo, TRUE);
    if (which == CASE_RAW_ON_SCANLINES) jpeg_write_raw_data(&cinfo, NULL, 16);
    for (int y = 0; y < (which == CASE_FINISH_EARLY ? 12 : 24); ++y) {
        for (int x = 0; x < 40 * 3; ++x) row[x] = (JSAMPLE)(x * 5 + y * 9);
        while (jpeg_write_scanlines(&cinfo, rows, 1) == 0 && which == CASE_SUSPEND) take(&cinfo);
        if (which == CASE_MARKER_AFTER_ROWS) jpeg_write_marker(&cinfo, JPEG_COM, (const JOCTET*)"x", 1);
    }
    if (which == CASE_SUSPEND && dest.free_in_buffer < 100) take(&cinfo);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return err.last_code;
}

static int misuse(void) {
    int failures = 0;
    for (int returns = 0; returns < 2; ++returns)
        for (int which = 0; which < CASE_DONE; ++which) {
            /* The real library's own checks (before start, a second start)
             * go on after an error_exit that returns: skipped there. */
            if (returns && (which == CASE_ROWS_BEFORE_START || which == CASE_START_TWICE)) continue;
            const int code = run_case(which, returns);
            if (code != expected_code[which]) {
                fprintf(stderr, "case %d (error_exit %s): code %d, expected %d\n", which,
                        returns ? "returns" : "jumps", code, expected_code[which]);
                ++failures;
            }
        }
    /* TurboJPEG: a buffer promised fixed (TJFLAG_NOREALLOC) but not given
     * is refused, as the real library refuses it, by every entry. */
    static unsigned char pixels[16 * 16 * 3];
    const unsigned char* planes[3] = {pixels, pixels, pixels};
    tjhandle tj = tjInitCompress();
    for (int entry = 0; entry < 3; ++entry) {
        unsigned char* jpeg = NULL;
        unsigned long size = 0;
        const int status =
            entry == 0 ? tjCompress2(tj, pixels, 16, 0, 16, TJPF_RGB, &jpeg, &size, TJSAMP_420, 80, TJFLAG_NOREALLOC)
            : entry == 1 ? tjCompressFromYUV(tj, pixels, 16, 4, 16, TJSAMP_420, &jpeg, &size, 80, TJFLAG_NOREALLOC)
                         : tjCompressFromYUVPlanes(tj, planes, 16, NULL, 16, TJSAMP_420, &jpeg, &size, 80,
                                                   TJFLAG_NOREALLOC);
        if (status != -1 || jpeg != NULL) {
            fprintf(stderr, "TurboJPEG entry %d: status %d with no fixed buffer\n", entry, status);
            ++failures;
        }
    }
    tjDestroy(tj);
    /* Suspended or not, the same stream. */
    static JOCTET plain[sizeof out];
    if (run_case(CASE_DONE, 0) != 0 || out_length > sizeof out) return 1;
    const size_t plain_length = out_length;
    memcpy(plain, out, out_length);
    if (run_case(CASE_SUSPEND, 0) != 0 || out_length != plain_length || memcmp(out, plain, out_length)) {
        fprintf(stderr, "the suspending destination got %zu bytes, %zu expected\n", out_length, plain_length);
        ++failures;
    }
    return failures != 0;
}

static int alloc_failures(void) {
    for (fail_at = 0;; ++fail_at) {
        allocations = 0;
        const int code = run_case(CASE_ALLOC, 0);
        if (live != 0 || (code != 0 && code != JERR_OUT_OF_MEMORY)) {
            fprintf(stderr, "allocation %ld failing: code %d, %ld blocks left\n", fail_at, code, live);
            return 1;
        }
        if (code == 0) return fail_at == 0; /* at least one allocation was made to fail */
    }
}

int main(int argc, char** argv) {
    if (argc >= 8 && !strcmp(argv[1], "tj")) return tj_client(argv, argc);
    if (argc == 7 && !strcmp(argv[1], "lj")) return lj_client(argv);
    if (argc == 2 && !strcmp(argv[1], "misuse")) return misuse();
    if (argc == 2 && !strcmp(argv[1], "alloc")) return alloc_failures();
    fprintf(stderr, "usage: see the comment at the top of compat_client.c\n");
    return 2;
}
