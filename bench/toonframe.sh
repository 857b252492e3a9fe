#!/usr/bin/env bash
# Speed of the deinterlacer on a 720x480 interlaced cartoon clip: the plain
# copy path for reference, toonframe in its smart and blend modes, and, where
# ffmpeg is installed, its yadif and bwdif filters on one thread over the
# same raw bytes.
source "$(dirname "$0")/common.sh"

w=720 h=480 n=${TOONFRAME_BENCH_FRAMES:-300} runs=${TOONFRAME_BENCH_RUNS:-3}
f=$(clip interlaced "$w" "$h" "$n" --interlaced)
bytes=$(stat -c %s "$f")
echo "== ${w}x$h interlaced, $n frames, $((bytes / 1000000)) MB, best of $runs"

fyrn() {
  report "fyrn $1" "$(best_of "$runs" sh -c "'$FYRN' -i 420p:w=$w,h=$h $1 -o 420p < '$f' > /dev/null")" "$n" "$bytes"
}
fyrn ""
fyrn "-f toonframe:mode=1"
fyrn "-f toonframe:mode=3"

if command -v ffmpeg > /dev/null; then
  ff() {
    report "ffmpeg -threads 1 $1" "$(best_of "$runs" sh -c "ffmpeg -v error -threads 1 -filter_threads 1 \
      -f rawvideo -pix_fmt yuv420p -s ${w}x$h -i '$f' $1 -f rawvideo -y /dev/null")" "$n" "$bytes"
  }
  ff ""
  ff "-vf yadif=mode=0"
  ff "-vf bwdif=mode=0"
else
  echo "(ffmpeg not installed: apt-get install -y ffmpeg for the comparison)"
fi
