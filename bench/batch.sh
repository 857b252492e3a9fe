#!/usr/bin/env bash
# fyrn-batch with 8 jobs at a time against the same 8 equal clips run one
# after another by plain fyrn with one thread, on a toonframe + toonclean
# chain over 720x480 interlaced clips. Each round times both, the order
# swapped every other round, so that the load of other work on a shared
# machine weighs on both; the median of the ratios is printed. GNU parallel
# alone over the same jobs is timed beside them, as the ceiling that the
# machine, loaded as it is, allows.
#
# The clips and the outputs live in BENCH_DIR, by default in memory
# (/dev/shm) where there is room, so that the figure is about the cores:
# fyrn-batch puts each output on the disk before it gives it its name, and
# on a disk that costs the time to write it out, which for raw y4m written
# eight times as fast is more than most disks take (BENCH_DIR=/some/disk
# shows it). ROUNDS (default 5; 0 leaves this part out) and FRAMES (default
# 600) change the work.
#
# Then the cost of the check that each output is whole, on one job that
# writes lossless FFV1 as the default encoder does: the job's pipe as it
# stands against the same pipe with the frame counter between fyrn and the
# encoder (the job script's own count_frames) and ffprobe's packet count
# after it, in PAIRS (default 9) paired runs; the medians of the ratios of
# processor and wall time are printed, and the script fails when the first
# is above 1.05.
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
BATCH=$PWD/build-bench/fyrn-batch
command -v parallel > /dev/null || { echo "GNU parallel is not installed (Debian package 'parallel')"; exit 1; }

w=720 h=480 n=${FRAMES:-600} rounds=${ROUNDS:-5} jobs=8
chain="-f toonframe -f toonclean"
frame_bytes=$((6 + w * h * 3 / 2))
need=$(((n * frame_bytes * (jobs + 1)) / 1024 + 65536))
base=${BENCH_DIR:-}
if [[ -z $base ]]; then
  base=${TMPDIR:-/tmp}
  [[ -w /dev/shm && $(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') -gt $need ]] && base=/dev/shm
fi
dir=$(mktemp -d "$base/fyrn-bench-batch.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/in"
"$CLIPGEN" -w $w -h $h -n "$n" --interlaced --noise 4 --y4m > "$dir/clip.y4m"
# One clip under eight names: the same work eight times, stored once.
for i in $(seq $jobs); do ln "$dir/clip.y4m" "$dir/in/ep$i.y4m"; done

one_after_another="mkdir -p '$dir/out'; for f in '$dir'/in/*.y4m; do
  FYRN_THREADS=1 '$FYRN' -i y4m $chain -o y4m < \"\$f\" > '$dir/out'/\"\${f##*/}\"; done"
batch="'$BATCH' -o '$dir/out' -j $jobs --ext y4m '$dir'/in/*.y4m -- $chain 2> /dev/null"
bare="mkdir -p '$dir/out'; FYRN_THREADS=1 parallel --will-cite -j $jobs \
  \"'$FYRN' -i y4m $chain -o y4m < {} > '$dir/out'/{/}\" ::: '$dir'/in/*.y4m"

# run NAME COMMAND: times the command, checks its outputs against those of
# the first one, removes them; prints the seconds.
run() {
  local t sums
  t=$(wall_seconds "$2")
  sums=$(cd "$dir/out" && md5sum -- *.y4m)
  if [[ -z ${reference:-} ]]; then
    reference=$sums
  elif [[ $sums != "$reference" ]]; then
    echo "the outputs of $1 differ" >&2
    exit 1
  fi
  rm -rf "$dir/out"
  echo "$t"
}

load() { cut -d' ' -f1 /proc/loadavg; }
echo "== $jobs clips of ${w}x$h, $n frames, $chain; $(nproc) cores, in $base, load $(load)"
# shellcheck disable=SC2086 # the chain's words
reference=$(FYRN_THREADS=1 "$FYRN" -i y4m $chain -o y4m < "$dir/clip.y4m" | md5sum | cut -d' ' -f1)
reference=$(for i in $(seq $jobs); do echo "$reference  ep$i.y4m"; done)
ratios=() bare_ratios=()
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then
    s=$(run "one after another" "$one_after_another"); b=$(run fyrn-batch "$batch"); g=$(run parallel "$bare")
  else
    g=$(run parallel "$bare"); b=$(run fyrn-batch "$batch"); s=$(run "one after another" "$one_after_another")
  fi
  ratios+=("$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.2f", s / b }')")
  bare_ratios+=("$(awk -v s="$s" -v g="$g" 'BEGIN { printf "%.2f", s / g }')")
  printf 'round %d: one after another %7.3f s, fyrn-batch -j %d %7.3f s (%5.2f x), parallel alone %7.3f s (%5.2f x), load %s\n' \
    "$r" "$s" "$jobs" "$b" "${ratios[-1]}" "$g" "${bare_ratios[-1]}" "$(load)"
done
if ((rounds > 0)); then
  echo "median speed-up over one after another: fyrn-batch -j $jobs $(printf '%s\n' "${ratios[@]}" | median) x," \
    "GNU parallel alone $(printf '%s\n' "${bare_ratios[@]}" | median) x (outputs equal)"
fi

if command -v ffmpeg > /dev/null && command -v ffprobe > /dev/null; then
  # The counter of the job script beside fyrn-batch, taken out as it is.
  job=$(dirname "$BATCH")/fyrn-batch-job.sh
  sed -n '/^count_frames() {$/,/^}$/p' "$job" > "$dir/count.sh"
  [[ -s $dir/count.sh ]] || { echo "no count_frames in $job" >&2; exit 1; }
  encode="ffmpeg -nostdin -hide_banner -loglevel error -f yuv4mpegpipe -i - -c:v ffv1 -level 3 -g 1 -slicecrc 1 -y"
  plain="bash -c \"FYRN_THREADS=1 '$FYRN' -i y4m $chain -o y4m < '$dir/clip.y4m' | $encode '$dir/plain.mkv'\""
  # Local jobs count with the interpreter that runs fyrn-batch.
  python=$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')
  cat > "$dir/verified.sh" <<EOF
counts='$dir/verified.count' FYRN_BATCH_PYTHON='$python'
FYRN_BATCH_COUNTER=\$(cat '$(dirname "$BATCH")/fyrn-batch-count.py')
source '$dir/count.sh'
FYRN_THREADS=1 '$FYRN' -i y4m $chain -o y4m < '$dir/clip.y4m' | count_frames | $encode '$dir/verified.mkv'
ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '$dir/verified.mkv'
EOF
  verified="bash '$dir/verified.sh'"
  echo "== the check of one job's FFV1 output, ${w}x$h, $n frames, $chain, load $(load)"
  frames=$(bash "$dir/verified.sh")
  [[ $frames == "$n" ]] || { echo "the packet count says $frames frames, not $n" >&2; exit 1; }
  # Each run gives its wall time and the processor time of all its
  # processes; on a machine shared with other work the latter is the firmer
  # figure, and the limit applies to it.
  measure() { local TIMEFORMAT='%R %U %S'; { time bash -c "$1" > /dev/null 2>&1; } 2>&1; }
  walls=() cpus=()
  for ((i = 0; i < ${PAIRS:-9}; i++)); do
    if ((i % 2)); then
      p=$(measure "$plain"); c=$(measure "$verified")
    else
      c=$(measure "$verified"); p=$(measure "$plain")
    fi
    walls+=("$(awk -v c="$c" -v p="$p" 'BEGIN { split(c, x, " "); split(p, y, " "); printf "%.4f", x[1] / y[1] }')")
    cpus+=("$(awk -v c="$c" -v p="$p" 'BEGIN { split(c, x, " "); split(p, y, " "); printf "%.4f", (x[2] + x[3]) / (y[2] + y[3]) }')")
    printf 'pair %d: checked %s, unchecked %s (wall user sys), load %s\n' "$((i + 1))" "$c" "$p" "$(load)"
  done
  wall=$(printf '%s\n' "${walls[@]}" | median) cpu=$(printf '%s\n' "${cpus[@]}" | median)
  echo "checked / unchecked job: processor time $cpu, wall time $wall (median of ${PAIRS:-9} pairs; limit 1.05 on the processor time)"
  awk -v r="$cpu" 'BEGIN { exit !(r <= 1.05) }' || { echo "the check costs more than 5%" >&2; exit 1; }
fi
