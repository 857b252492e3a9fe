#!/usr/bin/env bash
# Speed of the inverse telecine on a telecined 720 x 480 clip, beside the
# plain import/export cost of the same run and, where ffmpeg is installed,
# beside its field-matching and pulldown-removal filters on one thread.
#
#   bench/tooncine.sh [BUILD_DIR] [FRAMES]
#
# BUILD_DIR holds the built fyrn and clipgen (default: build). Each command
# runs three times; the best wall time is reported with frames per second
# of input.
set -euo pipefail

build=${1:-build}
frames=${2:-300}
w=720
h=480
fyrn="$build/fyrn"
clipgen="$build/clipgen"
for tool in "$fyrn" "$clipgen"; do
    [[ -x $tool ]] || { echo "missing $tool: build first" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip="$work/telecine.yuv"
"$clipgen" -w $w -h $h -n "$frames" --telecine 0 > "$clip"

best_of_three() {
    local best="" start end t
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        "$@" < "$clip" > /dev/null 2> "$work/err" || { cat "$work/err" >&2; return 1; }
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [[ -z $best ]] || (( $(echo "$t < $best" | bc -l) )); then best=$t; fi
    done
    echo "$best"
}

report() {
    local name=$1 t=$2
    printf '%-34s %8.3f s %8.1f fps\n' "$name" "$t" "$(echo "$frames / $t" | bc -l)"
}

echo "clip: $frames frames of ${w}x${h}, 3:2 telecine"
in="420p:w=$w,h=$h,fps=30000,fps_div=1001"
base=$(best_of_three "$fyrn" -i "$in" -o 420p)
report "fyrn import/export only" "$base"
t=$(best_of_three "$fyrn" -i "$in" -o 420p -f tooncine)
report "fyrn -f tooncine" "$t"
printf '%-34s %8.3f s %8.2f ms/frame\n' "  tooncine alone (difference)" "$(echo "$t - $base" | bc -l)" \
    "$(echo "($t - $base) * 1000 / $frames" | bc -l)"
t=$(best_of_three "$fyrn" -i "$in" -o null -f tooncine)
report "fyrn -f tooncine -o null" "$t"

if command -v ffmpeg > /dev/null; then
    raw=(-hide_banner -loglevel error -threads 1 -f rawvideo -pix_fmt yuv420p -s ${w}x${h} -r 30000/1001 -i -)
    t=$(best_of_three ffmpeg "${raw[@]}" -vf fieldmatch,decimate -threads 1 -f rawvideo -)
    report "ffmpeg fieldmatch,decimate" "$t"
    t=$(best_of_three ffmpeg "${raw[@]}" -vf pullup -threads 1 -f rawvideo -)
    report "ffmpeg pullup" "$t"
    t=$(best_of_three ffmpeg "${raw[@]}" -threads 1 -f rawvideo -)
    report "ffmpeg copy only" "$t"
else
    echo "ffmpeg not installed: comparison skipped"
fi
