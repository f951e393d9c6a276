#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Hardening checks beside the unit suite:
#  1. the fuzz harnesses (clang libFuzzer with AddressSanitizer and
#     UndefinedBehaviorSanitizer), each run for a few seconds on its seed
#     corpus in fuzz/corpus (FUZZ_SECONDS, default 5);
#  2. a ThreadSanitizer build of the unit tests, running the tests of many
#     encoders at once, and of the GStreamer element (when its development
#     files are there), coding frames on 2 and 4 threads.
# Build folders: build-fuzz and build-tsan. Installs nothing: without clang
# (or its sanitizer run-times) it says so and skips.
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-5}
JOBS=${JOBS:-2}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "== hardening: clang not found; fuzzing and ThreadSanitizer skipped"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/f.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/f.cpp" -o "$probe/f" >/dev/null 2>&1; then
  echo "== hardening: clang has no libFuzzer run-time (libclang-rt-dev); fuzzing and ThreadSanitizer skipped"
  exit 0
fi

echo "== fuzz harnesses (libFuzzer, ASan, UBSan): ${SECONDS_EACH} s each on the seed corpus"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$JOBS"
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  # Work on a copy: the repository's corpus stays as it is.
  work="build-fuzz/corpus-$name"
  rm -rf "$work" && mkdir -p "$work" && cp "$corpus"* "$work"/
  # The tool's readers run under a memory limit, so that a short file that
  # makes the tool hold a large image is a finding (the library's harnesses
  # need more for their own images).
  # ASan keeps up to 256 MB of freed blocks in quarantine by default, which
  # alone passes that limit within seconds of the tool's megabyte-sized
  # frames: a small quarantine leaves the limit to measure the tool.
  limits="" asan="${ASAN_OPTIONS:-}"
  [ "$name" != tool_inputs ] || limits="-rss_limit_mb=256 -malloc_limit_mb=256" asan="quarantine_size_mb=16"
  # shellcheck disable=SC2086
  if ! ASAN_OPTIONS="$asan" "build-fuzz/fuzz_$name" $limits -max_total_time="$SECONDS_EACH" -max_len=512 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/finding-$name-" "$work" >"build-fuzz/fuzz_$name.log" 2>&1; then
    tail -40 "build-fuzz/fuzz_$name.log"
    echo "== fuzz_$name found a fault; the input is in build-fuzz/finding-$name-*"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/fuzz_$name.log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "build-fuzz/fuzz_$name.log")
  echo "fuzz_$name: $runs runs, $speed per second, no finding"
done

echo "== ThreadSanitizer: many encoders at once, one image coded by many threads"
gst="" gst_targets=""
if pkg-config --exists gstreamer-check-1.0 gstreamer-video-1.0; then
  gst="-DTEKOJ_BUILD_GSTREAMER=ON" gst_targets="gsttekoj tekoj_gst_layouts"
fi
# shellcheck disable=SC2086
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_C_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DTEKOJ_BUILD_TESTS=ON -DTEKOJ_WERROR=ON -DTEKOJ_BUILD_BENCH=OFF -DTEKOJ_BUILD_TOOLS=OFF $gst >/dev/null
# shellcheck disable=SC2086
cmake --build build-tsan -j "$JOBS" --target tekoj_tests $gst_targets
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/tekoj_tests \
  --gtest_filter='Threads.*:Parallel.*:Stack.*:ExifBlock.DateStampIsNowAndThreadSafe:Misuse.BadFormatsAndDimensionsAreRefusedByEveryOutputKind'
if [ -n "$gst" ]; then
  # Our own instrumented program drives the element in its process, which
  # an uninstrumented gst-launch-1.0 could not load.
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" GST_REGISTRY=build-tsan/gst-registry.bin \
    build-tsan/tests/tekoj_gst_layouts build-tsan/gst/libgsttekoj.so 2 4
fi
echo "== hardening passed"
