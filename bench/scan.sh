#!/usr/bin/env bash
# What the y4m header's I costs or saves after inverse telecine: 3:2
# telecined clips from clipgen (several seeds, noise-free so that the film
# pictures are the ground truth) through
# `fyrn -i y4m -f tooncine -o y4m`, written with the default export (I from
# the stream's scan, chroma downsampled as it was upsampled) and with
# `-o y4m:il=0` (the old way to get Ip: chroma downsampled frame-wise),
# each compared with the film pictures the clip was made of (PSNR Y, U, V
# over the frames, by ffmpeg's psnr filter; inf is exact), with the I each
# header says and whether x264 takes the stream as interlaced.
#
#   bash bench/scan.sh
source "$(dirname "$0")/common.sh"
command -v ffmpeg > /dev/null || { echo "needs ffmpeg"; exit 1; }

w=320 h=240 film=80 n=100
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# strip Y4M RAW: the frame bytes of a stream whose frame lines are bare.
strip() {
  python3 - "$1" "$2" $((w * h * 3 / 2)) <<'PY'
import sys
src, dst, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(src, 'rb').read()
at = data.index(b'\n') + 1
with open(dst, 'wb') as out:
    while at < len(data):
        assert data[at:at + 6] == b'FRAME\n'
        out.write(data[at + 6:at + 6 + size])
        at += 6 + size
PY
}

psnr() {
  ffmpeg -v info -f rawvideo -pix_fmt yuv420p -s ${w}x$h -i "$1" -f rawvideo -pix_fmt yuv420p -s ${w}x$h -i "$2" \
    -lavfi "[0][1]psnr=shortest=1" -f null - 2>&1 |
    sed -n 's/.*PSNR y:\([^ ]*\) u:\([^ ]*\) v:\([^ ]*\).*/\1 \2 \3/p'
}

printf '%-22s %-10s %3s %8s %8s %8s %s\n' clip export I Y U V x264
for seed in 1 2 3 4 5 6; do
    "$CLIPGEN" -w $w -h $h -n $film -s $seed > "$work/film.yuv"
    "$CLIPGEN" -w $w -h $h -n $n -s $seed --telecine 0 --y4m --rate 30000:1001 > "$work/tc.y4m"
    for out in y4m y4m:il=0; do
      "$FYRN" -i y4m -f tooncine -o $out < "$work/tc.y4m" > "$work/out.y4m"
      il=$(head -1 "$work/out.y4m" | grep -o ' I[ptb] ' | tr -d ' ')
      strip "$work/out.y4m" "$work/out.yuv"
      x264=progressive
      if command -v x264 > /dev/null; then
        x264 --demuxer y4m --preset ultrafast -o /dev/null "$work/out.y4m" 2>&1 | grep -qi interlaced && x264=interlaced
      else
        x264=-
      fi
      read -r y u v <<<"$(psnr "$work/out.yuv" "$work/film.yuv")"
      y=$(printf '%.1f' "$y") u=$(printf '%.1f' "$u") v=$(printf '%.1f' "$v")
      printf '%-22s %-10s %3s %8s %8s %8s %s\n' "seed $seed" "$out" "$il" "$y" "$u" "$v" "$x264"
    done
done
