#!/usr/bin/env bash
# Throughput of the plain copy path (-i 420p -o 420p) and of the null export
# against cat of the same bytes through a pipe, at 720x480 and 1920x1080,
# then the copy path's time over that of cat | cat from paired runs, on one
# thread and with the default threads.
source "$(dirname "$0")/common.sh"

run_size() {
  local w=$1 h=$2 n=$3
  local f
  f=$(clip plain "$w" "$h" "$n")
  local bytes
  bytes=$(stat -c %s "$f")
  echo "== ${w}x$h, $n frames, $((bytes / 1000000)) MB"
  report "cat | cat" "$(best_of 3 sh -c "cat '$f' | cat > /dev/null")" "$n" "$bytes"
  report "cat | fyrn -i 420p -o 420p" \
    "$(best_of 3 sh -c "cat '$f' | '$FYRN' -i 420p:w=$w,h=$h -o 420p > /dev/null")" "$n" "$bytes"
  report "cat | fyrn -i 420p:il=0 -o 420p" \
    "$(best_of 3 sh -c "cat '$f' | '$FYRN' -i 420p:w=$w,h=$h,il=0 -o 420p > /dev/null")" "$n" "$bytes"
  report "cat | fyrn -i 420p -o null" \
    "$(best_of 3 sh -c "cat '$f' | '$FYRN' -i 420p:w=$w,h=$h -o null > /dev/null")" "$n" "$bytes"
  local copy="cat '$f' | '$FYRN' -i 420p:w=$w,h=$h -o 420p"
  printf "%-44s %8.2f\n" "ratio to cat | cat, FYRN_THREADS=1" \
    "$(paired_ratio 7 "FYRN_THREADS=1 $copy" "cat '$f' | cat")"
  printf "%-44s %8.2f\n" "ratio to cat | cat, default threads" "$(paired_ratio 7 "$copy" "cat '$f' | cat")"
}

run_size 720 480 300
run_size 1920 1080 200
