#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Includes between the library's folders, counted, and any that run against
# the layering (a lower folder including a higher one). Layers, bottom up:
#   0 platform, sink   1 core   2 input, exif   3 encode   4 api, incremental, display
# Exit status 1 when an include runs upwards.
cd "$(dirname "$0")/../src" || exit 2
rank() {
  case "$1" in
    platform|sink) echo 0 ;; core) echo 1 ;; input|exif) echo 2 ;; encode) echo 3 ;;
    api|incremental|display) echo 4 ;; *) echo 9 ;;
  esac
}
edges=$(for f in */*; do
  from=${f%%/*}
  for to in $(sed -n 's/^#include "\([a-z]*\)\/.*/\1/p' "$f" | sort -u); do
    [ "$to" = "$from" ] || echo "$from $to $f"
  done
done)
echo "$edges" | awk 'NF { print $1 " -> " $2 }' | sort | uniq -c
up=$(echo "$edges" | while read -r from to f; do
  [ -n "$from" ] && [ "$(rank "$to")" -gt "$(rank "$from")" ] && echo "upward: $f includes $to/"
done)
[ -z "$up" ] && { echo "no include runs upwards"; exit 0; }
echo "$up"
exit 1
