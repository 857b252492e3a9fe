#!/usr/bin/env bash
# cmake --install puts the program, its manual page and its bash completion
# under the prefix, and the installed program runs; fyrn-batch goes beside it. Arguments: build dir,
# source dir, fyrn binary, cmake.
set -euo pipefail
build=$1 cmake=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
status=0
for file in bin/fyrn share/man/man1/fyrn.1 share/bash-completion/completions/fyrn \
    bin/fyrn-batch bin/fyrn-batch-job.sh bin/fyrn-batch-count.py share/man/man1/fyrn-batch.1 \
    share/bash-completion/completions/fyrn-batch; do
    [[ -s $prefix/$file ]] || { echo "not installed: $file"; status=1; }
done
[[ $("$prefix/bin/fyrn" --version) == "fyrnwork 0.2" ]] || { echo "installed fyrn does not run"; status=1; }
# The tools the README calls by name: the clip maker always, the PNG writer
# wherever libpng let it be built.
tools=(clipgen)
[[ -x $build/yuvpng ]] && tools+=(yuvpng)
[[ -x $build/cineplot ]] && tools+=(cineplot fyrn-report)
for tool in "${tools[@]}"; do
    # The whole help read: grep -q would stop reading early, and the tool's
    # broken pipe would fail the pipe.
    if ! help=$("$prefix/bin/$tool" --help 2>/dev/null) || [[ -z $help ]]; then
        echo "not installed or does not run: bin/$tool"
        status=1
    fi
    cmp -s "$prefix/share/man/man1/$tool.1" "$build/$tool.1" || { echo "manual page of $tool not installed"; status=1; }
done
[[ -x $build/yuvpng && ! -x $prefix/bin/yuvpng ]] && { echo "yuvpng built but not installed"; status=1; }
"$prefix/bin/clipgen" -w 8 -h 8 -n 2 --y4m | "$prefix/bin/fyrn" -i y4m -o null | grep -qx FRAMES=2 ||
    { echo "installed clipgen and fyrn do not make a pipe"; status=1; }
cmp -s "$prefix/share/man/man1/fyrn.1" "$build/fyrn.1" || { echo "installed manual differs"; status=1; }
# fyrn-batch is installed beside fyrn and runs that one.
script=$("$prefix/bin/fyrn-batch" -o "$prefix/out" --dry-run "$0" --) || script=
grep -qxF "fyrn=$prefix/bin/fyrn" <<<"$script" ||
    { echo "installed fyrn-batch does not take the installed fyrn"; status=1; }
exit $status
