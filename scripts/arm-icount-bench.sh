#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# ARM instructions per pixel of one encode, ours against libjpeg-turbo with its
# NEON forced on, counted under qemu-arm (../shared/tools/arm-icount): each
# case runs with 1 and 3 repetitions and half the difference is one encode.
#
#   scripts/arm-icount-bench.sh [quick|parallel|accurate|compact|strided]
#     quick: RGB888, YUV 4:2:0, grey only; parallel: the row-parallel calls' overhead;
#     accurate: our accurate profile (standard and optimised tables) against
#     libjpeg-turbo's accurate integer DCT; compact: our compact profile
#     (standard and optimised tables) against libjpeg-turbo's accurate DCT
#     with optimised tables, RGB888 only; strided: I420 and NV12 through
#     eko_encode_to_memory, packed rows against rows padded by 64 bytes
# Environment: TEKOJ_SIMD forces our level (portable, neon); BUILD_DIR; DIGITS
# (decimals of the per-pixel figures, 1 unless set; strided uses 3); the
# shared folder TEKOJ_SHARED (../shared beside the checkout), or ARM_ICOUNT
# and IMAGE themselves.
# Skips (status 0) where the cross tool chain, qemu-arm, armhf TurboJPEG, the
# counter or the image is absent.
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
SHARED=${TEKOJ_SHARED:-$ROOT/../shared}
ICOUNT=${ARM_ICOUNT:-$SHARED/tools/arm-icount/arm-icount}
IMAGE=${IMAGE:-$SHARED/images/elephants-3840x2160.jpg}
BUILD_DIR=${BUILD_DIR:-build-armhf-bench}
W=1920 H=1088
skip() { echo "arm-icount-bench: skipped: $1"; exit 0; }
command -v arm-linux-gnueabihf-g++ >/dev/null 2>&1 || skip "no arm-linux-gnueabihf-g++"
command -v qemu-arm >/dev/null 2>&1 || skip "no qemu-arm"
[ -x "$ICOUNT" ] || skip "no arm-icount tool"
[ -f /usr/lib/arm-linux-gnueabihf/pkgconfig/libturbojpeg.pc ] || skip "no armhf libturbojpeg (libturbojpeg0-dev:armhf)"
[ -f "$IMAGE" ] || skip "no image $IMAGE"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake \
  -DTEKOJ_BUILD_BENCH=ON -DTEKOJ_BUILD_TESTS=OFF -DTEKOJ_BUILD_TOOLS=OFF >/dev/null 2>&1 || skip "armhf configure failed"
cmake --build "$BUILD_DIR" -j 2 --target arm_icount_bench >/dev/null
BIN=$BUILD_DIR/bench/arm_icount_bench
RAW=$BUILD_DIR/frame-${W}x${H}.rgb
[ -f "$RAW" ] || "$ICOUNT" "$BIN" prepare "$IMAGE" "$RAW" $W $H >/dev/null

count() {  # who env format q reps -> instruction count
  ARM_ICOUNT_ENV="$2" "$ICOUNT" "$BIN" "$1" "$3" "$4" "$5" "$RAW" $W $H 2>&1 | awk '/^icount/ {print $2}'
}
per_pixel() {  # who env format q -> instructions per pixel of one encode
  one=$(count "$1" "$2" "$3" "$4" 1)
  three=$(count "$1" "$2" "$3" "$4" 3)
  awk -v a="$one" -v b="$three" -v n=$((W * H)) -v d="${DIGITS:-1}" 'BEGIN { printf "%.*f", d, (b - a) / 2 / n }'
}

OURS_ENV=""
[ -n "${TEKOJ_SIMD:-}" ] && OURS_ENV="TEKOJ_SIMD=$TEKOJ_SIMD"
# Rows of ours against OTHER at qualities 75 and 90, with EXPR of a (ours)
# and b (other) as the last column.
compare() {  # other other_env expr format...
  other=$1 other_env=$2 expr=$3
  shift 3
  for fmt in "$@"; do
    for q in 75 90; do
      o=$(per_pixel "${OURS:-ours}" "$OURS_ENV" $fmt $q)
      t=$(per_pixel "$other" "$other_env" $fmt $q)
      printf '%-11s %3s %8s %8s %8s\n' $fmt $q "$o" "$t" "$(awk -v a="$o" -v b="$t" "BEGIN { printf \"%.2f\", $expr }")"
    done
  done
}

if [ "${1:-}" = parallel ]; then
  # The row-parallel path, driven from one thread, against the whole-image call.
  echo "ARM instructions per pixel, ${W}x${H} crop, single-threaded call against the row-parallel calls"
  printf '%-11s %3s %8s %8s %8s\n' input q whole parallel 'extra %'
  compare parallel "$OURS_ENV" '(b / a - 1) * 100' rgb888 yuv420 grey
  exit 0
fi
if [ "${1:-}" = accurate ]; then
  echo "ARM instructions per pixel, ${W}x${H} crop, our accurate profile against libjpeg-turbo's accurate integer DCT"
  echo "ours: TEKOJ_SIMD=${TEKOJ_SIMD:-auto}, eko_encode_to_memory; libjpeg-turbo: JSIMD_FORCENEON=1, TJFLAG_ACCURATEDCT"
  printf '%-11s %3s %8s %8s %8s\n' input q accurate turbo ratio
  OURS=accurate compare turbo-accurate "JSIMD_FORCENEON=1" 'a / b' rgb888 yuv420 grey
  echo "optimised tables (ours; libjpeg-turbo's column: standard tables, as above)"
  printf '%-11s %3s %8s %8s %8s\n' input q acc-opt turbo ratio
  OURS=accurate-opt compare turbo-accurate "JSIMD_FORCENEON=1" 'a / b' rgb888 yuv420 grey
  exit 0
fi
if [ "${1:-}" = compact ]; then
  echo "ARM instructions per pixel, ${W}x${H} crop, our compact profile against libjpeg-turbo's accurate integer DCT"
  echo "ours: TEKOJ_SIMD=${TEKOJ_SIMD:-auto}, eko_encode_to_memory; libjpeg-turbo: JSIMD_FORCENEON=1, TJFLAG_ACCURATEDCT, optimised tables"
  printf '%-11s %3s %8s %8s %8s\n' input q compact turbo-opt ratio
  OURS=compact compare turbo-accurate-opt "JSIMD_FORCENEON=1" 'a / b' rgb888
  printf '%-11s %3s %8s %8s %8s\n' input q comp-opt turbo-opt ratio
  OURS=compact-opt compare turbo-accurate-opt "JSIMD_FORCENEON=1" 'a / b' rgb888
  exit 0
fi
if [ "${1:-}" = strided ]; then
  DIGITS=${DIGITS:-3}
  echo "ARM instructions per pixel, ${W}x${H} crop, eko_encode_to_memory, packed rows against rows padded by 64 bytes"
  printf '%-11s %3s %8s %8s %8s\n' input q packed padded 'extra %'
  for who in ours accurate; do
    echo "profile: $([ $who = ours ] && echo exact || echo accurate)"
    for fmt in i420 nv12; do
      for q in 75 90; do
        a=$(per_pixel $who "$OURS_ENV" $fmt $q)
        b=$(per_pixel $who "$OURS_ENV" ${fmt}pad $q)
        printf '%-11s %3s %8s %8s %8s\n' $fmt $q "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b / a - 1) * 100 }')"
      done
    done
  done
  exit 0
fi
echo "ARM instructions per pixel, ${W}x${H} top-left crop of $(basename "$IMAGE"), 4:2:0, fast DCT, to memory"
echo "ours: TEKOJ_SIMD=${TEKOJ_SIMD:-auto}; libjpeg-turbo: JSIMD_FORCENEON=1"
printf '%-11s %3s %8s %8s %8s\n' input q ours turbo ratio
compare turbo "JSIMD_FORCENEON=1" 'a / b' rgb888 yuv420 grey
[ "${1:-}" = quick ] && exit 0
compare turbo "JSIMD_FORCENEON=1" 'a / b' rgba8888 bgra8888
for fmt in rgb565 nv21 packed422 packed422k; do
  for q in 75 90; do
    printf '%-11s %3s %8s %8s %7s\n' $fmt $q "$(per_pixel ours "$OURS_ENV" $fmt $q)" - -
  done
done
echo "conversions (per source pixel):"
for fmt in downscale rgb565conv pyv565conv; do
  printf '%-11s %3s %8s %8s %7s\n' $fmt - "$(per_pixel ours "$OURS_ENV" $fmt 75)" - -
done
