// SPDX-License-Identifier: BSD-3-Clause
// The application entry point's checked description of one encode, shared by
// its whole-image, row-writer and row-parallel forms.
#pragma once

#include <TekoJEncoderInternal.h>

#include "exif/exif_complete.h"
#include "input/input_binding.h"

namespace tekoj {

// An encode described by an EkoImage and EkoEncodeParams, checked.
struct EncodePlan {
    InputFormat format;
    Sampling sampling;
    Profile profile;
    bool optimise_huffman;
    InputPlanes planes;       // strides filled in (0 replaced by the row size)
    const EkoEncodeParams* params;
    int32_t width;
    int32_t height;
    // The context's settings record (it must outlive the encode): used when
    // the sampling or the profile differs from the calls' built-in layout.
    EncoderSettings settings;
    bool with_settings;
};

// Checks the description (planes too when `need_planes`) and the parameters
// and fills `plan`; returns EKO_OK or the code to refuse the call with.
uint32_t make_plan(const EkoImage* image, const EkoEncodeParams* params, bool need_planes, EncodePlan& plan);

// Creates the context for `plan` with the given output and binds the input
// planes (null after reporting why). The plan must outlive the context.
EncoderContext* create_planned_context(const EncodePlan& plan, const OutputRequest& request);

// Points the context's reader at `planes` (rows starting at the image row
// the context codes next).
void bind_planes(EncoderContext* ctx, const EncodePlan& plan, const InputPlanes& planes);

// The header with every segment the parameters ask for: SOI, JFIF, EXIF
// (with `thumbnail` when not null), XMP, ICC chunks, further segments, the
// comment, then the tables. False once the encode has failed.
bool write_planned_header(EncoderContext* ctx, const EncodePlan& plan, const uint8_t* thumbnail,
                          uint32_t thumbnail_length);

// What the complete EXIF description takes from the encode itself.
ExifImageFacts exif_facts(const EncodePlan& plan);

// Makes the thumbnail the parameters ask for from the whole image: a JPEG
// stream in a block of DORVATEKO_OsMalloc (freed by the caller) that fits
// the EXIF segment beside the description. False after reporting why.
bool make_thumbnail(const EncodePlan& plan, uint8_t** jpeg, uint32_t* length);

}  // namespace tekoj
