#!/usr/bin/env bash
# Per-frame checksums of fyrn's raw output over clip-maker clips, one file
# of "frame md5" lines per case of cases.txt. A kernel or refactor that
# changes a single byte of a single frame shows here as the first frame
# that differs.
#
#   golden.sh check NAME FYRN CLIPGEN     compare one case with NAME.sums
#   golden.sh write NAME FYRN CLIPGEN     (re)write NAME.sums
#   golden.sh names                       list the cases
#
# Only the raw frames are summed: headers, traces and messages are the
# business of the end-to-end tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/cases.txt

# case_line NAME: the line of cases.txt for NAME ("name | clip | chain").
case_line() {
    awk -F'|' -v n="$1" '!/^#/ && NF == 3 { k = $1; gsub(/ /, "", k); if (k == n) { print; exit } }' "$cases"
}

trim() { local s=$1; s=${s#"${s%%[! ]*}"}; s=${s%"${s##*[! ]}"}; printf '%s' "$s"; }

# sums NAME FYRN CLIPGEN: the checksum lines of the case on stdout.
sums() {
    local line clip chain w=320 h=240 il=1
    line=$(case_line "$1")
    [[ -n "$line" ]] || { echo "golden: no case '$1' in $cases" >&2; return 2; }
    clip=$(trim "$(cut -d'|' -f2 <<<"$line")")
    chain=$(trim "$(cut -d'|' -f3 <<<"$line")")
    # The import is told the clip's geometry; progressive clips say so.
    [[ " $clip " == *" --interlaced "* || " $clip " == *" --telecine "* ]] || il=0
    local import="-i 420p:w=$w,h=$h,il=$il"
    local frame=$((w * h + 2 * (w / 2) * (h / 2)))
    # shellcheck disable=SC2086 # the clip and chain words are meant to split
    "$3" -w $w -h $h $clip \
        | FYRN_THREADS=${FYRN_THREADS:-2} "$2" $import $chain \
        | split -b "$frame" --filter='md5sum' - \
        | awk '{ print NR, $1 }'
}

case "${1:-}" in
names)
    awk -F'|' '!/^#/ && NF == 3 { k = $1; gsub(/ /, "", k); print k }' "$cases"
    ;;
check)
    got=$(sums "$2" "$3" "$4") || { echo "golden: case $2: the run failed" >&2; exit 1; }
    want=$here/$2.sums
    [[ -f "$want" ]] || { echo "golden: $want is missing (tests/golden/regenerate.sh writes it)" >&2; exit 1; }
    if [[ "$got" != "$(cat "$want")" ]]; then
        echo "golden: case $2 differs from $want:" >&2
        diff <(cat "$want") <(printf '%s\n' "$got") | head -20 >&2
        exit 1
    fi
    echo "golden: $2: $(wc -l <"$want") frames as recorded"
    ;;
write)
    got=$(sums "$2" "$3" "$4") || { echo "golden: case $2: the run failed" >&2; exit 1; }
    [[ -n "$got" ]] || { echo "golden: case $2 gave no frames" >&2; exit 1; }
    printf '%s\n' "$got" >"$here/$2.sums"
    ;;
*)
    echo "usage: golden.sh check|write NAME FYRN CLIPGEN | names" >&2
    exit 2
    ;;
esac
