#!/usr/bin/env bash
# fyrn-batch with 8 jobs at a time against the same 8 equal clips run one
# after another by plain fyrn with one thread, on a toonframe + toonclean
# chain over 720x480 interlaced clips. The two are timed in pairs, in turns
# (the order alternates), and the median of the ratios is printed, so that
# the load of other work on the machine falls on both; GNU parallel alone
# over the same jobs is timed beside them, as the ceiling the machine
# allows at the time.
# PAIRS (default 5) and FRAMES (default 300) change the amount of work.
source "$(dirname "$0")/common.sh"
BATCH=$PWD/build-bench/fyrn-batch
command -v parallel >/dev/null || { echo "GNU parallel is not installed (Debian package 'parallel')"; exit 1; }

w=720 h=480 n=${FRAMES:-300} pairs=${PAIRS:-5} jobs=8
chain=(-f toonframe -f toonclean)
src=$CLIPS/batch-${w}x$h-$n.y4m
[[ -s $src ]] || "$CLIPGEN" -w $w -h $h -n "$n" --interlaced --noise 4 --y4m > "$src"
dir=$(mktemp -d "${TMPDIR:-/tmp}/fyrn-bench-batch.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/in" "$dir/serial"
for i in $(seq $jobs); do cp "$src" "$dir/in/ep$i.y4m"; done

serial() {
  local f
  for f in "$dir"/in/*.y4m; do
    FYRN_THREADS=1 "$FYRN" -i y4m "${chain[@]}" -o y4m < "$f" > "$dir/serial/${f##*/}"
  done
}
batched() {
  rm -rf "$dir/batch"
  "$BATCH" -o "$dir/batch" -j $jobs --ext y4m "$dir"/in/*.y4m -- "${chain[@]}" 2>/dev/null
}
# GNU parallel alone over the same jobs, with nothing of the runner around
# them: how far the machine, as loaded as it is, lets 8 jobs go.
bare() {
  mkdir -p "$dir/bare"
  FYRN_THREADS=1 parallel --will-cite -j $jobs "'$FYRN' -i y4m ${chain[*]} -o y4m < {} > '$dir/bare'/{/}" ::: "$dir"/in/*.y4m
}
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

load() { cut -d' ' -f1 /proc/loadavg; }
echo "== $jobs clips of ${w}x$h, $n frames, ${chain[*]}; $(nproc) cores, load $(load)"
ratios=() bare_ratios=()
for ((p = 1; p <= pairs; p++)); do
  if ((p % 2)); then
    s=$(seconds serial); b=$(seconds batched); g=$(seconds bare)
  else
    g=$(seconds bare); b=$(seconds batched); s=$(seconds serial)
  fi
  r=$(echo "$s $b" | awk '{ printf "%.2f", $1 / $2 }')
  rg=$(echo "$s $g" | awk '{ printf "%.2f", $1 / $2 }')
  ratios+=("$r") bare_ratios+=("$rg")
  printf 'round %d: one after another %7.3f s, fyrn-batch -j %d %7.3f s (%5.2f x), parallel alone %7.3f s (%5.2f x), load %s\n' \
    "$p" "$s" "$jobs" "$b" "$r" "$g" "$rg" "$(load)"
done
for f in "$dir"/in/*.y4m; do
  cmp -s "$dir/serial/${f##*/}" "$dir/batch/${f##*/}" || { echo "outputs differ: ${f##*/}"; exit 1; }
  cmp -s "$dir/serial/${f##*/}" "$dir/bare/${f##*/}" || { echo "outputs differ: ${f##*/}"; exit 1; }
done
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }
echo "median speed-up over one after another: fyrn-batch -j $jobs $(median "${ratios[@]}") x," \
  "GNU parallel alone $(median "${bare_ratios[@]}") x (outputs equal)"
