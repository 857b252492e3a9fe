#!/usr/bin/env bash
# Speed of the deinterlacer on one thread, on interlaced cartoon clips at
# 720x480 (300 frames) and 1920x1080 (120 frames): each mode, and the
# all-moving worst case, as the median of paired, interleaved runs against
# ffmpeg's bwdif and yadif on the same bytes (ratio fyrn time / peer time,
# whole process); without ffmpeg, fyrn's own median times. Then, where
# valgrind is installed, callgrind instructions per luma pixel and frame at
# 720x480, marginal over start-up, beside the plain copy path.
#
#   bash bench/toonframe.sh [PAIRS]   (default 7)
source "$(dirname "$0")/common.sh"

pairs=${1:-7}
have_ffmpeg=0
command -v ffmpeg > /dev/null && have_ffmpeg=1
# The last two deinterlace every position: the cost when the whole picture moves.
settings=(mode=1 mode=0 mode=2 mode=3 mode=1,force,motion=0 mode=3,force,motion=0)

fyrn_of() { echo "FYRN_THREADS=1 '$FYRN' -i 420p:w=$2,h=$3 ${1:+-f toonframe:$1} -o 420p < '$4' > /dev/null"; }
peer_of() {
  echo "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p" \
    "-s ${2}x$3 -i '$4' ${1:+-vf $1} -f rawvideo -y /dev/null"
}

for size in 720x480x300 1920x1080x120; do
  IFS=x read -r w h n <<< "$size"
  f=$(clip interlaced "$w" "$h" "$n" --interlaced)
  if ((have_ffmpeg)); then
    echo "== ${w}x$h interlaced, $n frames: fyrn / peer, median of $pairs paired runs"
    printf '%-34s %9s %9s\n' "fyrn" "bwdif" "yadif"
    for s in "" "${settings[@]}"; do
      label=${s:+toonframe:$s}
      b=$(paired_ratio "$pairs" "$(fyrn_of "$s" "$w" "$h" "$f")" "$(peer_of bwdif=mode=0 "$w" "$h" "$f")")
      y=$(paired_ratio "$pairs" "$(fyrn_of "$s" "$w" "$h" "$f")" "$(peer_of yadif=mode=0 "$w" "$h" "$f")")
      printf '%-34s %9.2f %9.2f\n' "${label:-passthrough (peers: same)}" "$b" "$y"
    done
  else
    echo "== ${w}x$h interlaced, $n frames: fyrn median seconds of $pairs runs (no ffmpeg)"
    for s in "" "${settings[@]}"; do
      t=$(for ((i = 0; i < pairs; i++)); do wall_seconds "$(fyrn_of "$s" "$w" "$h" "$f")"; done | median)
      printf '%-34s %9.3f\n' "${s:+toonframe:$s}" "$t"
    done
  fi
done

if command -v valgrind > /dev/null; then
  w=720 h=480
  long=$(clip interlaced $w $h 15 --interlaced)
  short=$CLIPS/interlaced-${w}x$h-5-cut.yuv
  [[ -s $short ]] || head -c $((w * h * 3 / 2 * 5)) "$long" > "$short"
  count() { FYRN_THREADS=1 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$FYRN" \
    -i 420p:w=$w,h=$h ${1:+-f toonframe:$1} -o 420p < "$2" 2>&1 > /dev/null | awk '/Collected/ { print $4 }'; }
  echo "== callgrind instructions per luma pixel and frame, ${w}x$h, frames 5 to 15"
  for s in "" mode=1 mode=3 mode=1,force,motion=0; do
    a=$(count "$s" "$short")
    b=$(count "$s" "$long")
    awk -v l="${s:-passthrough}" -v a="$a" -v b="$b" -v p=$((w * h * 10)) \
      'BEGIN { printf "%-34s %9.1f\n", l, (b - a) / p }'
  done
fi
