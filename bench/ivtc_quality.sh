#!/usr/bin/env bash
# Quality of the inverse telecine on clips whose pictures are known:
# tooncine with match=0 and match=1, and, where ffmpeg is installed, its
# fieldmatch,decimate and pullup on the same bytes. For every case it counts
# the output frames, the mixed ones (two fields of different drawings) and
# the film drawings missing or shown too often (build/ivtcscore), and
# prints a Markdown table.
#
# Material: clipgen clips with edits after the telecine, orphan fields,
# plain video cut in, fine still detail, drawings on twos and threes and
# noise (each case from its own seed); and ffmpeg-made 3:2 telecine of
# testsrc2, mandelbrot and smptebars with a moving box, top and bottom field
# first, each summed over the five phases, with whole frames cut at a few
# points. A 3:2 pattern makes 4 film frames of every 5 video frames;
# edits change how many whole pictures are left, so `whole` gives what the
# clip holds, and a count of output frames above it (below it) forces as
# many repeats (missing drawings) whatever a filter does: the cells give
# missing and repeated drawings beyond those.
#
#   bash bench/ivtc_quality.sh [FRAMES]    (default 400)
#   VERBOSE=1 prints every case's counts as they are made; SWEEP=1 adds the
#   held-out sweep (below).
source "$(dirname "$0")/common.sh"

frames=${1:-400}
w=320
h=240
SCORE=$PWD/build-bench/ivtcscore
work=$CLIPS/ivtc
mkdir -p "$work"
have_ffmpeg=0
command -v ffmpeg >/dev/null && have_ffmpeg=1

# The chroma format of the clips: 420, or 422 or 411 for the colour cases,
# which are also scored by their chroma (colour=1: pictures that differ in
# colour only).
format=420 colour=0

# score NAME OUT: "frames mixed missing repeated whole" of one output.
score() {
  local name=$1 out=$2 truth=() chroma=()
  [[ -s $work/$name.txt ]] && truth=(--truth "$work/$name.txt")
  ((colour)) && chroma=(--chroma "$format")
  "$SCORE" -w $w -h $h --pictures "$work/$name.pic" --input "$work/$name.yuv" --output "$out" "${truth[@]}" \
    "${chroma[@]}" | sed -E 's/[a-z]+=//g' | awk '{ print $1, $2, $3, $4, $6 }'
}

# run_filters NAME ORDER: scores of match=0, match=1 and the ffmpeg peers on
# $work/NAME.yuv (ORDER 0 top, 1 bottom field first), one line each.
run_filters() {
  local name=$1 order=$2 in=$work/$name.yuv out=$work/$name.out.yuv ff=tff
  ((order)) && ff=bff
  for m in 0 1; do
    "$FYRN" -i "${format}p":w=$w,h=$h,fps=30000,fps_div=1001 -f tooncine:match=$m,order=$order -o "${format}p" \
      <"$in" >"$out" 2>/dev/null
    echo "match=$m $(score "$name" "$out")"
  done
  if ((have_ffmpeg)); then
    local raw=(-loglevel error -f rawvideo -pix_fmt "yuv${format}p" -s ${w}x$h -r 30000/1001 -i "$in")
    ffmpeg "${raw[@]}" -vf "fieldmatch=order=$ff,decimate" -f rawvideo -y "$out"
    echo "fieldmatch $(score "$name" "$out")"
    ffmpeg "${raw[@]}" -vf "setfield=$ff,pullup" -fps_mode passthrough -f rawvideo -y "$out"
    echo "pullup $(score "$name" "$out")"
  fi
}

declare -A sums
cases=()
# add CASE LINES: adds the scores of one clip to the row CASE.
add() {
  local row=$1
  [[ " ${cases[*]} " == *" $row "* ]] || cases+=("$row")
  while read -r filter f mixed missing repeated whole; do
    [[ -n ${VERBOSE:-} ]] && echo "$row $filter: frames=$f mixed=$mixed missing=$missing repeated=$repeated whole=$whole" >&2
    local key="$row|$filter" old
    old=${sums[$key]:-0 0 0 0 0 0 0}
    # Repeats and missing drawings beyond what the frame count forces.
    local good=$((f - mixed))
    local forced_rep=$((good > whole ? good - whole : 0)) forced_miss=$((whole > good ? whole - good : 0))
    local rep=$((repeated > forced_rep ? repeated - forced_rep : 0))
    local miss=$((missing > forced_miss ? missing - forced_miss : 0))
    sums[$key]=$(echo "$old" | awk -v f="$f" -v x="$mixed" -v mi="$miss" -v r="$rep" -v wh="$whole" \
      '{ print $1 + f, $2 + x, $3 + mi, $4 + r, $5 + wh, $6 + 1 }')
  done
}

# clipgen cases: name, field order, clipgen options.
clipgen_case() {
  local row=$1 order=$2
  shift 2
  local name=cg-${#cases[@]}
  local bff=()
  ((order)) && bff=(--bff)
  "$CLIPGEN" -w $w -h $h -n "$frames" "${bff[@]}" "$@" --truth "$work/$name.txt" --pictures "$work/$name.pic" >"$work/$name.yuv"
  add "$row" < <(run_filters "$name" "$order")
}

clipgen_case "clean 3:2, phase 0" 0 --telecine 0 -s 1
clipgen_case "clean 3:2, phase 3, bottom first" 1 --telecine 3 -s 2
clipgen_case "edits (random cuts of 1-9 fields)" 0 --telecine 2 --edits random:8 -s 3
clipgen_case "edits, bottom first" 1 --telecine 1 --edits random:8 -s 4
clipgen_case "orphan fields (single fields cut)" 0 --telecine 4 --edits 61:1,143:1,222:1,301:1,389:1,467:1,555:1 -s 5
clipgen_case "60i video cut in" 0 --telecine 0 --video 120-179,300-329 --edits 500:3 -s 6
clipgen_case "fine still detail, edits" 0 --telecine 1 --detail --edits random:6 -s 7
clipgen_case "drawings on twos, edits" 0 --telecine 3 --hold 2 --edits random:6 -s 8
clipgen_case "drawings on threes, edits" 1 --telecine 0 --hold 3 --edits random:6 -s 9
clipgen_case "noise 4, edits" 0 --telecine 2 --noise 4 --edits random:6 -s 10
clipgen_case "all of it: twos, detail, video, edits" 1 --telecine 4 --hold 2 --detail --video 200-239 --edits random:8 -s 11

# Outlines that differ in colour only (one luma everywhere), in the chroma
# formats that carry the colour differently, each field order; two clips a
# row, with edits.
colour=1
for chroma_format in 420 422 411; do
  format=$chroma_format
  for order in 0 1; do
    label="colour-only outlines, 4:${format:1:1}:${format:2:1}, $( ((order)) && echo bottom || echo top) first, edits"
    for clip in 0 1; do
      clipgen_case "$label" $order --telecine $(((2 * clip + order) % 5)) --colour --chroma "$format" --edits random:6 \
        -s $((31 + 2 * clip + order))
    done
  done
done
format=420 colour=0

# SWEEP=1 adds the held-out row: seeds 20 to 44, every phase, both field
# orders, ten random cuts each, with twos, threes, detail, video or noise in
# turn. Rules are judged on it, never set on it.
if [[ -n ${SWEEP:-} ]]; then
  for s in $(seq 20 44); do
    i=$((s - 20))
    extra=()
    case $((i % 5)) in
      0) extra=(--hold 2) ;; 1) extra=(--hold 3) ;; 2) extra=(--detail) ;; 3) extra=(--video 150-209) ;; 4) extra=(--noise 4) ;;
    esac
    clipgen_case "held out: seeds 20-44" $(((i / 5) % 2)) --telecine $(((i / 2) % 5)) "${extra[@]}" --edits random:10 -s "$s"
  done
  # And colour-only outlines, seeds 60 to 65: each format, both orders.
  colour=1
  for s in $(seq 60 65); do
    i=$((s - 60))
    format=$(echo 420 422 411 | cut -d' ' -f$((i / 2 + 1)))
    clipgen_case "held out: colour-only, seeds 60-65" $((i % 2)) --telecine $((i % 5)) --colour --chroma "$format" \
      --edits random:10 -s "$s"
  done
  format=420 colour=0
fi

# ffmpeg-made telecine: the 24000/1001 source is the pictures.
if ((have_ffmpeg)); then
  film=$(((frames * 4 + 4) / 5 + 8))
  declare -A sources=(
    [testsrc2]="testsrc2=s=${w}x$h:r=24000/1001"
    [mandelbrot]="mandelbrot=s=${w}x$h:r=24000/1001"
    [smptebars]="smptebars=s=${w}x$h:r=24000/1001[b];color=c=white:s=40x40:r=24000/1001[box];[b][box]overlay=x='mod(n*7\,W-40)':y='60+mod(n*3\,H-100)'"
  )
  for src in testsrc2 mandelbrot smptebars; do
    for order in 0 1; do
      ff=t
      ((order)) && ff=b
      for phase in 0 1 2 3 4; do
        name=ff-$src-$order-$phase
        ffmpeg -loglevel error -f lavfi -i "${sources[$src]}" -frames:v $film -pix_fmt yuv420p -f rawvideo -y "$work/$name.pic"
        # Whole frames cut at three points, one to three frames each.
        cut="not(between(n,$((97 + phase)),$((97 + phase))))*not(between(n,211,$((212 + phase % 2))))*not(between(n,$((305 - phase)),$((307 - phase))))"
        ffmpeg -loglevel error -f rawvideo -pix_fmt yuv420p -s ${w}x$h -r 24000/1001 -i "$work/$name.pic" \
          -vf "telecine=first_field=$ff:pattern=23,trim=start_frame=$phase,select='$cut',setpts=N/(30000/1001*TB)" \
          -frames:v "$frames" -f rawvideo -y "$work/$name.yuv"
        rm -f "$work/$name.txt"
        label="ffmpeg telecine of $src, $([[ $ff == t ]] && echo top || echo bottom) first, 5 phases, cuts"
        add "$label" < <(run_filters "$name" "$order")
      done
    done
  done
fi

filters=("match=0" "match=1")
((have_ffmpeg)) && filters+=(fieldmatch pullup)
header="| case | whole pictures |"
rule="|---|---|"
for f in "${filters[@]}"; do
  label=$f
  [[ $f == match=* ]] && label="tooncine $f"
  [[ $f == fieldmatch ]] && label="fieldmatch,decimate"
  header+=" $label |"
  rule+="---|"
done
echo
echo "Per case: output frames / mixed / missing / repeated drawings (beyond those the frame count forces)."
echo
echo "$header"
echo "$rule"
for row in "${cases[@]}"; do
  line="| $row |"
  first=1
  for f in "${filters[@]}"; do
    read -r fr mixed miss rep whole n <<<"${sums[$row|$f]}"
    ((first)) && line+=" $whole |" && first=0
    line+=" $fr / $mixed / $miss / $rep |"
  done
  echo "$line"
done
