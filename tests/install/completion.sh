#!/usr/bin/env bash
# The bash completion, called as the shell calls it: COMP_WORDS split at the
# shell's word breaks (':' and '=' are words of their own), COMP_CWORD the
# word under the cursor. Arguments: build dir, source dir, fyrn binary.
set -uo pipefail
source_dir=$2 fyrn=$3
source "$source_dir/tools/completion/fyrn.bash" || exit 1

failures=0
# expect "WORD WORD ..." "REPLY REPLY ...": the words after the program name,
# the last one being completed, and the replies in order.
expect() {
    local words=$1 want=$2
    read -ra COMP_WORDS <<<"$fyrn $words"
    [[ $words == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fyrn
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "FAIL: fyrn $words<TAB>: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

expect "--f" "--full-help --fullhelp --full_help --filter"
expect "--v" "--version"
expect "-i 420p : w = 64 --h" "--help"
expect "-i " "420p y4m"
expect "-o " "420p null y4m"
expect "-f toon" "tooncine toonclean toonframe"
expect "-i 420p : w = 64 -f chroma" "chromalock"
expect "--filter z" ""
# Parameter names after ':' and ',', also behind ranges; nothing for values.
expect "-f toonclean : de" "denoise depth depth_first demo debug"
expect "-f toonclean : " "denoise level level_c depth depth_first demo debug"
expect "-f toonclean : demo,le" "demo,level demo,level_c"
expect "-f timecode@100-200 : x = 10,y" "10,y"
expect "-f timecode : x = 1" ""
expect "-i 420p : w = 640,fps" "640,fps 640,fps_div"
expect "-o 420p : " "mpeg1 il"
expect "-f edgeclean@5" ""
expect "-h -f reil : " "il"
exit $((failures > 0))
