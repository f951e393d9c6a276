// SPDX-License-Identifier: BSD-3-Clause
// The one way the library allocates a zero-filled record or array: through
// the OS layer, sized without overflow. Null when it cannot be had; the
// caller reports EKO_ERR_ALLOC.
#pragma once

#include <TekoJEncoderInternal.h>

#include <cstdint>

namespace tekoj {

template <typename T>
T* allocate_zeroed(uint32_t count = 1) {
    const uint64_t bytes = uint64_t{count} * sizeof(T);
    if (bytes > 0xFFFFFFFFu) return nullptr;
    auto* p = static_cast<T*>(DORVATEKO_OsMalloc(static_cast<uint32_t>(bytes)));
    if (p != nullptr) DORVATEKO_OsMemset(p, 0, static_cast<uint32_t>(bytes));
    return p;
}

}  // namespace tekoj
