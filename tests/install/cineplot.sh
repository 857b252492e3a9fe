#!/usr/bin/env bash
# tools/cineplot over a real decision log of fyrn: a PNG of the documented
# size, and clear refusals of what is no log. Arguments: build dir, source
# dir, fyrn binary. Skipped (77) where libpng left cineplot out.
set -uo pipefail
build=$1 fyrn=$3
plot=$build/cineplot
[[ -x $plot ]] || { echo "no cineplot (libpng missing): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$build/clipgen" -w 160 -h 64 --hybrid film:40:0,video:20,film:23:3,credits:15 >"$work/clip.yuv"
printf '50 drop\n' >"$work/ovr"
"$fyrn" -i 420p:w=160,h=64,fps=30000,fps_div=1001 -f "tooncine:match=1,hybrid=1,ovr=$work/ovr,log=$work/log" \
    -o null <"$work/clip.yuv" >/dev/null || fail "fyrn wrote no log"

# 98 frames fit one strip: the picture is the plot width plus its margins
# wide, and one strip high.
"$plot" "$work/log" -o "$work/plot.png" 2>"$work/err" || fail "cineplot failed: $(cat "$work/err")"
[[ $(head -c 8 "$work/plot.png" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "no PNG"
size=$(od -An -tu1 -j16 -N8 "$work/plot.png" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
[[ $size == "1264 215" ]] || fail "picture size $size"
"$plot" "$work/log" -o "$work/wide.png" --width 3000 || fail "--width 3000"

# A stretch alone, by input or by output frames: 20 input frames, or the
# input frames of output frames 30 to 40, drawn over the whole width.
"$plot" "$work/log" -o "$work/part.png" --frames 41-60 || fail "--frames 41-60"
"$plot" "$work/log" -o "$work/out.png" --frames out:30-40 || fail "--frames out:30-40"
[[ -s $work/part.png && -s $work/out.png ]] || fail "no picture of a stretch"
err=$("$plot" "$work/log" -o "$work/none.png" --frames 500-600 2>&1)
[[ $? == 1 && $err == "[cineplot] Error: No decision in the frames 500-600!" ]] || fail "frames past the end: [$err]"
err=$("$plot" "$work/log" -o "$work/none.png" --frames 9-3 2>&1)
[[ $? == 1 && $err == "[cineplot] Error: Bad frames: '9-3'!" ]] || fail "frames backwards: [$err]"

expect_refusal() {  # LOG-TEXT MESSAGE
    printf '%b' "$1" >"$work/bad"
    local err status=0
    err=$("$plot" "$work/bad" -o "$work/bad.png" 2>&1) || status=$?
    [[ $status == 1 && $err == "$2" ]] || fail "log [$1]: status $status, [$err]"
    [[ ! -e $work/bad.png ]] || fail "log [$1] left a picture"
}
expect_refusal '# only comments\n' "[cineplot] Error: '$work/bad' holds no decision!"
expect_refusal '1\tc\t1\t2\t3\tkeep\tmatch\tfilm\t-\t1\t0\nx\n' \
    "[cineplot] Error: '$work/bad', line 2: not a decision log line (9 or more tab-separated fields)!"
expect_refusal '2\tc\t1\t2\t3\tkeep\tmatch\tfilm\t-\n1\tc\t1\t2\t3\tkeep\tmatch\tfilm\t-\n' \
    "[cineplot] Error: '$work/bad', line 2: frame numbers must grow!"
expect_refusal '1\tq\t1\t2\t3\tkeep\tmatch\tfilm\t-\n' "[cineplot] Error: '$work/bad', line 1: bad match!"
err=$("$plot" "$work/missing" -o "$work/x.png" 2>&1)
[[ $? == 1 && $err == "[cineplot] Error: Can't read '$work/missing'!" ]] || fail "missing log: [$err]"
"$plot" "$work/log" >/dev/null 2>&1
[[ $? == 2 ]] || fail "no -o: not a usage error"
exit $((failures > 0))
