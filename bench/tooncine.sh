#!/usr/bin/env bash
# Speed of the inverse telecine on one thread, on 3:2 telecined cartoon
# clips at 720x480 (300 frames) and 1920x1080 (120 frames), as the median of
# paired, interleaved runs against ffmpeg's pullup and fieldmatch,decimate on
# the same bytes (ratio fyrn time / peer time, whole process); without
# ffmpeg, fyrn's own median times. Then, where valgrind is installed,
# callgrind instructions per luma pixel and frame at 720x480, marginal over
# start-up, beside the plain copy path.
#
#   bash bench/tooncine.sh [PAIRS]   (default 7)
source "$(dirname "$0")/common.sh"

pairs=${1:-7}
have_ffmpeg=0
command -v ffmpeg > /dev/null && have_ffmpeg=1

fyrn_of() {
  echo "FYRN_THREADS=1 '$FYRN' -i 420p:w=$2,h=$3,fps=30000,fps_div=1001 ${1:+-f $1} -o 420p < '$4' > /dev/null"
}
peer_of() {
  echo "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p" \
    "-s ${2}x$3 -r 30000/1001 -i '$4' ${1:+-vf $1} -f rawvideo -y /dev/null"
}

for size in 720x480x300 1920x1080x120; do
  IFS=x read -r w h n <<< "$size"
  f=$(clip telecine "$w" "$h" "$n" --telecine 0)
  if ((have_ffmpeg)); then
    echo "== ${w}x$h telecine, $n frames: fyrn / peer, median of $pairs paired runs"
    printf '%-34s %9s %18s\n' "fyrn" "pullup" "fieldmatch,decimate"
    for s in "" tooncine; do
      p=$(paired_ratio "$pairs" "$(fyrn_of "$s" "$w" "$h" "$f")" "$(peer_of pullup "$w" "$h" "$f")")
      m=$(paired_ratio "$pairs" "$(fyrn_of "$s" "$w" "$h" "$f")" "$(peer_of fieldmatch,decimate "$w" "$h" "$f")")
      printf '%-34s %9.2f %18.2f\n' "${s:-passthrough}" "$p" "$m"
    done
  else
    echo "== ${w}x$h telecine, $n frames: fyrn median seconds of $pairs runs (no ffmpeg)"
    for s in "" tooncine; do
      t=$(for ((i = 0; i < pairs; i++)); do wall_seconds "$(fyrn_of "$s" "$w" "$h" "$f")"; done | median)
      printf '%-34s %9.3f\n' "${s:-passthrough}" "$t"
    done
  fi
done

if command -v valgrind > /dev/null; then
  w=720 h=480
  long=$(clip telecine $w $h 30 --telecine 0)
  short=$CLIPS/telecine-${w}x$h-10-cut.yuv
  [[ -s $short ]] || head -c $((w * h * 3 / 2 * 10)) "$long" > "$short"
  count() { FYRN_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$FYRN" \
    -i 420p:w=$w,h=$h ${1:+-f $1} -o 420p < "$2" 2>&1 > /dev/null | awk '/Collected/ { print $4 }'; }
  echo "== callgrind instructions per luma pixel and frame, ${w}x$h, frames 10 to 30"
  for s in "" tooncine; do
    a=$(count "$s" "$short")
    b=$(count "$s" "$long")
    awk -v l="${s:-passthrough}" -v a="$a" -v b="$b" -v p=$((w * h * 20)) \
      'BEGIN { printf "%-34s %9.1f\n", l, (b - a) / p }'
  done
fi
