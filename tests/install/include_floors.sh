#!/usr/bin/env bash
# The house's floors run one way: include/ (the module interface) at the
# ground, image/ on it, host/ and modules/ on image/, and the tools, tests,
# benchmarks and fuzz targets on top. A project include that reaches up a
# floor, or across between host/ and modules/ (the host knows its built-in
# modules only through their registration functions), fails here.
# Arguments: build dir, source dir.
set -uo pipefail
src=$2
status=0
# The folders each floor may include from, its own among them.
declare -A allowed=(
    [include]="include"
    [image]="include image"
    [host]="include image host"
    [modules]="include image modules"
)
for floor in include image host modules; do
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -n 's/.*#include "\([^"/]*\)\/.*/\1/p' <<<"${line#*:}")
        [[ -n $target ]] || continue
        ok=0
        for dir in ${allowed[$floor]}; do [[ $target == "$dir" ]] && ok=1; done
        if ((!ok)); then
            echo "${file#"$src"/}: includes from $target/, above or beside $floor/: ${line#*:}"
            status=1
        fi
    done < <(grep -rn '^[[:space:]]*#[[:space:]]*include "' "$src/$floor" --include='*.h' --include='*.cpp')
done
((status == 0)) && echo "include floors: every include runs down"
exit $status
