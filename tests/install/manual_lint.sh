#!/usr/bin/env bash
# The generated manual page renders without a single warning, with groff
# and with mandoc wherever they are installed (skipped, status 77, where
# neither is). Arguments: build dir.
set -uo pipefail
page=$1/fyrn.1
[[ -s $page ]] || { echo "no manual page at $page"; exit 1; }
checked=0 status=0
if command -v groff >/dev/null; then
    checked=1
    out=$(groff -ww -man -Tutf8 -z "$page" 2>&1)
    if [[ -n $out ]]; then echo "groff:"; echo "$out"; status=1; fi
fi
if command -v mandoc >/dev/null; then
    checked=1
    # -W warning: style hints (such as a date format) are no faults.
    out=$(mandoc -T lint -W warning "$page" 2>&1)
    if [[ -n $out ]]; then echo "mandoc:"; echo "$out"; status=1; fi
fi
((checked)) || { echo "neither groff nor mandoc installed: skipped"; exit 77; }
# Every section the page promises, and one per module.
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT "EXIT STATUS" EXAMPLES \
    '"INPUT MODULE 420p"' '"OUTPUT MODULE null"' '"FILTER toonclean"'; do
    grep -qx ".SH $section" "$page" || { echo "missing section: $section"; status=1; }
done
exit $status
