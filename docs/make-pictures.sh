#!/usr/bin/env bash
# Makes the before/after pictures of docs/pictures/ from the project's own
# synthetic clips: for each filter a clip with the artefacts it is for, one
# frame of it before and after, cut and enlarged where the detail is small.
# Needs only the build (with libpng for build/yuvpng); run it again after a
# filter changes and commit the pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build >/dev/null
for tool in fyrn clipgen yuvpng; do
    [[ -x build/$tool ]] || { echo "make-pictures: build/$tool is missing" >&2; exit 1; }
done

out=docs/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
w=320 h=240 n=30

clip() {  # clip NAME CLIPGEN-OPTIONS...
    local name=$1
    shift
    ./build/clipgen -w $w -h $h -n $n "$@" >"$work/$name.yuv"
}

run() {  # run CLIP RESULT FYRN-FILTER-OPTIONS...
    local clip=$1 result=$2
    shift 2
    ./build/fyrn -i 420p:w=$w,h=$h "$@" -o 420p <"$work/$clip.yuv" >"$work/$result.yuv"
}

picture() {  # picture NAME FRAME CROP ZOOM INPUT...   (CROP: X,Y,W,H or "full")
    local name=$1 frame=$2 crop=$3 zoom=$4
    shift 4
    local inputs=()
    for i in "$@"; do inputs+=("$work/$i.yuv"); done
    local cut=()
    [[ $crop == full ]] || cut=(--crop "$crop")
    ./build/yuvpng -w $w -h $h -n "$frame" "${cut[@]}" --zoom "$zoom" "$out/$name.png" "${inputs[@]}"
    echo "$out/$name.png"
}

# Interlaced: each frame holds two fields from different moments, so moving
# outlines are combed.
clip interlaced --interlaced -s 3
run interlaced toonframe -f toonframe
run interlaced toonframe-mode0 -f toonframe:mode=0
picture toonframe 12 full 1 interlaced toonframe
picture toonframe-mode0 12 full 1 interlaced toonframe-mode0

# Film-transferred animation with fine detail: a frame that mixes two
# drawings, as it came, through the default toonframe, through
# detect=1,mode=4, which takes the bottom field from the neighbouring frames
# where their top fields confirm it, and the picture of its top field, the
# ground truth (enlarged twice).
clip held --held detail -s 3 --truth "$work/held-truth"
mixed=$(awk '$2 == "mixed" && $1 >= 8 { print $1 + 1; exit }' "$work/held-truth.txt")
run held held-mode1 -f toonframe
run held held-detect -f toonframe:detect=1,mode=4
picture toonframe-detect "$mixed" 196,24,120,110 2 held held-mode1 held-detect held-truth

# A camera panning over a painted background, every field a new moment: a
# crop of the roof, the wires and a window, as it came, through mode 4 as
# first made (spatial=2: the vertical cubic, a staircase along the slanted
# roof), through mode 4 with the edge-directed estimate, and the picture of
# the frame's top field (enlarged three times).
clip moving --moving pan -s 3 --truth "$work/moving-truth"
run moving moving-vertical -f toonframe:mode=4,spatial=2
run moving moving-edge -f toonframe:mode=4
picture toonframe-pan 13 20,20,100,90 3 moving moving-vertical moving-edge moving-truth

# 3:2 telecine: two of every five frames are woven from two pictures;
# tooncine gives back four frames of five, each whole.
clip telecine --telecine 0 -s 5
run telecine tooncine -f tooncine
picture tooncine 3 full 1 telecine tooncine

# Noise of a worn tape.
clip noisy --noise 8 -s 7
run noisy toonclean -f toonclean
run noisy toonclean-demo -f toonclean:demo
picture toonclean 15 80,60,160,120 2 noisy toonclean
picture toonclean-demo 15 full 1 toonclean-demo

# Heavy Gaussian noise, and the clean clip beside it: the levels of
# today's detection, and those of the robust estimate with a deeper
# temporal window.
clip gauss --gauss 12 --clean "$work/gauss-clean.yuv" -s 11
run gauss toonclean-levels -f toonclean
run gauss toonclean-estimate -f toonclean:estimate,depth=3
picture toonclean-estimate 15 40,40,120,90 2 gauss toonclean-levels toonclean-estimate gauss-clean

# A dark scene under the same noise: the estimate with a deeper window
# smooths the low-contrast outlines between the dark fills; the patch stage
# tells them from the noise by their patches. Noisy, estimate, patch, clean.
clip dark --scene dark --gauss 12 --clean "$work/dark-clean.yuv" -s 6
run dark dark-estimate -f toonclean:estimate,depth=3
run dark dark-patch -f toonclean:estimate,patch,depth=3
picture toonclean-patch-dark 15 180,70,120,90 2 dark dark-estimate dark-patch dark-clean

# A composite capture: dot crawl beside vertical outlines and rainbows over
# still fine detail. chromalock alone sees the crawl as motion everywhere
# and keeps its hands off; after edgeclean it steadies the colours.
clip composite --dotcrawl --rainbow -s 9
run composite edgeclean -f edgeclean
run composite edgeclean-show -f edgeclean:show
run composite chromalock-alone -f chromalock
run composite edgeclean-chromalock -f edgeclean -f chromalock
run composite chromalock-show-alone -f chromalock:show
run composite chromalock-show -f edgeclean -f chromalock:show
picture edgeclean 15 100,120,60,45 4 composite edgeclean
picture edgeclean-show 15 full 1 composite edgeclean-show
picture chromalock 29 10,20,80,60 3 composite chromalock-alone edgeclean-chromalock
picture chromalock-show 15 full 1 chromalock-show-alone chromalock-show

# The simple ones. (reil has no picture: it changes how chroma is held
# inside the chain, and the export gives back the same 420p frame.)
clip plain -s 11
run plain setcolor -f setcolor:cb=128,cr=128
run plain timecode -f timecode
picture setcolor 10 full 1 plain setcolor
picture timecode 10 0,0,160,120 2 plain timecode

# A soft gradient through toonclean: the 8-bit path (the clip rounded to 8
# bits in front of it) against the 16-bit path (the clip kept at 16 bits),
# beside the clean truth. Each strip is the still luma ramp of the
# gradient scene's top quarter, its contrast stretched so that one 8-bit
# code value becomes some seven levels of the picture: the 8-bit path
# shows its steps, the 16-bit path and the truth none.
./build/clipgen -w $w -h $h -n $n --scene gradient --gauss 2 -s 3 --bits 16 --clean "$work/gradient-truth.yuv" \
    >"$work/gradient16.yuv"
./build/clipgen -w $w -h $h -n $n --scene gradient --gauss 2 -s 3 >"$work/gradient8.yuv"
./build/fyrn -i 420p:w=$w,h=$h,il=0 -f toonclean:estimate -o 420p <"$work/gradient8.yuv" >"$work/gradient8-out.yuv"
./build/fyrn -i 420p:w=$w,h=$h,il=0,bits=16 -f toonclean:estimate -o 420p:bits=16 <"$work/gradient16.yuv" \
    >"$work/gradient16-out.yuv"
# Frame 15's ramps, truth, 8-bit path and 16-bit path from the top, as one
# 420p frame of grey chroma for yuvpng.
python3 - "$w" "$h" 15 "$work" <<'PY'
import array, sys
w, h, frame, work = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
band, gap = h // 4, 4
def ramp(name, bits):
    size = 2 if bits > 8 else 1
    frame_bytes = w * h * 3 // 2 * size
    with open(f"{work}/{name}", "rb") as f:
        f.seek((frame - 1) * frame_bytes)
        data = f.read(w * band * size)
    a = array.array("H" if size == 2 else "B", data)
    if size == 2 and sys.byteorder == "big":
        a.byteswap()
    return [v << (16 - bits) for v in a]
strips = [ramp("gradient-truth.yuv", 16), ramp("gradient8-out.yuv", 8), ramp("gradient16-out.yuv", 16)]
lo, hi = min(strips[0]), max(strips[0])
rows = []
for k, strip in enumerate(strips):
    if k:
        rows += [0] * (w * gap)
    rows += [max(0, min(255, round(24 + (v - lo) * 208 / (hi - lo)))) for v in strip]
out_h = 3 * band + 2 * gap
out_h += out_h % 2
rows += [0] * (w * out_h - len(rows))
with open(f"{work}/gradient-ramps.yuv", "wb") as f:
    f.write(bytes(rows) + bytes([128]) * (w * out_h // 2))
with open(f"{work}/gradient-ramps.size", "w") as f:
    f.write(f"{out_h}\n")
PY
./build/yuvpng -w $w -h "$(cat "$work/gradient-ramps.size")" --zoom 2 "$out/depth-gradient.png" "$work/gradient-ramps.yuv"
echo "$out/depth-gradient.png"

# The decision log of a hybrid clip (film cut in at several phases, 30p
# video, a credits crawl) drawn by cineplot, with a few decisions forced by
# an override file.
if [[ -x build/cineplot ]]; then
    printf '# frames forced by hand\n600-640 video\n900 drop\n1001-1005 c\n' >"$work/hybrid.ovr"
    ./build/clipgen -w $w -h $h -s 2 --hybrid "film:160:0,video:90,film:123:3,credits:120,film:150:2,video:60,film:300:1,credits:90,film:207:4" \
        >"$work/hybrid.yuv"
    ./build/fyrn -i 420p:w=$w,h=$h,fps=30000,fps_div=1001 -f "tooncine:match=1,hybrid=1,ovr=$work/hybrid.ovr,log=$work/hybrid.log" \
        -o null <"$work/hybrid.yuv" >/dev/null
    ./build/cineplot "$work/hybrid.log" -o "$out/cineplot.png"
    echo "$out/cineplot.png"
fi

# A page of fyrn-report over that run, as headless Chromium shows it after
# two presses of j (where a browser and Selenium are installed:
# scripts/setup.sh --tests).
if [[ -x build/fyrn-report ]]; then
    ./build/fyrn -i 420p:w=$w,h=$h,fps=30000,fps_div=1001 -f "tooncine:match=1,hybrid=1,ovr=$work/hybrid.ovr,log=$work/hybrid.log" \
        -o 420p <"$work/hybrid.yuv" >"$work/hybrid-out.yuv"
    ./build/fyrn-report -o "$work/report" --ovr "$work/hybrid.ovr" -w $w -h $h \
        "$work/hybrid.log" "$work/hybrid.yuv" "$work/hybrid-out.yuv" >/dev/null
    python=python3
    python3 -c 'import selenium' 2>/dev/null || python=/usr/bin/python3
    if "$python" tests/report/browser_check.py "$work/report/index.html" - --screenshot "$out/fyrn-report.png" >/dev/null; then
        echo "$out/fyrn-report.png"
    else
        echo "no picture of fyrn-report: no browser here"
    fi
fi
