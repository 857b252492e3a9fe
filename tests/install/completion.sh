#!/usr/bin/env bash
# The bash completion, called as the shell calls it: COMP_WORDS split at the
# shell's word breaks, COMP_CWORD the word under the cursor. Arguments:
# build dir, source dir, fyrn binary.
set -uo pipefail
source_dir=$2 fyrn=$3
source "$source_dir/tools/completion/fyrn.bash" || exit 1

failures=0
# expect "ARGS" "REPLIES": the arguments after the program name, the last
# one being completed (an empty one after a trailing blank), and the replies
# in order. The words are split as the shell splits them, at the characters
# of COMP_WORDBREAKS, each of which becomes a word of its own.
expect() {
    local args=$1 want=$2 word piece c k
    COMP_WORDS=("$fyrn")
    local list
    read -ra list <<<"$args"
    [[ $args == *' ' || -z $args ]] && list+=("")
    for word in "${list[@]}"; do
        piece=
        for ((k = 0; k < ${#word}; k++)); do
            c=${word:k:1}
            if [[ $COMP_WORDBREAKS == *"$c"* ]]; then
                [[ -n $piece ]] && COMP_WORDS+=("$piece")
                COMP_WORDS+=("$c")
                piece=
            else
                piece+=$c
            fi
        done
        [[ -n $piece || -z $word ]] && COMP_WORDS+=("$piece")
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fyrn
    local got="${COMPREPLY[*]}"
    if [[ $got != "$want" ]]; then
        echo "FAIL (breaks '$COMP_WORDBREAKS'): fyrn $args<TAB>: got '$got', want '$want'"
        failures=$((failures + 1))
    fi
}

# The shell's usual breaks, and none of ':', '=' and '@' (as some set-ups
# have it): the replies then hold the whole word.
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:@'
expect "--f" "--full-help --fullhelp --full_help --filter"
expect "--v" "--version"
expect "-i 420p:w=64 --h" "--help"
expect "-i " "411p 420p 422p 444p y4m"
expect "-o " "411p 420p 422p 444p null png y4m"
expect "-f toon" "tooncine toonclean toonframe"
expect "-i 420p:w=64 -f chroma" "chromalock"
expect "--filter z" ""
# Parameter names after ':' and ',', also behind ranges; nothing for values.
expect "-f toonclean:de" "denoise depth depth_first demo debug"
expect "-f toonclean:" "denoise level level_c depth depth_first demo debug estimate patch patch_size search"
expect "-f toonclean:demo,le" "demo,level demo,level_c"
expect "-f timecode@100-200:x=10,y" "10,y"
expect "-f timecode@1-5:x=3," "3,x 3,y"
expect "-f timecode:x=1" ""
expect "-i 420p:w=640,fps" "640,fps 640,fps_div"
expect "-o 420p:" "mpeg1 il bits dither"
expect "-f edgeclean@5" ""
expect "-h -f reil:" "il"
# A parameter that takes a file name completes it as a value, no other does.
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
mkdir "$files/dir1" && touch "$files/file1"
expect "-f tooncine:match=1,lo" "1,log="
expect "-f tooncine:log=$files/f" "$files/file1"
expect "-f tooncine:match=1,ovr=$files/" "$files/dir1 $files/file1"
expect "-f tooncine:order=$files/f" ""

COMP_WORDBREAKS=$' \t\n"\'><;|&('
expect "-f toonclean:demo,le" "toonclean:demo,level toonclean:demo,level_c"
expect "-f timecode@1-5:x=3," "timecode@1-5:x=3,x timecode@1-5:x=3,y"
expect "-f toon" "tooncine toonclean toonframe"
expect "-f tooncine:timecodes=$files/f" "tooncine:timecodes=$files/file1"
exit $((failures > 0))
