# Shared by the bench scripts: building, clip making and timing of pipes.
# Source it from a script in bench/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
bash scripts/build.sh build-bench -DFYRN_TESTS=OFF >/dev/null
FYRN=$PWD/build-bench/fyrn
CLIPGEN=$PWD/build-bench/clipgen
CLIPS=$PWD/build-bench/clips
mkdir -p "$CLIPS"

# clip NAME W H FRAMES [clipgen options...]: makes the clip once, prints its path.
clip() {
  local name=$1 w=$2 h=$3 n=$4
  shift 4
  local path=$CLIPS/$name-${w}x$h-$n.yuv
  [[ -s $path ]] || "$CLIPGEN" -w "$w" -h "$h" -n "$n" "$@" > "$path"
  echo "$path"
}

# best_of RUNS COMMAND...: prints the best wall time in seconds of the command.
best_of() {
  local runs=$1 best=""
  shift
  for ((i = 0; i < runs; i++)); do
    local t0 t1
    t0=$(date +%s.%N)
    "$@"
    t1=$(date +%s.%N)
    best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
  done
  echo "$best"
}

# report LABEL SECONDS FRAMES BYTES: one line of frames per second and MB/s.
report() {
  awk -v l="$1" -v s="$2" -v f="$3" -v b="$4" \
    'BEGIN { printf "%-44s %8.3f s %9.1f fps %9.1f MB/s\n", l, s, f / s, b / s / 1e6 }'
}

# wall_seconds COMMAND: wall time of one run of a shell command, its output
# discarded.
wall_seconds() {
  local t0=$EPOCHREALTIME
  sh -c "$1" > /dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }'
}

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# paired_ratio PAIRS COMMAND_A COMMAND_B: the median over PAIRS paired runs
# of time A / time B, the order inside a pair swapped every other time, so
# that load on a shared machine weighs on both sides alike.
paired_ratio() {
  local i a b
  for ((i = 0; i < $1; i++)); do
    if ((i % 2)); then
      b=$(wall_seconds "$3")
      a=$(wall_seconds "$2")
    else
      a=$(wall_seconds "$2")
      b=$(wall_seconds "$3")
    fi
    awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6f\n", a / b }'
  done | median
}

# whole_and_own ROUNDS A_RUN A_BASE B_RUN B_BASE: a filter's run in A over
# B, whole (median A_RUN / median B_RUN) and its own work (median A_RUN -
# median A_BASE) / (median B_RUN - median B_BASE), each the median wall time of ROUNDS runs, the four commands taken
# in turn within each round, from a different one each round, so that load
# on a shared machine weighs on all alike. A_BASE and B_BASE are the same
# runs without the filter, whose stream I/O then drops out; "-" where the
# filter's own work is under a tenth of B_RUN, a difference lost in noise.
whole_and_own() {
  local rounds=$1 i k
  local -a commands=("$2" "$3" "$4" "$5") times=("" "" "" "")
  for ((i = 0; i < rounds; i++)); do
    for ((k = 0; k < 4; k++)); do
      local j=$(((i + k) % 4))
      times[j]+="$(wall_seconds "${commands[j]}") "
    done
  done
  local m=() t
  for t in "${times[@]}"; do m+=("$(tr ' ' '\n' <<< "$t" | grep . | median)"); done
  awk -v a="${m[0]}" -v b="${m[1]}" -v c="${m[2]}" -v d="${m[3]}" \
    'BEGIN { printf "%.2f ", a / c; if (c - d > c / 10) printf "%.2f\n", (a - b) / (c - d); else print "-" }'
}

# callgrind_count COMMAND: instructions that a shell command executes under
# callgrind, its child processes included.
callgrind_count() {
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out.%p" \
    sh -c "$1" > /dev/null 2>&1 || true
  cat "$out".* 2> /dev/null | awk '/^summary:/ { s += $2 } END { print s + 0 }'
  rm -f "$out" "$out".*
}

# marginal_ipp W H CLIP LO HI BUILD [FRAME_BYTES]: instructions per luma
# pixel and frame of the command that BUILD FILE prints, from its runs over
# the first LO and the first HI frames of CLIP (frames of FRAME_BYTES, 4:2:0
# ones by default), so that start-up and flushing drop out.
marginal_ipp() {
  local w=$1 h=$2 clip=$3 lo=$4 hi=$5 build=$6
  local frame=${7:-$((w * h * 3 / 2))} cut=$CLIPS/cut-$(basename "$clip" .yuv)
  [[ -s $cut-$lo.yuv ]] || head -c $((frame * lo)) "$clip" > "$cut-$lo.yuv"
  [[ -s $cut-$hi.yuv ]] || head -c $((frame * hi)) "$clip" > "$cut-$hi.yuv"
  local a b
  a=$(callgrind_count "$($build "$cut-$lo.yuv")")
  b=$(callgrind_count "$($build "$cut-$hi.yuv")")
  awk -v a="$a" -v b="$b" -v p=$((w * h * (hi - lo))) 'BEGIN { printf "%.1f", (b - a) / p }'
}

# comparison_settings: what the comparison scripts share from the
# environment (PAIRS, SIZES, IPP) and what this machine has: sets pairs,
# sizes, have_ffmpeg and have_valgrind.
comparison_settings() {
  pairs=${PAIRS:-5}
  sizes=${SIZES:-"720x480x300 1920x1080x120"}
  have_ffmpeg=0
  command -v ffmpeg > /dev/null && have_ffmpeg=1
  have_valgrind=0
  if [[ ${IPP:-1} != 0 ]] && command -v valgrind > /dev/null; then have_valgrind=1; fi
}

# median_seconds RUNS COMMAND: the median wall time of RUNS runs of a shell
# command, for the tables shown where no peer is installed.
median_seconds() {
  local i
  for ((i = 0; i < $1; i++)); do wall_seconds "$2"; done | median
}

# fyrn_of SETTING W H FILE and peer_of PEER W H FILE: single-threaded runs of
# fyrn with the given -f options and of an ffmpeg -vf chain over a raw 420p
# file at the NTSC rate, output to /dev/null; for ratio_tables.
fyrn_of() {
  echo "FYRN_THREADS=1 '$FYRN' -i 420p:w=$2,h=$3,fps=30000,fps_div=1001 $1 -o 420p < '$4' > /dev/null"
}
peer_of() {
  echo "ffmpeg -nostdin -v error -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p" \
    "-s ${2}x$3 -r 30000/1001 -i '$4' -vf $1 -f rawvideo -y /dev/null"
}

# ratio_tables PAIRS KIND "CLIPGEN OPTIONS" "PEER..." SETTING...: for clips
# of the kind at 720x480 (300 frames) and 1920x1080 (120 frames), one line
# per fyrn setting (-f options; empty: the plain copy path) with fyrn's time
# over each peer's, the median of PAIRS paired runs; without ffmpeg, fyrn's
# median seconds.
ratio_tables() {
  local pairs=$1 kind=$2 options=$3 peers=$4 size w h n file s p line have_ffmpeg=0
  shift 4
  command -v ffmpeg > /dev/null && have_ffmpeg=1
  for size in 720x480x300 1920x1080x120; do
    IFS=x read -r w h n <<< "$size"
    # shellcheck disable=SC2086
    file=$(clip "$kind" "$w" "$h" "$n" $options)
    echo "== ${w}x$h $kind, $n frames, one thread: fyrn time / peer time, median of $pairs paired runs"
    line=$(printf '%-36s' fyrn)
    if ((have_ffmpeg)); then
      for p in $peers; do line+=$(printf ' %20s' "$p"); done
    else
      line+=$(printf ' %20s' "seconds (no ffmpeg)")
    fi
    echo "$line"
    for s in "$@"; do
      line=$(printf '%-36s' "${s:-passthrough}")
      if ((have_ffmpeg)); then
        for p in $peers; do
          line+=$(printf ' %20.2f' "$(paired_ratio "$pairs" "$(fyrn_of "$s" "$w" "$h" "$file")" \
            "$(peer_of "$p" "$w" "$h" "$file")")")
        done
      else
        line+=$(printf ' %20.3f' "$(median_seconds "$pairs" "$(fyrn_of "$s" "$w" "$h" "$file")")")
      fi
      echo "$line"
    done
  done
}

# ipp_rows CLIP LO HI W H SETTING...: where valgrind is installed, one line
# per fyrn setting (-f options; empty: the plain copy path) with its
# marginal instructions per luma pixel and frame over the clip.
ipp_rows() {
  command -v valgrind > /dev/null || return 0
  local clip=$1 lo=$2 hi=$3
  ipp_w=$4 ipp_h=$5
  shift 5
  echo "== callgrind instructions per luma pixel and frame, ${ipp_w}x$ipp_h, frames $lo to $hi, one thread"
  for ipp_setting in "$@"; do
    printf '%-36s %9s\n' "${ipp_setting:-passthrough}" "$(marginal_ipp "$ipp_w" "$ipp_h" "$clip" "$lo" "$hi" ipp_build)"
  done
}
ipp_build() { fyrn_of "$ipp_setting" "$ipp_w" "$ipp_h" "$1"; }
