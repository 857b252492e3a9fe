#!/usr/bin/env bash
# Hybrid sources: telecined film sections cut anywhere in the 3:2 pattern,
# 30p video sections and credits crawls, from clipgen --hybrid with its
# truth file. Per case and setting, from each output frame's bar code:
# output frames, mixed frames, pictures shown twice, film pictures missing
# (of those whose two fields reached the input), video pictures missing
# (judder), and the largest gap between a frame's timecode and its
# picture's true time, with the count of frames off by more than 1 ms.
# Rows: tooncine:match=1,hybrid=1 (timecodes), tooncine:match=1 (constant
# 24000/1001), and, where ffmpeg is installed, pullup with its variable
# timestamps and fieldmatch,decimate at the constant rate.
# Then the cost of the log and the timecodes: match=1 with both over match=1
# alone, the median of paired runs, one thread.
#
#   bash bench/hybrid.sh [PAIRS]   (default 7)
source "$(dirname "$0")/common.sh"
pairs=${1:-7}
w=320 h=240
work=$CLIPS/hybrid
mkdir -p "$work"

# Layouts and seeds; the last layout and seed 3 are held out: the rules
# were set on the others.
layouts=(
  "film:160:0,video:90,film:123:3,credits:120,film:150:2"
  "video:60,film:97:1,film:88:4,credits:75,film:140:0,video:45"
  "film:200:2,credits:150,film:61:3,video:120,film:110:1"
)
have_ffmpeg=0
command -v ffmpeg > /dev/null && have_ffmpeg=1

# run_cases ROWS LAYOUT...: every layout with seeds 1 to 3 and both field
# orders, one line a setting into ROWS. fyrn's summary of each run goes to
# the case's .err file.
run_cases() {
  local rows=$1 li
  shift
  local group=("$@")
  : >"$rows"
  printf '%-10s %-28s %s\n' case setting result
  for li in "${!group[@]}"; do
    for seed in 1 2 3; do
      for order in tff bff; do
        name=$(basename "$rows" .txt)L$((li + 1))s$seed$order
        flags=()
        [[ $order == bff ]] && flags=(--bff)
        "$CLIPGEN" -w $w -h $h -s $seed --hybrid "${group[li]}" --truth "$work/$name.truth" "${flags[@]}" \
          --y4m --rate 30000:1001 > "$work/$name.y4m"
        for setting in "match=1,hybrid=1" "match=1"; do
          # Parameter values end at a comma: the file names hold none.
          tag=${setting//[,=]/_}
          out=$work/$name-$tag.yuv tc=$work/$name-$tag.tc
          "$FYRN" -i y4m -f "tooncine:$setting,timecodes=$tc,log=$work/$name-$tag.log" -o 420p \
            < "$work/$name.y4m" > "$out" 2> "$work/$name-$tag.err"
          printf '%-10s %-28s %s\n' "$name" "tooncine:$setting" \
            "$(python3 bench/hybrid_check.py "$work/$name.truth" "$out" $w $h "$tc")" | tee -a "$rows"
        done
        if ((have_ffmpeg)); then
          for peer in pullup fieldmatch,decimate; do
            out=$work/$name-${peer//,/_}.yuv tc=$work/$name-${peer//,/_}.tc
            mode=vfr
            [[ $peer == fieldmatch* ]] && mode=cfr
            # The timestamps of the same run, as a timecodes file.
            ffmpeg -nostdin -v error -i "$work/$name.y4m" -vf "$peer" -fps_mode $mode -f rawvideo -y "$out" \
              -vf "$peer" -fps_mode $mode -f mkvtimestamp_v2 -y "$tc"
            printf '%-10s %-28s %s\n' "$name" "ffmpeg:$peer" \
              "$(python3 bench/hybrid_check.py "$work/$name.truth" "$out" $w $h "$tc")" | tee -a "$rows"
          done
        fi
      done
    done
  done
}

# table ROWS [detail]: all cases of ROWS together, per setting: sums, and
# the largest timecode gap; with detail, the frames of detailed 30p
# pictures rebuilt from one field too.
table() {
  local rows=$1 detail=${2:-}
  echo "== all $(awk '{ print $1 }' "$rows" | sort -u | wc -l) cases"
  local head='| setting | frames | mixed | repeated | film missing | video missing |' rule='|---|---|---|---|---|---|'
  [[ -n $detail ]] && head+=' detailed 30p rebuilt |' rule+='---|'
  echo "$head timecode max ms | frames off > 1 ms |"
  echo "$rule---|---|"
  awk -v detail="$detail" '{ s = $2; order[s] || (order[s] = ++n); names[order[s]] = s
       for (i = 3; i <= NF; i++) { split($i, kv, "="); v[s, kv[1]] = kv[1] == "tc_max_ms" ? (kv[2] > v[s, kv[1]] ? kv[2] : v[s, kv[1]]) : v[s, kv[1]] + kv[2] } }
     END { for (k = 1; k <= n; k++) { s = names[k]
       printf "| `%s` | %d | %d | %d | %d | %d |", s, v[s, "frames"], v[s, "mixed"], v[s, "repeated"],
         v[s, "film_missing"], v[s, "video_missing"]
       if (detail != "") printf " %d |", v[s, "detail_rebuilt"]
       printf " %.1f | %d |\n", v[s, "tc_max_ms"], v[s, "tc_over_1ms"] } }' "$rows"
}

run_cases "$work/rows.txt" "${layouts[@]}"
table "$work/rows.txt"

# Sections of 30p with one-sample detail everywhere (a game of life) and of
# 60i of the same detail: the first woven whole, the second rebuilt and
# never mixed. The second layout and seed 3 were held out.
detail_layouts=(
  "film:100:0,detail:90,film:80:2,interlaced:60,film:60:1"
  "interlaced:45,film:120:3,detail:75,credits:60,film:90:4,detail:40"
)
run_cases "$work/detail.txt" "${detail_layouts[@]}"
table "$work/detail.txt" detail

# The price of the files: 720x480, the first layout, one thread.
big=$work/cost-720x480.y4m
[[ -s $big ]] || "$CLIPGEN" -w 720 -h 480 --hybrid "${layouts[0]},${layouts[0]}" --y4m --rate 30000:1001 > "$big"
plain="FYRN_THREADS=1 '$FYRN' -i y4m -f tooncine:match=1,hybrid=1 -o 420p < '$big' > /dev/null 2>&1"
files="FYRN_THREADS=1 '$FYRN' -i y4m -f tooncine:match=1,hybrid=1,timecodes=$work/cost.tc,log=$work/cost.log -o 420p < '$big' > /dev/null 2>&1"
echo "== log and timecodes, 720x480, $(grep -c '^' "$work/cost.log" 2> /dev/null || echo 1300) frames: time with both / time without, median of $pairs paired runs"
paired_ratio "$pairs" "$files" "$plain"
# The same by callgrind's instruction count over the first 100 frames,
# which no load on the machine moves.
if command -v valgrind > /dev/null; then
  cut=$work/cost-720x480-100.y4m
  [[ -s $cut ]] || head -c $(($(head -n 1 "$big" | wc -c) + 100 * (6 + 720 * 480 * 3 / 2))) "$big" > "$cut"
  a=$(callgrind_count "FYRN_THREADS=1 '$FYRN' -i y4m -f tooncine:match=1,hybrid=1,timecodes=$work/cost.tc,log=$work/cost.log -o 420p < '$cut'")
  b=$(callgrind_count "FYRN_THREADS=1 '$FYRN' -i y4m -f tooncine:match=1,hybrid=1 -o 420p < '$cut'")
  echo "== the same in instructions (callgrind, 100 frames): $a / $b"
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }'
fi
