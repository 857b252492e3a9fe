#!/usr/bin/env bash
# The manual page of fyrn-batch renders without a warning (with groff and
# mandoc wherever they are installed) and names every option of its --help,
# and its bash completion completes options, files and, after '--', fyrn's
# filter arguments. Arguments: build dir, source dir.
set -uo pipefail
build=$1 source_dir=$2
page=$source_dir/docs/fyrn-batch.1
status=0
if command -v groff >/dev/null; then
    out=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
    if [[ -n $out ]]; then echo "groff:"; echo "$out"; status=1; fi
fi
if command -v mandoc >/dev/null; then
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    if [[ -n $out ]]; then echo "mandoc:"; echo "$out"; status=1; fi
fi
# Every option of --help is a tagged paragraph of OPTIONS (where troff
# writes '-' as '\-').
options=$("$build/fyrn-batch" --help | awk '/^OPTIONS:$/ { on = 1; next } on && /^$/ { on = 0 }
    on && /^-/ { n = split($1, names, "|"); for (i = 1; i <= n; i++) print names[i] }')
[[ -n $options ]] || { echo "no options in fyrn-batch --help"; status=1; }
for option in $options; do
    grep -qF -- "${option//-/\\-}" "$page" || { echo "the manual page lacks $option"; status=1; }
done

source "$source_dir/tools/completion/fyrn.bash" || exit 1
source "$source_dir/tools/completion/fyrn-batch.bash" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/season" "$work/out"
touch "$work/season/ep1.mkv" "$work/season/ep2.mkv"
# expect "WORDS" "REPLIES": the words after the program (the last one being
# completed, empty after a trailing blank) and the replies (file names in
# any order, as the file system lists them). The
# shell's word breaks are left out here: fyrn's own test covers them.
COMP_WORDBREAKS=$' \t\n"\'><;|&('
expect() {
    local -a list
    read -ra list <<<"$1"
    [[ $1 == *' ' || -z $1 ]] && list+=("")
    COMP_WORDS=("$build/fyrn-batch" "${list[@]}")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fyrn_batch
    local got="${COMPREPLY[*]}"
    [[ $1 == *"$work"* ]] && got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    if [[ $got != "$2" ]]; then
        echo "FAIL: fyrn-batch $1<TAB>: got '$got', want '$2'"
        status=1
    fi
}
expect "--re" "--resume"
expect "--ver" "--version"
expect "-o out --s" "--sshlogin --sshloginfile"
expect "-o $work/o" "$work/out"
expect "-o out $work/season/ep" "$work/season/ep1.mkv $work/season/ep2.mkv"
expect "-j " ""
expect "-o out a.mkv -- -f toon" "tooncine toonclean toonframe"
expect "-o out a.mkv -- -f toonclean:de" "toonclean:denoise toonclean:depth toonclean:depth_first toonclean:demo toonclean:debug"
exit $status
