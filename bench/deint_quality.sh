#!/usr/bin/env bash
# Deinterlacing quality against ground truth: `clipgen --held KIND --truth
# BASE` makes interlaced clips whose drawings are held on twos and threes in
# a 2:3 field cadence, `clipgen --moving KIND` clips in which every field is
# a new moment (a camera panning over a painted background at several
# speeds, and 60p video interlaced to 60i); beside each it writes the
# picture of every frame's top field, which frames hold one picture and
# which positions stay still. Each deinterlacer keeps the top field and
# rebuilds the bottom one; `deintscore` then gives, per source (the mean
# over the seeds):
#
#   all      mean PSNR-Y against the truth over all frames (dB; an exact
#            frame counts as 99)
#   one      the same over the frames whose two fields show one picture
#   exact    how many of those left byte for byte as they came
#   mixed    mean PSNR-Y over the frames that mix two pictures
#   still    luma positions of still areas changed, over all frames
#   chroma   mean PSNR of Cb and Cr together over all frames (dB)
#
# Sources: hold (still background), pan (the camera moves every film
# frame), detail (fine high-contrast lines under a slow move), hold with
# noise of +-3, moving-pan (every field a new moment: thin slanted outlines
# and lettering under a camera panning at 1 to 9 samples a field) and video
# (60p interlaced to 60i). Development used seed 1, reported apart; the
# default seeds are held out.
#
#   bash bench/deint_quality.sh   (DEV_SEEDS=1 SEEDS="2 3 4" W=720 H=480 N=120)
source "$(dirname "$0")/common.sh"

held_out=${SEEDS:-"2 3 4"}
dev=${DEV_SEEDS-1}
w=${W:-720} h=${H:-480} n=${N:-120}
DEINTSCORE=$PWD/build-bench/deintscore
work=$CLIPS/deint-quality
mkdir -p "$work"

fyrn_rows=("mode=1" "mode=2" "mode=2,spatial=1" "mode=3" "mode=4" "mode=4,spatial=2" "detect=1,mode=1"
  "detect=1,mode=4" "detect=1,mode=4,spatial=2" "detect=1,mode=4,motion=144")
peer_rows=()
if command -v ffmpeg > /dev/null; then
  peer_rows=("yadif=mode=0:parity=tff" "bwdif=mode=0:parity=tff" "w3fdif=mode=frame:parity=tff")
else
  echo "(ffmpeg is not installed: the peers' rows are left out)"
fi

# source_args SOURCE: the clip maker's options of a source.
source_args() {
  case $1 in
    hold | pan | detail) echo "--held $1" ;;
    noisy) echo "--held hold --noise 3" ;;
    moving-pan) echo "--moving pan" ;;
    video) echo "--moving video" ;;
  esac
}

# score SOURCE SEED LABEL OUTPUT: one deintscore line for an output file.
score() {
  local base=$work/$1-$2
  "$DEINTSCORE" -w "$w" -h "$h" "$base.truth" "$base.yuv" "$4" | tail -n 1 | sed "s|^[^ ]*|$3|"
}

# table SEEDS...: the table of every source over those seeds.
table() {
  local seeds="$*"
  for source in hold pan detail noisy moving-pan video; do
    results=()
    for seed in $seeds; do
      base=$work/$source-$seed
      if [[ ! -s $base.yuv ]]; then
        # shellcheck disable=SC2046
        "$CLIPGEN" -w "$w" -h "$h" -n "$n" -s "$seed" $(source_args "$source") --truth "$base.truth" > "$base.yuv"
      fi
      for s in "${fyrn_rows[@]}"; do
        FYRN_THREADS=${FYRN_THREADS:-4} "$FYRN" -i "420p:w=$w,h=$h" -f "toonframe:$s" -o 420p < "$base.yuv" > "$work/out.yuv"
        results+=("$(score "$source" "$seed" "toonframe:$s" "$work/out.yuv")")
      done
      for p in "${peer_rows[@]}"; do
        ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -i "$base.yuv" -vf "$p" \
          -f rawvideo -y "$work/out.yuv"
        results+=("$(score "$source" "$seed" "${p%%=*}" "$work/out.yuv")")
      done
    done
    echo "== $source: ${w}x$h, $n frames, seeds $seeds (mean PSNR in dB)"
    printf '%-37s %8s %8s %9s %8s %8s %8s\n' deinterlacer all one exact mixed still chroma
    printf '%s\n' "${results[@]}" | awk '
      { key = $1; if (!(key in rows)) order[++count] = key; rows[key]++
        all[key] += $2; one[key] += $3; split($4, e, "/"); ex[key] += e[1]; of[key] += e[2]
        mixed[key] += $5; still[key] += $6; chroma[key] += $7 }
      END { for (i = 1; i <= count; i++) { k = order[i]; r = rows[k]
              printf "%-37s %8.2f %8.2f %9s %8.2f %8d %8.2f\n", k, all[k] / r, one[k] / r, ex[k] "/" of[k],
                     mixed[k] / r, still[k], chroma[k] / r } }'
    echo
  done
}

if [[ -n $dev ]]; then
  echo "#### development seeds: $dev"
  # shellcheck disable=SC2086
  table $dev
fi
echo "#### held-out seeds: $held_out"
# shellcheck disable=SC2086
table $held_out
rm -f "$work/out.yuv"
