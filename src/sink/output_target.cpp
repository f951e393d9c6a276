// SPDX-License-Identifier: BSD-3-Clause
#include "sink/output_target.h"

#include <algorithm>

namespace tekoj {
namespace {

bool healthy(Sink s) { return *s.failed == 0; }

// ---- memory block: grows, in place when it is the library's own ----

// A caller's block moved into a new one of `size` bytes (its first
// `old_size` copied); the old block is freed either way. Null when the new
// one cannot be had.
uint8_t* move_to_larger(uint8_t* old_block, uint32_t old_size, uint64_t size) {
    uint8_t* grown = nullptr;
    if (size <= 0xFFFFFFFFu) grown = static_cast<uint8_t*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(size)));
    if (grown != nullptr) DORVATEKO_OsMemcpy(grown, old_block, old_size);
    DORVATEKO_OsFree(old_block);
    return grown;
}

// Resizes the target's block to `capacity` bytes, keeping what it holds. On
// failure the old block is gone too and the target holds nothing.
bool regrow(Sink s, uint32_t capacity) {
    OutputTarget* t = s.target;
    uint8_t* grown;
    if (t->buffer == nullptr) {
        grown = static_cast<uint8_t*>(DORVATEKO_OsMalloc(capacity));
    } else if (s.own_block) {
        grown = static_cast<uint8_t*>(DORVATEKO_OsRealloc(t->buffer, capacity));
        if (grown == nullptr) DORVATEKO_OsFree(t->buffer);
    } else {
        grown = move_to_larger(t->buffer, t->capacity, capacity);
    }
    if (grown == nullptr) {
        t->buffer = nullptr;
        t->capacity = t->used = t->total = 0;
        fail(s, EKO_ERR_ALLOC);
        return false;
    }
    t->buffer = grown;
    t->capacity = capacity;
    return true;
}

bool grow_memory(Sink s, uint32_t extra) {
    OutputTarget* t = s.target;
    const uint64_t step = std::max<uint64_t>({extra, 4096u, t->capacity / 2u});
    const uint64_t wanted = static_cast<uint64_t>(t->capacity) + step;
    const uint64_t needed = static_cast<uint64_t>(t->capacity) + extra;
    if (needed > kMaxMemoryStream) {
        fail(s, EKO_ERR_TOO_LARGE);
        return false;
    }
    if (!regrow(s, static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxMemoryStream)))) return false;
    t->total = t->used;
    return true;
}

bool memory_direct(Sink s, const uint8_t* data, uint32_t count) { return write_bytes(s, data, count); }

// One growth to the exact size, so that a long join copies each byte once.
bool memory_reserve(Sink s, uint64_t count) {
    OutputTarget* t = s.target;
    const uint64_t needed = t->used + count;
    if (needed > kMaxMemoryStream) {
        fail(s, EKO_ERR_TOO_LARGE);
        return false;
    }
    if (needed <= t->capacity) return healthy(s);
    return regrow(s, static_cast<uint32_t>(needed)) && healthy(s);
}

bool memory_finish(Sink s) {
    s.target->total = s.target->used;
    return healthy(s);
}

// ---- file and stream: a work buffer handed on whenever it fills ----

// Where the bytes go: a file, a callback whose result is ignored (the 1.0
// calls), or one whose result counts.
enum class To { file, stream, counted_stream };

// Passes `count` bytes on to the file or the callback; counts them in `total`.
template <To Where>
bool deliver(Sink s, const uint8_t* data, uint32_t count) {
    OutputTarget* t = s.target;
    if (static_cast<uint64_t>(t->total) + count > 0xFFFFFFFFu) {
        fail(s, EKO_ERR_TOO_LARGE);
        return false;
    }
    if constexpr (Where == To::file) {
        if (DORVATEKO_OsFwrite(data, 1, count, t->file) != count) {
            fail(s, EKO_ERR_WRITE);
            return false;
        }
    } else {
        if (t->callback == nullptr) {
            fail(s, EKO_ERR_ARGUMENT);
            return false;
        }
        const uint32_t taken = t->callback(t->callback_arg, data, count);
        if (Where == To::counted_stream && taken < count) {
            fail(s, EKO_ERR_WRITE);
            return false;
        }
    }
    t->total += count;
    return true;
}

template <To Where>
bool hand_on(Sink s, uint32_t) {
    OutputTarget* t = s.target;
    const uint32_t count = t->used;
    t->used = 0;
    if (count == 0) return healthy(s);
    return deliver<Where>(s, t->buffer, count) && healthy(s);
}

template <To Where>
bool direct(Sink s, const uint8_t* data, uint32_t count) {
    if (!hand_on<Where>(s, 0)) return false;
    return count == 0 || deliver<Where>(s, data, count);
}

template <To Where>
bool finish_handed_on(Sink s) {
    return hand_on<Where>(s, 0);
}

bool nothing_to_reserve(Sink s, uint64_t) { return healthy(s); }

// ---- any other kind: nothing is written anywhere ----

bool discard(Sink s, uint32_t) {
    s.target->total += s.target->used;
    s.target->used = 0;
    return healthy(s);
}

bool discard_direct(Sink s, const uint8_t*, uint32_t count) {
    s.target->total += count;
    return discard(s, 0);
}

bool discard_finish(Sink s) { return discard(s, 0); }

bool write_pieces(Sink s, const uint8_t* data, uint32_t count) { return write_bytes(s, data, count); }

// A callback takes long runs straight from the caller's memory, in pieces no
// longer than its work buffer.
template <To Where>
bool stream_run(Sink s, const uint8_t* data, uint32_t count) {
    if (!hand_on<Where>(s, 0)) return false;
    while (count > 0) {
        const uint32_t piece = count < kWorkBufferSize ? count : kWorkBufferSize;
        if (!deliver<Where>(s, data, piece)) return false;
        data += piece;
        count -= piece;
    }
    return healthy(s);
}

template <To Where>
constexpr SinkKind kHandedOn{hand_on<Where>, direct<Where>, Where == To::file ? direct<Where> : stream_run<Where>,
                             nothing_to_reserve, finish_handed_on<Where>, kWorkBufferSize};
constexpr SinkKind kMemory{grow_memory, memory_direct, write_pieces, memory_reserve, memory_finish, kMaxMemoryStream};
constexpr SinkKind kNowhere{discard, discard_direct, discard_direct, nothing_to_reserve, discard_finish,
                            kWorkBufferSize};

}  // namespace

void fail(Sink s, uint32_t code) {
    if (*s.failed == 0) *s.failed = code;
}

const SinkKind& kind_of(const OutputTarget* t) {
    switch (t->kind) {
        case EKO_OUTPUT_MEMORY: return kMemory;
        case EKO_OUTPUT_FILE: return kHandedOn<To::file>;
        case EKO_OUTPUT_STREAM: return kHandedOn<To::stream>;
        case kCountedStream: return kHandedOn<To::counted_stream>;
        default: return kNowhere;
    }
}

void install_stream(OutputTarget* t, EkoStreamCallback callback, void* callback_arg, bool counted) {
    if (t->kind != EKO_OUTPUT_STREAM) return;
    t->callback = callback;
    t->callback_arg = callback_arg;
    if (counted) t->kind = kCountedStream;
}

bool make_room(Sink s, uint32_t margin, uint32_t growth) {
    if (!healthy(s)) return false;
    const OutputTarget* t = s.target;
    if (static_cast<uint64_t>(t->used) + margin < t->capacity) return true;
    return kind_of(t).make_room(s, growth);
}

bool ensure_room(Sink s, uint32_t bytes) {
    if (!healthy(s)) return false;
    OutputTarget* t = s.target;
    if (static_cast<uint64_t>(t->used) + bytes <= t->capacity) return true;
    const uint64_t missing = static_cast<uint64_t>(t->used) + bytes - t->capacity;
    if (missing > kMaxMemoryStream) {
        fail(s, EKO_ERR_TOO_LARGE);
        return false;
    }
    if (!kind_of(t).make_room(s, static_cast<uint32_t>(missing))) return false;
    if (static_cast<uint64_t>(t->used) + bytes > t->capacity) {
        fail(s, EKO_ERR_TOO_LARGE);
        return false;
    }
    return true;
}

bool write_bytes(Sink s, const uint8_t* data, uint32_t count) {
    OutputTarget* t = s.target;
    const SinkKind& kind = kind_of(t);
    while (count > 0) {
        if (!healthy(s)) return false;
        if (t->used == t->capacity && !kind.make_room(s, count)) return false;
        const uint32_t piece = std::min(count, t->capacity - t->used);
        DORVATEKO_OsMemcpy(t->buffer + t->used, data, piece);
        t->used += piece;
        data += piece;
        count -= piece;
    }
    return healthy(s);
}

bool write_direct(Sink s, const uint8_t* data, uint32_t count) {
    if (!healthy(s)) return false;
    return kind_of(s.target).write_direct(s, data, count);
}

bool finish_output(Sink s) {
    if (!healthy(s)) return false;
    return kind_of(s.target).finish(s);
}

}  // namespace tekoj

extern "C" {

EKO_API void __eko_jpeg_enc_write_2bytes(OutputTarget* target, const void* value) {
    // The marker writers also pass the address of a 32-bit word; its low 16
    // bits are the first two bytes on the little-endian targets we serve, so
    // reading 16 bits through the pointer is what they mean.
    uint16_t v;
    __builtin_memcpy(&v, value, sizeof v);
    tekoj::put_u16(target, v);
}

EKO_API void __eko_jpeg_enc_write_4bytes(OutputTarget* target, const void* first, const void* second) {
    __eko_jpeg_enc_write_2bytes(target, first);
    __eko_jpeg_enc_write_2bytes(target, second);
}

EKO_API uint8_t* eko_jpeg_enc_realloc(uint8_t* old_block, uint32_t old_size, uint32_t extra_size) {
    if (old_block == nullptr) return nullptr;
    uint8_t* grown = tekoj::move_to_larger(old_block, old_size, uint64_t{old_size} + extra_size);
    if (grown == nullptr) eko_SetError(EKO_ERR_ALLOC);
    return grown;
}

}  // extern "C"
