// SPDX-License-Identifier: BSD-3-Clause
// The compatibility layers take over a few entry points of a system library
// and hand every other call, and every encode they do not code, to the real
// one. This finds the real library's definitions.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace tekoj_compat {

// The real definition of `name` at symbol version `version`: the next one
// after ours in the lookup order (the layer preloaded in front of the
// library), or, when nothing follows (a program linked against the layer
// alone), the one in the library opened by its soname. Null when neither has
// it. Callers resolve their table once (a function-local static), so this
// runs once per name and process.
inline void* real_symbol(const char* soname, const char* version, const char* name) {
    if (void* next = dlvsym(RTLD_NEXT, name, version)) return next;
    // The handle stays open for the process's life: the table points into it.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    return library ? dlvsym(library, name, version) : nullptr;
}

// Fills one slot of a layer's table of real entry points. A library without
// the name cannot be stood in for: the layer stops the process at once rather
// than call through a null pointer later.
template <typename F>
void bind_real(F& slot, const char* layer, const char* soname, const char* version, const char* name) {
    slot = reinterpret_cast<F>(real_symbol(soname, version, name));
    if (!slot) {
        std::fprintf(stderr, "%s: the real %s has no %s\n", layer, soname, name);
        std::abort();
    }
}

}  // namespace tekoj_compat
