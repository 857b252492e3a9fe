# bash completion for fyrn.
#
# Options, module names and parameter names all come from the program's own
# help at completion time (the fyrn on the command line being completed), so
# they always match the program that will run. Its help is read once per
# program path and kept for the shell session.

# Prints "KIND NAME PARAM..." lines (KIND: i, o or f), then "- OPTION..." .
_fyrn_describe() {
    local prog=$1
    "$prog" --full-help </dev/null 2>/dev/null | awk '
        /^OPTIONS:$/ { in_options = 1; next }
        in_options && /^$/ { in_options = 0 }
        in_options && /^-/ { n = split($1, names, "|"); for (i = 1; i <= n; i++) options = options " " names[i] }
        /^\*\*\* INPUT MODULES:/  { kind = "i" }
        /^\*\*\* OUTPUT MODULES:/ { kind = "o" }
        /^\*\*\* FILTER MODULES:/ { kind = "f" }
        /^\*\* / { if (line != "") print line; name = $2; sub(/:$/, "", name); line = kind " " name }
        /^  \* / { param = $2; sub(/:$/, "", param); line = line " " param }
        # A parameter that names a file is listed with its "=", so that its
        # value is completed as a file name.
        /^  - Value: file name$/ { line = line "=" }
        # --version lives beside the usage text, not in it.
        END { if (line != "") print line; print "-" options " --version" }
    '
}

# The description of the program $1, cached in _fyrn_help_cache.
_fyrn_help() {
    if [[ ${_fyrn_help_prog-} != "$1" || -z ${_fyrn_help_cache-} ]]; then
        _fyrn_help_cache=$(_fyrn_describe "$1")
        _fyrn_help_prog=$1
    fi
    printf '%s\n' "$_fyrn_help_cache"
}

_fyrn() {
    local prog=${COMP_WORDS[0]}
    # The shell splits words at the characters of COMP_WORDBREAKS, usually
    # ':', '=' and '@' among them; put back together what it split of a
    # module specification, so that it is seen whole.
    local breaks= c
    for c in : = @; do [[ ${COMP_WORDBREAKS-} == *"$c"* ]] && breaks+=$c; done
    local cur=${COMP_WORDS[COMP_CWORD]} i=$COMP_CWORD
    while [[ -n $breaks ]] && ((i > 1)); do
        local before=${COMP_WORDS[i - 1]}
        if [[ $cur == ["$breaks"]* || $before == *["$breaks"] ]]; then
            cur=$before$cur
            ((i--))
        else
            break
        fi
    done
    local prev=${COMP_WORDS[i - 1]}
    COMPREPLY=()

    local kind=
    case $prev in
        -i | --input) kind=i ;;
        -o | --output) kind=o ;;
        -f | --filter) kind=f ;;
        -l | --log)
            if declare -F _filedir >/dev/null; then
                _filedir
            else
                COMPREPLY=($(compgen -f -- "$cur"))
            fi
            return
            ;;
    esac

    if [[ -n $kind ]]; then
        local help
        help=$(_fyrn_help "$prog")
        if [[ $cur != *:* ]]; then
            # A module name (a filter may go on with '@' ranges or ':').
            [[ $cur == *@* ]] && return
            COMPREPLY=($(compgen -W "$(awk -v k="$kind" '$1 == k { print $2 }' <<<"$help")" -- "$cur"))
            return
        fi
        # A parameter name after the ':' or a ','; nothing for a value.
        local module=${cur%%[:@]*} params=${cur#*:}
        local last=${params##*,}
        local names
        names=$(awk -v k="$kind" -v m="$module" '$1 == k && $2 == m { for (i = 3; i <= NF; i++) print $i }' <<<"$help")
        if [[ $last == *=* ]]; then
            # Only a file name is completed as a value.
            local value=${last#*=}
            grep -qxF -- "${last%%=*}=" <<<"$names" || return
            local head=${cur%"$value"}
            COMPREPLY=($(compgen -f -P "$head" -- "$value"))
        else
            local head=${cur%"$last"}
            COMPREPLY=($(compgen -W "$names" -P "$head" -- "$last"))
        fi
        # The shell replaces only the text after the last of those breaks, so
        # the replies must leave out what comes before it.
        if [[ -n $breaks ]]; then
            local shown=${cur%"${cur##*["$breaks"]}"} j
            for j in "${!COMPREPLY[@]}"; do COMPREPLY[j]=${COMPREPLY[j]#"$shown"}; done
        fi
        compopt -o nospace 2>/dev/null
        return
    fi

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_fyrn_help "$prog" | awk '$1 == "-" { $1 = ""; print }')" -- "$cur"))
    fi
}

complete -F _fyrn fyrn
