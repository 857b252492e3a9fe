#!/usr/bin/env bash
# fyrn-batch with 8 jobs at a time against the same 8 equal clips run one
# after another by plain fyrn with one thread, on a toonframe + toonclean
# chain over 720x480 interlaced clips. The two are timed in pairs, in turns
# (which of them goes first alternates), and the median of the ratios is
# printed, so that the load of other work on the machine falls on both.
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
seconds() {
  local t0 t1
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{ printf "%.3f", $2 - $1 }'
}

echo "== $jobs clips of ${w}x$h, $n frames, ${chain[*]}; $(nproc) cores"
ratios=()
for ((p = 1; p <= pairs; p++)); do
  if ((p % 2)); then
    s=$(seconds serial); b=$(seconds batched)
  else
    b=$(seconds batched); s=$(seconds serial)
  fi
  r=$(echo "$s $b" | awk '{ printf "%.2f", $1 / $2 }')
  ratios+=("$r")
  printf 'pair %d: one after another %7.3f s, fyrn-batch -j %d %7.3f s, %5.2f x\n' "$p" "$s" "$jobs" "$b" "$r"
done
for f in "$dir"/in/*.y4m; do
  cmp -s "$dir/serial/${f##*/}" "$dir/batch/${f##*/}" || { echo "outputs differ: ${f##*/}"; exit 1; }
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }')
echo "median speed-up of fyrn-batch -j $jobs: ${median} x (outputs equal)"
