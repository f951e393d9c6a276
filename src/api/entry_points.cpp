// SPDX-License-Identifier: BSD-3-Clause
// The 1.0 whole-image calls: each turns its ImageInfo and EncodeOptions
// into a plan and runs the one whole-image pipeline, which creates an
// encoder, writes the header, codes the image band by band, completes the
// stream and releases everything. The buffer calls also code single bands
// of a larger image.
#include "encode/encode_plan.h"
#include "encode/whole_image.h"
#include "sink/output_target.h"

namespace tekoj {
namespace {

constexpr uint32_t kMinMemoryBlock = 2048;

// The plan of a 1.0 whole-image call: its pixels must be there (every
// reader loads through `data`), then what creation would refuse, in its
// order; band words only for the buffer calls.
uint32_t plan_of(const ImageInfo* info, const EncodeOptions* options, bool band_words, EncodePlan& plan) {
    if (info != nullptr && info->data == nullptr) return EKO_ERR_ARGUMENT;
    return legacy_plan(info, options, nullptr, plan, Profile::exact, band_words);
}

uint32_t to_file(const ImageInfo* info, void* file, const EncodeOptions* options) {
    EncodePlan plan;
    uint32_t code = plan_of(info, options, false, plan);
    if (code == EKO_OK) code = encode_whole(plan, {{EKO_OUTPUT_FILE, file, nullptr, 0}, nullptr, nullptr, false}).code;
    // The C library may still hold the stream's tail: a close that fails
    // means the file is incomplete, whatever the writes said.
    const bool closed = DORVATEKO_OsFclose(file) == 0;
    if (code == EKO_OK && !closed) code = EKO_ERR_WRITE;
    return code == EKO_OK ? 1 : refuse(code);
}

// The buffer members' common run. A refused call or a failed creation wrote
// nothing and leaves the caller's variables, and so the block, with the
// caller; a failure while coding has freed the block and hands back null
// and 0. A non-null block after a 0 result is therefore always the caller's.
uint32_t to_buffer(const EncodePlan& plan, uint8_t** buffer, uint32_t capacity, uint32_t* length) {
    const Outcome r = encode_whole(plan, {{EKO_OUTPUT_MEMORY, nullptr, *buffer, capacity}, nullptr, nullptr, false});
    if (r.created) {
        *buffer = r.buffer;
        *length = r.length;
    }
    return r.code == EKO_OK ? 1 : refuse(r.code);
}

uint32_t to_buffer_io(const ImageInfo* info, uint8_t** buffer_io, int32_t* length_io, const EncodeOptions* options) {
    if (buffer_io == nullptr || length_io == nullptr || *length_io < 0) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    if (const uint32_t code = plan_of(info, options, true, plan); code != EKO_OK) return refuse(code);
    uint32_t length = static_cast<uint32_t>(*length_io);
    const uint32_t result = to_buffer(plan, buffer_io, length, &length);
    *length_io = static_cast<int32_t>(length);
    return result;
}

}  // namespace
}  // namespace tekoj

extern "C" {

EKO_API uint32_t eko_enc_jpeg_to_file_ex(const ImageInfo* image_info, const char* file_name,
                                         const EncodeOptions* options) {
    eko_SetError(EKO_OK);
    // Refused before the open, so that a refused call leaves no empty file.
    if (file_name == nullptr || image_info == nullptr || image_info->data == nullptr || options == nullptr)
        return tekoj::refuse(EKO_ERR_ARGUMENT);
    void* file = DORVATEKO_OsFopen(file_name, "wb");
    if (file == nullptr) {
        eko_SetError(EKO_ERR_OPEN);
        return 0;
    }
    return tekoj::to_file(image_info, file, options);
}

EKO_API uint32_t eko_enc_jpeg_to_file(const ImageInfo* image_info, const char* file_name, uint32_t quality) {
    const EncodeOptions options{quality, nullptr, 0};
    return eko_enc_jpeg_to_file_ex(image_info, file_name, &options);
}

EKO_API uint32_t eko_enc_jpeg_to_file_ex_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                     const EncodeOptions* options) {
    eko_SetError(EKO_OK);
    if (request == nullptr || request->file == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);
    return tekoj::to_file(image_info, request->file, options);
}

EKO_API uint32_t eko_enc_jpeg_to_file_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                  uint32_t quality) {
    const EncodeOptions options{quality, nullptr, 0};
    return eko_enc_jpeg_to_file_ex_full_buffer(image_info, request, &options);
}

EKO_API uint32_t eko_enc_jpeg_to_buffer_ex(const ImageInfo* image_info, uint8_t** buffer_io, int32_t* length_io,
                                           const EncodeOptions* options) {
    eko_SetError(EKO_OK);
    return tekoj::to_buffer_io(image_info, buffer_io, length_io, options);
}

EKO_API uint32_t eko_enc_jpeg_to_buffer(const ImageInfo* image_info, uint8_t** buffer_io, int32_t* length_io,
                                        uint32_t quality) {
    eko_SetError(EKO_OK);
    if (buffer_io == nullptr || length_io == nullptr || *length_io < 0) return tekoj::refuse(EKO_ERR_ARGUMENT);
    // Refused before the block is touched.
    const EncodeOptions options{quality, nullptr, 0};
    tekoj::EncodePlan plan;
    if (const uint32_t code = tekoj::plan_of(image_info, &options, true, plan); code != EKO_OK)
        return tekoj::refuse(code);
    if (*length_io < static_cast<int32_t>(tekoj::kMinMemoryBlock)) {
        void* grown = DORVATEKO_OsRealloc(*buffer_io, tekoj::kMinMemoryBlock);
        if (grown == nullptr) {
            // The caller's block is still valid and still theirs.
            eko_SetError(EKO_ERR_ALLOC);
            return 0;
        }
        *buffer_io = static_cast<uint8_t*>(grown);
        *length_io = static_cast<int32_t>(tekoj::kMinMemoryBlock);
    }
    return tekoj::to_buffer_io(image_info, buffer_io, length_io, &options);
}

EKO_API uint32_t eko_enc_jpeg_to_buffer_ex_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                       const EncodeOptions* options) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (request == nullptr) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    if (const uint32_t code = plan_of(image_info, options, false, plan); code != EKO_OK) return refuse(code);
    return to_buffer(plan, &request->buffer, request->capacity, &request->capacity);
}

EKO_API uint32_t eko_enc_jpeg_to_buffer_full_buffer(const ImageInfo* image_info, OutputRequest* request,
                                                    uint32_t quality) {
    const EncodeOptions options{quality, nullptr, 0};
    return eko_enc_jpeg_to_buffer_ex_full_buffer(image_info, request, &options);
}

EKO_API uint32_t eko_enc_jpeg_to_stream_ex(const ImageInfo* image_info, EkoStreamCallback callback,
                                           const EncodeOptions* options, void* callback_arg) {
    eko_SetError(EKO_OK);
    using namespace tekoj;
    if (callback == nullptr) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    uint32_t code = plan_of(image_info, options, false, plan);
    if (code == EKO_OK) code = encode_whole(plan, {{EKO_OUTPUT_STREAM, nullptr, nullptr, 0}, callback, callback_arg, false}).code;
    return code == EKO_OK ? 1 : refuse(code);
}

EKO_API uint32_t eko_enc_jpeg_to_stream(const ImageInfo* image_info, EkoStreamCallback callback, uint32_t quality,
                                        void* callback_arg) {
    eko_SetError(EKO_OK);
    if (callback == nullptr || callback_arg == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);
    const EncodeOptions options{quality, nullptr, 0};
    return eko_enc_jpeg_to_stream_ex(image_info, callback, &options, callback_arg);
}

}  // extern "C"
