#!/usr/bin/env bash
# The filters at 16 bits against themselves at 8 bits: for each, the same
# clip-maker clip at 8 and at 16 bits (--bits 16), on one thread
# (FYRN_THREADS=1) and on the pool (the default thread count), two figures
# from the same runs: the whole process (time at 16 bits / time at 8 bits)
# and the filter's own work (the same less the passthrough's time at each
# depth, whose stream bytes double), from the medians of interleaved runs;
# beside them, where valgrind is installed, the callgrind instructions per
# luma pixel and frame at 720x480, marginal over start-up, at 8 and 16 bits,
# and the filter's own instructions at 16 over 8 (less the passthrough's).
#
#   bash bench/deep_speed.sh           (PAIRS=7)
#   ROWS=edgeclean SIZES=720x480x100 bash bench/deep_speed.sh
source "$(dirname "$0")/common.sh"

pairs=${PAIRS:-7}
sizes=${SIZES:-"720x480x100 1920x1080x40"}
rows_re=${ROWS:-.}
read -r ipp_lo ipp_hi <<< "${IPP_FRAMES:-5 15}"

# label | clip maker options | fyrn filters
table=(
  "passthrough|--noise 2|"
  "setcolor|--noise 2|-f setcolor:cb=128,cr=128"
  "reil|--noise 2|-f reil:il=0"
  "timecode|--noise 2|-f timecode"
  "chromalock|--dotcrawl --rainbow|-f chromalock"
  "chromalock show|--dotcrawl --rainbow|-f chromalock:show"
  "edgeclean|--dotcrawl --rainbow|-f edgeclean"
  "edgeclean denoise=4|--dotcrawl --rainbow|-f edgeclean:denoise=4"
  "edgeclean + chromalock|--dotcrawl --rainbow|-f edgeclean -f chromalock"
  "toonframe mode=0|--interlaced --noise 2|-f toonframe:mode=0"
  "toonframe|--interlaced --noise 2|-f toonframe"
  "toonframe mode=2|--interlaced --noise 2|-f toonframe:mode=2"
  "toonframe mode=3|--interlaced --noise 2|-f toonframe:mode=3"
  "toonframe mode=4|--interlaced --noise 2|-f toonframe:mode=4"
  "toonframe detect=1,mode=4|--interlaced --noise 2|-f toonframe:detect=1,mode=4"
  "toonframe mode=2,spatial=1|--interlaced --noise 2|-f toonframe:mode=2,spatial=1"
  "toonclean|--gauss 4|-f toonclean"
  "toonclean estimate|--gauss 4|-f toonclean:estimate"
  "toonclean estimate,patch|--gauss 4|-f toonclean:estimate,patch"
  "tooncine|--telecine 0 --noise 2|-f tooncine"
  "tooncine match=1|--telecine 0 --noise 2|-f tooncine:match=1"
)

# cmd THREADS W H BITS FILTERS FILE: the fyrn command over a raw 420p clip.
cmd() {
  local threads=$1 w=$2 h=$3 bits=$4 filters=$5 file=$6 env=""
  [[ $threads == 1 ]] && env="FYRN_THREADS=1 "
  echo "$env'$FYRN' -i 420p:w=$w,h=$h,bits=$bits $filters -o 420p < '$file' > /dev/null 2>&1"
}

have_valgrind=0
if [[ ${IPP:-1} != 0 ]] && command -v valgrind > /dev/null; then have_valgrind=1; fi
header=$(printf '%-26s' filter)
for s in $sizes; do
  IFS=x read -r w h n <<< "$s"
  header+=$(printf ' %15s %15s' "${w}x$h/1" "${w}x$h/pool")
done
((have_valgrind)) && header+=$(printf ' %7s %7s %7s' ipp-8 ipp-16 own)
echo "== time at 16 bits / time at 8 bits, medians of $pairs interleaved runs; /1 one thread, /pool the default workers;"
echo "   each cell: whole run, then the filter's own work (less the passthrough at each depth; - where it is under a tenth of the 8-bit run)"
((have_valgrind)) && echo "   ipp: callgrind instructions per luma pixel and frame at 720x480 (frames $ipp_lo to $ipp_hi), one thread; own: less the passthrough's, 16 over 8"
echo "$header"
pass_ipp8="" pass_ipp16=""
for row in "${table[@]}"; do
  IFS='|' read -r label options filters <<< "$row"
  [[ $label =~ $rows_re ]] || continue
  kind=$(echo "$options" | tr -d ' -')
  line=$(printf '%-26s' "$label")
  for s in $sizes; do
    IFS=x read -r w h n <<< "$s"
    # shellcheck disable=SC2086
    f8=$(clip "deep-$kind" "$w" "$h" "$n" $options)
    # shellcheck disable=SC2086
    f16=$(clip "deep-$kind-16" "$w" "$h" "$n" $options --bits 16)
    for threads in 1 pool; do
      if [[ -z $filters ]]; then
        line+=$(printf ' %15.2f' "$(paired_ratio "$pairs" "$(cmd "$threads" "$w" "$h" 16 "" "$f16")" \
          "$(cmd "$threads" "$w" "$h" 8 "" "$f8")")")
      else
        read -r whole own <<< "$(whole_and_own "$pairs" "$(cmd "$threads" "$w" "$h" 16 "$filters" "$f16")" \
          "$(cmd "$threads" "$w" "$h" 16 "" "$f16")" "$(cmd "$threads" "$w" "$h" 8 "$filters" "$f8")" \
          "$(cmd "$threads" "$w" "$h" 8 "" "$f8")")"
        line+=$(printf ' %7s/%-7s' "$whole" "$own")
      fi
    done
  done
  if ((have_valgrind)); then
    # shellcheck disable=SC2086
    i8=$(clip "deep-$kind" 720 480 "$ipp_hi" $options)
    # shellcheck disable=SC2086
    i16=$(clip "deep-$kind-16" 720 480 "$ipp_hi" $options --bits 16)
    build8() { cmd 1 720 480 8 "$filters" "$1"; }
    build16() { cmd 1 720 480 16 "$filters" "$1"; }
    pass8() { cmd 1 720 480 8 "" "$1"; }
    pass16() { cmd 1 720 480 16 "" "$1"; }
    # The passthrough's instructions hardly depend on the picture: once.
    [[ -n $pass_ipp8 ]] || pass_ipp8=$(marginal_ipp 720 480 "$i8" "$ipp_lo" "$ipp_hi" pass8)
    [[ -n $pass_ipp16 ]] || pass_ipp16=$(marginal_ipp 720 480 "$i16" "$ipp_lo" "$ipp_hi" pass16 $((720 * 480 * 3)))
    a=$(marginal_ipp 720 480 "$i8" "$ipp_lo" "$ipp_hi" build8)
    b=$(marginal_ipp 720 480 "$i16" "$ipp_lo" "$ipp_hi" build16 $((720 * 480 * 3)))
    own=$(awk -v a="$a" -v b="$b" -v p="$pass_ipp8" -v q="$pass_ipp16" \
      'BEGIN { if (a - p > 0.05) printf "%.2f", (b - q) / (a - p); else print "-" }')
    [[ -n $filters ]] || own=""
    line+=$(printf ' %7s %7s %7s' "$a" "$b" "$own")
  fi
  echo "$line"
done
