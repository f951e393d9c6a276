#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Frames per second of tekojenc against GStreamer's jpegenc (libjpeg-turbo)
# at 1920x1080, quality 85 both, for NV12 and I420 input:
#
#   videotestsrc num-buffers=300 pattern=smpte ! video/x-raw,format=NV12,width=1920,height=1080 \
#     ! tekojenc threads=1 ! fakesink
#
# tekojenc runs with one thread and with one per core (threads=0); jpegenc
# has one. Each pipeline runs REPEAT times and the fastest run counts. The
# same pipeline without an encoder is timed too and taken off, so that the
# figures are the encoders' own (videotestsrc draws every frame).
#
#   bench/gst_bench.sh [PLUGIN_DIR]     (default build-gst/gst)
#   environment: FRAMES (300), PATTERN (smpte), REPEAT (3), WIDTH, HEIGHT
set -eu
plugin_dir=${1:-build-gst/gst}
[ -e "$plugin_dir/libgsttekoj.so" ] || {
  echo "no libgsttekoj.so in $plugin_dir (configure with -DTEKOJ_BUILD_GSTREAMER=ON)" >&2
  exit 2
}
export GST_PLUGIN_PATH="$plugin_dir"
GST_REGISTRY="${TMPDIR:-/tmp}/tekoj-gst-bench-registry-$$.bin"
export GST_REGISTRY
trap 'rm -f "$GST_REGISTRY"' EXIT
frames=${FRAMES:-300}
pattern=${PATTERN:-smpte}
repeat=${REPEAT:-3}
width=${WIDTH:-1920}
height=${HEIGHT:-1080}
gst-inspect-1.0 tekojenc >/dev/null

# Fastest of $repeat runs of one pipeline, in seconds.
best_time() {
  best=""
  i=0
  while [ $i -lt "$repeat" ]; do
    t0=$(date +%s.%N)
    # shellcheck disable=SC2086
    gst-launch-1.0 -q $1 >/dev/null
    t1=$(date +%s.%N)
    best=$(awk -v a="$t0" -v b="$t1" -v best="$best" 'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.4f", best }')
    i=$((i + 1))
  done
  echo "$best"
}

echo "$frames frames ${width}x$height, pattern=$pattern, quality 85, best of $repeat; $(nproc) cores"
printf '%-6s %-22s %9s %12s %14s\n' format encoder seconds "fps (whole)" "fps (encoder)"
for format in NV12 I420; do
  src="videotestsrc num-buffers=$frames pattern=$pattern ! video/x-raw,format=$format,width=$width,height=$height"
  base=$(best_time "$src ! fakesink sync=false")
  printf '%-6s %-22s %9s\n' "$format" "(no encoder)" "$base"
  for enc in "tekojenc threads=1" "tekojenc threads=0" "jpegenc"; do
    t=$(best_time "$src ! $enc ! fakesink sync=false")
    awk -v f="$format" -v e="$enc" -v t="$t" -v b="$base" -v n="$frames" \
      'BEGIN { printf "%-6s %-22s %9.3f %12.1f %14.1f\n", f, e, t, n / t, (t > b ? n / (t - b) : 0) }'
  done
done
