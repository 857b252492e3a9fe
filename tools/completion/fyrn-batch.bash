# bash completion for fyrn-batch.
#
# Its options come from the program's own --help at completion time, so they
# always match the fyrn-batch that will run. After '--' the words are fyrn's
# filter arguments, completed by fyrn's own completion (loaded on demand)
# for the fyrn installed beside fyrn-batch, else the one on the PATH.

# The options of fyrn-batch $1, cached per program path for the session.
_fyrn_batch_options() {
    if [[ ${_fyrn_batch_prog-} != "$1" || -z ${_fyrn_batch_cache-} ]]; then
        _fyrn_batch_cache=$("$1" --help </dev/null 2>/dev/null | awk '
            /^OPTIONS:$/ { in_options = 1; next }
            in_options && /^$/ { in_options = 0 }
            in_options && /^-/ { n = split($1, names, "|"); for (i = 1; i <= n; i++) printf "%s ", names[i] }')
        _fyrn_batch_prog=$1
    fi
    printf '%s\n' "$_fyrn_batch_cache"
}

_fyrn_batch_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    elif [[ ${1-} == -d ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}

_fyrn_batch() {
    local prog=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} i
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # fyrn's filter arguments after '--'.
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] || continue
        local fyrn
        fyrn=$(dirname -- "$(type -P "$prog" 2>/dev/null || echo "$prog")")/fyrn
        [[ -x $fyrn ]] || fyrn=fyrn
        if ! declare -F _fyrn >/dev/null; then
            declare -F _completion_loader >/dev/null && _completion_loader fyrn 2>/dev/null
        fi
        declare -F _fyrn >/dev/null || return
        # fyrn's completion reads the words as if fyrn's own command line.
        local -a COMP_WORDS=("$fyrn" "${COMP_WORDS[@]:i+1}")
        local COMP_CWORD=$((COMP_CWORD - i))
        _fyrn
        return
    done

    case $prev in
        -o | --output)
            _fyrn_batch_files -d
            return
            ;;
        --sshloginfile)
            _fyrn_batch_files
            return
            ;;
        -j | --jobs | -S | --sshlogin | --decode | --encode | --ext)
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_fyrn_batch_options "$prog") --" -- "$cur")
        return
    fi
    _fyrn_batch_files
}

complete -F _fyrn_batch fyrn-batch
