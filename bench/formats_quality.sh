#!/usr/bin/env bash
# What the 4:2:0 detour costs a 4:2:2 capture: chroma PSNR (U and V, dB,
# ffmpeg's psnr filter against the 4:2:2 source) of the stream after
#   - fyrn 4:2:2 in and out (`-i y4m -o y4m`, exact: inf),
#   - ffmpeg to yuv420p and back to yuv422p, default scaler,
#   - the same with scale=interl=1 (field-wise chroma),
#   - fyrn to 4:2:0 and back (`-o y4m:chroma=420`, then `chroma=422`),
# on interlaced and telecined 4:2:2 clips of the clip maker, three seeds
# each, 720x480. Needs ffmpeg.
#
# Then the interoperability of the formats: ffmpeg's own 4:2:2, 4:1:1 and
# 4:4:4 streams go through `fyrn -i y4m -o y4m` with every frame byte kept,
# and ffprobe reads fyrn's stream as the same pixel format; a 10-bit stream
# is refused naming the -pix_fmt that converts it. Exits with 1 when any of
# that misses.
#
#   bash bench/formats_quality.sh [FRAMES]   (default 30)
source "$(dirname "$0")/common.sh"
command -v ffmpeg > /dev/null || {
  echo "ffmpeg is not installed: nothing to compare"
  exit 0
}

frames=${1:-30}
w=720 h=480
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# psnr A B: "U V" of A against B.
psnr() {
  ffmpeg -nostdin -v info -i "$1" -i "$2" -lavfi psnr -f null - 2>&1 |
    sed -n 's/.*PSNR y:[^ ]* u:\([^ ]*\) v:\([^ ]*\) .*/\1 \2/p' | awk '{ printf "%.1f/%.1f", $1, $2 }'
}

echo "== chroma PSNR U/V (dB) against the 4:2:2 source, ${w}x$h, $frames frames"
printf '%-26s %16s %16s %16s %16s\n' clip "fyrn 4:2:2" "ffmpeg 4:2:0" "ffmpeg interl=1" "fyrn 4:2:0"
for kind in "interlaced --rainbow" "telecine 1 --rainbow"; do
  for seed in 1 2 3; do
    src=$work/src.y4m
    # shellcheck disable=SC2086
    "$CLIPGEN" -w $w -h $h -n "$frames" -s $seed --chroma 422 --y4m --${kind%% *} ${kind#* } > "$src"
    "$FYRN" -i y4m -o y4m < "$src" > "$work/fyrn422.y4m"
    ffmpeg -nostdin -v error -i "$src" -pix_fmt yuv420p -f yuv4mpegpipe - |
      ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -pix_fmt yuv422p -f yuv4mpegpipe -y "$work/ff.y4m"
    ffmpeg -nostdin -v error -i "$src" -vf scale=interl=1 -pix_fmt yuv420p -f yuv4mpegpipe - |
      ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -vf scale=interl=1 -pix_fmt yuv422p -f yuv4mpegpipe \
        -y "$work/ffil.y4m"
    "$FYRN" -i y4m -o y4m:chroma=420 < "$src" | "$FYRN" -i y4m -o y4m:chroma=422 > "$work/fyrn420.y4m"
    if cmp -s "$src" "$work/fyrn422.y4m"; then exact=inf/inf; else exact="$(psnr "$work/fyrn422.y4m" "$src")"; fi
    printf '%-26s %16s %16s %16s %16s\n' "${kind%% --*} seed $seed" "$exact" "$(psnr "$work/ff.y4m" "$src")" \
      "$(psnr "$work/ffil.y4m" "$src")" "$(psnr "$work/fyrn420.y4m" "$src")"
  done
done

echo "== ffmpeg's streams through fyrn -i y4m -o y4m"
status=0
for pix_fmt in yuv422p yuv411p yuv444p; do
  ffmpeg -nostdin -v error -f lavfi -i testsrc=size=${w}x$h:rate=30000/1001 -frames:v 10 -pix_fmt $pix_fmt \
    -f yuv4mpegpipe -y "$work/ff.y4m"
  "$FYRN" -i y4m -o y4m < "$work/ff.y4m" > "$work/fy.y4m"
  read_back=$(ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 "$work/fy.y4m")
  if cmp -s <(tail -n +2 "$work/ff.y4m") <(tail -n +2 "$work/fy.y4m") && [[ $read_back == "$pix_fmt" ]]; then
    echo "$pix_fmt: $(head -1 "$work/ff.y4m" | cut -d' ' -f7) read, frames kept, ffprobe reads $read_back"
  else
    echo "FAILED: $pix_fmt (ffprobe reads '$read_back')"
    status=1
  fi
done
ffmpeg -nostdin -v error -f lavfi -i testsrc=size=${w}x$h -frames:v 1 -pix_fmt yuv422p10le -strict -1 \
  -f yuv4mpegpipe -y "$work/ff10.y4m"
message=$( ("$FYRN" -i y4m -o null < "$work/ff10.y4m" 2>&1 > /dev/null || true) | head -1)
echo "yuv422p10le: $message"
[[ $message == *"-pix_fmt yuv422p"* ]] || { echo "FAILED: no -pix_fmt yuv422p in the refusal"; status=1; }
exit $status
