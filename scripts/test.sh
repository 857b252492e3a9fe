#!/usr/bin/env bash
# Builds fyrn with its tests and runs every test. With --sanitize the build
# goes to build-asan/ with AddressSanitizer and UndefinedBehaviorSanitizer;
# with --tsan to build-tsan/ with ThreadSanitizer, for the worker threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
if [[ "${1:-}" == "--sanitize" ]]; then
  bash scripts/build.sh build-asan -DFYRN_TESTS=ON -DFYRN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  # A request no memory can serve must come back null, so that the
  # program's own out-of-memory exit answers it, as it does unsanitized.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build-asan -j"$(nproc)" --output-on-failure
elif [[ "${1:-}" == "--tsan" ]]; then
  # Without address randomisation where the system allows it, for the build
  # too (it lists the tests by running them): this compiler's thread
  # sanitizer cannot map its shadow memory on kernels that randomise
  # addresses with more bits.
  norandom=(setarch "$(uname -m)" -R)
  "${norandom[@]}" true 2>/dev/null || norandom=()
  "${norandom[@]}" bash scripts/build.sh build-tsan -DFYRN_TESTS=ON -DFYRN_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1
  "${norandom[@]}" ctest --test-dir build-tsan -j"$(nproc)" --output-on-failure
else
  bash scripts/build.sh build -DFYRN_TESTS=ON
  ctest --test-dir build -j"$(nproc)" --output-on-failure
fi
