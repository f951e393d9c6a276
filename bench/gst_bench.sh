#!/bin/bash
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
# figures are the encoders' own (videotestsrc draws every frame):
#   fps (whole)    frames / wall time of the pipeline;
#   fps (encoder)  frames / (wall time - wall time without the encoder);
#   cpu ms/frame   the encoder's processor time (user + system, all threads,
#                  less the pipeline without it) per frame, which a machine
#                  shared with other work disturbs far less than wall time.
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

# Fastest of $repeat runs of one pipeline: "wall cpu" in seconds (each the
# least seen).
best_time() {
  local best_wall="" best_cpu="" i times
  local TIMEFORMAT="%3R %3U %3S"
  for ((i = 0; i < repeat; ++i)); do
    # shellcheck disable=SC2086
    times=$({ time gst-launch-1.0 -q $1 >/dev/null 2>&1; } 2>&1)
    read -r best_wall best_cpu < <(awk -v t="$times" -v w="$best_wall" -v c="$best_cpu" 'BEGIN {
      split(t, f, " "); cpu = f[2] + f[3];
      if (w == "" || f[1] < w) w = f[1]; if (c == "" || cpu < c) c = cpu; print w, c }')
  done
  echo "$best_wall $best_cpu"
}

echo "$frames frames ${width}x$height, pattern=$pattern, quality 85, best of $repeat; $(nproc) cores"
printf '%-6s %-20s %8s %8s %12s %14s %13s\n' format encoder "wall s" "cpu s" "fps (whole)" "fps (encoder)" "cpu ms/frame"
for format in NV12 I420; do
  src="videotestsrc num-buffers=$frames pattern=$pattern ! video/x-raw,format=$format,width=$width,height=$height"
  read -r base base_cpu < <(best_time "$src ! fakesink sync=false")
  printf '%-6s %-20s %8.3f %8.3f\n' "$format" "(no encoder)" "$base" "$base_cpu"
  for enc in "tekojenc threads=1" "tekojenc threads=0" "jpegenc"; do
    read -r t cpu < <(best_time "$src ! $enc ! fakesink sync=false")
    awk -v f="$format" -v e="$enc" -v t="$t" -v c="$cpu" -v b="$base" -v bc="$base_cpu" -v n="$frames" 'BEGIN {
      printf "%-6s %-20s %8.3f %8.3f %12.1f %14.1f %13.2f\n", f, e, t, c, n / t, (t > b ? n / (t - b) : 0),
        1000 * (c - bc) / n }'
  done
done
