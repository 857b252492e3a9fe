#!/usr/bin/env bash
# Speed-up of worker threads: for each chain, at 1920x1080 and 720x480, the
# median over paired runs of (time with FYRN_THREADS=1) / (time with N), for
# N = 2, 4, 8 and every core. Both runs of a pair read the same clip file,
# in alternating order, so load on a shared machine weighs on both alike.
# Last, as a yardstick, how much N runs of one thread each side by side
# give over one run alone on this machine.
#   PAIRS=5 FRAMES_1080=60 FRAMES_480=300 bash bench/threads.sh   (the defaults)
source "$(dirname "$0")/common.sh"

pairs=${PAIRS:-5}
all=$(nproc)
((all > 64)) && all=64
counts=(2 4 8 "$all")

chains=(
  "passthrough|"
  "toonclean|-f toonclean"
  "toonframe,toonclean|-f toonframe -f toonclean"
  "setcolor|-f setcolor:cb=100"
  "reil il=0|-f reil:il=0"
  "timecode|-f timecode"
  "chromalock|-f chromalock"
  "edgeclean|-f edgeclean"
  "toonframe|-f toonframe"
  "tooncine|-f tooncine"
)

run_size() {
  local w=$1 h=$2 n=$3
  local plain cine
  plain=$(clip threads "$w" "$h" "$n" --interlaced --noise 6 --dotcrawl --rainbow)
  cine=$(clip threads-cine "$w" "$h" "$n" --telecine 0 --noise 4)
  echo "== ${w}x$h, $n frames: speed-up over FYRN_THREADS=1 (median of $pairs pairs)"
  printf "%-22s %9s" "chain" "1 thread"
  for t in "${counts[@]}"; do printf " %7s" "$t"; done
  echo
  local row name filters f io base
  for row in "${chains[@]}"; do
    name=${row%%|*}
    filters=${row#*|}
    f=$plain
    [[ $name == tooncine ]] && f=$cine
    io="'$FYRN' -i 420p:w=$w,h=$h -o 420p $filters < '$f'"
    base=$(for ((i = 0; i < 3; i++)); do wall_seconds "FYRN_THREADS=1 $io"; done | median)
    printf "%-22s %7.0f fps" "$name" "$(awk -v n="$n" -v s="$base" 'BEGIN { print n / s }')"
    for t in "${counts[@]}"; do
      printf " %6.2fx" "$(paired_ratio "$pairs" "FYRN_THREADS=1 $io" "FYRN_THREADS=$t $io")"
    done
    echo
  done
}

# The machine's own ceiling: n runs of one thread each side by side, the
# frames per second of all of them over those of one run alone. Where the
# cores share caches and memory, this is below n however the threads split
# a frame.
side_by_side() {
  local w=$1 h=$2 n=$3 filters=$4 f
  f=$(clip threads "$w" "$h" "$n" --interlaced --noise 6 --dotcrawl --rainbow)
  local io="FYRN_THREADS=1 '$FYRN' -i 420p:w=$w,h=$h -o 420p $filters < '$f' > /dev/null"
  echo "== ${w}x$h, $n frames, '${filters:-passthrough}': runs of 1 thread side by side over one alone"
  for t in "${counts[@]}"; do
    local many="i=0; while [ \$i -lt $t ]; do $io & i=\$((i + 1)); done; wait"
    printf " %2d runs: %5.2fx\n" "$t" "$(awk -v t="$t" -v r="$(paired_ratio "$pairs" "$many" "$io")" 'BEGIN { print t / r }')"
  done
}

run_size 1920 1080 "${FRAMES_1080:-60}"
run_size 720 480 "${FRAMES_480:-300}"
side_by_side 1920 1080 "${FRAMES_1080:-60}" "-f toonclean"
