#!/usr/bin/env bash
# The YUV4MPEG2 path against the raw path on the same 720x480 frames:
# `fyrn -i y4m -o y4m` beside `fyrn -i 420p -o 420p` (both MPEG-1 siting, as
# the stream header says C420jpeg), in paired runs whose order alternates;
# prints the median of the y4m / raw time ratios, which must stay within
# 1.02, and the instructions per pixel of both under callgrind.
#
# Then the hand check of interoperability, when ffmpeg and x264 are
# installed (the tests need neither): a stream written by ffmpeg is read by
# `fyrn -i y4m`, and fyrn's stream is accepted by ffmpeg's y4m demuxer and
# by `x264 --demuxer y4m`, which must see the rate the chain announces and
# take the film frames of `tooncine` as progressive (`720x480p`, not
# `720x480i`, and no interlaced mode); a full-range stream must come out
# full range (XCOLORRANGE=FULL, color_range=pc at ffprobe).
#
# Exits with 1 when any of these misses: the time ratio above its limit,
# a stream a peer refuses, the wrong rate or interlacing at x264.
#
#   bash bench/y4m.sh [PAIRS]   (default 21)
source "$(dirname "$0")/common.sh"

pairs=${1:-21}
w=720 h=480 n=300
raw=$(clip plain $w $h $n --interlaced)
stream=$CLIPS/plain-${w}x$h-$n.y4m
[[ -s $stream ]] || "$CLIPGEN" -w $w -h $h -n $n --interlaced --y4m --rate 30000:1001 > "$stream"

raw_cmd="cat '$raw' | '$FYRN' -i 420p:w=$w,h=$h,mpeg1=1,fps=30000,fps_div=1001 -o 420p:mpeg1=1"
y4m_cmd="cat '$stream' | '$FYRN' -i y4m -o y4m"

status=0
failed() {
  echo "FAILED: $*"
  status=1
}

limit=1.02
echo "== ${w}x$h, $n frames, $pairs paired runs"
ratio=$(paired_ratio "$pairs" "$y4m_cmd" "$raw_cmd")
echo "y4m / raw time, median of $pairs ratios: $ratio (limit $limit)"
awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' || failed "y4m / raw time ratio $ratio above $limit"

if command -v valgrind > /dev/null; then
  frames=20
  pixels=$((w * h * frames))
  cut_raw=$(mktemp) cut_y4m=$(mktemp)
  head -c $((w * h * 3 / 2 * frames)) "$raw" > "$cut_raw"
  head -c $(($(head -1 "$stream" | wc -c) + (w * h * 3 / 2 + 6) * frames)) "$stream" > "$cut_y4m"
  ir() {
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$@" 2>&1 > /dev/null |
      awk '/Collected/ { print $NF }'
    rm -f "$out"
  }
  ir_raw=$(ir "$FYRN" -i 420p:w=$w,h=$h,mpeg1=1 -o 420p:mpeg1=1 < "$cut_raw")
  ir_y4m=$(ir "$FYRN" -i y4m -o y4m < "$cut_y4m")
  echo "$ir_raw $ir_y4m $pixels" |
    awk '{ printf "instructions per pixel: raw %.2f, y4m %.2f (ratio %.4f)\n", $1 / $3, $2 / $3, $2 / $1 }'
  rm -f "$cut_raw" "$cut_y4m"
fi

echo "== interoperability"
if command -v ffmpeg > /dev/null; then
  ff=$(mktemp --suffix=.y4m)
  ffmpeg -v error -f lavfi -i testsrc=size=${w}x$h:rate=30000/1001 -frames:v 30 -pix_fmt yuv420p \
    -f yuv4mpegpipe - > "$ff"
  echo "ffmpeg writes:   $(head -1 "$ff")"
  if "$FYRN" -i y4m -o y4m < "$ff" | ffmpeg -v error -f yuv4mpegpipe -i - -f null -; then
    echo "ffmpeg -f yuv4mpegpipe | fyrn -i y4m -o y4m | ffmpeg's y4m demuxer: ok"
  else
    failed "ffmpeg round trip"
  fi
  # A full-range source stays full range through fyrn.
  ffmpeg -v error -f lavfi -i testsrc=size=${w}x$h:rate=25 -frames:v 10 -vf scale=out_range=full \
    -pix_fmt yuv420p -color_range pc -f yuv4mpegpipe - > "$ff"
  out=$(mktemp --suffix=.y4m)
  "$FYRN" -i y4m -f toonclean -o y4m < "$ff" > "$out"
  if command -v ffprobe > /dev/null; then
    range=$(ffprobe -v error -show_entries stream=color_range -of default=nw=1:nk=1 "$out")
    if [[ $range == pc ]]; then echo "full range read back by ffprobe: ok"; else failed "color_range=$range, not pc"; fi
  fi
  rm -f "$ff" "$out"
else
  echo "ffmpeg not installed: skipped"
fi
if command -v x264 > /dev/null; then
  tc=$(mktemp)
  "$CLIPGEN" -w $w -h $h -n 40 --telecine 0 --y4m --rate 30000:1001 > "$tc"
  log=$("$FYRN" -i y4m -f tooncine -o y4m < "$tc" | x264 --demuxer y4m -o /dev/null - 2>&1)
  info=$(echo "$log" | grep -m1 'y4m \[info\]')
  echo "fyrn -i y4m -f tooncine -o y4m | x264 --demuxer y4m: $info"
  if [[ $info == *"@ 24000/1001 fps"* ]]; then echo "x264 sees 24000/1001: ok"; else failed "x264 rate"; fi
  # Film frames taken for fields: x264 says "${w}x${h}i" and encodes them interlaced.
  if [[ -n $info && $info != *"${w}x${h}i"* ]] && ! grep -qi interlaced <<<"$log"; then
    echo "x264 takes the film frames as progressive: ok"
  else
    failed "x264 takes the film frames as interlaced"
  fi
  rm -f "$tc"
else
  echo "x264 not installed: skipped"
fi
exit $status
