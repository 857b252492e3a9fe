#!/usr/bin/env bash
# The single-thread comparison table: each filter against its closest peers,
# as the ratio fyrn time / peer time of the whole process on the same input
# bytes from a file, output to /dev/null. Runs are paired and interleaved
# (fyrn, peer, fyrn, peer, ... with the order swapped every other pair), and
# each cell is the median of the pair ratios, so a busy machine shifts both
# sides of a pair alike. Without ffmpeg the peers' cells are left out and
# fyrn's own median time is shown.
#
# Where valgrind is installed, two more columns give the instructions per
# luma pixel and frame of fyrn and of the peer at 720x480, counted by
# callgrind at two frame counts so that start-up drops out of the difference.
#
# Settings (environment):
#   PAIRS=5         paired runs per cell
#   ROWS=REGEX      only the rows whose label matches (e.g. ROWS=toonclean)
#   SIZES="720x480x300 1920x1080x120"   width x height x frames per column
#   IPP=0           skip the callgrind columns
#   IPP_FRAMES="5 15"  the two frame counts of the callgrind runs
source "$(dirname "$0")/common.sh"

rows_re=${ROWS:-.}
read -r ipp_lo ipp_hi <<< "${IPP_FRAMES:-5 15}"
comparison_settings

# One row per line: label | clip kind | fyrn filters | peer (an ffmpeg -vf
# chain, "copy" for the plain rawvideo copy, "cat", or "fyrn FILTERS" for
# another setting of fyrn itself) [| import options of the fyrn side only,
# e.g. depth=16 to carry the 8-bit clip at 16 bits]. The estimate row times
# the level measurement alone (both stages off) against today's. The
# "16 bits" rows time fyrn at 16 bits against the same at 8 bits on the same
# clip; the passthrough one is the stream's own share (import and export at
# 16 bits), which the filter rows include.
table=(
  "toonclean|noisy|-f toonclean|hqdn3d"
  "toonclean|noisy|-f toonclean|atadenoise"
  "toonclean estimate=1|noisy|-f toonclean:estimate,denoise=0,depth=0|fyrn -f toonclean:denoise=0,depth=0"
  "toonframe mode 1|interlaced|-f toonframe:mode=1|bwdif=mode=0"
  "toonframe mode 1|interlaced|-f toonframe:mode=1|yadif=mode=0"
  "toonframe detect,mode 4|interlaced|-f toonframe:detect=1,mode=4|fyrn -f toonframe:mode=1"
  "toonframe detect,mode 4|held|-f toonframe:detect=1,mode=4|fyrn -f toonframe:mode=1"
  "toonframe detect,mode 4|held|-f toonframe:detect=1,mode=4|bwdif=mode=0"
  "toonframe detect,mode 4|held|-f toonframe:detect=1,mode=4|fyrn -f toonframe:detect=1,mode=4,spatial=2"
  "toonframe detect,mode 4|moving|-f toonframe:detect=1,mode=4|fyrn -f toonframe:detect=1,mode=4,spatial=2"
  "toonframe mode 4|moving|-f toonframe:mode=4|fyrn -f toonframe:mode=4,spatial=2"
  "toonframe mode 4|moving|-f toonframe:mode=4|bwdif=mode=0"
  "tooncine|telecine|-f tooncine|pullup"
  "tooncine match=1|telecine|-f tooncine:match=1|fyrn -f tooncine"
  "tooncine match=1|telecine|-f tooncine:match=1|fieldmatch,decimate"
  "tooncine hybrid, log, timecodes|telecine|-f tooncine:match=1,hybrid=1,log=/dev/null,timecodes=/dev/null|pullup"
  "tooncine 16 bits|telecine|-f tooncine|fyrn -f tooncine|depth=16"
  "tooncine match=1 16 bits|telecine|-f tooncine:match=1|fyrn -f tooncine:match=1|depth=16"
  "passthrough 16 bits|telecine||fyrn |depth=16"
  "toonclean 16 bits|noisy|-f toonclean|fyrn -f toonclean|depth=16"
  "toonclean estimate,patch 16 bits|noisy|-f toonclean:estimate,patch|fyrn -f toonclean:estimate,patch|depth=16"
  "toonframe mode 1 16 bits|interlaced|-f toonframe:mode=1|fyrn -f toonframe:mode=1|depth=16"
  "toonframe detect,mode 4 16 bits|held|-f toonframe:detect=1,mode=4|fyrn -f toonframe:detect=1,mode=4|depth=16"
  "chromalock + edgeclean 16 bits|composite|-f chromalock -f edgeclean|fyrn -f chromalock -f edgeclean|depth=16"
  "chromalock + edgeclean|composite|-f chromalock -f edgeclean|dedot"
  "passthrough|plain||copy"
  "passthrough|plain||cat"
  "passthrough 4:2:2|plain422||copy"
  "passthrough 4:2:2|plain422||cat"
  "passthrough 4:1:1|plain411||copy"
  "passthrough 4:4:4|plain444||copy"
)

# The raw format of a clip kind: 420p but for the kinds named after theirs.
format_of() {
  case $1 in
    plain422 | plain411 | plain444) echo "${1#plain}p" ;;
    *) echo 420p ;;
  esac
}

# Bytes of one frame of the kind at W x H.
frame_bytes_of() {
  case $(format_of "$1") in
    422p) echo $(($2 * $3 * 2)) ;;
    444p) echo $(($2 * $3 * 3)) ;;
    *) echo $(($2 * $3 * 3 / 2)) ;;
  esac
}

# The clip of a kind at a size, made once by the clip maker.
clip_of() {
  local kind=$1 w=$2 h=$3 n=$4
  case $kind in
    noisy) clip noisy "$w" "$h" "$n" --noise 6 ;;
    interlaced) clip interlaced "$w" "$h" "$n" --interlaced ;;
    held) clip held "$w" "$h" "$n" --held pan ;;
    moving) clip moving "$w" "$h" "$n" --moving pan ;;
    telecine) clip telecine "$w" "$h" "$n" --telecine 0 ;;
    composite) clip composite "$w" "$h" "$n" --dotcrawl --rainbow ;;
    plain) clip plain "$w" "$h" "$n" ;;
    plain422 | plain411 | plain444) clip "$kind" "$w" "$h" "$n" --chroma "${kind#plain}" ;;
  esac
}

# fyrn_cmd FILTERS W H [FORMAT] [IMPORT_OPTIONS]: the fyrn command line
# (stdin and stdout redirected by the caller); its messages (tooncine's
# summary, for one) are kept out of the table. Telecine clips are NTSC-rate
# so the rate change is exact.
fyrn_cmd() {
  local filters=$1 w=$2 h=$3 format=${4:-420p} import=${5:+,$5}
  echo "FYRN_THREADS=1 '$FYRN' -i $format:w=$w,h=$h,fps=30000,fps_div=1001$import $filters -o $format 2> /dev/null"
}

# peer_cmd PEER W H FILE [FORMAT]: the peer's command line, reading FILE itself.
peer_cmd() {
  local peer=$1 w=$2 h=$3 file=$4 format=${5:-420p}
  case $peer in
    cat) echo "cat < '$file'" ;;
    fyrn\ *) echo "$(fyrn_cmd "${peer#fyrn }" "$w" "$h" "$format") < '$file'" ;;
    *)
      local vf=""
      [[ $peer != copy ]] && vf="-vf $peer"
      echo "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv$format" \
        "-s ${w}x$h -r 30000/1001 -i '$file' $vf -f rawvideo -y /dev/null"
      ;;
  esac
}

# ratio_cell FYRN_COMMAND PEER_COMMAND: median of fyrn/peer over the pairs.
ratio_cell() { paired_ratio "$pairs" "$1" "$2" | awk '{ printf "%.2f", $1 }'; }

# time_cell COMMAND: median wall time, for the table without peers.
time_cell() {
  local i
  for ((i = 0; i < pairs; i++)); do wall_seconds "$1"; done | median | awk '{ printf "%.3fs", $1 }'
}

# ipp_cell KIND BUILD: marginal instructions per luma pixel and frame at
# 720x480; BUILD FILE prints the command for an input file.
ipp_cell() {
  marginal_ipp 720 480 "$(clip_of "$1" 720 480 300)" "$ipp_lo" "$ipp_hi" "$2" "$(frame_bytes_of "$1" 720 480)"
}

header="$(printf '%-32s %-34s' fyrn peer)"
for s in $sizes; do
  IFS=x read -r w h n <<< "$s"
  header+="$(printf ' %11s' "${w}x$h")"
done
((have_valgrind)) && header+="$(printf ' %9s %9s' ipp-fyrn ipp-peer)"
echo "== fyrn time / peer time, single thread, median of $pairs paired runs" \
  "$( ((have_ffmpeg)) || echo '(no ffmpeg: fyrn median times)')"
((have_valgrind)) && echo "   ipp: callgrind instructions per luma pixel and frame at 720x480 (frames $ipp_lo to $ipp_hi)"
echo "$header"

declare -A fyrn_ipp
for row in "${table[@]}"; do
  IFS='|' read -r label kind filters peer import <<< "$row"
  [[ $label =~ $rows_re ]] || continue
  line="$(printf '%-32s %-34s' "$label" "$peer")"
  for s in $sizes; do
    IFS=x read -r w h n <<< "$s"
    f=$(clip_of "$kind" "$w" "$h" "$n")
    fmt=$(format_of "$kind")
    mine="$(fyrn_cmd "$filters" "$w" "$h" "$fmt" "$import") < '$f' > /dev/null"
    if ((have_ffmpeg)) || [[ $peer == cat || $peer == fyrn\ * ]]; then
      cell=$(ratio_cell "$mine" "$(peer_cmd "$peer" "$w" "$h" "$f" "$fmt") > /dev/null")
    else
      cell=$(time_cell "$mine")
    fi
    line+="$(printf ' %11s' "$cell")"
  done
  if ((have_valgrind)); then
    fyrn_of() { echo "$(fyrn_cmd "$filters" 720 480 "$fmt" "$import") < '$1' > /dev/null"; }
    peer_of() { echo "$(peer_cmd "$peer" 720 480 "$1" "$fmt") > /dev/null"; }
    # Rows that share a fyrn command share its count.
    key="$kind|$filters|$import"
    [[ -n ${fyrn_ipp[$key]:-} ]] || fyrn_ipp[$key]=$(ipp_cell "$kind" fyrn_of)
    line+="$(printf ' %9s' "${fyrn_ipp[$key]}")"
    if ((have_ffmpeg)) || [[ $peer == cat || $peer == fyrn\ * ]]; then
      line+="$(printf ' %9s' "$(ipp_cell "$kind" peer_of)")"
    else
      line+="$(printf ' %9s' -)"
    fi
  fi
  echo "$line"
done
