// SPDX-License-Identifier: BSD-3-Clause
// The plan of one encode: everything every way of encoding runs on, checked
// and made once before anything is allocated or opened. The application
// entry point's EkoImage and EkoEncodeParams become a plan (make_plan), and
// so do the 1.0 calls' ImageInfo, EncodeOptions and EncoderSettings
// (legacy_plan); creation, the header writer and the band loop read only the
// plan.
#pragma once

#include <TekoJEncoderInternal.h>

#include "core/profile.h"
#include "exif/exif_complete.h"
#include "input/input_binding.h"

namespace tekoj {

// What the header carries besides the tables and the frame: SOI and JFIF,
// then at most one EXIF record, then the application entry point's XMP,
// ICC chunks, further segments and comment.
struct HeaderPlan {
    const ExifInfo* exif;           // the 1.0 record, or null
    const EkoExif* exif_complete;   // the complete description, or null
    ExifImageFacts facts;           // what the complete description takes from the encode
    const uint8_t* thumbnail;       // a thumbnail the library made for the EXIF record; null: none
    uint32_t thumbnail_length;
    const EkoEncodeParams* segments;  // XMP, ICC, APPn and COM of these parameters; null: none
    int32_t frame_height;           // the height the frame header gives (band mode: the whole stream's)
};

struct EncodePlan {
    int32_t width;
    int32_t height;
    InputFormat format;
    Sampling sampling;  // what the reader produces (the components' factors: settings())
    Profile profile;
    Tune tune;
    InputPlanes planes;   // strides filled in (0 replaced by the row size)
    uint8_t format_code;  // EncoderContext::format: the 1.0 code of the layout
    uint32_t quality;
    bool optimise_huffman;
    uint32_t target_size;  // 0, or the byte budget of the whole stream
    const EkoEncodeParams* params;  // the application entry point's, or null
    HeaderPlan header;
    // The component and table layout: the 1.0 caller's record, or one the
    // plan makes for samplings and profiles beyond the built-in layout, or
    // none (the built-in layout).
    const EncoderSettings* caller_settings;
    EncoderSettings own_settings;
    bool with_own_settings;
    // A 1.0 band of a larger image: whether it starts the stream (the
    // header) and ends it (EOI), and the image rows of the bands before it.
    bool starts_stream = true;
    bool ends_stream = true;
    uint32_t rows_before = 0;

    const EncoderSettings* settings() const {
        return caller_settings != nullptr ? caller_settings : with_own_settings ? &own_settings : nullptr;
    }
};

// Where the stream goes: the request, and the callback of a stream target;
// `counted`: the callback's result counts (the calls since 1.2), else it is
// ignored as the 1.0 calls have always done.
struct OutputPlan {
    OutputRequest request;
    EkoStreamCallback callback;
    void* callback_arg;
    bool counted;
};

// The layout of an EKO_PIXEL_* code; false for a code not accepted.
bool pixel_format(uint32_t code, InputFormat& format);

// Checks each plane `format` uses over `rows` image rows of `image`: present,
// a stride no shorter than its row, and an extent the address space can
// hold. EKO_OK and `planes` (strides of 0 replaced by the row size), or
// EKO_ERR_ARGUMENT.
uint32_t check_planes(const EkoImage* image, InputFormat format, uint32_t rows, InputPlanes& planes);

// The application entry point's description (its planes too when
// `need_planes`) and parameters, checked, as a plan; EKO_OK or the code to
// refuse the call with.
uint32_t make_plan(const EkoImage* image, const EkoEncodeParams* params, bool need_planes, EncodePlan& plan);

// A 1.0 description as a plan with the same bytes: the format code's layout
// at its fixed plane offsets, the caller's settings record, `profile`, and
// with `band_words` the band of a larger image the words describe. EKO_OK
// or the code creation reports (argument, format, dimensions, sampling;
// band words that cannot describe a valid piece: argument, before the rest).
uint32_t legacy_plan(const ImageInfo* info, const EncodeOptions* options, const EncoderSettings* settings,
                     EncodePlan& plan, Profile profile = Profile::exact, bool band_words = false);

// Qualities in steps of 1/kQualitySteps: whole qualities, and the finer ones
// a byte budget searches between them.
inline constexpr uint32_t kQualitySteps = 16;

// The tables (natural order) of `plan`'s profile at quality `steps` /
// kQualitySteps (1..100): luma, Cb and Cr (the compact profile's own; the
// others' chroma table twice). Every table an encode of the plan takes from
// its quality, whole or fine, comes from here.
void quality_tables(const EncodePlan& plan, uint32_t steps, uint8_t (*tables)[64]);

// Whether a settings record describes a layout the readers of `format` and
// the transform can serve (null: the built-in layout always can).
bool settings_fit(InputFormat format, const EncoderSettings* settings);

// The thumbnail the parameters ask for, made from the whole image: a JPEG
// stream in a block of DORVATEKO_OsMalloc (freed by the caller) that fits
// the EXIF segment beside the description. EKO_OK or why not.
uint32_t make_thumbnail(const EncodePlan& plan, uint8_t** jpeg, uint32_t* length);

}  // namespace tekoj
