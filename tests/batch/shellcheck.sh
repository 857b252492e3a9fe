#!/usr/bin/env bash
# No word from shellcheck on fyrn-batch's shell files: its job script, its
# bash completion and its tests (with the files they source). Skipped,
# status 77, where shellcheck is not installed (scripts/setup.sh --tests
# installs it). Argument: the source dir.
set -uo pipefail
source_dir=$1
command -v shellcheck >/dev/null || { echo "shellcheck is not installed: skipped"; exit 77; }
cd "$source_dir" || exit 1
status=0
shellcheck tools/fyrn-batch-job.sh || status=1
shellcheck -s bash tools/completion/fyrn-batch.bash || status=1
shellcheck -x tests/batch/batch_test.sh tests/batch/shellcheck.sh || status=1
exit $status
