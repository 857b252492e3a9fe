# shellcheck shell=bash
# The timecodes case of batch_test.sh: a chain that writes timecodes gets a
# file of each job's own, and the default encoder muxes it into the .mkv,
# whose frames then carry fyrn's times (to the millisecond of Matroska).
test_timecodes() {
    local tool
    for tool in ffmpeg ffprobe mkvmerge; do
        command -v $tool >/dev/null || { echo "no $tool: timecodes case skipped"; exit 77; }
    done
    local in=$WORK/in
    mkdir -p "$in"
    "$BUILD/clipgen" -w 160 -h 64 -s 3 --hybrid film:40:0,video:20,film:23:3,credits:15 --y4m \
        --rate 30000:1001 >"$in/hybrid.y4m"
    "$BUILD/clipgen" -w 160 -h 64 -s 4 --hybrid video:15,film:30:2 --y4m --rate 30000:1001 >"$in/other.y4m"
    local timed=(-f "tooncine:match=1,hybrid=1,timecodes=never-written.tc")

    cd "$WORK"
    batch -o out -j 2 "$in"/*.y4m -- "${timed[@]}"
    expect_eq status 0 "$status"
    expect_eq stderr "[fyrn-batch] 2 done, 0 skipped, 0 failed." "$err"
    expect_only out hybrid.mkv other.mkv logs
    [[ ! -e never-written.tc ]] || fail "the chain's own timecodes path was written"
    local name
    for name in hybrid other; do
        "$BUILD/fyrn" -i y4m -f "tooncine:match=1,hybrid=1,timecodes=$WORK/$name.tc" -o null \
            <"$in/$name.y4m" >/dev/null || fail "fyrn alone failed on $name"
        ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 "out/$name.mkv" \
            | sort -g >"$WORK/$name.pts"
        # Every frame where fyrn put it, within the millisecond a Matroska
        # timestamp has by default.
        paste <(grep -v '^#' "$WORK/$name.tc") "$WORK/$name.pts" | awk -v n="$name" '
            { d = $1 - 1000 * $2; if (d < 0) d = -d; if (d > 0.5001 || $2 == "") bad++; rows++ }
            END { if (rows == 0 || bad) { printf "FAIL: %s: %d of %d frames off\n", n, bad, rows; exit 1 } }' ||
            fail "the times of out/$name.mkv"
        expect_eq "frames of out/$name.mkv" "$(grep -vc '^#' "$WORK/$name.tc")" "$(wc -l <"$WORK/$name.pts")"
    done
    # Film plays at 24000/1001 between the video sections.
    expect_eq "second frame of out/hybrid.mkv" 0.042000 "$(sed -n 2p "$WORK/hybrid.pts")"

    # A decision log would be written by every job at once.
    batch -o logged "$in"/*.y4m -- -f "tooncine:match=1,log=cine.log"
    expect_eq status 1 "$status"
    expect_eq stderr "[fyrn-batch] Error: Every job would write the decision log of 'tooncine:match=1,log=cine.log': run fyrn on one file for its log!" "$err"
    [[ ! -e logged && ! -e cine.log ]] || fail "a refused batch left files"

    # A custom encoder gets the file as {tc}, whole once the stream has ended.
    batch -o custom --encode "ffmpeg -nostdin -v error -f yuv4mpegpipe -i - -c:v ffv1 -y {out} && cp {tc} '$WORK/seen.tc'" \
        "$in/hybrid.y4m" -- "${timed[@]}"
    expect_eq status 0 "$status"
    cmp -s "$WORK/seen.tc" "$WORK/hybrid.tc" || fail "{tc} is not the job's timecodes file"
}
