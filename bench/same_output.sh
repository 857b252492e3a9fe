#!/usr/bin/env bash
# Checks that a refactor changed nothing a user can see: builds the program
# of REV (default main) and this tree's (in build-same/), then runs both over the
# same clip-maker material with FYRN_THREADS 1, 2, 3 and 7 and compares
# every standard output byte, every message and trace on standard error,
# and the exit status. The chains are those of tests/golden/cases.txt plus
# the debug traces, the y4m and null paths, failing parameters and the help.
#   bash bench/same_output.sh [REV]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rev=${1:-main}
bash scripts/build.sh build-same -DFYRN_TESTS=OFF >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
git archive "$rev" | tar -x -C "$work/src"
bash "$work/src/scripts/build.sh" "$work/build" -DFYRN_TESTS=OFF >/dev/null
REF=$work/build/fyrn NEW=$PWD/build-same/fyrn CLIPGEN=$PWD/build-same/clipgen

# Cases: "clip options | fyrn arguments after the import".
cases=()
while IFS='|' read -r name clip chain; do
    [[ $name =~ ^[a-z] ]] || continue
    cases+=("$clip|$chain")
done <tests/golden/cases.txt
cases+=(
    "-n 12 -s 5 --interlaced --noise 3|-f toonframe:debug -o 420p"
    "-n 12 -s 5 --interlaced --noise 3|-f toonframe:mode=0,debug,min_ill=5 -o null"
    "-n 40 -s 7 --telecine 2 --noise 2|-f tooncine:debug -o 420p"
    "-n 40 -s 9 --telecine 3 --bff|-f tooncine:debug,order=1,depth=3 -o null"
    "-n 20 -s 5 --interlaced|-f tooncine:debug -o 420p"
    "-n 12 -s 9 --noise 10|-f toonclean:debug -o 420p"
    "-n 12 -s 9 --noise 10|-f toonclean:debug,depth=2,depth_first -o null"
    "-n 12 -s 9 --noise 10|-f toonclean@3-6:debug,level=7 -o 420p"
    "-n 23 -s 4 --noise 7|-f toonclean@2-9,12-20:depth=5,debug -o 420p"
    "-n 9 -s 4 --noise 7|-f toonclean:depth=6,demo,depth_first -o 420p"
    "-n 16 -s 11 --interlaced --noise 1|-f toonframe:mode=4,detect=1,debug -o 420p"
    "-n 40 -s 12 --telecine 2 --noise 2|-f tooncine:match=1,debug -o 420p"
    "-n 12 -s 14 --noise 9|-f toonclean:estimate,debug -o 420p"
    "-n 40 -s 13 --telecine 1|-f tooncine:match=1,hybrid=1 -o 420p"
    "-n 6 -s 3|-f tooncine:hybrid=1 -o 420p"
    "-n 6 -s 3|-f tooncine:match=1,ovr=/nonexistent/ovr.txt -o 420p"
    "-n 10 -s 3|-f timecode@2-4 -f timecode:x=-5 -o null"
    "-n 10 -s 3 --rainbow|-f chromalock:motion=-5 -f edgeclean:show -o 420p"
    "-n 6 -s 3|-f chromalock:motion=x -o 420p"
    "-n 6 -s 3|-f chromalock:nothing -o 420p"
    "-n 6 -s 3|-f edgeclean:denoise=0 -o 420p"
    "-n 6 -s 3|-f edgeclean:edge_l=300 -o 420p"
    "-n 6 -s 3|-f edgeclean:edge_c=-1 -o 420p"
    "-n 6 -s 3|-f edgeclean:noise_width=-1 -o 420p"
    "-n 6 -s 3|-f edgeclean:line_width=-1 -o 420p"
    "-n 6 -s 3|-f reil:il=5 -o 420p"
    "-n 6 -s 3|-f setcolor:yy=300,cb=-2 -o 420p"
    "-n 6 -s 3|-f toonframe:mode=9 -o 420p"
    "-n 6 -s 3|-f toonclean:depth=-1 -o 420p"
    "-n 6 -s 3|-f toonclean:denoise=99 -o 420p"
    "-n 6 -s 3|-f tooncine:depth=1 -o 420p"
    "-n 6 -s 3|-f tooncine@2-3 -o 420p"
    "-n 6 -s 3|-o 420p:il=7"
    "-n 6 -s 3|-o y4m"
    "-n 6 -s 3|-f toonframe -f tooncine -f toonclean -o y4m:il=0"
)

# Geometry cases, each with its own import: "clip | import | chain".
geometry=(
    "-w 8 -h 8 -n 4|-i 420p:w=8,h=8|-f timecode -o 420p"
    "-w 16 -h 4 -n 4|-i 420p:w=16,h=4,il=0|-f reil -o 420p"
    "-w 8 -h 4 -n 4|-i 420p:w=8,h=4|-f toonframe -o 420p"
    "-w 2 -h 4 -n 4|-i 420p:w=2,h=4|-f toonclean -o 420p"
    "-w 34 -h 12 -n 6|-i 420p:w=34,h=12|-f edgeclean -f chromalock -f toonframe:mode=2 -f toonclean -o 420p"
    "-w 34 -h 12 -n 11|-i 420p:w=34,h=12|-f tooncine -o 420p"
    "-w 320 -h 240 -n 5|-i 420p:w=321,h=240|-o 420p"
    "-w 320 -h 240 -n 5 --y4m|-i y4m|-f toonframe -o y4m"
    "-w 320 -h 240 -n 5 --y4m|-i y4m:il=0|-f toonclean:depth=2 -o null"
    "-w 64 -h 48 -n 4 --chroma 422|-i 422p:w=64,h=48|-f toonframe -o 422p"
    "-w 64 -h 48 -n 4 --chroma 411|-i 411p:w=64,h=48,mpeg1|-o 411p:mpeg1"
    "-w 64 -h 48 -n 4 --chroma 444|-i 444p:w=64,h=48|-f reil -o 420p"
    "-w 64 -h 48 -n 4|-i 420p:w=64,h=48|-o 444p"
    "-w 64 -h 48 -n 4 --chroma 422 --y4m|-i y4m|-o y4m:chroma=411"
    "-w 64 -h 48 -n 4 --chroma 422|-i 411p:w=62,h=48|-o 422p"
    "-w 64 -h 48 -n 4|-i 420p:w=64,h=48|-o 422p:mpeg1=1,x=2"
)

fails=0 runs=0
# compare LABEL THREADS COMMAND-STRING: runs it with both binaries.
compare() {
    local label=$1 threads=$2 cmd=$3 side
    for side in ref new; do
        local bin=$REF
        [[ $side == new ]] && bin=$NEW
        local rc=0
        FYRN_THREADS=$threads bash -c "${cmd//@FYRN@/$bin}" >"$work/$side.out" 2>"$work/$side.err" || rc=$?
        echo "$rc" >"$work/$side.rc"
        # The program's own path may be in a message: make both alike.
        sed -i "s|$bin|FYRN|g" "$work/$side.err"
    done
    runs=$((runs + 1))
    for part in out err rc; do
        if ! cmp -s "$work/ref.$part" "$work/new.$part"; then
            echo "DIFFERS ($part, FYRN_THREADS=$threads): $label"
            [[ $part == out ]] || diff "$work/ref.$part" "$work/new.$part" | head -6 || true
            fails=$((fails + 1))
        fi
    done
}

for threads in 1 2 3 7; do
    for c in "${cases[@]}"; do
        clip=${c%%|*} chain=${c#*|}
        il=1
        [[ " $clip " == *" --interlaced "* || " $clip " == *" --telecine "* ]] || il=0
        compare "$chain" "$threads" "$CLIPGEN $clip | @FYRN@ -i 420p:w=320,h=240,il=$il $chain"
    done
    for g in "${geometry[@]}"; do
        IFS='|' read -r clip import chain <<<"$g"
        compare "$import $chain" "$threads" "$CLIPGEN $clip | @FYRN@ $import $chain"
    done
done

# Help and listings, once.
compare "--full-help" 1 "@FYRN@ --full-help"
compare "-h" 1 "@FYRN@ -h"
compare "-h modules" 1 "@FYRN@ -h -i 420p -i 422p -i 411p -i 444p -i y4m -o 420p -o 422p -o 411p -o 444p -o null -o y4m -f chromalock -f edgeclean -f reil -f setcolor -f timecode -f toonframe -f tooncine -f toonclean"
compare "no arguments" 1 "@FYRN@"
compare "test mode" 1 "@FYRN@ -t -i 420p:w=64,h=64 -f toonclean -o null"
compare "version" 1 "@FYRN@ --version"

echo "$runs runs compared against $rev, $fails differences"
[[ $fails -eq 0 ]]
