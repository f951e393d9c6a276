/* SPDX-License-Identifier: BSD-3-Clause */
/* A camera application in plain C over <TekoJEncoder.h> alone: a strided
 * NV21 frame, a strided RGBA frame at 4:4:4 with an ICC profile, both read
 * back by libjpeg-turbo. Writes the streams to the folder given (for
 * exiftool) and exits non-zero if a check failed. */
#include <TekoJEncoder.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <turbojpeg.h>

enum { W = 67, H = 45, PAD = 13 };

static int failures = 0;
#define CHECK(cond, what) \
    do { if (!(cond)) fprintf(stderr, "app_caller: %s\n", what), ++failures; } while (0)

static uint8_t* encode(const EkoImage* image, const EkoEncodeParams* params, uint32_t* length) {
    uint8_t* jpeg = NULL;
    if (!eko_encode_to_memory(image, params, &jpeg, length)) {
        fprintf(stderr, "app_caller: %s\n", eko_GetErrorString(eko_GetLastError()));
        ++failures;
        return NULL;
    }
    return jpeg;
}

/* Decodes and checks the size and the chroma subsampling. */
static void check_decodes(const uint8_t* jpeg, uint32_t length, int subsampling, const char* what) {
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, ss = -1, cs = 0;
    CHECK(h && tjDecompressHeader3(h, jpeg, length, &w, &hgt, &ss, &cs) == 0, what);
    CHECK(w == W && hgt == H && ss == subsampling, what);
    unsigned char* rgb = malloc((size_t)W * H * 3);
    CHECK(rgb && tjDecompress2(h, jpeg, length, rgb, W, 0, H, TJPF_RGB, 0) == 0, what);
    free(rgb);
    tjDestroy(h);
}

static void save(const char* dir, const char* name, const uint8_t* data, uint32_t length) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* f = fopen(path, "wb");
    CHECK(f && fwrite(data, 1, length, f) == length && fclose(f) == 0, path);
}

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    const uint32_t cw = (W + 1) / 2, ch = (H + 1) / 2;
    const uint32_t y_stride = W + PAD, vu_stride = 2 * cw + PAD, rgba_stride = 4 * W + PAD;
    uint8_t* y = malloc((size_t)y_stride * H);
    uint8_t* vu = malloc((size_t)vu_stride * ch);
    uint8_t* rgba = malloc((size_t)rgba_stride * H);
    uint8_t* icc = malloc(70000);
    if (!y || !vu || !rgba || !icc) return 2;
    /* Row padding of 0xEE shows in the pictures if it is read. */
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t x = 0; x < y_stride; ++x) y[r * y_stride + x] = (uint8_t)(x < W ? x * 3 + r * 2 : 0xEE);
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t x = 0; x < vu_stride; ++x)
            vu[r * vu_stride + x] = (uint8_t)(x < 2 * cw ? 96 + (x * 5 + r) % 64 : 0xEE);
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t x = 0; x < rgba_stride; ++x)
            rgba[r * rgba_stride + x] = (uint8_t)(x < 4 * W ? (x * 7 + r * 11) & 0xFF : 0xEE);
    for (uint32_t i = 0; i < 70000; ++i) icc[i] = (uint8_t)(i * 13);
    icc[0] = 0, icc[1] = 1, icc[2] = 0x11, icc[3] = 0x70; /* the profile's own length: 70000 */

    /* NV21, strided, with the accurate profile. */
    const EkoImage nv21 = {.struct_size = sizeof(EkoImage), .format = EKO_PIXEL_NV21, .width = W, .height = H,
                           .plane = {y, vu}, .stride = {y_stride, vu_stride}};
    EkoEncodeParams params = {.struct_size = sizeof params, .quality = 85, .profile = EKO_PROFILE_ACCURATE};
    uint32_t length = 0;
    uint8_t* jpeg = encode(&nv21, &params, &length);
    if (jpeg) check_decodes(jpeg, length, TJSAMP_420, "strided NV21"), save(dir, "nv21.jpg", jpeg, length);
    DORVATEKO_OsFree(jpeg);

    /* RGBA, strided, 4:4:4, with an ICC profile in two APP2 chunks. */
    const EkoImage image = {.struct_size = sizeof(EkoImage), .format = EKO_PIXEL_RGBA8888, .width = W, .height = H,
                            .plane = {rgba}, .stride = {rgba_stride}};
    params.sampling = EKO_SAMPLING_444, params.icc_profile = icc, params.icc_length = 70000;
    jpeg = encode(&image, &params, &length);
    if (jpeg) check_decodes(jpeg, length, TJSAMP_444, "strided RGBA at 4:4:4"), save(dir, "rgba444.jpg", jpeg, length);
    DORVATEKO_OsFree(jpeg);

    free(y), free(vu), free(rgba), free(icc);
    return failures == 0 ? 0 : 1;
}
