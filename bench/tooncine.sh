#!/usr/bin/env bash
# Speed of the inverse telecine on a telecined 720x480 clip, beside the plain
# import/export of the same clip and, where ffmpeg is installed, beside its
# field-matching and pulldown-removal filters on one thread.
source "$(dirname "$0")/common.sh"

w=720
h=480
n=${1:-300}
f=$(clip telecine "$w" "$h" "$n" --telecine 0)
bytes=$(stat -c %s "$f")
in="420p:w=$w,h=$h,fps=30000,fps_div=1001"
echo "== ${w}x$h, $n frames of 3:2 telecine, $((bytes / 1000000)) MB"

plain=$(best_of 3 sh -c "'$FYRN' -i $in -o 420p < '$f' > /dev/null")
report "fyrn -i 420p -o 420p" "$plain" "$n" "$bytes"
cine=$(best_of 3 sh -c "'$FYRN' -i $in -f tooncine -o 420p < '$f' > /dev/null")
report "fyrn -i 420p -f tooncine -o 420p" "$cine" "$n" "$bytes"
report "fyrn -i 420p -f tooncine -o null" \
  "$(best_of 3 sh -c "'$FYRN' -i $in -f tooncine -o null < '$f' > /dev/null")" "$n" "$bytes"
awk -v c="$cine" -v p="$plain" -v n="$n" \
  'BEGIN { printf "%-44s %8.3f ms per input frame\n", "tooncine itself (difference)", (c - p) * 1000 / n }'

if command -v ffmpeg > /dev/null; then
  raw="-hide_banner -loglevel error -threads 1 -f rawvideo -pix_fmt yuv420p -s ${w}x$h -r 30000/1001 -i -"
  report "ffmpeg copy" \
    "$(best_of 3 sh -c "ffmpeg $raw -threads 1 -f rawvideo - < '$f' > /dev/null")" "$n" "$bytes"
  report "ffmpeg -vf fieldmatch,decimate" \
    "$(best_of 3 sh -c "ffmpeg $raw -vf fieldmatch,decimate -threads 1 -f rawvideo - < '$f' > /dev/null")" \
    "$n" "$bytes"
  report "ffmpeg -vf pullup" \
    "$(best_of 3 sh -c "ffmpeg $raw -vf pullup -threads 1 -f rawvideo - < '$f' > /dev/null")" "$n" "$bytes"
else
  echo "ffmpeg is not installed: comparison skipped"
fi
