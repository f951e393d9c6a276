// SPDX-License-Identifier: BSD-3-Clause
// The ten whole-image members by output kind, and one call of a member as a
// caller following the header makes it: shared by the tests and the fuzz
// harnesses.
#pragma once

#include <TekoJEncoderInternal.h>

namespace tekoj_test {

enum Member {
    kToFile, kToFileEx, kToFileFull, kToFileExFull,          // file: by name, by handle
    kToBuffer, kToBufferEx, kToBufferFull, kToBufferExFull,  // memory block
    kToStream, kToStreamEx,                                  // callback
    kMembers
};
inline bool is_memory_member(int m) { return m >= kToBuffer && m <= kToBufferExFull; }

// Member `m` on `info`: file members write to `path` (by name, or a handle
// opened on it), memory members start from the caller's `buffer` of `length`
// bytes and leave them as the member does (the full-buffer members: the
// request's block), callback members hand `sink` the pieces with `arg`.
inline uint32_t call_member_on(int m, const ImageInfo& info, uint32_t quality, const char* path, uint8_t*& buffer,
                               int32_t& length, EkoStreamCallback sink, void* arg) {
    const EncodeOptions options{quality, nullptr, 0};
    OutputRequest request{99, nullptr, buffer, uint32_t(length)};  // the members set the kind themselves
    if (m == kToFileFull || m == kToFileExFull) request.file = DORVATEKO_OsFopen(path, "wb");
    uint32_t r = 0;
    switch (m) {
        case kToFile: r = eko_enc_jpeg_to_file(&info, path, quality); break;
        case kToFileEx: r = eko_enc_jpeg_to_file_ex(&info, path, &options); break;
        case kToFileFull: r = eko_enc_jpeg_to_file_full_buffer(&info, &request, quality); break;
        case kToFileExFull: r = eko_enc_jpeg_to_file_ex_full_buffer(&info, &request, &options); break;
        case kToBuffer: r = eko_enc_jpeg_to_buffer(&info, &buffer, &length, quality); break;
        case kToBufferEx: r = eko_enc_jpeg_to_buffer_ex(&info, &buffer, &length, &options); break;
        case kToBufferFull: r = eko_enc_jpeg_to_buffer_full_buffer(&info, &request, quality); break;
        case kToBufferExFull: r = eko_enc_jpeg_to_buffer_ex_full_buffer(&info, &request, &options); break;
        case kToStream: r = eko_enc_jpeg_to_stream(&info, sink, quality, arg); break;
        default: r = eko_enc_jpeg_to_stream_ex(&info, sink, &options, arg);
    }
    if (m == kToBufferFull || m == kToBufferExFull) buffer = request.buffer, length = int32_t(request.capacity);
    return r;
}

}  // namespace tekoj_test
