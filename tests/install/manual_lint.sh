#!/usr/bin/env bash
# The generated manual pages (fyrn's and those of the tools beside it)
# render without a single warning, with groff and with mandoc wherever they
# are installed (skipped, status 77, where neither is), name no source path,
# list every option of the tools' --help, and name in SEE ALSO the pages
# installed with them. Arguments: build dir.
set -uo pipefail
build=$1
page=$build/fyrn.1
[[ -s $page ]] || { echo "no manual page at $page"; exit 1; }
pages=("$page" "$build/clipgen.1")
tools=(clipgen)
for tool in yuvpng cineplot fyrn-report; do
    if [[ -x $build/$tool ]]; then
        pages+=("$build/$tool.1")
        tools+=("$tool")
    fi
done
checked=0 status=0
for one in "${pages[@]}"; do
    [[ -s $one ]] || { echo "no manual page at $one"; status=1; continue; }
    if command -v groff >/dev/null; then
        checked=1
        out=$(groff -ww -man -Tutf8 -z "$one" 2>&1)
        if [[ -n $out ]]; then echo "groff on $one:"; echo "$out"; status=1; fi
    fi
    if command -v mandoc >/dev/null; then
        checked=1
        # -W warning: style hints (such as a date format) are no faults.
        out=$(mandoc -T lint -W warning "$one" 2>&1)
        if [[ -n $out ]]; then echo "mandoc on $one:"; echo "$out"; status=1; fi
    fi
    # A page is read where the program is installed, without its sources.
    if grep -nE '(tools|modules|host|image|bench|tests)/[a-z]' "$one"; then
        echo "$one names a source path"
        status=1
    fi
    # SEE ALSO: the other pages of this build, each of a program built here.
    see=$(awk '/^\.SH SEE ALSO/ { on = 1; next } /^\.SH/ { on = 0 } on && /^\.BR/ { print $2 }' "$one")
    for name in fyrn fyrn-batch "${tools[@]}"; do
        [[ $one == */$name.1 ]] && continue
        grep -qxF -- "${name//-/\\-}" <<<"$see" || { echo "$one: no $name in SEE ALSO"; status=1; }
    done
    for name in $see; do
        name=${name//\\-/-}
        case $name in fyrn | fyrn-batch) continue ;; esac
        [[ $name == clipgen || $name == yuvpng || $name == cineplot ]] || continue
        [[ -x $build/$name ]] || { echo "$one: SEE ALSO names $name, which is not built"; status=1; }
    done
done
((checked)) || { echo "neither groff nor mandoc installed: skipped"; exit 77; }
# Every option of a tool's --help is a tagged paragraph of its page.
for tool in "${tools[@]}"; do
    for option in $("$build/$tool" --help | awk '/^  -/ { print $1 }'); do
        grep -qF -- "\\fB${option//-/\\-}\\fR" "$build/$tool.1" || { echo "$tool.1 lacks $option"; status=1; }
    done
done
# Every section the page promises, and one per module.
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES \
    '"INPUT MODULE 420p"' '"OUTPUT MODULE null"' '"FILTER toonclean"'; do
    grep -qx ".SH $section" "$page" || { echo "missing section: $section"; status=1; }
done
exit $status
