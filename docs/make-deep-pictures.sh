#!/usr/bin/env bash
# Makes docs/pictures/deep-gradient.png and deep-gradient-stretched.png: the
# clip maker's gradient scene, drawn at 16 bits, exported at 8 bits with
# rounding (left) and with dither=1 (right). The first shows the frame as it
# is; the second the luma ramp over the top with its contrast stretched
# four times (by ffmpeg's lutyuv, where ffmpeg is installed), so that the
# bands of the rounding and their absence under the dither show on any
# screen. Run it again after the dither changes and commit the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build >/dev/null
for tool in fyrn clipgen yuvpng; do
    [[ -x build/$tool ]] || { echo "make-deep-pictures: build/$tool is missing" >&2; exit 1; }
done
out=docs/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
w=320 h=240
./build/clipgen -w $w -h $h -n 1 --scene gradient --bits 16 --chroma 444 >"$work/g16.yuv"
./build/fyrn -i 444p:w=$w,h=$h,bits=16 -o 444p:bits=8 <"$work/g16.yuv" >"$work/rounded.yuv"
./build/fyrn -i 444p:w=$w,h=$h,bits=16 -o 444p:bits=8,dither=1 <"$work/g16.yuv" >"$work/dithered.yuv"
./build/yuvpng -w $w -h $h --chroma 444 --crop 0,0,$w,140 --zoom 2 "$out/deep-gradient.png" \
    "$work/rounded.yuv" "$work/dithered.yuv"
if command -v ffmpeg >/dev/null; then
    for k in rounded dithered; do
        ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv444p -s ${w}x$h -i "$work/$k.yuv" \
            -vf "lutyuv=y=clip((val-60)*4\,0\,255)" -f rawvideo -y "$work/$k-stretched.yuv"
    done
    ./build/yuvpng -w $w -h $h --chroma 444 --crop 0,0,$w,56 --zoom 2 "$out/deep-gradient-stretched.png" \
        "$work/rounded-stretched.yuv" "$work/dithered-stretched.yuv"
fi
echo "make-deep-pictures: $out/deep-gradient.png, $out/deep-gradient-stretched.png"
