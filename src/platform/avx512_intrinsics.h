// SPDX-License-Identifier: BSD-3-Clause
// The intrinsics of the AVX-512 level's files, which include this first.
// GCC 12's own AVX-512 header seeds many intrinsics with an "undefined"
// vector that its flow analysis then reports as (maybe) uninitialised; the
// warnings are silenced for the rest of such a file.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
