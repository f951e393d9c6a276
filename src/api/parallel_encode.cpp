// SPDX-License-Identifier: BSD-3-Clause
// The row-parallel C calls: the caller's threads code MCU rows at once
// (encode/parallel_rows.h); these only check their arguments, plan the
// encode and report.
#include "encode/byte_budget.h"
#include "encode/encode_plan.h"
#include "encode/parallel_rows.h"
#include "sink/output_target.h"

namespace {

// Shared argument check of both create paths: it passes only a non-null output, a worker count
// from 1 to tekoj::kMaxRowWorkers, a callback when the output is a stream and a file handle when
// it is a file. A memory output needs neither, and a request with workers 0 is refused however
// good its output is.
bool output_usable(const OutputRequest* output, EkoStreamCallback callback, uint32_t workers) {
    return output != nullptr && workers != 0 && workers <= tekoj::kMaxRowWorkers &&
           !(output->kind == EKO_OUTPUT_STREAM && callback == nullptr) &&
           !(output->kind == EKO_OUTPUT_FILE && output->file == nullptr);
}

EkoParallelEncode* start(const tekoj::EncodePlan& plan, const OutputRequest* output, EkoStreamCallback callback,
                         void* callback_arg, uint32_t workers, EkoParallelCache* cache = nullptr) {
    // e starts null, so a start_parallel that never sets it still leaves the caller a null handle
    // alongside the error it reported.
    EkoParallelEncode* e = nullptr;
    if (const uint32_t code =
            tekoj::start_parallel(plan, {*output, callback, callback_arg, true}, workers, cache, &e);
        code != EKO_OK)
        tekoj::refuse(code);
    return e;
}

}  // namespace

extern "C" {

EKO_API EkoParallelEncode* eko_enc_jpeg_parallel_create(const ImageInfo* image_info, const OutputRequest* output,
                                                        const EncodeOptions* options,
                                                        const EncoderSettings* settings, EkoStreamCallback callback,
                                                        void* callback_arg, uint32_t workers) {
    using namespace tekoj;
    // Cleared first, so that after a null return eko_GetLastError holds only this call's reason.
    eko_SetError(EKO_OK);
    // The readers load every row through image_info->data.
    if (image_info == nullptr || image_info->data == nullptr || !output_usable(output, callback, workers)) {
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    EncodePlan plan;
    // Unlike the 1.0 whole-image calls, this path hands the caller's EncoderSettings record to
    // legacy_plan.
    if (const uint32_t code = legacy_plan(image_info, options, settings, plan); code != EKO_OK) {
        refuse(code);
        return nullptr;
    }
    return start(plan, output, callback, callback_arg, workers);
}

EKO_API EkoParallelEncode* eko_encode_parallel_create(const EkoImage* image, const EkoEncodeParams* params,
                                                      const OutputRequest* output, EkoStreamCallback callback,
                                                      void* callback_arg, uint32_t workers) {
    // Runs the cached path with no cache, so both EkoImage create calls share one check, one plan
    // and one start.
    return eko_encode_parallel_create_cached(nullptr, image, params, output, callback, callback_arg, workers);
}

EKO_API EkoParallelCache* eko_parallel_cache_create(void) {
    eko_SetError(EKO_OK);
    EkoParallelCache* cache = tekoj::create_parallel_cache();
    if (cache == nullptr) tekoj::refuse(EKO_ERR_ALLOC);
    return cache;
}

EKO_API void eko_parallel_cache_free(EkoParallelCache* cache) {
    // A null cache is ignored, so freeing the result of a failed eko_parallel_cache_create is
    // harmless.
    if (cache != nullptr) tekoj::free_parallel_cache(cache);
}

EKO_API EkoParallelEncode* eko_encode_parallel_create_cached(EkoParallelCache* cache, const EkoImage* image,
                                                             const EkoEncodeParams* params,
                                                             const OutputRequest* output, EkoStreamCallback callback,
                                                             void* callback_arg, uint32_t workers) {
    using namespace tekoj;
    eko_SetError(EKO_OK);
    // The output is checked before any planning, so a bad output or worker count is reported as
    // EKO_ERR_ARGUMENT even when the image is also wrong.
    if (!output_usable(output, callback, workers)) {
        refuse(EKO_ERR_ARGUMENT);
        return nullptr;
    }
    EncodePlan plan;
    // A byte budget chooses its tables here, before any row is taken.
    uint32_t code = make_plan(image, params, true, plan);
    // The budget step runs only on a plan that succeeded; whichever step fails first supplies the
    // code that is reported.
    if (code == EKO_OK) code = plan_budget(plan);
    if (code != EKO_OK) {
        refuse(code);
        return nullptr;
    }
    return start(plan, output, callback, callback_arg, workers, cache);
}

EKO_API uint32_t eko_enc_jpeg_parallel_row_count(const EkoParallelEncode* encode) {
    eko_SetError(EKO_OK);
    if (encode == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);
    // The row count itself is the result, not a 1 for success.
    return tekoj::parallel_row_count(encode);
}

EKO_API uint32_t eko_enc_jpeg_parallel_rows(EkoParallelEncode* encode, uint32_t worker, uint32_t first_row,
                                            uint32_t row_count) {
    eko_SetError(EKO_OK);
    if (encode == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);
    // worker, first_row and row_count are passed on unchecked; parallel_rows judges them, and its
    // code becomes this thread's error.
    const uint32_t code = tekoj::parallel_rows(encode, worker, first_row, row_count);
    return code == EKO_OK ? 1 : tekoj::refuse(code);
}

EKO_API uint32_t eko_enc_jpeg_parallel_finish(EkoParallelEncode* encode, uint8_t** buffer_out,
                                              uint32_t* length_out) {
    eko_SetError(EKO_OK);
    if (encode == nullptr) return tekoj::refuse(EKO_ERR_ARGUMENT);
    // finish_parallel alone decides what reaches buffer_out and length_out; this call only maps
    // its code to 1 or a refusal.
    const uint32_t code = tekoj::finish_parallel(encode, buffer_out, length_out);
    return code == EKO_OK ? 1 : tekoj::refuse(code);
}

}  // extern "C"
