#!/usr/bin/env bash
# fyrn-report over a real run of tooncine on a hybrid clip of the clip maker
# (film, a video section, film cut in mid-pattern, credits) with an override
# file:
#   page     the report's files, one row per frame the log marks, every
#            picture and link there, every text of the log, the override
#            file and the file names escaped, and the refusals;
#   browser  the page in headless Chromium (tests/report/browser_check.py):
#            pictures load, rows, keys, a clean console; skipped (77) where
#            no browser can be started. With SCREENSHOT set, its picture.
# Arguments: CASE BUILD-DIR SOURCE-DIR.
set -uo pipefail
case=$1 build=$2 source=$3
[[ -x $build/yuvpng && -x $build/cineplot ]] || { echo "no yuvpng or cineplot (libpng missing): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Names with the characters a page must escape, as a user's files may have.
odd='clip <b>&"x'"'"
clip="$work/$odd.y4m" log="$work/$odd.log" ovr="$work/$odd.ovr" out="$work/out.y4m"
"$build/clipgen" -w 160 -h 96 --hybrid film:40:0,video:20,film:23:3,credits:15 --y4m --rate 30000:1001 \
    >"$clip" 2>/dev/null || { echo "clipgen failed"; exit 1; }
printf '30 drop # <script>alert(1)</script>\n45-46 c\n' >"$ovr"
"$build/fyrn" -i y4m -f "tooncine:match=1,hybrid=1,ovr=$ovr,log=$log" -o y4m <"$clip" >"$out" 2>"$work/run.err" ||
    { echo "fyrn failed"; exit 1; }

# The frames the log marks, by the rule the manual page gives: rebuilt from
# one field (match u, kept), orphans, forced, the first and last frame of a
# video section, and the frame before, of and after each cut.
marked=$(python3 - "$log" <<'EOF'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip() and not l.startswith("#")]
d = {int(r[0]): r for r in rows}
frames = [int(r[0]) for r in rows]
marks = set()
last_cut = frames[0]
for i, n in enumerate(frames):
    r = d[n]
    video = r[7] == "video"
    prev = d.get(frames[i - 1]) if i else None
    nxt = d.get(frames[i + 1]) if i + 1 < len(frames) else None
    if (r[1] == "u" and r[5] == "keep") or r[6] == "orphan" or r[8] != "-":
        marks.add(n)
    if video and (prev is None or prev[7] != "video" or nxt is None or nxt[7] != "video"):
        marks.add(n)
    if prev is not None and prev[7] != r[7]:
        last_cut = n + 1 if r[6] == "orphan" else n
        continue
    b = d.get(n - 5)
    cut = r[6] == "orphan" or (r[7] == "film" and b is not None and b[7] == "film" and n - 5 >= last_cut
                               and r[8] == "-" and b[8] == "-" and (r[5], r[1] == "u") != (b[5], b[1] == "u"))
    if cut:
        marks.update(f for f in (n - 1, n, n + 1) if f in d)
        last_cut = n + 1 if r[6] == "orphan" else n
print(",".join(str(f) for f in sorted(marks)))
EOF
)
[[ -n $marked ]] || fail "the log marks no frame"

report=$work/report
"$build/fyrn-report" -o "$report" --ovr "$ovr" "$log" "$clip" "$out" >"$work/said" 2>"$work/err" ||
    { echo "fyrn-report failed: $(cat "$work/err")"; exit 1; }

# A run reported by its trace alone: toonframe's and toonclean's debug lines
# over an interlaced, noisy clip. The marked frames are those whose
# interlaced area is above 0, counted by toonframe's lines.
"$build/clipgen" -w 160 -h 96 -n 24 --interlaced --gauss 5 --y4m >"$work/noisy.y4m" 2>/dev/null
"$build/fyrn" -i y4m -f toonframe:detect=1,mode=4,debug -f toonclean:estimate,debug -o y4m \
    <"$work/noisy.y4m" >"$work/noisy-out.y4m" 2>"$work/noisy.trace" || { echo "fyrn failed on the noisy clip"; exit 1; }
traced=$(grep '^\[toonframe\] ' "$work/noisy.trace" | awk '{ sub(/ill=/, "", $3); if ($3 + 0 > 0) print NR }' | paste -sd,)
"$build/fyrn-report" -o "$work/traced" --trace "$work/noisy.trace" "$work/noisy.y4m" "$work/noisy-out.y4m" \
    >/dev/null 2>"$work/err" || { echo "fyrn-report failed on the trace: $(cat "$work/err")"; exit 1; }
[[ $(cat "$work/said") == "$report/index.html" ]] || fail "said [$(cat "$work/said")], not the page"
[[ ! -s $work/err ]] || fail "messages: $(cat "$work/err")"

if [[ $case == page ]]; then
    page=$report/index.html
    rows=$(grep -o '<tr class="marked" id="f[0-9]*"' "$page" | grep -o '[0-9]*"$' | tr -d '"' | paste -sd,)
    [[ $rows == "$marked" ]] || fail "rows $rows, the log marks $marked"
    # Every picture and link of the page is a file of the report's folder.
    while read -r target; do
        [[ -s $report/$target ]] || fail "missing $target"
    done < <(grep -o '\(src\|href\)="[^"]*"' "$page" | sed 's/^[a-z]*="//; s/"$//' | grep -v '^data:' | sort -u)
    grep -q '<script src="report.js"></script>' "$page" || fail "no script"
    # Texts of the user's files are escaped: no tag from them, and the
    # file names show as they are.
    grep -q '<script>alert' "$page" && fail "a tag from the override file went into the page"
    grep -q '&lt;script&gt;alert(1)&lt;/script&gt;' "$page" || fail "the override line is not shown escaped"
    grep -q 'clip &lt;b&gt;&amp;&quot;x&#x27;.log' "$page" || fail "the log's name is not shown escaped"
    grep -q '<b>' "$page" && fail "a tag from a file name went into the page"
    # The rows of the forced frames name the line that forced them.
    grep -q 'forced by line 2 of the override file: <code>45-46 c</code>' "$page" || fail "no forcing line"
    # A log line of a crafted log is escaped too.
    printf '1\tc\t1\t2\t3\tkeep\t<img src=x onerror=alert(1)>\tvideo\t-\t1\t0\n' >"$work/crafted.log"
    "$build/fyrn-report" -o "$work/crafted" "$work/crafted.log" "$clip" >/dev/null 2>&1 || fail "crafted log refused"
    grep -q '<img src=x' "$work/crafted/index.html" && fail "a tag from a log line went into the page"
    grep -q '&lt;img src=x onerror=alert(1)&gt;' "$work/crafted/index.html" || fail "the crafted line is not shown"
    # The trace's page: both filters' figures, a row per frame toonframe
    # deinterlaced areas of.
    tpage=$work/traced/index.html
    rows=$(grep -o '<tr class="marked" id="f[0-9]*"' "$tpage" | grep -o '[0-9]*"$' | tr -d '"' | paste -sd,)
    [[ -n $traced && $rows == "$traced" ]] || fail "trace rows $rows, toonframe's lines $traced"
    [[ $(grep -c '<svg class="chart"' "$tpage") == 3 ]] || fail "not 3 charts (ill, levels, deviations)"
    grep -q '<h3>toonframe</h3>' "$tpage" || fail "toonframe's figures missing"
    grep -q '<h3>toonclean</h3>' "$tpage" || fail "toonclean's figures missing"
    printf 'nothing of a filter\n' >"$work/empty.trace"
    err=$("$build/fyrn-report" -o "$work/empty" --trace "$work/empty.trace" "$clip" 2>&1)
    [[ $? == 1 && $err == "[fyrn-report] Error: '$work/empty.trace' holds no line of toonframe:debug or toonclean:debug!" ]] ||
        fail "an empty trace: [$err]"
    # Written again over itself, but over nothing else.
    "$build/fyrn-report" -o "$report" --ovr "$ovr" "$log" "$clip" "$out" >/dev/null || fail "no second run"
    mkdir "$work/other" && touch "$work/other/mine"
    err=$("$build/fyrn-report" -o "$work/other" "$log" "$clip" 2>&1)
    [[ $? == 1 && $err == "[fyrn-report] Error: '$work/other' holds files of something else than a report: give an empty or a new folder!" ]] ||
        fail "a foreign folder: [$err]"
    [[ $(ls "$work/other") == mine ]] || fail "a foreign folder was written into"
    printf '1\tc\n' >"$work/bad.log"
    err=$("$build/fyrn-report" -o "$work/bad" "$work/bad.log" "$clip" 2>&1)
    [[ $? == 1 && $err == "[fyrn-report] Error: '$work/bad.log', line 1: not a decision log line (9 or more tab-separated fields)!" ]] ||
        fail "a bad log: [$err]"
    err=$("$build/fyrn-report" -o "$work/short" "$log" "$work/$odd.log" 2>&1)
    [[ $? == 1 && $err == *"[fyrn-report] Error: [yuvpng] Error: '$work/$odd.log' is no YUV4MPEG2 stream"* ]] ||
        fail "an input that is no stream: [$err]"
    exit $((failures > 0))
fi

# browser: a Python with Selenium (Debian's, where another one is first on
# the PATH).
python=
for candidate in python3 /usr/bin/python3; do
    if command -v "$candidate" >/dev/null && "$candidate" -c 'import selenium' 2>/dev/null; then
        python=$candidate
        break
    fi
done
[[ -n $python ]] || { echo "no python3-selenium: skipped (scripts/setup.sh --tests installs it)"; exit 77; }
shot=()
[[ -n ${SCREENSHOT:-} ]] && shot=(--screenshot "$SCREENSHOT")
"$python" "$source/tests/report/browser_check.py" "$report/index.html" "$marked" "${shot[@]}"
status=$?
if ((status == 0)); then
    "$python" "$source/tests/report/browser_check.py" "$work/traced/index.html" "$traced"
    status=$?
fi
((status == 0 && failures == 0)) || exit $((status == 77 ? 77 : 1))
