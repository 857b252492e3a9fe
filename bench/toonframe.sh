#!/usr/bin/env bash
# Speed of the deinterlacer on a 720x480 interlaced cartoon clip: the plain
# copy path for reference, toonframe in its smart and blend modes, and, where
# ffmpeg is installed, its yadif and bwdif filters on one thread over the
# same raw bytes. Each filter's own cost is its time less its copy path's.
source "$(dirname "$0")/common.sh"

w=720 h=480 n=${1:-300} runs=${2:-3}
f=$(clip interlaced "$w" "$h" "$n" --interlaced)
bytes=$(stat -c %s "$f")
echo "== ${w}x$h interlaced, $n frames, $((bytes / 1000000)) MB, best of $runs"

# timed LABEL BASELINE COMMAND: reports the command; with a baseline time,
# also the cost per frame above it. Prints nothing else; sets $last.
timed() {
  local label=$1 base=$2
  last=$(best_of "$runs" sh -c "$3")
  report "$label" "$last" "$n" "$bytes"
  if [[ -n $base ]]; then
    awk -v l="$label" -v t="$last" -v b="$base" -v n="$n" \
      'BEGIN { printf "    %-40s %8.3f ms per frame\n", "(filter alone)", (t - b) * 1000 / n }'
  fi
}

timed "fyrn -i 420p -o 420p" "" "'$FYRN' -i 420p:w=$w,h=$h -o 420p < '$f' > /dev/null"
copy=$last
# The last two deinterlace every position: the cost when the whole picture moves.
for args in mode=1 mode=3 mode=1,force,motion=0 mode=3,force,motion=0; do
  timed "fyrn -f toonframe:$args" "$copy" \
    "'$FYRN' -i 420p:w=$w,h=$h -f toonframe:$args -o 420p < '$f' > /dev/null"
done

if command -v ffmpeg > /dev/null; then
  raw="-hide_banner -loglevel error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p -s ${w}x$h -i -"
  timed "ffmpeg copy" "" "ffmpeg $raw -f rawvideo - < '$f' > /dev/null"
  copy=$last
  for vf in yadif=mode=0 bwdif=mode=0; do
    timed "ffmpeg -vf $vf" "$copy" "ffmpeg $raw -vf $vf -f rawvideo - < '$f' > /dev/null"
  done
else
  echo "ffmpeg is not installed: comparison skipped"
fi
