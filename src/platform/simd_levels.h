// SPDX-License-Identifier: BSD-3-Clause
// The list of SIMD levels, the one place a level is named. Each entry is
//   X(name, NAME, family, features)
// name: as TEKOJ_SIMD spells it and as the SimdLevel enumerator; NAME: the
// suffix of the build's TEKOJ_HAVE_<NAME> macro; family: the processors the
// level runs on (x86 or arm); features: the cpu::Feature bits
// (platform/simd_level.h) a processor must report, which are also exactly
// the instruction sets the level's files are compiled with.
//
// CMakeLists.txt reads these lines too: for every feature kFoo it gives the
// level's *_<name>.cpp files -mfoo (NEON: -mfpu=neon on 32-bit ARM, nothing
// on AArch64), and it defines TEKOJ_HAVE_<NAME> as 1 for the levels it
// compiles and 0 for the rest. So the flags, the run-time check and the
// kernel table (platform/kernel_table.cpp) all follow this list.
//
// Within a family the levels are listed in the order they nest: each one's
// features include those of every level before it, so a processor that runs
// a level runs the levels before it too, and a level's kernel table is the
// one below it with its own kernels put in.
#pragma once

// clang-format off
#define TEKOJ_SIMD_LEVELS(X) \
    X(sse2, SSE2, x86, kSse2) \
    X(avx2, AVX2, x86, kSse2 | kAvx2 | kBmi | kBmi2 | kLzcnt | kPopcnt) \
    X(avx512, AVX512, x86, kSse2 | kAvx2 | kBmi | kBmi2 | kLzcnt | kPopcnt | kAvx512f | kAvx512bw | kAvx512vl | kAvx512dq) \
    X(neon, NEON, arm, kNeon)
// clang-format on
