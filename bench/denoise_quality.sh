#!/usr/bin/env bash
# Denoise quality against the truth: toonclean (estimate=0, estimate=1, and
# estimate=1 with the temporal depth that serves best, without and with the
# patch stage) beside ffmpeg's hqdn3d, atadenoise and nlmeans, each peer at
# the strength that serves it best on that case, on cartoon clips from the
# clip maker with noise of a known deviation (Gaussian, uniform, and the
# tape-like one, blotchy in chroma), measured against the clean clip
# written beside them.
#
# For every case and tool: PSNR of luma, PSNR of chroma (Cb and Cr
# together), luma PSNR on the outline pixels and on the moving areas alone
# (tools/denoisescore), and the single-thread time per frame of the whole
# process at the chosen setting. Strengths (and toonclean's depth, and in the row
# below it also denoise) are picked by luma PSNR. The cases marked "held
# out" played no part in choosing toonclean's level rule.
#
#   bash bench/denoise_quality.sh         (JOBS=6 runs at a time)
#   CASES="flat-g8 dark-g12" bash bench/denoise_quality.sh
#
# Needs ffmpeg (the PSNR is its psnr filter).
source "$(dirname "$0")/common.sh"

if ! command -v ffmpeg > /dev/null; then
  echo "bench/denoise_quality.sh: needs ffmpeg" >&2
  exit 1
fi

W=${W:-720}
H=${H:-480}
N=${N:-12}
jobs=${JOBS:-6}
work=$CLIPS/quality-${W}x$H-$N
mkdir -p "$work"

# name|clipgen options|noise deviation (tape: the chroma's)|held out (1) or not
all_cases=(
  "flat-g8|--scene flat --gauss 8 -s 1|8|0"
  "flat-g16|--scene flat --gauss 16 -s 2|16|0"
  "lineart-g8|--scene lineart --gauss 8 -s 3|8|0"
  "detail-g8|--scene detail --gauss 8 -s 4|8|0"
  "detail-g16|--scene detail --gauss 16 -s 5|16|0"
  "dark-g12|--scene dark --gauss 12 -s 6|12|0"
  "flat-u4|--scene flat --uniform 4 -s 21|4|1"
  "lineart-u12|--scene lineart --uniform 12 -s 22|12|1"
  "detail-g24i|--scene detail --gauss 24 -s 23 --interlaced|24|1"
  "dark-u20|--scene dark --uniform 20 -s 24|20|1"
  "flat-t4|--scene flat --tape 4,7,16 -s 7|7|0"
  "dark-t6|--scene dark --tape 6,8,16 -s 8|8|0"
  "lineart-t3|--scene lineart --tape 3,6,20 -s 26|6|1"
  "detail-t5i|--scene detail --tape 5,9,12 -s 25 --interlaced|9|1"
)
selected=${CASES:-}

# The clean and the noisy clip of a case.
make_case() {
  local name=$1 opts=$2
  [[ -s $work/$name.yuv && -s $work/$name.clean.yuv ]] && return
  # shellcheck disable=SC2086
  "$CLIPGEN" -w "$W" -h "$H" -n "$N" $opts --clean "$work/$name.clean.yuv" > "$work/$name.yuv"
}

raw="-f rawvideo -pix_fmt yuv420p -s ${W}x$H"

# psnr_of: "y chroma" of the raw 420p frames on standard input against $1.
psnr_of() {
  # shellcheck disable=SC2086
  ffmpeg -nostdin -hide_banner $raw -i - $raw -i "$1" -lavfi psnr -f null - 2>&1 |
    awk '/PSNR y:/ {
      for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
      mu = 10 ^ (-v["u"] / 10); mv = 10 ^ (-v["v"] / 10)
      printf "%.2f %.2f\n", v["y"], -10 * log((mu + mv) / 2) / log(10) }'
}

# The command of a tool at a setting, reading the noisy clip $1 and writing
# raw frames to standard output.
tool_cmd() {
  local tool=$1 setting=$2 in=$3 il=0
  [[ $in == *i.yuv ]] && il=1
  case $tool in
    noisy) echo "cat '$in'" ;;
    toonclean*) echo "FYRN_THREADS=1 '$FYRN' -i 420p:w=$W,h=$H,il=$il -f toonclean$setting -o 420p < '$in'" ;;
    *) echo "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 $raw -i '$in' -vf $setting -f rawvideo -" ;;
  esac
}

# The settings each tool is tried at, for noise of deviation s.
settings_of() {
  local tool=$1 s=$2 k
  case $tool in
    noisy | toonclean0 | toonclean1) echo "-" ;;
    toonclean-depth) for k in 1 2 3 4; do echo ":estimate,depth=$k"; done ;;
    toonclean-tuned) for k in 1 2 3 4; do for d in 1 2 3; do echo ":estimate,depth=$k,denoise=$d"; done; done ;;
    toonclean-patch) for k in 1 2 3 4; do echo ":estimate,patch,depth=$k"; done ;;
    hqdn3d) for k in 0.75 1 1.5 2 3 4; do awk -v s="$s" -v k="$k" 'BEGIN { printf "hqdn3d=%.2f\n", s * k }'; done ;;
    atadenoise)
      for k in 4 8 12 16 24; do
        awk -v s="$s" -v k="$k" 'BEGIN { a = s * k / 255 / 2; b = s * k / 255;
          if (b > 5) b = 5; if (a > 0.3) a = 0.3
          printf "atadenoise=0a=%.3f:0b=%.3f:1a=%.3f:1b=%.3f:2a=%.3f:2b=%.3f\n", a, b, a, b, a, b }'
      done ;;
    nlmeans)
      # Its strength goes up to 30.
      for k in 0.5 0.75 1 1.25 1.5; do
        awk -v s="$s" -v k="$k" 'BEGIN { v = s * k; if (v > 30) v = 30; printf "nlmeans=s=%.2f\n", v }'
      done | uniq ;;
  esac
}

setting_arg() {
  case $1:$2 in
    noisy:*) echo "" ;;
    toonclean0:*) echo "" ;;
    toonclean1:*) echo ":estimate" ;;
    *) echo "$2" ;;
  esac
}

tools=(noisy toonclean0 toonclean1 toonclean-depth toonclean-tuned toonclean-patch hqdn3d atadenoise nlmeans)
labels=("noisy input" "toonclean" "toonclean:estimate" "toonclean:estimate,depth=best" "  and denoise=best"
  "toonclean:estimate,patch,depth=best" "hqdn3d" "atadenoise" "nlmeans")

# Every (case, tool, setting) run, a few at a time: "case tool setting y c".
runs=$(mktemp)
trap 'rm -f "$runs"' EXIT
for c in "${all_cases[@]}"; do
  IFS='|' read -r name opts s held <<< "$c"
  [[ -z $selected || " $selected " == *" $name "* ]] || continue
  make_case "$name" "$opts"
  for tool in "${tools[@]}"; do
    while read -r st; do
      printf '%s\t%s\t%s\n' "$name" "$tool" "$st"
    done < <(settings_of "$tool" "$s")
  done
done > "$runs.todo"

# run_one CASE TOOL SETTING: prints "case tool setting y chroma outline moving".
run_one() {
  local out
  out=$(mktemp)
  sh -c "$(tool_cmd "$2" "$(setting_arg "$2" "$3")" "$work/$1.yuv")" > "$out"
  local regions
  regions=$("$DENOISESCORE" "$W" "$H" "$work/$1.clean.yuv" < "$out")
  echo "$1 $2 $3 $(psnr_of "$work/$1.clean.yuv" < "$out") ${regions#* }"
  rm -f "$out"
}
DENOISESCORE=$(dirname "$FYRN")/denoisescore
export -f psnr_of tool_cmd setting_arg run_one
export FYRN W H raw work DENOISESCORE
tr '\t' '\n' < "$runs.todo" | xargs -d '\n' -n 3 -P "$jobs" bash -c 'run_one "$@"' _ > "$runs"
rm -f "$runs.todo"

# ms_per_frame COMMAND: single-thread wall time of the whole process over
# the clip, per frame (the median of three runs).
ms_per_frame() {
  local i
  for i in 1 2 3; do wall_seconds "$1"; done | median | awk -v n="$N" '{ printf "%.1f", 1000 * $1 / n }'
}

printf '== %dx%d, %d frames; PSNR-Y / chroma PSNR and PSNR-Y of outlines / moving areas in dB, single-thread ms per frame\n' \
  "$W" "$H" "$N"
printf '%-12s %-36s %7s %7s %7s %7s %8s  %s\n' case tool Y chroma outline moving ms/frame setting
for c in "${all_cases[@]}"; do
  IFS='|' read -r name opts s held <<< "$c"
  [[ -z $selected || " $selected " == *" $name "* ]] || continue
  tag=$name
  ((held)) && tag="$name*"
  for k in "${!tools[@]}"; do
    tool=${tools[$k]}
    best=$(awk -v c="$name" -v t="$tool" '$1 == c && $2 == t' "$runs" | sort -k4,4gr | head -1)
    read -r _ _ st y ch ol mv <<< "$best"
    ms=-
    [[ $tool != noisy ]] && ms=$(ms_per_frame "$(tool_cmd "$tool" "$(setting_arg "$tool" "$st")" "$work/$name.yuv") > /dev/null")
    shown=$st
    [[ $st == - ]] && shown=""
    printf '%-12s %-36s %7s %7s %7s %7s %8s  %s\n' "$tag" "${labels[$k]}" "$y" "$ch" "$ol" "$mv" "$ms" "$shown"
  done
done
echo "(* held out: not used to choose the level rule of estimate=1)"
