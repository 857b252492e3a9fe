#!/usr/bin/env bash
# tools/yuvpng over YUV4MPEG2 streams and raw files of the clip maker: a
# stream is read by its header (the same picture as its raw frames give),
# sizes on the command line are checked against it, raw files that hold no
# whole number of frames are refused with the likely cause, and a field is
# shown alone. Arguments: build dir, source dir, fyrn binary. Skipped (77)
# where libpng left yuvpng out.
set -uo pipefail
build=$1
yuvpng=$build/yuvpng
[[ -x $yuvpng ]] || { echo "no yuvpng (libpng missing): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$build/clipgen" -w 64 -h 48 -n 6 -s 3 --interlaced >"$work/clip.yuv"
"$build/clipgen" -w 64 -h 48 -n 6 -s 3 --interlaced --y4m >"$work/clip.y4m"
"$build/clipgen" -w 64 -h 48 -n 5 -s 3 --chroma 422 >"$work/c422.yuv"
"$build/clipgen" -w 64 -h 48 -n 3 -s 3 --chroma 422 --y4m >"$work/c422.y4m"

# The picture's width and height, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'; }

"$yuvpng" -n 5 "$work/y.png" "$work/clip.y4m" || fail "y4m without sizes"
"$yuvpng" -w 64 -h 48 -n 5 "$work/r.png" "$work/clip.yuv" || fail "raw"
cmp -s "$work/y.png" "$work/r.png" || fail "a stream's frame 5 differs from the raw file's"
"$yuvpng" -w 64 -h 48 -n 5 "$work/both.png" "$work/clip.y4m" "$work/clip.yuv" || fail "y4m with matching sizes"
[[ $(png_size "$work/both.png") == "136 48" ]] || fail "side by side: $(png_size "$work/both.png")"
"$yuvpng" -n 2 "$work/y422.png" "$work/c422.y4m" || fail "4:2:2 stream"
"$yuvpng" -w 64 -h 48 --chroma 422 -n 2 "$work/r422.png" "$work/c422.yuv" || fail "4:2:2 raw"
cmp -s "$work/y422.png" "$work/r422.png" || fail "4:2:2: stream and raw differ"

# Deep samples, shown at 8 bits: the stream by its header, raw files by --bits.
"$build/clipgen" -w 64 -h 48 -n 3 -s 3 --bits 10 >"$work/d10.yuv"
"$build/clipgen" -w 64 -h 48 -n 3 -s 3 --bits 10 --y4m >"$work/d10.y4m"
"$yuvpng" -n 3 "$work/d10y.png" "$work/d10.y4m" || fail "10-bit stream"
"$yuvpng" -w 64 -h 48 --bits 10 -n 3 "$work/d10r.png" "$work/d10.yuv" || fail "10-bit raw"
cmp -s "$work/d10y.png" "$work/d10r.png" || fail "10 bits: stream and raw differ"

# A field alone, its lines doubled: the same picture as a frame made of that
# field's lines twice over.
"$yuvpng" -n 4 --field top "$work/top.png" "$work/clip.y4m" || fail "--field top"
"$yuvpng" -n 4 --field bottom "$work/bottom.png" "$work/clip.y4m" || fail "--field bottom"
cmp -s "$work/top.png" "$work/bottom.png" && fail "the two fields of an interlaced frame give one picture"
[[ $(png_size "$work/top.png") == "64 48" ]] || fail "field size $(png_size "$work/top.png")"

expect_refusal() {  # MESSAGE ARGUMENTS...
    local want=$1 err status=0
    shift
    err=$("$yuvpng" "$@" 2>&1) || status=$?
    [[ $status == 1 && $err == "$want" ]] || fail "yuvpng $*: status $status, [$err]"
}
expect_refusal "[yuvpng] Error: '$work/clip.y4m' is a YUV4MPEG2 stream of 64 x 48, not the 720 x 480 of -w and -h (leave them out: the header says the size)!" \
    -w 720 -h 480 "$work/x.png" "$work/clip.y4m"
expect_refusal "[yuvpng] Error: '$work/clip.y4m' is a YUV4MPEG2 stream of 64 x 48 420p, not of --chroma 422!" \
    --chroma 422 "$work/x.png" "$work/clip.y4m"
expect_refusal "[yuvpng] Error: '$work/c422.yuv' holds 30720 bytes, not a whole number of 64 x 48 420p frames of 4608 bytes: another format, whole with --chroma 422 (5 frames)!" \
    -w 64 -h 48 "$work/x.png" "$work/c422.yuv"
head -c 10000 "$work/clip.yuv" >"$work/cut.yuv"
expect_refusal "[yuvpng] Error: '$work/cut.yuv' holds 10000 bytes, not a whole number of 64 x 48 420p frames of 4608 bytes: the size is wrong (-w, -h) or the file was cut short!" \
    -w 64 -h 48 "$work/x.png" "$work/cut.yuv"
expect_refusal "[yuvpng] Error: '$work/clip.yuv' is no YUV4MPEG2 stream: raw frames need their size, -w W -h H!" \
    "$work/x.png" "$work/clip.yuv"
expect_refusal "[yuvpng] Error: '$work/clip.y4m' holds no frame 7!" -n 7 "$work/x.png" "$work/clip.y4m"
printf 'YUV4MPEG2 W64 H48 Cmono\n' >"$work/mono.y4m"
expect_refusal "[yuvpng] Error: '$work/mono.y4m' is a YUV4MPEG2 stream of 'Cmono', which yuvpng does not read (420, 422, 411 or 444)!" \
    "$work/x.png" "$work/mono.y4m"
expect_refusal "[yuvpng] Error: '$work/d10.y4m' is a YUV4MPEG2 stream of 10-bit samples, not of --bits 12!" \
    --bits 12 "$work/x.png" "$work/d10.y4m"
[[ ! -e $work/x.png ]] || fail "a refusal left a picture"
exit $((failures > 0))
