#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs
# each for the given number of seconds (default 60), starting from the seed
# corpus in fuzz/corpus/TARGET. Inputs the fuzzer finds go to
# build-fuzz/corpus/TARGET, so later runs go on from there; a crash, a
# sanitizer report, a leak or a hang is written to build-fuzz/artifacts/
# and fails the script. Further arguments go to every fuzzer (-jobs=4, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/setup.sh --fuzz
bash scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DFYRN_FUZZ=ON -DFYRN_TESTS=OFF
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in parse cmdline chain y4m override; do
  mkdir -p "build-fuzz/corpus/$target"
  echo "fuzz: $target for ${seconds}s"
  # The program's own messages are closed off (-close_fd_mask=3); the
  # fuzzer's and the sanitizers' reports go to the log.
  log=build-fuzz/fuzz-$target.log
  if ! "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$target-" "$@" \
      "build-fuzz/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target failed; see $log and build-fuzz/artifacts/" >&2
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
