#!/usr/bin/env bash
# Builds fyrn and runs it on a synthetic interlaced, slightly noisy cartoon
# clip: prints the stream report of the null export, then deinterlaces and
# denoises the clip, draws the frame numbers in its corner and writes it to
# build/demo.yuv (raw 420p, 320 x 240, 25 fps); last, one frame of it before
# and after, as build/demo-before.png and build/demo-after.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DFYRN_TESTS=OFF

w=320 h=240 n=100
./build/clipgen -w $w -h $h -n $n --interlaced --noise 3 > build/demo-input.yuv
echo "== stream report (null export)"
./build/fyrn -i 420p:w=$w,h=$h -o null < build/demo-input.yuv
echo "== filtering into build/demo.yuv"
./build/fyrn -i 420p:w=$w,h=$h -f toonframe -f toonclean -f timecode -o 420p < build/demo-input.yuv > build/demo.yuv
ls -l build/demo.yuv
frame=50
./build/yuvpng -w $w -h $h -n $frame build/demo-before.png build/demo-input.yuv
./build/yuvpng -w $w -h $h -n $frame build/demo-after.png build/demo.yuv
echo "== frame $frame before and after: build/demo-before.png build/demo-after.png"
