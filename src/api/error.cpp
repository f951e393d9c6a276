// SPDX-License-Identifier: BSD-3-Clause
// Error hook. The code of the last failure is kept per thread so that callers
// (and the C++ API) can say why a call returned 0; no operation reads it.
#include <TekoJEncoderInternal.h>

namespace {
thread_local uint32_t last_error = EKO_OK;
}

extern "C" {

EKO_API void eko_SetError(uint32_t code) { last_error = code; }

EKO_API uint32_t eko_GetLastError(void) { return last_error; }

EKO_API const char* eko_GetErrorString(uint32_t code) {
    switch (code) {
        case EKO_OK: return "no error";
        case EKO_ERR_ALLOC: return "out of memory";
        case EKO_ERR_FORMAT: return "pixel format not accepted";
        case EKO_ERR_SAMPLING: return "sampling, component count or tables not supported for this input";
        case EKO_ERR_DIMENSIONS: return "width or height outside 1..49999";
        case EKO_ERR_ARGUMENT: return "invalid argument (a null pointer, a value out of range or records that do not fit together)";
        case EKO_ERR_WRITE: return "the output refused bytes (disc full or I/O error)";
        case EKO_ERR_TOO_LARGE:
            return "too large (the stream passes 4 GiB, a segment its 64 KB length field, or the byte budget even at "
                   "quality 1)";
        case EKO_ERR_STATE: return "call out of order, or the encode has already failed";
        case EKO_ERR_OPEN: return "the output file could not be opened";
        default: return "unknown error";
    }
}

}  // extern "C"
