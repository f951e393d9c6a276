// SPDX-License-Identifier: BSD-3-Clause
// The application entry point's C calls: whole images to memory, a file or
// a stream, and the row writer for images that arrive in pieces. Each plans
// the encode (encode/encode_plan.h) and runs it; everything is checked
// before anything is allocated or opened, so a refused call leaves no file
// and touches none of the caller's variables.
#include "encode/encode_plan.h"
#include "encode/row_writer.h"
#include "encode/whole_image.h"
#include "sink/output_target.h"

#include <filesystem>

extern "C" {

EKO_API uint32_t eko_encode_to_memory(const EkoImage* image, const EkoEncodeParams* params, uint8_t** jpeg_out,
                                      uint32_t* length_out) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (jpeg_out == nullptr || length_out == nullptr) return refuse(EKO_ERR_ARGUMENT);
    *jpeg_out = nullptr;
    *length_out = 0;
    EncodePlan plan;
    if (const uint32_t code = make_plan(image, params, true, plan); code != EKO_OK) return refuse(code);
    const Outcome r = encode_whole(plan, {{EKO_OUTPUT_MEMORY, nullptr, nullptr, 0}, nullptr, nullptr, true});
    *jpeg_out = r.buffer;
    *length_out = r.length;
    return r.code == EKO_OK ? 1 : refuse(r.code);
}

EKO_API uint32_t eko_encode_to_file(const EkoImage* image, const EkoEncodeParams* params, const char* path) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (path == nullptr) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    if (const uint32_t code = make_plan(image, params, true, plan); code != EKO_OK) return refuse(code);
    // Only a file this call creates or truncates is removed after a failure:
    // never a device, a pipe or whatever else the path names.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const bool removable = status.type() == std::filesystem::file_type::regular ||
                           status.type() == std::filesystem::file_type::not_found;
    void* file = DORVATEKO_OsFopen(path, "wb");
    if (file == nullptr) return refuse(EKO_ERR_OPEN);
    const Outcome r = encode_whole(plan, {{EKO_OUTPUT_FILE, file, nullptr, 0}, nullptr, nullptr, true});
    // The C library may still hold the stream's tail: a close that fails
    // means the file is incomplete, whatever the writes said.
    const bool closed = DORVATEKO_OsFclose(file) == 0;
    if (r.code == EKO_OK && closed) return 1;
    if (removable) std::filesystem::remove(path, ec);
    return refuse(r.code != EKO_OK ? r.code : uint32_t{EKO_ERR_WRITE});
}

EKO_API uint32_t eko_encode_to_stream(const EkoImage* image, const EkoEncodeParams* params,
                                      EkoStreamCallback callback, void* callback_arg) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (callback == nullptr) return refuse(EKO_ERR_ARGUMENT);
    EncodePlan plan;
    if (const uint32_t code = make_plan(image, params, true, plan); code != EKO_OK) return refuse(code);
    const Outcome r = encode_whole(plan, {{EKO_OUTPUT_STREAM, nullptr, nullptr, 0}, callback, callback_arg, true});
    return r.code == EKO_OK ? 1 : refuse(r.code);
}

EKO_API EkoRowWriter* eko_rows_begin(const EkoImage* image, const EkoEncodeParams* params,
                                     const OutputRequest* output, EkoStreamCallback callback, void* callback_arg) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    if (output == nullptr || (output->kind == EKO_OUTPUT_STREAM && callback == nullptr) ||
        (output->kind == EKO_OUTPUT_FILE && output->file == nullptr)) {
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    EkoRowWriter* writer = nullptr;
    if (const uint32_t code = begin_rows(image, params, {*output, callback, callback_arg, true}, &writer); code != EKO_OK)
        refuse(code);
    return writer;
}

EKO_API uint32_t eko_rows_write(EkoRowWriter* writer, const EkoImage* rows) {
    eko_SetError(EKO_OK);
    const uint32_t code = tekoj::write_rows(writer, rows);
    return code == EKO_OK ? 1 : tekoj::refuse(code);
}

EKO_API uint32_t eko_rows_finish(EkoRowWriter* writer, uint8_t** buffer_out, uint32_t* length_out) {
    eko_SetError(EKO_OK);
    const uint32_t code = tekoj::finish_rows(writer, buffer_out, length_out);
    return code == EKO_OK ? 1 : tekoj::refuse(code);
}

}  // extern "C"
