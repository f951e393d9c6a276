/* SPDX-License-Identifier: BSD-3-Clause */
/*
 * libTekoJEncoder: baseline JPEG encoder, C interface.
 *
 * This header is all an application needs. It compiles as C99 and later and
 * as C++. The exported internal steps (the encoder's working records and its
 * __eko_ coding steps) live in <TekoJEncoderInternal.h>, which this header
 * does not include.
 *
 * Which calls to use: new code describes its image with EkoImage and its
 * choices with EkoEncodeParams (EXIF through EkoExif) and calls
 * eko_encode_to_memory, _to_file or _to_stream, the row writer (eko_rows_*)
 * or the row-parallel form. They come first below, after the error codes.
 * The 1.0 calls (ImageInfo, EncodeOptions, ExifInfo, the MCU-row interface)
 * follow at the end as the frozen compatibility contract: they keep their
 * bytes, names and record layouts for callers built against 1.0.
 *
 * Conventions
 * - Functions return 1 for success and 0 for failure (creation: a context or
 *   null). After a failure eko_GetLastError() tells why (EkoError below).
 * - Every call runs on the caller's thread, callbacks included. Separate
 *   encodes share no writable state and may run on separate threads.
 * - The caller owns its pixels and records; the library never writes into
 *   them. The library owns everything it allocates during a call and frees it
 *   before the call returns, except the memory output block handed back.
 * - Memory output blocks come from DORVATEKO_OsMalloc and go back with
 *   DORVATEKO_OsFree (never plain malloc/free: an integrator may route these
 *   through another allocator).
 * - Records are laid out word by word as callers on 32-bit ARM expect them:
 *   fields in fixed order, fixed-width types, one pointer per word. The
 *   layout checks at the end of this header hold whenever pointers are 32
 *   bits wide.
 */
#ifndef TEKOJ_ENCODER_H
#define TEKOJ_ENCODER_H

#include <stddef.h>
#include <stdint.h>

/* Version of this header; eko_GetVersion() gives the library's. */
#define TEKOJ_VERSION_MAJOR 1
#define TEKOJ_VERSION_MINOR 2
#define TEKOJ_VERSION_PATCH 0
#define TEKOJ_VERSION (TEKOJ_VERSION_MAJOR * 10000 + TEKOJ_VERSION_MINOR * 100 + TEKOJ_VERSION_PATCH)

#if defined(_WIN32)
#define EKO_API __declspec(dllexport)
#else
#define EKO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Errors                                                                   */
/* ------------------------------------------------------------------------ */

/* Why a call failed, kept per thread (eko_GetLastError). */
typedef enum EkoError {
    EKO_OK = 0,
    EKO_ERR_ALLOC = 3,        /* an allocation failed */
    EKO_ERR_FORMAT = 6,       /* pixel format code not accepted */
    EKO_ERR_SAMPLING = 7,     /* component count, sampling or tables not supported */
    EKO_ERR_DIMENSIONS = 14,  /* width or height outside 1..49999 */
    EKO_ERR_ARGUMENT = 20,    /* a null pointer, an out-of-range argument or
                                 band words that cannot form one stream */
    EKO_ERR_WRITE = 21,       /* the file refused bytes (disc full, I/O error),
                                 or a stream callback a piece (see
                                 EkoStreamCallback) */
    EKO_ERR_TOO_LARGE = 22,   /* the stream passes 4 GiB, or the EXIF segment
                                 (thumbnail included) its 64 KB length field,
                                 or its byte budget (target_size) */
    EKO_ERR_STATE = 23,       /* call out of order (e.g. a band after the last) */
    EKO_ERR_OPEN = 24         /* the output file could not be opened */
} EkoError;

/* The reason of the last call on the calling thread: every exported call
 * that can fail starts from EKO_OK, so after a success this is 0 and after a
 * failure the code belongs to that call. */
EKO_API uint32_t eko_GetLastError(void);

/* A short readable message for any code eko_GetLastError() gives ("no
 * error" for 0, "unknown error" for codes the library never sets). */
EKO_API const char* eko_GetErrorString(uint32_t code);

/* TEKOJ_VERSION of the library actually loaded (major * 10000 + minor * 100
 * + patch); compare with the header's to detect a mismatched install. */
EKO_API uint32_t eko_GetVersion(void);

/* ------------------------------------------------------------------------ */
/* Application entry point: an image description and encode parameters      */
/* ------------------------------------------------------------------------ */

/* The entry point for applications: every pixel format we read, a row stride
 * per plane (read in place: neither the frame nor a band is copied), the
 * output sampling, the profile, optimised Huffman tables, EXIF and extra
 * segments, to memory, a file, a stream callback, row by row or on several
 * threads. The records start with their own size (set struct_size to
 * sizeof the record), so that fields can be added at their end without
 * breaking callers built against an older header. Unlike the 1.0 calls at
 * the end, these refuse a quality outside 1..100 (EKO_ERR_ARGUMENT) rather than clamp
 * it, and their file member removes a partly written file on failure. */

#define EKO_MAX_DIMENSION 49999 /* widest and tallest image, in pixels */
#define EKO_STREAM_PIECE 4096   /* largest piece a stream callback receives,
                                   an EXIF thumbnail aside */

/* EkoImage.format. W x H pixels; C = (W + 1) / 2 chroma columns and
 * R = (H + 1) / 2 chroma rows. The row size below is the least stride;
 * stride 0 means exactly that size. Planes a format does not use are
 * ignored.
 *   I420   plane 0 Y (W bytes a row, H rows), 1 U/Cb (C, R rows), 2 V/Cr (C, R rows)
 *   YV12   as I420 with the chroma planes in the other order: 1 V/Cr, 2 U/Cb
 *   NV12   plane 0 Y, plane 1 U, V pairs (2C bytes a row, R rows)
 *   NV21   plane 0 Y, plane 1 V, U pairs (Android camera default)
 *   YUYV   plane 0: Y0 U Y1 V for each pixel pair (4C bytes a row)
 *   UYVY   plane 0: U Y0 V Y1 for each pixel pair (4C bytes a row)
 *   GREY   plane 0 (W bytes a row)
 *   RGB565 plane 0, little-endian 16-bit words, red in bits 15-11 (2W bytes)
 *   RGB888 plane 0, R, G, B (3W bytes); RGBA8888 R, G, B, A and BGRA8888
 *          B, G, R, A (4W bytes; A ignored). */
typedef enum EkoPixelFormat {
    EKO_PIXEL_I420 = 1,
    EKO_PIXEL_YV12 = 2,
    EKO_PIXEL_NV12 = 3,
    EKO_PIXEL_NV21 = 4,
    EKO_PIXEL_YUYV = 5,
    EKO_PIXEL_UYVY = 6,
    EKO_PIXEL_GREY = 7,
    EKO_PIXEL_RGB565 = 8,
    EKO_PIXEL_RGB888 = 9,
    EKO_PIXEL_RGBA8888 = 10,
    EKO_PIXEL_BGRA8888 = 11
} EkoPixelFormat;

typedef struct EkoImage {
    uint32_t struct_size; /* sizeof(EkoImage) */
    uint32_t format;      /* EKO_PIXEL_* */
    int32_t width;        /* 1..EKO_MAX_DIMENSION */
    int32_t height;       /* 1..EKO_MAX_DIMENSION */
    const void* plane[3]; /* read only; unused planes may be null */
    uint32_t stride[3];   /* bytes from one row of the plane to the next; 0: the row size */
} EkoImage;

/* EkoEncodeParams.sampling: the chroma resolution of the stream.
 * AUTO: 4:2:0 for colour input, grey for GREY. RGB input can be coded at
 * every sampling; I420, YV12, NV12 and NV21 at 4:2:0 and grey; YUYV and
 * UYVY at 4:2:2, 4:2:0 and grey; GREY at grey. Others: EKO_ERR_SAMPLING. */
enum {
    EKO_SAMPLING_AUTO = 0,
    EKO_SAMPLING_GREY = 1,
    EKO_SAMPLING_420 = 420,
    EKO_SAMPLING_422 = 422,
    EKO_SAMPLING_444 = 444
};

/* EkoEncodeParams.profile.
 * EXACT: the arithmetic of the 1.0 calls, byte for byte (a fast transform
 *   that truncates, chroma from each block's upper-left sample for RGB888,
 *   RGBA and BGRA at 4:2:0, quality in 15 steps at 4:2:0, and in
 *   cjpeg's continuous scaling of the same tables at 4:2:2 and 4:4:4).
 * ACCURATE: smaller files at equal quality and a higher ceiling: an
 *   accurate integer transform, quantisation that rounds to nearest,
 *   colour conversion that rounds, chroma averaged over the samples it
 *   covers, cjpeg's quality scaling. Every SIMD level gives the same
 *   bytes. */
/* COMPACT: the smallest files at equal perceived quality: the accurate
 *   transform, the library's own quantisation tables (one each for Y, Cb
 *   and Cr, on the same 1..100 scale as ACCURATE, near its sizes at the
 *   same number), and rate-distortion quantisation: each block's values are
 *   chosen to minimise code length (under the standard Huffman tables'
 *   lengths) plus weighted error, shaped by `tune`; the DC values along
 *   each MCU row are chosen together the same way; 4:2:0 chroma from RGB
 *   input is sharpened along the row and across the band's rows against
 *   the blur of the decoder's usual upsampling. Every SIMD level and
 *   thread count gives the same bytes. Memory as ACCURATE and one MCU row
 *   of blocks per encode (and per row-parallel worker): about 57 bytes per
 *   pixel of the image's width, 38 at 4:2:2, 19 grey. Coding takes about
 *   four times as long as ACCURATE's (an RGB photograph on one x86-64
 *   core with AVX-512, optimised tables, whole process from PPM: 1.8 times
 *   jpegli's speed and eight times mozjpeg's; in process 1.1 to 1.2 times
 *   libjpeg-turbo's accurate transform with optimised tables).
 *   With EKO_HUFFMAN_OPTIMISED the first pass keeps every block it chose
 *   and the second only codes them (both price with the standard tables'
 *   lengths), so optimised tables cost far less than a second pass, for
 *   memory in proportion to the image: one block per encode reserving 3.05
 *   MB per megapixel at 4:2:0, 4.06 at 4:2:2, 6.1 at 4:4:4, 2.03 grey (of
 *   the image padded to whole MCUs), of which only what the blocks need is
 *   touched (each to its last nonzero value: on a photograph about 1.1 MB
 *   per megapixel at quality 75 and 1.6 at 90, at 4:2:0). Above 256 MiB,
 *   or when the block cannot be had, the second pass chooses again, at
 *   the first pass's cost: the bytes are the same. */
enum { EKO_PROFILE_EXACT = 0, EKO_PROFILE_ACCURATE = 1, EKO_PROFILE_COMPACT = 2 };

/* EkoEncodeParams.tune, read by the COMPACT profile only: the metric its
 * tables and error weights are chosen for. PERCEPTUAL (the default): what
 * the eye and SSIMULACRA2/butteraugli judge, errors weighted per frequency
 * and hidden more in busy blocks; PSNR: squared error, flat weights; SSIM:
 * structural similarity. */
enum { EKO_TUNE_PERCEPTUAL = 0, EKO_TUNE_PSNR = 1, EKO_TUNE_SSIM = 2 };

/* EkoEncodeParams.huffman. OPTIMISED: tables built for the image from a
 * first pass over it (whole images only, but COMPACT's, which the row
 * writer takes: it counts and keeps the blocks as the rows arrive and
 * writes the tables and the coded image at finish), 2 to
 * 14 % smaller; the stream decodes to exactly the pixels of the standard
 * one. The first pass reads and transforms the image as the second does and
 * only counts symbols, so memory stays that of one pass and the encode takes
 * about twice as long (COMPACT: see there). In the row-parallel form the rows calls share that
 * pass: each counts rows not yet taken by any call (so a lone call counts
 * them all), the call counting the last writes the header, and rows are
 * coded only after that. */
enum { EKO_HUFFMAN_STANDARD = 0, EKO_HUFFMAN_OPTIMISED = 1 };

/* An extra marker segment written after JFIF/EXIF, before the tables. */
typedef struct EkoSegment {
    uint32_t marker;     /* 0xE1..0xEF (APPn) or 0xFE (COM) */
    uint32_t length;     /* payload bytes, at most 65533 */
    const uint8_t* data; /* the payload, without marker and length */
} EkoSegment;

/* ------------------------------------------------------------------------ */
/* EXIF description                                                         */
/* ------------------------------------------------------------------------ */

/* EkoEncodeParams.exif_complete: an APP1 segment that photo tools accept as
 * a camera's, with every entry the format asks of a camera JPEG (versions,
 * colour space, pixel dimensions, resolution, chroma siting, capture times
 * and their UTC offsets), entries in ascending order and values at even
 * offsets. The library adds what it knows itself: the image's width and
 * height and how its chroma is sited. (The 1.0 record ExifInfo, in the
 * compatibility section, keeps its own older bytes.)
 *
 * Rationals: both words 0 means "not given" where a field says so; a zero
 * denominator under a non-zero numerator is refused (EKO_ERR_ARGUMENT), as
 * are out-of-range values named below. Ranges compare the value
 * numerator / denominator exactly (59999/1000 is below 60, 60/1 is not).
 * Dates must name a day that exists: February has 29 days in years
 * divisible by 4 but not by 100, and in years divisible by 400 (2024:02:29
 * and 2000:02:29 are taken, 2023:02:29 and 1900:02:29 refused). Strings are
 * copied up to their NUL.
 * The whole segment, thumbnail included, must stay within 65535 bytes
 * (EKO_ERR_TOO_LARGE otherwise). */

/* An unsigned TIFF rational, numerator / denominator. */
typedef struct ExifRational {
    uint32_t numerator;
    uint32_t denominator;
} ExifRational;

/* GPS position and fix. GPSVersionID 2.3.0.0 is written whenever a record
 * is given; each group below is written only when it is set. */
typedef struct EkoGps {
    uint32_t struct_size;          /* sizeof(EkoGps) */
    char latitude_ref;             /* 'N' or 'S'; 0: no latitude */
    char longitude_ref;            /* 'E' or 'W'; 0: no longitude */
    uint8_t altitude_ref;          /* 0 above sea level, 1 below */
    uint8_t has_altitude;          /* nonzero: altitude and altitude_ref written */
    ExifRational latitude[3];      /* degrees, minutes, seconds: minutes and seconds
                                      below 60, the angle d + m/60 + s/3600 at most
                                      90 (90 0 0 is taken, 90 0 1 refused) */
    ExifRational longitude[3];     /* the same, the angle at most 180 */
    ExifRational altitude;         /* metres */
    uint32_t has_time_stamp;       /* nonzero: time_stamp written */
    ExifRational time_stamp[3];    /* UTC hours (below 24), minutes and seconds
                                      (below 60) of the fix */
    const char* date_stamp;        /* UTC date of the fix, "YYYY:MM:DD" (a day that
                                      exists); null: left out */
    const char* processing_method; /* "GPS", "CELLID", "WLAN" or "MANUAL" (other
                                      names are written too, but tools flag them);
                                      null: left out */
} EkoGps;

typedef struct EkoExif {
    uint32_t struct_size;          /* sizeof(EkoExif); smaller is refused, larger
                                      (a later header) is read up to this version */
    const char* make;              /* camera maker; null: left out */
    const char* model;             /* camera model; null: left out */
    const char* software;          /* null: left out */
    uint32_t orientation;          /* 1..8 as in ExifInfo; 0: 1 (upright) */
    uint32_t resolution_unit;      /* 2 inches, 3 centimetres; 0: 2 */
    ExifRational x_resolution;     /* pixels per unit; 0/0: 72/1 */
    ExifRational y_resolution;
    const char* date_time;         /* capture time, "YYYY:MM:DD HH:MM:SS" local
                                      time (a day that exists, hours 00..23,
                                      minutes and seconds 00..59); null: see
                                      stamp_date_time */
    int32_t utc_offset_minutes;    /* offset of date_time from UTC, -720..840
                                      (e.g. 60 for +01:00) */
    uint32_t has_utc_offset;       /* nonzero: utc_offset_minutes is set (read
                                      only with date_time) */
    uint32_t stamp_date_time;      /* nonzero with a null date_time: the local
                                      time of the encode and its offset (neither
                                      given: no dates are written) */
    ExifRational exposure_time;    /* seconds, e.g. 1/125; 0/0: left out */
    ExifRational f_number;         /* e.g. 28/10 for f/2.8; 0/0: left out */
    ExifRational focal_length;     /* millimetres; 0/0: left out */
    uint32_t iso_speed;            /* 0: left out; above 65535: 65535 */
    uint32_t flash;                /* EXIF Flash bits, 0..0x7F (0: did not fire) */
    uint32_t white_balance;        /* 0 auto, 1 manual */
    const EkoGps* gps;             /* null: no GPS block */
    const uint8_t* thumbnail;      /* a complete JPEG stream (from SOI), copied;
                                      null: no thumbnail */
    uint32_t thumbnail_length;     /* its bytes */
} EkoExif;

/* The 1.0 EXIF record, defined in the compatibility section. */
typedef struct ExifInfo ExifInfo;

typedef struct EkoEncodeParams {
    uint32_t struct_size;   /* sizeof(EkoEncodeParams) */
    uint32_t quality;       /* 1 (smallest) .. 100 (best) */
    uint32_t sampling;      /* EKO_SAMPLING_* */
    uint32_t profile;       /* EKO_PROFILE_* */
    uint32_t huffman;       /* EKO_HUFFMAN_* */
    uint32_t tune;          /* EKO_TUNE_* (COMPACT profile; 0 otherwise) */
    const ExifInfo* exif;   /* null, or an EXIF description in the 1.0 layout */
    const struct EkoExif* exif_complete; /* null, or the complete EXIF description
                                            (not with `exif`) */
    const uint8_t* icc_profile; /* null, or an ICC profile, split into APP2
                                   ICC_PROFILE chunks (at most 255 of them) */
    uint32_t icc_length;
    const uint8_t* xmp;         /* null, or an XMP packet for APP1 (at most 65504 bytes) */
    uint32_t xmp_length;
    const char* comment;        /* null, or a COM segment's text (at most 65533 bytes) */
    const EkoSegment* segments; /* segment_count further segments, in order */
    uint32_t segment_count;
    uint32_t thumbnail_width;   /* nonzero with thumbnail_height: the library makes
                                   a JPEG thumbnail of at most this size from the
                                   image (aspect kept) and puts it in the EXIF
                                   segment (whole-image and row-parallel calls) */
    uint32_t thumbnail_height;
    uint32_t target_size;       /* 0, or a byte budget (read when struct_size covers it):
                                   the highest quality up to `quality` whose stream,
                                   header included, fits (usually 97-100 % of it),
                                   optimised tables always. Sampled block rows are
                                   counted at a few qualities and the whole image at
                                   one to four: no memory beyond an encode's, 1 to 2.5
                                   times an optimised encode as a rule. A
                                   budget quality 1 overshoots: EKO_ERR_TOO_LARGE,
                                   nothing written. The row writer refuses it. */
} EkoEncodeParams;

/* ------------------------------------------------------------------------ */
/* Outputs                                                                  */
/* ------------------------------------------------------------------------ */

/* Stream callback: receives consecutive pieces of the stream, each at most
 * 4096 bytes (an EXIF thumbnail comes in one piece of its own length), and
 * returns how many bytes it took: `count` when it took the piece. It runs
 * inside the encoding call.
 * eko_encode_to_stream, the row writer and both row-parallel forms read the
 * result: at the first piece the callback does not take whole (a result
 * below `count`, 0 included) the encode stops, hands it nothing more and
 * fails with EKO_ERR_WRITE, as when a file refuses bytes.
 * eko_enc_jpeg_to_stream, eko_enc_jpeg_to_stream_ex and the MCU-row
 * interface do not examine the result: they hand on the whole stream
 * whatever the callback returns. */
typedef uint32_t (*EkoStreamCallback)(void* callback_arg, const uint8_t* data, uint32_t count);

/* OutputRequest.kind codes. */
enum {
    EKO_OUTPUT_FILE = 0,   /* an open file handle from DORVATEKO_OsFopen */
    EKO_OUTPUT_MEMORY = 1, /* a growable block from DORVATEKO_OsMalloc */
    EKO_OUTPUT_STREAM = 4  /* a callback that receives the stream in pieces */
};

/* Output of the row writer and the row-parallel form (and of the 1.0
 * _full_buffer entry points and eko_jpeg_enc_mcu_init). */
typedef struct OutputRequest {
    uint32_t kind;     /* EKO_OUTPUT_*; the _full_buffer entry points set it themselves */
    void* file;        /* kind 0: a handle from DORVATEKO_OsFopen(path, "wb") */
    uint8_t* buffer;   /* kind 1: a block from DORVATEKO_OsMalloc (may be replaced) */
    uint32_t capacity; /* kind 1: its size in bytes; the buffer entry point
                          stores the stream length here on success */
} OutputRequest;

/* ------------------------------------------------------------------------ */
/* Encoding calls                                                           */
/* ------------------------------------------------------------------------ */

/* Whole images. To memory: on success *jpeg_out holds a block from
 * DORVATEKO_OsMalloc with the stream and *length_out its length (free it
 * with DORVATEKO_OsFree); on failure both are null and 0 and nothing is
 * left to free. To a file: created or truncated, and removed again when the
 * encode fails after the open. To a stream: in pieces; a piece the callback
 * does not take whole fails the encode (EKO_ERR_WRITE; see
 * EkoStreamCallback). */
EKO_API uint32_t eko_encode_to_memory(const EkoImage* image, const EkoEncodeParams* params, uint8_t** jpeg_out,
                                      uint32_t* length_out);
EKO_API uint32_t eko_encode_to_file(const EkoImage* image, const EkoEncodeParams* params, const char* path);
EKO_API uint32_t eko_encode_to_stream(const EkoImage* image, const EkoEncodeParams* params,
                                      EkoStreamCallback callback, void* callback_arg);

/* Row writer, for images that arrive a few rows at a time (a decoder, a
 * camera delivering bands). begin takes the description with null planes
 * (its width, height and format; the planes are ignored) and writes the
 * header; each write hands the next `rows->height` rows (width and format
 * as at begin; planes and strides as for a whole image of that many rows,
 * chroma planes starting at the chroma row of the first row, which must
 * then be even for 4:2:0 chroma planes); finish after the last row hands
 * back the memory stream (as eko_enc_jpeg_parallel_finish) and frees the
 * writer; finish before the last row fails (EKO_ERR_STATE) and frees it.
 * Rows are coded as soon as a band of them is there; memory holds one band.
 * Outputs as for eko_encode_parallel_create. Thumbnails, byte budgets and
 * optimised tables need the whole image and are refused (EKO_ERR_ARGUMENT),
 * except the COMPACT profile's optimised tables: its blocks are kept as
 * the rows arrive (memory as stated there instead of one band; EKO_ERR_ALLOC
 * at begin when it cannot be had) and the header's tables and the coded
 * image are written at finish. */
typedef struct EkoRowWriter EkoRowWriter;
EKO_API EkoRowWriter* eko_rows_begin(const EkoImage* image, const EkoEncodeParams* params,
                                     const OutputRequest* output, EkoStreamCallback callback, void* callback_arg);
EKO_API uint32_t eko_rows_write(EkoRowWriter* writer, const EkoImage* rows);
EKO_API uint32_t eko_rows_finish(EkoRowWriter* writer, uint8_t** buffer_out, uint32_t* length_out);

/* ------------------------------------------------------------------------ */
/* Row-parallel encoding                                                    */
/* ------------------------------------------------------------------------ */

/* One image coded by several of the caller's threads at once, into exactly
 * the stream that the whole-image entry points produce. Every MCU row is a
 * restart interval of its own, so rows are coded apart, each by one worker
 * into a row buffer of its own, and handed on in image order: a file or
 * stream target receives each row as soon as every earlier row is done, a
 * memory target gets each row appended once. The library starts no thread;
 * the caller's threads call eko_enc_jpeg_parallel_rows, each with its own
 * worker number. The whole-image calls and this form give the same bytes.
 *
 * create: the image (pixels required; EXIF and thumbnail included) and
 *   parameters as for the whole-image calls; output kind 0 with an open file,
 *   which the caller closes after finish; kind 1 with a block from
 *   DORVATEKO_OsMalloc, which belongs to the encode until finish; kind 4
 *   with `callback`, which then gets the stream in pieces of at most 4096
 *   bytes, called from whichever worker thread hands rows on, one call at a
 *   time, and must take each piece whole: see EkoStreamCallback. workers:
 *   1 to 64. The header (and EXIF segment) is written here. Null on any
 *   failure, an EXIF description that cannot be written included
 *   (EKO_ERR_TOO_LARGE); the caller's block is then still the caller's.
 *   Memory: create allocates the encoder's tables and a few small records,
 *   whatever the worker count. A worker's own memory comes with its first
 *   rows call (or from a cache, below): about 32 * W + 11 KB for colour, 8 * W + 7 KB for grey or one
 *   component (W = width in pixels). Row buffers are made as rows first use
 *   them, at most one per MCU row of the image: each about 18 * W bytes for
 *   colour, 6 * W for grey (at least 4 KB; a dense row grows its buffer),
 *   2 to 16 per worker within about 4 MiB in all. Memory does not grow with
 *   the image height; an allocation failure in a rows call fails the encode.
 * row_count: the number of MCU rows (16 image rows each for 4:2:0, 8 for
 *   grey), numbered from 0; 0 for a null encode (EKO_ERR_ARGUMENT).
 * rows: worker `worker` codes rows first_row .. first_row + row_count - 1.
 *   Calls with different workers may run at the same time. A row more than
 *   a window ahead of the first row not yet handed on (in row-order mode:
 *   any row but that one) waits until it is, so hand the rows out in rising
 *   order (say, each thread taking the next row from a shared counter).
 *   A call waits only while another rows call is at work (coding or handing
 *   rows on). When every call inside waits for rows that none of them holds,
 *   the encode fails with EKO_ERR_STATE: at once if every worker number is
 *   among them (no other call can come), otherwise after a grace period of
 *   one second in which a call with a free worker number may still start
 *   (a thread that has taken its row but not yet called). So no call waits
 *   for ever for rows that are given to nobody.
 *   A refused call on a live encode fails the whole encode: a worker number
 *   of `workers` or more or rows past the last (EKO_ERR_ARGUMENT), a worker
 *   number whose call is still running or a row coded twice
 *   (EKO_ERR_STATE). So does any other failure (an allocation, a write).
 *   After a failure every call returns 0 as soon as it can, with the
 *   encode's error code.
 * finish: once every rows call has returned (earlier: refused with
 *   EKO_ERR_STATE and the encode failed, so that the calls still running
 *   return soon; finish again after they have). Appends EOI after the last
 *   row, hands the memory stream over through buffer_out and length_out
 *   (null and 0 after a failure, the block then freed; both may be null for
 *   kinds 0 and 4) and frees the encode. Returns 1 when every row was coded
 *   and the stream is complete. */
typedef struct EkoParallelEncode EkoParallelEncode;

EKO_API EkoParallelEncode* eko_encode_parallel_create(const EkoImage* image, const EkoEncodeParams* params,
                                                      const OutputRequest* output, EkoStreamCallback callback,
                                                      void* callback_arg, uint32_t workers);
EKO_API uint32_t eko_enc_jpeg_parallel_row_count(const EkoParallelEncode* encode);
EKO_API uint32_t eko_enc_jpeg_parallel_rows(EkoParallelEncode* encode, uint32_t worker, uint32_t first_row,
                                            uint32_t row_count);
EKO_API uint32_t eko_enc_jpeg_parallel_finish(EkoParallelEncode* encode, uint8_t** buffer_out,
                                              uint32_t* length_out);

/* Worker memory kept from one row-parallel encode to the next, for the
 * frames of a video stream: an encode created with a cache takes the worker
 * contexts and row buffers an earlier one left there (those that fit its
 * image; the rest are freed as its workers start), and its finish leaves
 * its own there instead of freeing them. A cache holds what one encode
 * used; encodes on several threads may share one (each takes what it
 * finds). create: null when memory is short. free: after every encode made
 * with it has finished. eko_encode_parallel_create_cached is
 * eko_encode_parallel_create with a cache (null: none). */
typedef struct EkoParallelCache EkoParallelCache;
EKO_API EkoParallelCache* eko_parallel_cache_create(void);
EKO_API void eko_parallel_cache_free(EkoParallelCache* cache);
EKO_API EkoParallelEncode* eko_encode_parallel_create_cached(EkoParallelCache* cache, const EkoImage* image,
                                                             const EkoEncodeParams* params,
                                                             const OutputRequest* output, EkoStreamCallback callback,
                                                             void* callback_arg, uint32_t workers);

/* ------------------------------------------------------------------------ */
/* Operating-system layer                                                    */
/* ------------------------------------------------------------------------ */

/* All memory and file access of the library goes through these (built in
 * over the C library; TEKOJ_EXTERNAL_OS_LAYER takes them from the decoder
 * library instead). Applications use them for the blocks and files they
 * exchange with the library: memory output blocks and kind-0 file handles.
 * Sizes are 32-bit: one block holds at most 4 GiB - 1. */
EKO_API void* DORVATEKO_OsMalloc(uint32_t size);
EKO_API void DORVATEKO_OsFree(void* block);
EKO_API void* DORVATEKO_OsRealloc(void* block, uint32_t size);
EKO_API void* DORVATEKO_OsMemcpy(void* dst, const void* src, uint32_t count);
EKO_API void* DORVATEKO_OsMemset(void* dst, int32_t value, uint32_t count);
EKO_API void* DORVATEKO_OsFopen(const char* path, const char* mode);
EKO_API uint32_t DORVATEKO_OsFwrite(const void* data, uint32_t size, uint32_t count, void* file);
EKO_API int32_t DORVATEKO_OsFclose(void* file);

/* ------------------------------------------------------------------------ */
/* The 1.0 interface: frozen compatibility contract                         */
/* ------------------------------------------------------------------------ */

/* Everything below is the interface of release 1.0, kept exactly: names,
 * record layouts (word by word on 32-bit ARM, checked at the end of this
 * header), clamped quality and the bytes each call writes. New code uses
 * the calls above. The historical spellings are part of that contract and
 * kept on purpose: `muc` for MCU in eko_jpeg_enc_muc_process and
 * eko_jpeg_enc_col_muc_process, the double underscore of
 * eko_jpeg_enc_mcu__get_encdata, `Duo` and `PYV0` in the display
 * conversions, and `entroy` in the internal header's
 * __eko_jpeg_enc_entroy_encoder steps. */

/* ImageInfo.format codes (only the low byte counts; others give
 * EKO_ERR_FORMAT). W and H are the width and height; rows are packed
 * top to bottom with no gap (stride = row size). Colour input is coded
 * with 4:2:0 chroma.
 *
 * EKO_FORMAT_YUV420: three planes in one buffer, Y then U (Cb) then V (Cr):
 *   Y at offset 0,       W * H bytes
 *   U at offset W * H,   ((W + 1) / 2) * ((H + 1) / 2) bytes
 *   V right after U,     ((W + 1) / 2) * ((H + 1) / 2) bytes
 *   (chroma sizes round up: a 5 x 3 image is 15 + 6 + 6 = 27 bytes).
 * EKO_FORMAT_GREY:     W * H bytes.
 * EKO_FORMAT_RGB565:   W * H little-endian 16-bit words, red in bits 15-11,
 *                      green 10-5, blue 4-0.
 * EKO_FORMAT_RGB888:   W * H * 3 bytes R, G, B.
 * EKO_FORMAT_RGBA8888: W * H * 4 bytes R, G, B, A (A ignored).
 * EKO_FORMAT_BGRA8888: W * H * 4 bytes B, G, R, A (A ignored).
 *
 * A luma plane followed by an interleaved V/U plane (NV21) and packed
 * 4:2:2 (Y0 U Y1 V) have exported readers but no format code; EkoImage
 * takes them (and NV12, UYVY, and any row stride). */
enum {
    EKO_FORMAT_RGB565 = 0,
    EKO_FORMAT_RGB888 = 1,
    EKO_FORMAT_YUV420 = 2,
    EKO_FORMAT_GREY = 4,
    EKO_FORMAT_RGBA8888 = 7,
    EKO_FORMAT_BGRA8888 = 8
};

/* Opaque to applications: created by eko_jpeg_enc_mcu_init, released by
 * eko_jpeg_enc_mcu_finish. */
typedef struct EncoderContext EncoderContext;

/* The image (or, in band mode, one horizontal band of it).
 *
 * Band mode: only eko_enc_jpeg_to_buffer and eko_enc_jpeg_to_buffer_ex read
 * the five band words; every other entry point codes width x height as one
 * whole image whatever they hold (set them to 0). To code a tall image in
 * pieces, call the buffer entry point once per band, each time describing the
 * band alone in width, height, data and format, and append the outputs in
 * order: they join into one JPEG stream, because every MCU row is its own
 * restart interval and each later band starts with the next restart marker.
 *   band_mode      nonzero on every call of a banded encode.
 *   band_continued 0 on the first band (it writes the header, announcing
 *                  total_height rows, and the EXIF segment); nonzero on later
 *                  bands (no header, exif_info ignored).
 *   band_open_end  nonzero on every band but the last (no end marker).
 *   total_height   first band: the whole image's height (>= height).
 *   band_top_row   later bands: the band's first row in the whole image.
 * Every band but the last must be a multiple of 16 rows (8 for grey) high,
 * all bands share width, format and quality, and band_top_row of each later
 * band is the sum of the heights before it; other words are refused with
 * EKO_ERR_ARGUMENT. */
typedef struct ImageInfo {
    int32_t width;                    /* 1..49999 */
    int32_t height;                   /* 1..49999 */
    const void* data;                 /* pixels as `format` says; read only */
    uint32_t band_mode;
    uint32_t band_continued;
    uint32_t band_open_end;
    int32_t total_height;
    int32_t band_top_row;
    uint32_t format;                  /* EKO_FORMAT_*; only the low byte counts */
    const struct ExifInfo* exif_info; /* null, or an EXIF description (below);
                                         whole-image entry points only */
} ImageInfo;

typedef struct EncodeOptions {
    uint32_t quality;      /* 1 (smallest) .. 100 (best); 0 counts as 1, above 100 as 100 */
    const uint32_t* extra; /* null, or two words the encoder ignores */
    uint32_t reserved;     /* never read */
} EncodeOptions;

/* Optional settings of the MCU-row interface (the whole-image entry points
 * always use the built-in layout): component count, own quantisation tables
 * and sampling factors. The band call's buffer holds 4:2:0 (Y 2x2) and 4:2:2
 * (Y 2x1) planar input and grey; other samplings (4:4:4) are for the
 * column-split drivers, which take ready coefficients (the band call refuses
 * them with EKO_ERR_SAMPLING). RGB input is always 4:2:0. */
typedef struct EncoderSettings {
    uint8_t num_components;         /* 1 (grey) or 3 */
    uint8_t reserved0[3];
    int32_t num_quant_tables;       /* tables supplied below, 0..4 */
    uint8_t quant_tables[4][64];    /* natural (row-major) order, entries 1..255 */
    uint8_t reserved1[8];
    uint32_t write_dri;             /* nonzero: the header carries the DRI marker */
    uint32_t size_estimate;         /* expected coded size (column-split mode only) */
    uint8_t component_specs[3][3];  /* per component: quant table, h, v */
} EncoderSettings;

/* The 1.0 EXIF description. An APP1 segment is written after the JFIF header when ImageInfo.exif_info
 * is set. A field that is 0 (a rational with both words 0, a null string) is
 * left out unless said otherwise; the reserved words are never read. The
 * whole segment, thumbnail included, must stay within 65535 bytes
 * (EKO_ERR_TOO_LARGE otherwise). Strings are copied up to their NUL. */

typedef struct GpsInfo {
    uint32_t reserved0;
    char latitude_ref[4];       /* "N" or "S"; written only then */
    ExifRational latitude[3];   /* degrees, minutes, seconds */
    char longitude_ref[4];      /* "E" or "W"; written only then */
    ExifRational longitude[3];  /* degrees, minutes, seconds */
    uint8_t altitude_ref;       /* 0 above sea level, 1 below; other values: left out */
    uint8_t reserved1[3];
    ExifRational altitude;      /* metres */
    ExifRational time_stamp[3]; /* UTC hours, minutes, seconds */
    uint32_t reserved2;
    const char* processing_method; /* e.g. "GPS" or "NETWORK"; null: left out */
} GpsInfo;

struct ExifInfo {
    uint32_t reserved0[5];
    const char* make;             /* camera maker */
    const char* model;            /* camera model */
    uint32_t orientation;         /* 1 upright, 3 turned 180, 6 turn 90 clockwise
                                     to view, 8 turn 90 anticlockwise (TIFF 1..8) */
    ExifRational x_resolution;    /* pixels per resolution unit, e.g. 72/1 */
    ExifRational y_resolution;
    uint32_t resolution_unit;     /* 2 inches, 3 centimetres */
    uint32_t reserved1;
    uint32_t ycbcr_positioning;   /* 1 centred, 2 co-sited */
    uint32_t reserved2;
    ExifRational exposure_time;   /* seconds, e.g. 1/125 */
    uint32_t reserved3;
    uint32_t stamp_date_time;     /* nonzero: DateTime = local time of the encode,
                                     "YYYY:MM:DD HH:MM:SS" */
    uint32_t reserved4;
    uint32_t flash;               /* EXIF Flash bits, e.g. 1 fired, 0x10 off (0: left out) */
    uint32_t reserved5[4];
    uint16_t white_balance;       /* 0 auto, 1 manual; always written */
    uint16_t reserved6;
    uint32_t reserved7[2];
    ExifRational focal_length;    /* millimetres */
    uint32_t iso_speed;           /* ISO speed rating */
    uint32_t reserved8[2];
    ExifRational f_number;        /* e.g. 28/10 for f/2.8 */
    uint32_t reserved9[3];
    uint32_t has_thumbnail;       /* nonzero: write IFD1 and append thumb_data */
    uint32_t thumb_width;         /* thumbnail pixels */
    uint32_t thumb_height;
    uint32_t thumb_compression;   /* 6 for a JPEG thumbnail (the usual value) */
    uint32_t reserved10;
    uint32_t thumb_length;        /* bytes at thumb_data: a complete JPEG stream */
    uint32_t reserved11[4];
    const uint8_t* thumb_data;    /* copied unchanged; the caller keeps ownership */
    ExifRational thumb_x_resolution;
    ExifRational thumb_y_resolution;
    const GpsInfo* gps;           /* null: no GPS block */
};

/* ------------------------------------------------------------------------ */
/* Whole-image entry points                                                  */
/* ------------------------------------------------------------------------ */

/* One call codes the image (and its EXIF description) into a complete JPEG
 * stream: SOI, JFIF APP0, APP1 when exif_info is set, tables, frame header,
 * one scan with a restart marker after every MCU row, EOI. Members named _ex
 * take an EncodeOptions record, the others a bare quality.
 *
 * To a file: file_name is opened ("wb"), written and closed. Refused
 * arguments are caught before the open and leave no file; a file that cannot
 * be opened gives EKO_ERR_OPEN; after a later failure the file is closed but
 * not removed. The _full_buffer members take the handle in request->file
 * instead and close it too, in every case. */
EKO_API uint32_t eko_enc_jpeg_to_file(const ImageInfo* image_info, const char* file_name, uint32_t quality);
EKO_API uint32_t eko_enc_jpeg_to_file_ex(const ImageInfo* image_info, const char* file_name,
                                         const EncodeOptions* options);
EKO_API uint32_t eko_enc_jpeg_to_file_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                  uint32_t quality);
EKO_API uint32_t eko_enc_jpeg_to_file_ex_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                     const EncodeOptions* options);

/* To memory (band mode: see ImageInfo). *buffer_io holds a block from
 * DORVATEKO_OsMalloc and *length_io its size. The library grows the block as
 * needed (DORVATEKO_OsRealloc-style: the old block is freed) and on success
 * stores the block holding the stream in *buffer_io and the stream length in
 * *length_io; the caller frees it with DORVATEKO_OsFree.
 * eko_enc_jpeg_to_buffer checks the image description first and then
 * enlarges a block smaller than 2048 bytes (a null block with length 0 is
 * fine); a negative length is refused.
 *
 * Ownership of the memory block after the buffer members (and the request's
 * block of the _full_buffer members) return:
 *  - 1: the variables hold the stream's block, which may differ from the one
 *    passed in (that one has then been freed), and the stream's length; the
 *    caller frees the block with DORVATEKO_OsFree.
 *  - 0 with a non-null block: the call was refused or creation failed before
 *    any byte was written. The caller's variables are as they were, and the
 *    block is still the caller's. A refused call changes nothing (a null
 *    block stays null); when creation fails after eko_enc_jpeg_to_buffer
 *    has enlarged a block shorter than 2048 bytes, the variables hold the
 *    enlarged block and 2048.
 *  - 0 with null and 0: the encode failed while writing (the block could not
 *    grow, or the stream outgrew its length field); the library has already
 *    freed the block. Nothing is left to free.
 * So a non-null block after any result is the caller's to free. */
EKO_API uint32_t eko_enc_jpeg_to_buffer(const ImageInfo* image_info, uint8_t** buffer_io, int32_t* length_io,
                                        uint32_t quality);
EKO_API uint32_t eko_enc_jpeg_to_buffer_ex(const ImageInfo* image_info, uint8_t** buffer_io, int32_t* length_io,
                                           const EncodeOptions* options);
/* As above with the block in request->buffer and its size in
 * request->capacity; on success request->buffer holds the stream's block and
 * request->capacity the stream length (not the block size). No band mode. */
EKO_API uint32_t eko_enc_jpeg_to_buffer_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                    uint32_t quality);
EKO_API uint32_t eko_enc_jpeg_to_buffer_ex_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                       const EncodeOptions* options);

/* To a callback (see EkoStreamCallback); nothing is allocated for the caller.
 * No band mode. eko_enc_jpeg_to_stream refuses a null callback_arg. */
EKO_API uint32_t eko_enc_jpeg_to_stream(const ImageInfo* image_info, EkoStreamCallback callback, uint32_t quality,
                                        void* callback_arg);
EKO_API uint32_t eko_enc_jpeg_to_stream_ex(const ImageInfo* image_info, EkoStreamCallback callback,
                                           const EncodeOptions* options, void* callback_arg);

/* ------------------------------------------------------------------------ */
/* MCU-row interface: one band per call                                      */
/* ------------------------------------------------------------------------ */

/* For images produced band by band. A band is 16 image rows (8 for grey, 8
 * for 4:2:2 settings); the stream carries JFIF but never EXIF.
 *
 * eko_jpeg_enc_mcu_init creates the encoder and writes the header. Output:
 * kind 1 takes a DORVATEKO_OsMalloc block that the encoder owns (and may
 * replace) until finish hands it back; kind 0 a handle the caller opened and
 * closes after finish (the C library may hold the stream's tail until then,
 * so a close that fails, a full disc for one, means the file is incomplete
 * even though finish reported the length); kind 4 needs
 * eko_jpeg_enc_mcu_set_stream before the first band. settings may be null
 * (4:2:0, or grey for EKO_FORMAT_GREY). Samplings whose rows do not fit the
 * band layout below (4:4:4, chroma doubled vertically) are accepted here
 * for the coefficient drivers and refused by the band calls (EKO_ERR_SAMPLING).
 *
 * eko_jpeg_enc_muc_process (and its twin eko_jpeg_enc_col_muc_process) codes
 * the next band, top to bottom, and stores the rows consumed so far in
 * *next_row_out; call it until that reaches the image height. For planar
 * and grey input `band` is one band laid out at fixed offsets whatever the
 * real number of rows (W = width, C = (W + 1) / 2):
 *   Y at 0 (16 rows of W bytes), U at 16 * W (8 rows of C), V at 16 * W + 8 * C.
 * Only the rows left in the image are read in the last band. For RGB formats
 * `band` is not read: the whole image must be at ImageInfo.data.
 *
 * eko_jpeg_enc_mcu__get_encdata reports the bytes produced so far that are
 * still in the encoder's buffer (kind 1: all of them) without taking them.
 *
 * eko_jpeg_enc_mcu_finish appends EOI, hands back the kind-1 block and the
 * stream length (either out-pointer may be null; the caller then frees the
 * block with DORVATEKO_OsFree) and releases the encoder; the context must not
 * be used again. After a failed encode it hands back null and 0 and has freed
 * the block itself. A null context is ignored. */
EKO_API EncoderContext* eko_jpeg_enc_mcu_init(const ImageInfo* image_info, const OutputRequest* output_request,
                                              const EncodeOptions* options, const EncoderSettings* settings);
EKO_API uint32_t eko_jpeg_enc_muc_process(EncoderContext* context, const uint8_t* band, uint32_t* next_row_out);
EKO_API uint32_t eko_jpeg_enc_col_muc_process(EncoderContext* context, const uint8_t* band,
                                              uint32_t* next_row_out);
EKO_API uint8_t* eko_jpeg_enc_mcu__get_encdata(EncoderContext* context, uint8_t** buffer_out,
                                               uint32_t* length_out);
EKO_API void eko_jpeg_enc_mcu_finish(EncoderContext* context, uint8_t** buffer_out, uint32_t* length_out);
/* Installs the stream callback (non-null) and its argument (may be null) on
 * a context created with kind 4. Refused (EKO_ERR_STATE) once anything has
 * been coded or handed on; band calls on a kind-4 context are refused until
 * it is installed. */
EKO_API uint32_t eko_jpeg_enc_mcu_set_stream(EncoderContext* context, EkoStreamCallback callback,
                                             void* callback_arg);

/* eko_enc_jpeg_parallel_create starts the row-parallel form (see
 * eko_encode_parallel_create above; row_count, rows and finish as there)
 * from the 1.0 records:
 *   image_info (pixels required, EXIF included; the band words are
 *   ignored), output and callback as there, options, settings (null, or
 *   an EncoderSettings record as for eko_jpeg_enc_mcu_init: with write_dri 0
 *   the rows cannot be coded apart and are coded one after another in row
 *   order; for EKO_FORMAT_YUV420 only records whose planes match its layout
 *   above, 4:2:0 or one component (the Y plane alone), others are refused
 *   with EKO_ERR_SAMPLING) and the number of workers, 1 to 64. The header
 *   (and EXIF segment) is written here; failures as there. */
EKO_API EkoParallelEncode* eko_enc_jpeg_parallel_create(const ImageInfo* image_info, const OutputRequest* output,
                                                        const EncodeOptions* options,
                                                        const EncoderSettings* settings, EkoStreamCallback callback,
                                                        void* callback_arg, uint32_t workers);

/* ------------------------------------------------------------------------ */
/* Tables and conversions for display                                        */
/* ------------------------------------------------------------------------ */

/* The standard quantisation tables at the 15 built-in quality steps, natural
 * order (row 14 is the finest); a starting point for EncoderSettings. */
EKO_API extern const uint8_t eko_luminanceQuantTbl[15][64];
EKO_API extern const uint8_t eko_chrominanceQuantTbl[15][64];

/* YUV 4:2:0 to RGB565 for a preview. `source` is EKO_FORMAT_YUV420 layout
 * (eko_DuoYUV420toRGB565: U plane first) or the same with V before U
 * (eko_DuoPYV0420toRGB565); `destination` holds width * height 16-bit
 * pixels. Return 1, or 0 for a null pointer or a size below 1. */
EKO_API uint32_t eko_DuoYUV420toRGB565(const uint8_t* source, int32_t width, int32_t height, uint16_t* destination);
EKO_API uint32_t eko_DuoPYV0420toRGB565(const uint8_t* source, int32_t width, int32_t height,
                                        uint16_t* destination);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------ */
/* Word layout of the caller's records on 32-bit targets                     */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#define EKO_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EKO_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#else
/* C99: a negative array size stops the build. */
#define EKO_LAYOUT_CHECK_CAT2(a, b) a##b
#define EKO_LAYOUT_CHECK_CAT(a, b) EKO_LAYOUT_CHECK_CAT2(a, b)
#define EKO_LAYOUT_CHECK(cond, msg) \
    typedef char EKO_LAYOUT_CHECK_CAT(eko_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
EKO_LAYOUT_CHECK(sizeof(ImageInfo) == 40, "ImageInfo is ten words");
EKO_LAYOUT_CHECK(offsetof(ImageInfo, format) == 32 && offsetof(ImageInfo, exif_info) == 36, "ImageInfo words 8, 9");
EKO_LAYOUT_CHECK(sizeof(EncodeOptions) == 12, "EncodeOptions is three words");
EKO_LAYOUT_CHECK(sizeof(OutputRequest) == 16, "OutputRequest is four words");
EKO_LAYOUT_CHECK(offsetof(EncoderSettings, num_quant_tables) == 4, "EncoderSettings table count");
EKO_LAYOUT_CHECK(offsetof(EncoderSettings, quant_tables) == 8, "EncoderSettings tables");
EKO_LAYOUT_CHECK(offsetof(EncoderSettings, write_dri) == 272, "EncoderSettings write_dri");
EKO_LAYOUT_CHECK(offsetof(EncoderSettings, size_estimate) == 276, "EncoderSettings size_estimate");
EKO_LAYOUT_CHECK(offsetof(EncoderSettings, component_specs) == 280, "EncoderSettings component_specs");
EKO_LAYOUT_CHECK(sizeof(GpsInfo) == 104, "GpsInfo is 26 words");
EKO_LAYOUT_CHECK(offsetof(GpsInfo, processing_method) == 100, "GpsInfo processing_method");
EKO_LAYOUT_CHECK(sizeof(ExifInfo) == 220, "ExifInfo is 55 words");
EKO_LAYOUT_CHECK(offsetof(ExifInfo, make) == 20, "ExifInfo make");
EKO_LAYOUT_CHECK(offsetof(ExifInfo, white_balance) == 104, "ExifInfo white_balance");
EKO_LAYOUT_CHECK(offsetof(ExifInfo, has_thumbnail) == 156, "ExifInfo has_thumbnail");
EKO_LAYOUT_CHECK(offsetof(ExifInfo, thumb_data) == 196, "ExifInfo thumb_data");
EKO_LAYOUT_CHECK(offsetof(ExifInfo, gps) == 216, "ExifInfo gps");
EKO_LAYOUT_CHECK(sizeof(EkoImage) == 40, "EkoImage is ten words");
EKO_LAYOUT_CHECK(sizeof(EkoSegment) == 12, "EkoSegment is three words");
EKO_LAYOUT_CHECK(sizeof(EkoEncodeParams) == 72, "EkoEncodeParams is 18 words");
EKO_LAYOUT_CHECK(offsetof(EkoEncodeParams, exif) == 24 && offsetof(EkoEncodeParams, thumbnail_height) == 64,
                 "EkoEncodeParams words 6 and 16");
EKO_LAYOUT_CHECK(sizeof(EkoGps) == 100, "EkoGps is 25 words");
EKO_LAYOUT_CHECK(offsetof(EkoGps, latitude) == 8 && offsetof(EkoGps, has_time_stamp) == 64, "EkoGps words 2, 16");
EKO_LAYOUT_CHECK(offsetof(EkoGps, date_stamp) == 92 && offsetof(EkoGps, processing_method) == 96, "EkoGps pointers");
EKO_LAYOUT_CHECK(sizeof(EkoExif) == 104, "EkoExif is 26 words");
EKO_LAYOUT_CHECK(offsetof(EkoExif, orientation) == 16 && offsetof(EkoExif, date_time) == 40, "EkoExif words 4, 10");
EKO_LAYOUT_CHECK(offsetof(EkoExif, exposure_time) == 56 && offsetof(EkoExif, iso_speed) == 80, "EkoExif words 14, 20");
EKO_LAYOUT_CHECK(offsetof(EkoExif, gps) == 92 && offsetof(EkoExif, thumbnail_length) == 100, "EkoExif words 23, 25");
#endif

#endif /* TEKOJ_ENCODER_H */
