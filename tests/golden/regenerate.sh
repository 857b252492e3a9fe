#!/usr/bin/env bash
# Rewrites the recorded checksums from the current build, for the named
# cases or all of them. Run it only on purpose, when an output is meant to
# change, and say in the commit which cases changed and why:
#   bash tests/golden/regenerate.sh [BUILD_DIR] [NAME ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
shift || true
names=("$@")
[[ ${#names[@]} -gt 0 ]] || mapfile -t names < <(bash "$here/golden.sh" names)
for name in "${names[@]}"; do
    bash "$here/golden.sh" write "$name" "$build/fyrn" "$build/clipgen"
done
git -C "$here" status --short -- . || true
