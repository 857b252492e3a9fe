#!/usr/bin/env bash
# Speed of the composite-artefact filters on a 720x480 cartoon clip with dot
# crawl and rainbows: the plain copy path for reference, chromalock and
# edgeclean alone and together, and, where ffmpeg is installed, its dedot
# filter on one thread over the same raw bytes.
source "$(dirname "$0")/common.sh"

w=720 h=480 n=${COMPOSITE_BENCH_FRAMES:-300} runs=${COMPOSITE_BENCH_RUNS:-3}
f=$(clip composite "$w" "$h" "$n" --dotcrawl --rainbow)
bytes=$(stat -c %s "$f")
echo "== ${w}x$h with dot crawl and rainbows, $n frames, $((bytes / 1000000)) MB, best of $runs"

fyrn() {
  report "fyrn $1" "$(best_of "$runs" sh -c "'$FYRN' -i 420p:w=$w,h=$h $1 -o 420p < '$f' > /dev/null")" "$n" "$bytes"
}
fyrn ""
fyrn "-f chromalock"
fyrn "-f chromalock:show"
fyrn "-f edgeclean"
fyrn "-f edgeclean:denoise=1"
fyrn "-f chromalock -f edgeclean"

if command -v ffmpeg > /dev/null; then
  ff() {
    report "ffmpeg -threads 1 $1" "$(best_of "$runs" sh -c "ffmpeg -v error -threads 1 -filter_threads 1 \
      -f rawvideo -pix_fmt yuv420p -s ${w}x$h -i '$f' $1 -f rawvideo -y /dev/null")" "$n" "$bytes"
  }
  ff ""
  ff "-vf dedot"
else
  echo "(ffmpeg not installed: apt-get install -y ffmpeg for the comparison)"
fi
