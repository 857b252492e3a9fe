#!/usr/bin/env bash
# Speed of the composite-artefact filters on cartoon clips with dot crawl and
# rainbows, single-threaded: each setting as the ratio of its time to the
# time of ffmpeg's dedot filter on one thread over the same raw bytes
# (median of paired, interleaved runs), and, where valgrind is installed,
# the instructions per luma pixel and frame of each at 720x480 (marginal
# over start-up). Without ffmpeg fyrn's median times are shown instead.
#
# Settings (environment): PAIRS=5, SIZES="720x480x300 1920x1080x120", IPP=0
# to skip the callgrind column.
source "$(dirname "$0")/common.sh"

comparison_settings

settings=(
  ""
  "-f chromalock"
  "-f chromalock:show"
  "-f edgeclean"
  "-f edgeclean:denoise=1"
  "-f edgeclean:denoise=4,edge_c=0"
  "-f chromalock -f edgeclean"
)

fyrn_cmd() { echo "FYRN_THREADS=1 '$FYRN' -i 420p:w=$2,h=$3 $1 -o 420p < '$4' > /dev/null"; }
dedot_cmd() {
  echo "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p" \
    "-s $1x$2 -i '$3' -vf dedot -f rawvideo -y /dev/null"
}

echo "== composite filters / dedot, single thread, median of $pairs paired runs" \
  "$( ((have_ffmpeg)) || echo '(no ffmpeg: fyrn median times)')"
header="$(printf '%-36s' fyrn)"
for s in $sizes; do header+="$(printf ' %11s' "${s%x*}")"; done
((have_valgrind)) && header+="$(printf ' %9s' ipp)"
echo "$header"

rows=("${settings[@]}")
((have_ffmpeg)) && rows+=("dedot")
for spec in "${rows[@]}"; do
  line="$(printf '%-36s' "${spec:-(passthrough)}")"
  for s in $sizes; do
    IFS=x read -r w h n <<< "$s"
    f=$(clip composite "$w" "$h" "$n" --dotcrawl --rainbow)
    if [[ $spec == dedot ]]; then
      cell=1.00
    elif ((have_ffmpeg)); then
      cell=$(paired_ratio "$pairs" "$(fyrn_cmd "$spec" "$w" "$h" "$f")" "$(dedot_cmd "$w" "$h" "$f")" |
        awk '{ printf "%.2f", $1 }')
    else
      cell=$(for ((i = 0; i < pairs; i++)); do wall_seconds "$(fyrn_cmd "$spec" "$w" "$h" "$f")"; done |
        median | awk '{ printf "%.3fs", $1 }')
    fi
    line+="$(printf ' %11s' "$cell")"
  done
  if ((have_valgrind)); then
    if [[ $spec == dedot ]]; then
      build() { dedot_cmd 720 480 "$1"; }
    else
      build() { fyrn_cmd "$spec" 720 480 "$1"; }
    fi
    line+="$(printf ' %9s' "$(marginal_ipp 720 480 "$(clip composite 720 480 300 --dotcrawl --rainbow)" 5 15 build)")"
  fi
  echo "$line"
done
