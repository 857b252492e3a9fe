#!/usr/bin/env bash
# The speed of the deep-sample path: the passthrough of 10- and 16-bit
# streams against the 8-bit passthrough of the same frame size (the bytes
# double, the arithmetic runs in 32-bit lanes), on one thread and on the
# worker pool, and the 8-bit passthrough of this tree against revision REV
# (default e665b76, before the deep path), all as the median of paired,
# interleaved runs; with valgrind, callgrind's instructions per luma pixel
# and frame at 720x480 beside them.
#   bash bench/deep.sh [REV]
# Settings (environment): PAIRS=7, SIZES="720x480x300 1920x1080x120", IPP=0.
source "$(dirname "$0")/common.sh"
rev=${1:-e665b76}
PAIRS=${PAIRS:-7}
comparison_settings
read -r ipp_lo ipp_hi <<< "${IPP_FRAMES:-5 15}"

# The revision's fyrn, built once beside this tree's.
ref_dir=$PWD/build-bench-ref-$rev
if [[ ! -x $ref_dir/build/fyrn ]]; then
  rm -rf "$ref_dir"
  mkdir -p "$ref_dir/src"
  git archive "$rev" | tar -x -C "$ref_dir/src"
  bash "$ref_dir/src/scripts/build.sh" "$ref_dir/build" -DFYRN_TESTS=OFF > /dev/null
fi
REF=$ref_dir/build/fyrn

# Raw clips of a chroma format and bits (two bytes a sample above 8).
deep_clip() {
  local format=$1 bits=$2 w=$3 h=$4 n=$5
  clip "plain$format-b$bits" "$w" "$h" "$n" --chroma "${format%p}" --bits "$bits"
}
frame_bytes() {
  local format=$1 bits=$2 w=$3 h=$4 s=1
  ((bits > 8)) && s=2
  case $format in
    422p) echo $((s * w * h * 2)) ;;
    444p) echo $((s * w * h * 3)) ;;
    *) echo $((s * w * h * 3 / 2)) ;;
  esac
}
# cmd BINARY THREADS FORMAT BITS W H FILE: a passthrough of raw frames.
cmd() {
  local bits_arg=""
  (($4 > 8)) && bits_arg=",bits=$4"
  local threads=""
  [[ $2 == 1 ]] && threads="FYRN_THREADS=1 "
  echo "${threads}'$1' -i $3:w=$5,h=$6$bits_arg -o $3 < '$7' > /dev/null"
}

# Rows: label | format | bits of the deep side (A) | bits of B | binary of B.
rows=(
  "16-bit 4:2:0 / 8-bit|420p|16|8|$FYRN"
  "10-bit 4:2:0 / 8-bit|420p|10|8|$FYRN"
  "10-bit 4:2:2 / 8-bit|422p|10|8|$FYRN"
  "16-bit 4:4:4 / 8-bit|444p|16|8|$FYRN"
  "8-bit 4:2:0 / $rev|420p|8|8|$REF"
  "8-bit 4:2:2 / $rev|422p|8|8|$REF"
  "8-bit 4:4:4 / $rev|444p|8|8|$REF"
)

header="$(printf '%-24s %-7s' "passthrough" threads)"
for s in $sizes; do
  IFS=x read -r w h n <<< "$s"
  header+="$(printf ' %11s' "${w}x$h")"
done
((have_valgrind)) && header+="$(printf ' %7s %7s' ipp-A ipp-B)"
echo "== time A / time B, median of $pairs paired runs (A: the first named, B: the second)"
((have_valgrind)) && echo "   ipp: callgrind instructions per luma pixel and frame at 720x480, one thread"
echo "$header"
for row in "${rows[@]}"; do
  IFS='|' read -r label format bits_a bits_b bin_b <<< "$row"
  for threads in 1 pool; do
    # The revision rows are about the single-thread path.
    [[ $bin_b == "$REF" && $threads == pool ]] && continue
    line="$(printf '%-24s %-7s' "$label" "$threads")"
    for s in $sizes; do
      IFS=x read -r w h n <<< "$s"
      fa=$(deep_clip "$format" "$bits_a" "$w" "$h" "$n")
      fb=$(deep_clip "$format" "$bits_b" "$w" "$h" "$n")
      cell=$(paired_ratio "$pairs" "$(cmd "$FYRN" "$threads" "$format" "$bits_a" "$w" "$h" "$fa")" \
        "$(cmd "$bin_b" "$threads" "$format" "$bits_b" "$w" "$h" "$fb")")
      line+="$(printf ' %11.3f' "$cell")"
    done
    if ((have_valgrind)) && [[ $threads == 1 ]]; then
      fa=$(deep_clip "$format" "$bits_a" 720 480 300)
      fb=$(deep_clip "$format" "$bits_b" 720 480 300)
      a_of() { cmd "$FYRN" 1 "$format" "$bits_a" 720 480 "$1"; }
      b_of() { cmd "$bin_b" 1 "$format" "$bits_b" 720 480 "$1"; }
      ipp_a=$(marginal_ipp 720 480 "$fa" "$ipp_lo" "$ipp_hi" a_of "$(frame_bytes "$format" "$bits_a" 720 480)")
      ipp_b=$(marginal_ipp 720 480 "$fb" "$ipp_lo" "$ipp_hi" b_of "$(frame_bytes "$format" "$bits_b" 720 480)")
      line+="$(printf ' %7s %7s' "$ipp_a" "$ipp_b")"
    fi
    echo "$line"
  done
done
