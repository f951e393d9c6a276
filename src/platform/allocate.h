// SPDX-License-Identifier: BSD-3-Clause
// The one way the library allocates a record or array: through the OS
// layer, sized without overflow, zero-filled unless asked not to be. Null when it cannot be had; the
// caller reports EKO_ERR_ALLOC.
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>

namespace tekoj {

// Unfilled: for a block every byte of which is written before it is read.
template <typename T>
T* allocate_unfilled(uint64_t count) {
    if (count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
    return static_cast<T*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(count * sizeof(T))));
}

template <typename T>
T* allocate_zeroed(uint32_t count = 1) {
    T* p = allocate_unfilled<T>(count);
    if (p != nullptr) DORVATEKO_OsMemset(p, 0, static_cast<uint32_t>(uint64_t{count} * sizeof(T)));
    return p;
}

}  // namespace tekoj
