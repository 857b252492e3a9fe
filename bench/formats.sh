#!/usr/bin/env bash
# The chroma formats against 4:2:0 on frames of the same size: the plain
# passthrough (`fyrn -i F -o F`) and the import alone (`-i F -o null`: the
# read and the conversion into 4:4:4) of 4:2:2, 4:1:1 and 4:4:4 clips, each
# as the median of its time over the 4:2:0 time in paired runs whose order
# alternates, with one thread and with the worker pool (FYRN_THREADS unset).
# A 4:2:2 frame has 4/3 the bytes of a 4:2:0 one; its passthrough must stay
# within 1.4 times the 4:2:0 time (the script exits with 1 otherwise).
#
# Where valgrind is installed, the instructions per luma pixel and frame of
# each format's passthrough and import at 720x480, one thread: the
# conversions of the formats without a vertical step must not cost more per
# pixel than those of 4:2:0.
#
#   bash bench/formats.sh [PAIRS]   (default 9; SIZES as in compare.sh)
source "$(dirname "$0")/common.sh"

pairs=${1:-9}
sizes=${SIZES:-"720x480x300 1920x1080x120"}
formats=(422p 411p 444p)
limit=1.4
status=0

clip_for() {
  local f=$1 w=$2 h=$3 n=$4
  case $f in
    420p) clip plain "$w" "$h" "$n" --interlaced ;;
    *) clip "plain${f%p}" "$w" "$h" "$n" --interlaced --chroma "${f%p}" ;;
  esac
}

# cmd FORMAT W H OUT THREADS FILE
cmd() {
  local env=""
  [[ $5 == 1 ]] && env="FYRN_THREADS=1 "
  echo "$env'$FYRN' -i $1:w=$2,h=$3 -o $4 < '$6' > /dev/null"
}

for s in $sizes; do
  IFS=x read -r w h n <<< "$s"
  base=$(clip_for 420p "$w" "$h" "$n")
  echo "== ${w}x$h, $n frames: time over the 4:2:0 time, median of $pairs paired runs"
  printf '%-10s %14s %14s %14s %14s\n' format "pass 1 thread" "pass pool" "import 1 thr" "import pool"
  for f in "${formats[@]}"; do
    file=$(clip_for "$f" "$w" "$h" "$n")
    line=$(printf '%-10s' "$f")
    for out in same null; do
      for threads in 1 pool; do
        mine=$f theirs=420p
        [[ $out == null ]] && mine_out=null theirs_out=null || mine_out=$f theirs_out=420p
        r=$(paired_ratio "$pairs" "$(cmd "$mine" "$w" "$h" "$mine_out" "$threads" "$file")" \
          "$(cmd "$theirs" "$w" "$h" "$theirs_out" "$threads" "$base")")
        line+=$(printf ' %14.2f' "$r")
        if [[ $f == 422p && $out == same ]] && ! awk -v r="$r" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then
          echo "FAILED: 4:2:2 passthrough at ${w}x$h ($threads) $r times the 4:2:0 time, above $limit"
          status=1
        fi
      done
    done
    echo "$line"
  done
done

if command -v valgrind > /dev/null; then
  w=720 h=480 lo=5 hi=15
  echo "== callgrind instructions per luma pixel and frame, ${w}x$h, frames $lo to $hi, one thread"
  printf '%-10s %12s %12s\n' format passthrough import
  for f in 420p "${formats[@]}"; do
    file=$(clip_for "$f" $w $h 300)
    frame=$(($(stat -c %s "$file") / 300))
    cut=$CLIPS/cut-$(basename "$file" .yuv)
    [[ -s $cut-$lo.yuv ]] || head -c $((frame * lo)) "$file" > "$cut-$lo.yuv"
    [[ -s $cut-$hi.yuv ]] || head -c $((frame * hi)) "$file" > "$cut-$hi.yuv"
    line=$(printf '%-10s' "$f")
    for out in "$f" null; do
      a=$(callgrind_count "$(cmd "$f" $w $h "$out" 1 "$cut-$lo.yuv")")
      b=$(callgrind_count "$(cmd "$f" $w $h "$out" 1 "$cut-$hi.yuv")")
      line+=$(awk -v a="$a" -v b="$b" -v p=$((w * h * (hi - lo))) 'BEGIN { printf " %12.2f", (b - a) / p }')
    done
    echo "$line"
  done
fi
exit $status
