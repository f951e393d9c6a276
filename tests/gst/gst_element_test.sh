#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# The GStreamer element tekojenc, through gst-launch-1.0:
#   - the plugin loads and registers tekojenc with rank marginal;
#   - every input format at odd and even sizes, one and two threads: three
#     frames, each one JPEG of the right size and sampling, decoded by
#     libjpeg-turbo close to the raw frame videotestsrc made, and two
#     threads give the same bytes as one;
#   - quality changes the output; sizes outside the library's range are
#     refused at negotiation;
#   - upstream device and location tags come out as EXIF (read by exiftool),
#     the location rounded to the thousandth of a second and the centimetre;
#   - frames whose video meta gives each plane its own stride, bottom-up rows
#     or planes reaching past the buffer (FRAME_LAYOUTS, one and two threads).
#
#   gst_element_test.sh PLUGIN_DIR JPEG_COMPARE FRAME_LAYOUTS OUT_DIR
set -eu
[ $# -eq 4 ] || { echo "usage: $0 PLUGIN_DIR JPEG_COMPARE FRAME_LAYOUTS OUT_DIR" >&2; exit 2; }
compare=$2 layouts=$3 out=$4
rm -rf "$out" && mkdir -p "$out"
export GST_PLUGIN_PATH="$1"
# A registry of our own, so that a stale cache elsewhere is neither used nor
# changed.
export GST_REGISTRY="$out/registry.bin"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

inspect=$(gst-inspect-1.0 tekojenc) || { echo "FAIL: gst-inspect-1.0 tekojenc" >&2; exit 1; }
echo "$inspect" | grep -Eq 'Rank +marginal' || fail "tekojenc is not ranked marginal"

# format | allowed mean difference per sample against the raw frame, up to
# 33x31 and at 640x480
# Quality 100, so that what remains is the transform's rounding, strongest in
# the pattern's noise corner, and for RGB input the chroma subsampling where
# the small sizes put two colour bars in one 2x2 block (RGB16 adds the
# widening of 5 and 6 bits). A swapped plane, channel order or stride is off
# by tens.
cases="
I420 6 1
YV12 6 1
NV12 6 1
NV21 6 1
YUY2 7 1
UYVY 7 1
GRAY8 4 1
RGB 24 1.5
RGB16 8 4
RGBA 24 1.5
BGRA 24 1.5
RGBx 24 1.5
BGRx 24 1.5
"
sizes="1x1 17x9 33x31 640x480"

echo "$cases" | while read -r format small large; do
  [ -n "$format" ] || continue
  for size in $sizes; do
    w=${size%x*} h=${size#*x} limit=$small dir="$out/$format-$size"
    [ "$size" != 640x480 ] || limit=$large
    mkdir -p "$dir"
    src="videotestsrc num-buffers=3 ! video/x-raw,format=$format,width=$w,height=$h,framerate=30/1"
    # shellcheck disable=SC2086
    gst-launch-1.0 -q $src ! filesink location="$dir/raw" || { fail "$format $size: raw pipeline"; continue; }
    for threads in 1 2; do
      # shellcheck disable=SC2086
      gst-launch-1.0 -q $src ! tekojenc quality=100 threads=$threads ! multifilesink location="$dir/t$threads-%d.jpg" ||
        { fail "$format $size threads=$threads: pipeline"; continue; }
      [ ! -e "$dir/t$threads-3.jpg" ] || fail "$format $size threads=$threads: more than three frames"
      for i in 0 1 2; do
        "$compare" $format "$w" "$h" "$limit" "$dir/t$threads-$i.jpg" "$dir/raw" $i ||
          fail "$format $size threads=$threads frame $i"
      done
    done
    for i in 0 1 2; do
      cmp -s "$dir/t1-$i.jpg" "$dir/t2-$i.jpg" || fail "$format $size frame $i: two threads differ from one"
    done
  done
done > "$out/table.log" 2>&1 || true
! grep '^FAIL' "$out/table.log" >&2 || failures=$((failures + 1))
echo "format table: $(ls -d "$out"/*-*x* | wc -l) cases"

# Quality reaches the encoder.
for q in 20 95; do
  gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=ball ! video/x-raw,format=I420,width=320,height=240 ! \
    tekojenc quality=$q ! filesink location="$out/q$q.jpg" || fail "quality=$q pipeline"
done
[ "$(wc -c < "$out/q20.jpg")" -lt "$(wc -c < "$out/q95.jpg")" ] || fail "quality=20 is not smaller than quality=95"

# The profile, its tune and the optimised tables reach the encoder: the
# accurate profile (the default) differs from the exact one and from compact,
# whose tunes differ, and optimised tables shrink it.
for mode in "profile=exact" "profile=accurate" "profile=compact" "profile=compact tune=psnr" "optimize=true" \
    "quality=100 target-size=1800"; do
  gst-launch-1.0 -q videotestsrc num-buffers=1 pattern=ball ! video/x-raw,format=I420,width=320,height=240 ! \
    tekojenc quality=80 $mode ! filesink location="$out/$mode.jpg" || fail "$mode pipeline"
done
cmp -s "$out/profile=exact.jpg" "$out/profile=accurate.jpg" && fail "profile=exact gives the accurate bytes"
cmp -s "$out/profile=compact.jpg" "$out/profile=accurate.jpg" && fail "profile=compact gives the accurate bytes"
cmp -s "$out/profile=compact.jpg" "$out/profile=compact tune=psnr.jpg" && fail "tune=psnr changes nothing"
[ "$(wc -c < "$out/optimize=true.jpg")" -lt "$(wc -c < "$out/profile=accurate.jpg")" ] ||
  fail "optimize=true is not smaller"
size=$(wc -c < "$out/quality=100 target-size=1800.jpg")
[ "$size" -le 1800 ] && [ "$size" -ge 1746 ] || fail "target-size=1800 gave $size bytes"

# Frames that cannot fit the budget even at quality 1 are dropped with a
# warning; the stream goes on to its end.
gst-launch-1.0 videotestsrc num-buffers=2 ! video/x-raw,format=I420,width=320,height=240 ! \
  tekojenc target-size=300 ! multifilesink location="$out/over-%d.jpg" > "$out/over.log" 2>&1 ||
  fail "a frame over budget stopped the stream"
grep -q "frame dropped: it does not fit 300 bytes" "$out/over.log" || fail "no warning for a frame over budget"
[ ! -e "$out/over-0.jpg" ] || fail "a frame over budget was sent"

# Widths beyond 49999 never reach the library: negotiation fails.
if gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,format=GRAY8,width=50000,height=1 ! tekojenc ! \
    fakesink > "$out/too_wide.log" 2>&1; then
  fail "a 50000-pixel-wide frame was accepted"
fi

# Upstream tags become EXIF. 10.99999999 degrees round up through seconds and
# minutes to 11 0 0; 122.4194155 has 9.8958 seconds, kept as 9.896; -2.125 m
# is half a centimetre, rounded away from sea level.
gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,format=NV12,width=64,height=48 ! \
  taginject 'tags="device-manufacturer=Acme,device-model=(string)\"Cam 1\",geo-location-latitude=10.99999999,geo-location-longitude=-122.4194155,geo-location-elevation=-2.125,datetime=(GstDateTime)2026-12-07T10:30:05+01:00"' ! \
  tekojenc ! filesink location="$out/tags.jpg" || fail "tag pipeline"
exif=$(exiftool -n -s3 -Make -Model -GPSLatitude -GPSLongitude -GPSAltitude -GPSLatitudeRef -GPSLongitudeRef \
  -DateTimeOriginal -OffsetTimeOriginal "$out/tags.jpg" | tr '\n' '|')
[ "$exif" = "Acme|Cam 1|11|-122.419415555556|-2.13|N|W|2026:12:07 10:30:05|+01:00|" ] ||
  fail "EXIF read back as '$exif'"
# Without tags there is no EXIF block.
exiftool -s3 -Make "$out/q20.jpg" | grep -q . && fail "EXIF written without tags"

"$layouts" "$1/libgsttekoj.so" 1 2 || fail "frame layouts"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all checks passed"
