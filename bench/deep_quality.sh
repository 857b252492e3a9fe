#!/usr/bin/env bash
# What the 16-bit path gains on gradients: clip-maker gradient scenes
# (soft gradients, flat fills, outlines) made at 16 bits with noise added at
# 16 bits, denoised
#   - by toonclean in the 16-bit path (-i 420p:bits=16 ... -o 420p:bits=16),
#   - by toonclean on the same clip rounded to 8 bits,
#   - by ffmpeg's hqdn3d at 16 bits (yuv420p16le) and nlmeans on the 8-bit
#     clip (it takes 8 bits only), each at the strength that serves it best
#     on the case (by luma PSNR),
# and, for the commonest source, the 8-bit clip as from a DVD: toonclean's
# 8-bit path written as 8 bits against the clip promoted into the 16-bit
# path (-i 420p:depth=16) and written as 10 bits (-o 420p:bits=10).
#
# Every output is scored against the clean 16-bit truth by tools/deepscore:
# PSNR of luma and of chroma (errors in 8-bit code values, peak 255), and
# the banding of the still ramp over the top quarter, at 10 bits: the median
# longest run of equal samples along its rows and the mean step where a
# row's sample changes, beside the truth's (8-bit samples: runs as long as
# a code lasts, steps of 4). toonclean runs with its defaults, with
# estimate (its own noise measure) and with estimate,patch (the patch
# stage after the others), the same settings on every case; the
# cases marked "held out" were not looked at while the 16-bit path was
# built.
#
#   bash bench/deep_quality.sh          (JOBS=4 runs at a time)
#   CASES="g2 tape" W=320 H=240 N=8 bash bench/deep_quality.sh
#
# Needs ffmpeg.
source "$(dirname "$0")/common.sh"

if ! command -v ffmpeg > /dev/null; then
  echo "bench/deep_quality.sh: needs ffmpeg" >&2
  exit 1
fi

W=${W:-720}
H=${H:-480}
N=${N:-12}
jobs=${JOBS:-4}
DEEPSCORE=$PWD/build-bench/deepscore
work=$CLIPS/deep-${W}x$H-$N
mkdir -p "$work"

# name|clipgen options (noise and seed)|noise deviation|held out (1) or not
all_cases=(
  "g2|--gauss 2 -s 1|2|0"
  "g4|--gauss 4 -s 2|4|0"
  "u3i|--uniform 3 -s 3 --interlaced|3|0"
  "tape|--tape 3,4,8 -s 4|3|0"
  "g3|--gauss 3 -s 21|3|1"
  "tape5i|--tape 5,6,12 -s 22 --interlaced|5|1"
)
selected=${CASES:-}

# The noisy clip at 16 and (rounded) at 8 bits, and the clean 16-bit truth.
make_case() {
  local name=$1 opts=$2
  [[ -s $work/$name.16.yuv && -s $work/$name.8.yuv && -s $work/$name.truth.yuv ]] && return
  # shellcheck disable=SC2086
  "$CLIPGEN" -w "$W" -h "$H" -n "$N" --scene gradient $opts --bits 16 --clean "$work/$name.truth.yuv" \
    > "$work/$name.16.yuv"
  # shellcheck disable=SC2086
  "$CLIPGEN" -w "$W" -h "$H" -n "$N" --scene gradient $opts > "$work/$name.8.yuv"
}

# tool_cmd TOOL SETTING CASE: the command that writes the tool's output (raw
# 4:2:0) to standard output, and after a tab the output's bits.
tool_cmd() {
  local tool=$1 setting=$2 name=$3 il=0
  [[ $name == *i ]] && il=1
  local in16=$work/$name.16.yuv in8=$work/$name.8.yuv size="w=$W,h=$H,il=$il"
  local raw16="-f rawvideo -pix_fmt yuv420p16le -s ${W}x$H" raw8="-f rawvideo -pix_fmt yuv420p -s ${W}x$H"
  case $tool in
    noisy16) printf "cat '%s'\t16" "$in16" ;;
    noisy8) printf "cat '%s'\t8" "$in8" ;;
    deep) printf "'%s' -i 420p:%s,bits=16 -f toonclean%s -o 420p:bits=16 < '%s'\t16" "$FYRN" "$size" "$setting" "$in16" ;;
    eight) printf "'%s' -i 420p:%s -f toonclean%s -o 420p < '%s'\t8" "$FYRN" "$size" "$setting" "$in8" ;;
    dvd10) printf "'%s' -i 420p:%s,depth=16 -f toonclean%s -o 420p:bits=10 < '%s'\t10" "$FYRN" "$size" "$setting" "$in8" ;;
    hqdn3d) printf "ffmpeg -nostdin -v error %s -i '%s' -vf %s -f rawvideo -pix_fmt yuv420p16le -\t16" "$raw16" "$in16" "$setting" ;;
    nlmeans) printf "ffmpeg -nostdin -v error %s -i '%s' -vf %s -f rawvideo -pix_fmt yuv420p -\t8" "$raw8" "$in8" "$setting" ;;
  esac
}

# The settings a tool is tried at, for noise of deviation s ("-" for none).
settings_of() {
  local tool=$1 s=$2 k
  case $tool in
    noisy16 | noisy8) echo "-" ;;
    deep | eight | dvd10) printf '%s\n' - :estimate :estimate,patch ;;
    hqdn3d) for k in 0.75 1 1.5 2 3 4; do awk -v s="$s" -v k="$k" 'BEGIN { printf "hqdn3d=%.2f\n", s * k }'; done ;;
    nlmeans)
      for k in 0.5 0.75 1 1.25 1.5; do
        awk -v s="$s" -v k="$k" 'BEGIN { v = s * k; if (v > 30) v = 30; printf "nlmeans=s=%.2f\n", v }'
      done | uniq ;;
  esac
}

# run_one CASE TOOL SETTING: "case tool setting y chroma run run-truth step
# step-truth", and the first warning or error the tool gave, if any, after
# a tab; a run that fails is scored "- - - - - -".
run_one() {
  local name=$1 tool=$2 setting=$3 cmd bits out said score
  local arg=$setting
  [[ $arg == - ]] && arg=""
  IFS=$'\t' read -r cmd bits <<< "$(tool_cmd "$tool" "$arg" "$name")"
  out=$(mktemp)
  said=$(sh -c "$cmd" 2>&1 > "$out" | grep -m1 -E 'Warning|Error' || true)
  score=$("$DEEPSCORE" -w "$W" -h "$H" "$work/$name.truth.yuv" 16 "$out" "$bits" 2> /dev/null || echo "- - - - - -")
  printf '%s %s %s %s\t%s\n' "$name" "$tool" "$setting" "$score" "$said"
  rm -f "$out"
}
export -f tool_cmd run_one
export FYRN DEEPSCORE W H work

tools=(noisy16 deep hqdn3d noisy8 eight nlmeans dvd10)
labels=("noisy, 16 bits" "toonclean, 16-bit path" "hqdn3d at 16 bits" "noisy, rounded to 8 bits"
  "toonclean on the 8-bit clip" "nlmeans on the 8-bit clip" "8-bit clip in the 16-bit path, as 10 bits")

runs=$(mktemp)
trap 'rm -f "$runs" "$runs.todo"' EXIT
for c in "${all_cases[@]}"; do
  IFS='|' read -r name opts s held <<< "$c"
  [[ -z $selected || " $selected " == *" $name "* ]] || continue
  make_case "$name" "$opts"
  for tool in "${tools[@]}"; do
    while read -r st; do printf '%s\n%s\n%s\n' "$name" "$tool" "$st"; done < <(settings_of "$tool" "$s")
  done
done > "$runs.todo"
xargs -d '\n' -n 3 -P "$jobs" bash -c 'run_one "$@"' _ < "$runs.todo" > "$runs"

printf '== %dx%d, %d frames of clipgen --scene gradient; PSNR in dB against the clean 16-bit truth;\n' "$W" "$H" "$N"
printf '   banding of the ramp at 10 bits: median longest run of equal samples, mean step (truth beside)\n'
printf '%-8s %-42s %7s %7s %11s %11s  %s\n' case path Y chroma run step setting
for c in "${all_cases[@]}"; do
  IFS='|' read -r name opts s held <<< "$c"
  [[ -z $selected || " $selected " == *" $name "* ]] || continue
  tag=$name
  ((held)) && tag="$name*"
  for k in "${!tools[@]}"; do
    tool=${tools[$k]}
    # toonclean's two settings both shown; a peer at its best.
    case $tool in
      deep | eight | dvd10) picks=$(awk -F'\t' -v c="$name" -v t="$tool" '{ split($1, f, " ") } f[1] == c && f[2] == t' "$runs" | sort -k3,3) ;;
      *) picks=$(awk -F'\t' -v c="$name" -v t="$tool" '{ split($1, f, " ") } f[1] == c && f[2] == t' "$runs" | sort -k4,4gr | head -1) ;;
    esac
    while IFS=$'\t' read -r line warning; do
      read -r _ _ st y ch run truth_run step truth_step <<< "$line"
      shown=$st
      [[ $st == - ]] && shown=""
      [[ $warning == *Warning* ]] && shown+=" (the chain rounded to 8 bits in front of toonclean)"
      [[ $warning == *Error* ]] && shown+=" ($warning)"
      printf '%-8s %-42s %7s %7s %5s (%3s) %5s (%3s)  %s\n' "$tag" "${labels[$k]}" "$y" "$ch" "$run" "$truth_run" \
        "$step" "$truth_step" "$shown"
    done <<< "$picks"
  done
done
echo "(* held out)"
