#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end tests of fyrn-batch over real files, GNU parallel and, for the
# remote case, an ssh server on a loopback port that the test starts itself.
# Usage: batch_test.sh CASE BUILD_DIR, CASE being local, templates, errors or
# remote. Exit status 77 means skipped.
set -euo pipefail

case_name=$1
BUILD=$(cd "$2" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/fyrn-batch-test.XXXXXX")
sshd_pid=
mounted=()
end_test() {
    stop_sshd
    local m
    for m in "${mounted[@]}"; do umount "$m"; done
    rm -rf "$WORK"
}
trap end_test EXIT
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/timecodes.sh"
mkdir -p "$WORK/home"

chain=(-f toonframe -f toonclean)

# Three clips, one of them with a name that breaks any careless quoting,
# through two jobs at a time; then a damaged fourth; then --resume.
test_local() {
    local in=$WORK/in odd="ep 2 it's \$(touch pwned);\`touch pwned\`"
    mkdir -p "$in"
    clip "$in/ep1.y4m" 1
    clip "$in/$odd.y4m" 2
    clip "$in/ep3.y4m" 3

    cd "$WORK"
    batch -o out -j 2 --ext y4m "$in"/*.y4m -- "${chain[@]}"
    expect_eq status 0 "$status"
    expect_eq stdout "" "$out"
    expect_eq stderr "[fyrn-batch] 3 done, 0 skipped, 0 failed." "$err"
    for name in ep1 "$odd" ep3; do
        expect_alone "out/$name.y4m" "$in/$name.y4m" "${chain[@]}"
    done
    expect_only out ep1.y4m "$odd.y4m" ep3.y4m logs
    expect_only out/logs
    [[ ! -e pwned && ! -e "$in/pwned" ]] || fail "a file name ran as shell code"

    # A damaged input fails its own job only: no output, no partial file,
    # its messages in its log.
    damaged_clip "$in/bad.y4m"
    rm out/ep3.y4m
    batch -o out -j 2 --ext y4m "$in"/*.y4m -- "${chain[@]}"
    expect_eq status 1 "$status"
    expect_eq stderr "[fyrn-batch] Error: '$in/bad.y4m' failed, see 'out/logs/bad.log'!
[fyrn-batch] 3 done, 0 skipped, 1 failed." "$err"
    expect_only out ep1.y4m "$odd.y4m" ep3.y4m logs
    expect_alone out/ep3.y4m "$in/ep3.y4m" "${chain[@]}"
    expect_only out/logs bad.log
    expect_contains "log of the damaged input" out/logs/bad.log "[y4m] Error: Frame 7"
    expect_contains "log of the damaged input" out/logs/bad.log "[fyrn-batch] Error: Exit status 1 from fyrn!"

    # --resume runs only the missing job and leaves the outputs it finds
    # as they are; the stale log goes.
    clip "$in/bad.y4m" 4
    echo kept >out/ep1.y4m
    batch -o out -j 2 --ext y4m --resume "$in"/*.y4m -- "${chain[@]}"
    expect_eq status 0 "$status"
    expect_eq stderr "[fyrn-batch] 1 done, 3 skipped, 0 failed." "$err"
    expect_eq "the output found" kept "$(cat out/ep1.y4m)"
    expect_alone out/bad.y4m "$in/bad.y4m" "${chain[@]}"
    expect_only out/logs

    # A name that is no UTF-8 is carried as the bytes it is, and ':' alone
    # as the machine is this one, without a word from GNU parallel.
    local raw=$'ep\xff\xfe'
    clip "$in/$raw.y4m" 5
    batch -o bytes -S : --ext y4m "$in/$raw.y4m" -- "${chain[@]}"
    expect_eq "status with a name of no UTF-8" 0 "$status"
    expect_eq "stderr with a name of no UTF-8" "[fyrn-batch] 1 done, 0 skipped, 0 failed." "$err"
    expect_alone "bytes/$raw.y4m" "$in/$raw.y4m" "${chain[@]}"
    expect_only bytes "$raw.y4m" logs
    damaged_clip "$in/$raw.y4m"
    batch -o bytes --ext y4m "$in/$raw.y4m" -- "${chain[@]}"
    expect_eq "message with a name of no UTF-8" "[fyrn-batch] Error: '$in/$raw.y4m' failed, see 'bytes/logs/$raw.log'!
[fyrn-batch] 0 done, 0 skipped, 1 failed." "$err"
    expect_only bytes "$raw.y4m" logs
    rm "$in/$raw.y4m"

    # A deep y4m stream, where this fyrn reads one: read and written as it
    # is, its frames counted at two bytes a sample.
    if ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        "$BUILD/fyrn" -t -i 420p:w=16,h=16,bits=10 -o null >/dev/null 2>&1; then
        "$BUILD/clipgen" -w 64 -h 48 -n 12 -s 8 --interlaced --noise 2 --bits 10 --y4m >"$in/deep.y4m"
        batch -o deep --ext y4m "$in/deep.y4m" -- -f reil
        expect_eq "status with a 10-bit stream" 0 "$status"
        expect_eq "stderr with a 10-bit stream" "[fyrn-batch] 1 done, 0 skipped, 0 failed." "$err"
        expect_alone deep/deep.y4m "$in/deep.y4m" -f reil
        rm "$in/deep.y4m"
    else
        echo "this fyrn reads no deep samples: the 10-bit stream is left out"
    fi

    # The dry run makes nothing, and what it prints does the same work.
    batch -o dry --ext y4m --dry-run "$in"/*.y4m -- "${chain[@]}"
    expect_eq status 0 "$status"
    [[ ! -e dry ]] || fail "the dry run made its output directory"
    bash -c "$out" >/dev/null 2>&1 </dev/null || fail "the dry run's script failed: $out"
    for name in ep1 "$odd" ep3 bad; do
        expect_alone "dry/$name.y4m" "$in/$name.y4m" "${chain[@]}"
    done
    expect_only dry ep1.y4m "$odd.y4m" ep3.y4m bad.y4m logs
}

# Every stage's exit status counts, not only the last one's; {in} and {out}
# work bare, quoted, or left out for standard input and output.
test_templates() {
    local in=$WORK/in
    mkdir -p "$in"
    clip "$in/a b.y4m" 5
    cd "$WORK"
    local -a cases=(
        # decode | encode | expected log line, empty when the job succeeds
        'cat {in}; exit 3|cat >{out}|[fyrn-batch] Error: Exit status 3 from the decoder!'
        'cat {in}|cat >{out}; exit 4|[fyrn-batch] Error: Exit status 4 from the encoder!'
        'cat {in}|cat >/dev/null|[fyrn-batch] Error: The encoder wrote no output!'
        'echo junk|cat >{out}|[fyrn-batch] Error: Exit status 1 from fyrn!'
        'cat|cat|'
        'cat {in}|cmp -s {in} {in} && cat >{out}|'
        'cat "{in}"|cat >'"'{out}'"'|'
        '# a comment
cat {in}|dd of={out} status=none|'
    )
    local entry decode encode expected n=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r decode encode expected <<<"${entry//$'\n'/$'\x01'}"
        decode=${decode//$'\x01'/$'\n'}
        n=$((n + 1))
        batch -o "out$n" --decode "$decode" --encode "$encode" --ext y4m "$in/a b.y4m" -- -f toonclean
        if [[ -z "$expected" ]]; then
            expect_eq "status of case $n" 0 "$status"
            expect_alone "out$n/a b.y4m" "$in/a b.y4m" -f toonclean
            expect_only "out$n" "a b.y4m" logs
        else
            expect_eq "status of case $n" 1 "$status"
            expect_only "out$n" logs
            expect_contains "log of case $n" "out$n/logs/a b.log" "$expected"
        fi
    done

    # A decoder that a broken pipe stops only follows fyrn, which stopped
    # reading: fyrn's status comes first.
    batch -o piped --decode 'echo junk; exec yes' --ext y4m "$in/a b.y4m" -- -f toonclean
    expect_eq "status of a decoder stopped by a broken pipe" 1 "$status"
    expect_eq "causes with a decoder stopped by a broken pipe" "[fyrn-batch] Error: Exit status 1 from fyrn!
[fyrn-batch] Error: Exit status 141 from the decoder!" "$(grep -F '[fyrn-batch]' "piped/logs/a b.log")"

    # Unless FYRN_THREADS is set, each job gets its share of the cores.
    local cores share
    cores=$(nproc)
    share=$((cores / 2 < 1 ? 1 : cores / 2 > 16 ? 16 : cores / 2))
    # shellcheck disable=SC2016 # the job expands it
    batch -o threads -j 2 --decode 'echo "threads=$FYRN_THREADS" >&2; cat {in}' --ext y4m "$in/a b.y4m" --
    expect_contains "thread share" "threads/logs/a b.log" "threads=$share"
    # shellcheck disable=SC2016 # the job expands it
    FYRN_THREADS=3 batch -o threads3 -j 2 --decode 'echo "threads=$FYRN_THREADS" >&2; cat {in}' --ext y4m "$in/a b.y4m" --
    expect_contains "threads set by the user" "threads3/logs/a b.log" "threads=3"
}

# Mistakes on the command line and clashes are refused before anything runs.
test_errors() {
    cd "$WORK"
    mkdir -p a b
    clip a/ep.y4m 1
    cp a/ep.y4m b/ep.y4m
    local -a cases=(
        # status | first line of standard error | arguments, one per line
        "2|[fyrn-batch] Error: Missing output directory (-o OUTDIR)!|"
        "2|[fyrn-batch] Error: Missing '--' before the fyrn filter arguments!|-o out a/ep.y4m"
        "2|[fyrn-batch] Error: Missing input files!|-o out --"
        "2|[fyrn-batch] Error: Missing value after '-j'!|-o out -j"
        "2|[fyrn-batch] Error: Invalid job count: '0'!|-o out -j 0 a/ep.y4m --"
        "2|[fyrn-batch] Error: Invalid job count: 'x'!|-o out -jx a/ep.y4m --"
        "2|[fyrn-batch] Error: Invalid extension: ''!|-o out --ext= a/ep.y4m --"
        "2|[fyrn-batch] Error: Invalid option: '--bogus'!|-o out --bogus a/ep.y4m --"
        "2|[fyrn-batch] Error: Empty command after '--decode'!|-o out --decode= a/ep.y4m --"
        "2|[fyrn-batch] Error: Use either -S or --sshloginfile, not both!|-o out -S h --sshloginfile f a/ep.y4m --"
        "1|[fyrn-batch] Error: Can't read input 'a/none.y4m'!|-o out a/none.y4m a/ep.y4m --"
        "1|[fyrn-batch] Error: Inputs 'a/ep.y4m' and 'b/ep.y4m' would both be written to 'out/ep.y4m'!|-o out --ext y4m a/ep.y4m b/ep.y4m --"
        "1|[fyrn-batch] Error: The output of 'a/ep.y4m' would replace the input itself!|-o a --ext y4m a/ep.y4m --"
        "1|[fyrn-batch] Error: No 'nosuchdecoder' on this machine!|-o out --decode nosuchdecoder --ext y4m a/ep.y4m --"
    )
    local entry expected_status expected_line args
    for entry in "${cases[@]}"; do
        IFS='|' read -r expected_status expected_line args <<<"$entry"
        local -a argv=()
        [[ -z "$args" ]] || read -r -a argv <<<"$args"
        batch "${argv[@]}"
        expect_eq "status of '$args'" "$expected_status" "$status"
        expect_eq "message of '$args'" "$expected_line" "$(head -n 1 "$WORK/run.err")"
        [[ ! -e out ]] || fail "'$args' made the output directory"
        expect_only a ep.y4m
    done

    # GNU parallel would split a name with a newline that it sends to
    # another machine: refused before any machine is asked.
    cp a/ep.y4m $'a/two\nlines.y4m'
    batch -o out -S nosuchhost --ext y4m $'a/two\nlines.y4m' --
    expect_eq "status of a newline for another machine" 1 "$status"
    expect_eq "message of a newline for another machine" "[fyrn-batch] Error: Input 'a/two
lines.y4m' has a newline in its name, which can't be sent to the other machines!" "$err"
    [[ ! -e out ]] || fail "a refused name made the output directory"
    rm $'a/two\nlines.y4m'

    # A fyrn that fails on this machine is found before the jobs start.
    FYRN_THREADS=many batch -o out --ext y4m a/ep.y4m --
    expect_eq "status with a failing fyrn" 1 "$status"
    [[ "$err" == "[fyrn-batch] Error: fyrn on this machine fails on a y4m frame: [fyrn] Error: Invalid FYRN_THREADS: 'many'"*"!" ]] ||
        fail "message of a failing fyrn: [$err]"
    [[ ! -e out ]] || fail "a failed check made the output directory"

    batch --help
    expect_eq "status of --help" 0 "$status"
    [[ "$out" == "Call: fyrn-batch -o OUTDIR"* ]] || fail "--help: [$out]"
    batch --version -o out
    expect_eq "status of --version" 0 "$status"
    expect_eq "--version" "fyrn-batch (fyrnwork) 0.2" "$out"

    # Each message names the path that is wrong.
    mkdir -p filed
    touch filed/logs notadir
    batch -o filed --ext y4m a/ep.y4m --
    expect_eq "status with a file for the logs" 1 "$status"
    expect_eq "message with a file for the logs" \
        "[fyrn-batch] Error: Can't make the directory of the logs 'filed/logs': Not a directory!" "$err"
    batch -o notadir --ext y4m a/ep.y4m --
    expect_eq "status with a file for the outputs" 1 "$status"
    expect_eq "message with a file for the outputs" \
        "[fyrn-batch] Error: Can't make the output directory 'notadir': Not a directory!" "$err"
    rm -r filed notadir
}

# An output gets its name only when it holds every frame fyrn wrote, and
# whatever goes wrong is told in words that point at the cause.
test_faults() {
    local in=$WORK/in
    mkdir -p "$in"
    clip "$in/ep1.y4m" 1
    clip "$in/ep2.y4m" 2
    cd "$WORK"

    # Stand-in encoders that read the whole stream, exit 0 and write short:
    # y4m by the length of the file, a container by its packets.
    local -a cases=(
        # ext | encoder | expected log line
        'y4m|{ head -c 20000 >{out}; cat >/dev/null; }|[fyrn-batch] Error: The output holds 4 of 12 frames!'
        "mkv|ffmpeg -nostdin -loglevel error -f yuv4mpegpipe -i - -vf select='lt(n\\,5)' -c:v ffv1 -y {out}|[fyrn-batch] Error: The output holds 5 of 12 frames!"
        'mkv|{ cat >/dev/null; echo junk >{out}; }|[fyrn-batch] Error: Can'"'"'t count the frames of the output'
    )
    local entry ext encode expected n=0
    for entry in "${cases[@]}"; do
        IFS='|' read -r ext encode expected <<<"$entry"
        [[ $ext == y4m ]] || command -v ffprobe >/dev/null || continue
        n=$((n + 1))
        batch -o "short$n" --encode "$encode" --ext "$ext" "$in/ep1.y4m" -- -f toonclean
        expect_eq "status of short output $n" 1 "$status"
        expect_eq "stderr of short output $n" "[fyrn-batch] Error: '$in/ep1.y4m' failed, see 'short$n/logs/ep1.log'!
[fyrn-batch] 0 done, 0 skipped, 1 failed." "$err"
        expect_only "short$n" logs
        expect_contains "log of short output $n" "short$n/logs/ep1.log" "$expected"
    done
    # The same encoders write whole outputs when they are given the time.
    if command -v ffprobe >/dev/null; then
        batch -o whole --encode 'ffmpeg -nostdin -loglevel error -f yuv4mpegpipe -i - -c:v ffv1 -y {out}' \
            "$in/ep1.y4m" -- -f toonclean
        expect_eq "status of a whole mkv" 0 "$status"
        expect_only whole ep1.mkv logs
    fi

    # A full disk: the encoder says so and exits 0 over a short file; the
    # summary names the cause. A log that can't be written leaves the job's
    # messages on standard error.
    batch -o full --encode '{ head -c 9000 >{out}; cat >/dev/null; echo "Error writing trailer: No space left on device" >&2; }' \
        --ext y4m "$in/ep1.y4m" -- -f toonclean
    expect_eq "status on a full disk" 1 "$status"
    expect_eq "stderr on a full disk" "[fyrn-batch] Error: '$in/ep1.y4m' failed (No space left on device in 'full'), see 'full/logs/ep1.log'!
[fyrn-batch] 0 done, 0 skipped, 1 failed." "$err"
    # A folder that is really full, where fyrn itself writes the y4m output
    # and says only that its write failed: the cause is named, in the log
    # before the status that follows from it.
    clipgen_big "$in/big.y4m"
    if [[ $(id -u) == 0 ]] && mkdir -p tiny && mount -t tmpfs -o size=64k tmpfs tiny 2>/dev/null; then
        mounted+=("$WORK/tiny")
        batch -o tiny --ext y4m "$in/big.y4m" -- -f toonclean
        expect_eq "status in a full folder" 1 "$status"
        expect_eq "stderr in a full folder" "[fyrn-batch] Error: '$in/big.y4m' failed (No space left on device in 'tiny'), see 'tiny/logs/big.log'!
[fyrn-batch] 0 done, 0 skipped, 1 failed." "$err"
        expect_eq "causes in a full folder" "[fyrn-batch] Error: Can't write the output: No space left on device!
[fyrn-batch] Error: Exit status 1 from fyrn!" "$(grep -F '[fyrn-batch]' tiny/logs/big.log)"
        expect_only tiny logs
    else
        echo "no tmpfs of its own: the really full folder is left out"
    fi

    # An encoder that stops reading is the first cause: the decoder's and
    # fyrn's failed writes follow from it.
    batch -o stopped --encode 'head -c 9000 >{out}' --ext y4m "$in/big.y4m" -- -f toonclean
    expect_eq "status with an encoder that stops reading" 1 "$status"
    expect_eq "causes with an encoder that stops reading" "[fyrn-batch] Error: The encoder stopped reading before the end of the stream!
[fyrn-batch] Error: Exit status 1 from fyrn!" "$(grep -F '[fyrn-batch]' stopped/logs/big.log)"
    rm "$in/big.y4m"

    mkdir -p nolog/logs
    ln -s /dev/full nolog/logs/ep1.log
    batch -o nolog --decode 'echo "decoder here" >&2; cat {in}' --encode '{ head -c 9000 >{out}; cat >/dev/null; }' \
        --ext y4m "$in/ep1.y4m" "$in/ep2.y4m" -- -f toonclean
    expect_eq "status with a log on a full disk" 1 "$status"
    expect_eq "stderr with a log on a full disk" "[fyrn-batch] Error: Can't write the log 'nolog/logs/ep1.log': No space left on device!
decoder here
[fyrn-batch] Error: The output holds 1 of 12 frames!
[fyrn-batch] Error: '$in/ep1.y4m' failed, its log can't be written (No space left on device), its messages are above!
[fyrn-batch] Error: '$in/ep2.y4m' failed, see 'nolog/logs/ep2.log'!
[fyrn-batch] 0 done, 0 skipped, 2 failed." "$err"

    # A newline in a name is carried whole, and each outcome lands on its
    # own input; the temporary name of one input is no other's final name.
    local nl=$'two\nlines'
    clip "$in/$nl.y4m" 3
    cp "$in/ep1.y4m" "$in/.ep2.partial.y4m"
    damaged_clip "$in/bad.y4m"
    batch -o names -j 4 --ext y4m "$in/bad.y4m" "$in/$nl.y4m" "$in/ep2.y4m" "$in/.ep2.partial.y4m" -- -f toonclean
    expect_eq "status with odd names" 1 "$status"
    expect_eq "stderr with odd names" "[fyrn-batch] Error: '$in/bad.y4m' failed, see 'names/logs/bad.log'!
[fyrn-batch] 3 done, 0 skipped, 1 failed." "$err"
    expect_alone "names/$nl.y4m" "$in/$nl.y4m" -f toonclean
    expect_alone names/ep2.y4m "$in/ep2.y4m" -f toonclean
    expect_alone names/.ep2.partial.y4m "$in/.ep2.partial.y4m" -f toonclean
    expect_only names "$nl.y4m" ep2.y4m .ep2.partial.y4m logs
    rm "$in/$nl.y4m" "$in/.ep2.partial.y4m" "$in/bad.y4m"

    # A job whose fyrn warned is counted apart, with the warning.
    local size
    size=$(stat -c %s "$in/ep2.y4m")
    head -c $((size - 100)) "$in/ep2.y4m" >"$in/cut.y4m"
    batch -o warned --ext y4m "$in/ep1.y4m" "$in/cut.y4m" -- -f toonclean
    expect_eq "status with a warning" 0 "$status"
    expect_eq "stderr with a warning" "[fyrn-batch] Warning: '$in/cut.y4m' done with a warning, see 'warned/logs/cut.log': [y4m] Warning: Frame 12 - partial frame read!
[fyrn-batch] 1 done, 1 with warnings, 0 skipped, 0 failed." "$err"
    expect_only warned/logs cut.log

    # A chain that fyrn refuses stops the batch with fyrn's own words
    # before any job runs.
    batch -o chain --decode 'touch ran; cat {in}' --ext y4m "$in/ep1.y4m" -- -f toonclean:bogus=1
    expect_eq "status of a wrong chain" 1 "$status"
    expect_eq "stderr of a wrong chain" "[toonclean] Error: Unknown parameter: 'bogus'
[fyrn_init] Error: Init failed on 'toonclean'!" "$err"
    [[ ! -e ran && ! -e chain ]] || fail "a wrong chain ran a job or made the output directory"

    # A read-only output directory with its logs/ gives one clear message.
    mkdir -p ro/logs
    if [[ $(id -u) == 0 ]]; then
        command -v setpriv >/dev/null || { echo "no setpriv: read-only case left out"; return 0; }
        chmod -R a+rX "$WORK"
        chmod a-w ro ro/logs
        local rc=0
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$WORK/home" \
            "$BUILD/fyrn-batch" -o ro --ext y4m "$in/ep1.y4m" -- </dev/null >"$WORK/run.out" 2>"$WORK/run.err" || rc=$?
        status=$rc err=$(cat "$WORK/run.err")
    else
        chmod a-w ro ro/logs
        batch -o ro --ext y4m "$in/ep1.y4m" --
    fi
    expect_eq "status with a read-only output directory" 1 "$status"
    expect_eq "stderr with a read-only output directory" \
        "[fyrn-batch] Error: Can't write into the output directory 'ro': Permission denied!" "$err"
    chmod u+w ro ro/logs
}

# The default decoder and encoder: formats that fyrn reads stay as they
# are (deep ones too, where this fyrn reads them), any other becomes the
# nearest one that it reads, and the job's log says so; the FFV1 output
# keeps the format fyrn wrote.
test_formats() {
    if ! command -v ffmpeg >/dev/null || ! command -v ffprobe >/dev/null; then
        echo "SKIP: ffmpeg and ffprobe are needed"
        exit 77
    fi
    local in=$WORK/in
    mkdir -p "$in"
    cd "$WORK"
    clip src.y4m 6
    # A filter that takes deep samples, so that no depth warning comes in.
    local chain16=(-f reil)
    # (Test mode keeps its buffers to the end, no leak for a sanitized fyrn.)
    reads() {
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
            "$BUILD/fyrn" -t -i "$1" -o null >/dev/null 2>&1
    }
    local deep=0
    reads 420p:w=16,h=16,bits=10 && deep=1
    echo "this fyrn reads deep samples: $deep"
    local fmt
    local -a cases=(
        # source format | format an 8-bit fyrn gets | format a deep fyrn gets
        'yuv420p|yuv420p|yuv420p'
        'yuv420p10le|yuv420p|yuv420p10le'
        'yuv420p9le|yuv420p|yuv420p10le'
        'yuv422p|yuv422p|yuv422p'
        'yuv422p10le|yuv422p|yuv422p10le'
        'yuv411p|yuv411p|yuv411p'
        'yuv444p|yuv444p|yuv444p'
        'yuv444p12le|yuv444p|yuv444p12le'
        'yuv444p16le|yuv444p|yuv444p16le'
        'bgr0|yuv444p|yuv444p'
        'gray|yuv420p|yuv420p'
        'gray10le|yuv420p|yuv420p10le'
    )
    local entry source want8 want16 want name grid
    for entry in "${cases[@]}"; do
        IFS='|' read -r source want8 want16 <<<"$entry"
        want=$want8
        ((deep)) && want=$want16
        grid=${want#yuv}
        grid=${grid:0:3}
        if ! reads "${grid}p:w=16,h=16"; then
            # A fyrn that reads only 4:2:0 gets that.
            want=yuv420p
        fi
        name=$source
        ffmpeg -nostdin -loglevel error -i src.y4m -pix_fmt "$source" -c:v ffv1 -y "$in/$name.mkv" ||
            fail "ffmpeg could not make a $source clip"
        batch -o "fmt" "$in/$name.mkv" -- "${chain16[@]}"
        expect_eq "status with a $source source" 0 "$status"
        fmt=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt -of csv=p=0 "fmt/$name.mkv")
        expect_eq "format of the output of a $source source" "$want" "$fmt"
        # A deep stream meets a filter that takes 8 bits only, and fyrn says so.
        local log=''
        if [[ -e "fmt/logs/$name.log" ]]; then
            log=$(grep -v "^\[fyrn\] Warning: '.*' works on 8-bit samples" "fmt/logs/$name.log" || true)
        fi
        if [[ $source == "$want" ]]; then
            [[ -z $log ]] || fail "a $source source got a log: $log"
        elif [[ $want == *p ]]; then
            expect_eq "log of a $source source" \
                "[fyrn-batch] Converting $source to $want, the nearest 8-bit format fyrn reads." "$log"
        else
            expect_eq "log of a $source source" \
                "[fyrn-batch] Converting $source to $want, the nearest format fyrn reads." "$log"
        fi
        # The frames are fyrn's on the stream the decoder gave it.
        cmp -s <(ffmpeg -nostdin -loglevel error -i "fmt/$name.mkv" -strict -1 -f yuv4mpegpipe -) \
            <(ffmpeg -nostdin -loglevel error -i "$in/$name.mkv" -pix_fmt "$want" -strict -1 -f yuv4mpegpipe - |
                "$BUILD/fyrn" -i y4m "${chain16[@]}" -o y4m | ffmpeg -nostdin -loglevel error -f yuv4mpegpipe -i - -strict -1 -f yuv4mpegpipe -) ||
            fail "the output of a $source source is not fyrn's"
    done

    # ffprobe ends the format of a stream with side data with a separator
    # ("yuv420p," for MPEG-2), and a file may hold several video streams:
    # neither is a conversion.
    ffmpeg -nostdin -loglevel error -i src.y4m -c:v mpeg2video -y "$in/dvd.mpg" ||
        fail "ffmpeg could not make an MPEG-2 clip"
    ffmpeg -nostdin -loglevel error -i src.y4m -i src.y4m -map 0 -map 1 -c:v ffv1 -pix_fmt yuv420p \
        -y "$in/two.mkv" || fail "ffmpeg could not make a clip of two streams"
    batch -o plain "$in/dvd.mpg" "$in/two.mkv" -- "${chain16[@]}"
    expect_eq "status with MPEG-2 and two streams" 0 "$status"
    expect_eq "stderr with MPEG-2 and two streams" "[fyrn-batch] 2 done, 0 skipped, 0 failed." "$err"
    expect_only plain dvd.mkv two.mkv logs
    expect_only plain/logs
}

# wait_for FILE: until FILE exists (at most 20 s).
wait_for() {
    local i
    for i in $(seq 200); do
        [[ -e $1 ]] && return 0
        sleep 0.1
    done
    fail "no $1 after 20 s"
}

# expect_gone PIDFILE: every process named in PIDFILE has ended (within 3 s).
expect_gone() {
    local i pid left
    for i in $(seq 30); do
        left=
        while read -r pid; do
            kill -0 "$pid" 2>/dev/null && left+=" $pid"
        done <"$1"
        [[ -z $left ]] && return 0
        sleep 0.1
    done
    fail "jobs still running:$left"
}

# One run at a time on an output directory; a stop by a signal, of the
# batch or of GNU parallel, takes every job down and leaves no partial
# output, and the next --resume finds only whole ones.
test_signals() {
    local in=$WORK/in
    mkdir -p "$in"
    local i
    for i in 1 2 3; do clip "$in/ep$i.y4m" "$i"; done
    cd "$WORK"
    # The decoder notes its process, says it started, and waits for a go.
    # shellcheck disable=SC2016 # the job expands it
    local slow='echo $BASHPID >>'"$WORK"'/pids; touch '"$WORK"'/started; while [ ! -e '"$WORK"'/go ]; do sleep 0.05; done; cat {in}'

    # A second run on the same directory is refused, naming the first,
    # which goes on undisturbed.
    HOME=$WORK/home "$BUILD/fyrn-batch" -o out -j 3 --decode "$slow" --ext y4m "$in"/*.y4m -- -f toonclean \
        </dev/null >first.out 2>first.err &
    local first=$!
    wait_for started
    batch -o out --ext y4m "$in/ep1.y4m" -- -f toonclean
    expect_eq "status of a second run" 1 "$status"
    [[ $err == "[fyrn-batch] Error: Another fyrn-batch is running on 'out' (pid $first on "*", started "*"), so this one did not start!" ]] ||
        fail "message of a second run: [$err]"
    touch go
    local rc=0
    wait "$first" || rc=$?
    expect_eq "status of the first run" 0 "$rc"
    expect_eq "stderr of the first run" "[fyrn-batch] 3 done, 0 skipped, 0 failed." "$(cat first.err)"
    for i in 1 2 3; do expect_alone "out/ep$i.y4m" "$in/ep$i.y4m" -f toonclean; done
    expect_only out ep1.y4m ep2.y4m ep3.y4m logs
    rm -rf out go started pids

    # SIGTERM, SIGINT and SIGHUP to the batch: jobs stopped, nothing left.
    local sig
    for sig in TERM INT HUP; do
        HOME=$WORK/home "$BUILD/fyrn-batch" -o out -j 2 --decode "$slow" --ext y4m "$in"/*.y4m -- -f toonclean \
            </dev/null >stop.out 2>stop.err &
        local pid=$!
        wait_for started
        sleep 0.3
        kill -s "$sig" "$pid"
        rc=0
        wait "$pid" || rc=$?
        expect_eq "status after SIG$sig" $((128 + $(kill -l "$sig"))) "$rc"
        expect_eq "stderr after SIG$sig" "[fyrn-batch] Error: Interrupted by SIG$sig, stopped: 3 jobs not finished!
[fyrn-batch] 0 done, 0 skipped, 0 failed, 3 stopped." "$(cat stop.err)"
        expect_gone pids
        expect_only out logs
        expect_only out/logs
        rm -rf out started pids
    done

    # Ctrl-Z (SIGTSTP) stops the jobs too, SIGCONT lets them go on.
    HOME=$WORK/home "$BUILD/fyrn-batch" -o out -j 3 --decode "$slow" --ext y4m "$in"/*.y4m -- -f toonclean \
        </dev/null >stop.out 2>stop.err &
    pid=$!
    wait_for started
    sleep 0.3
    kill -TSTP "$pid"
    local job state
    while read -r job; do
        for i in $(seq 30); do
            state=$(ps -o stat= -p "$job" || true)
            [[ $state == T* ]] && break
            sleep 0.1
        done
        [[ $state == T* ]] || fail "job $job not stopped by SIGTSTP: [$state]"
    done <pids
    touch go
    sleep 0.5
    [[ ! -e out/ep1.y4m ]] || fail "a job went on while the batch was stopped"
    kill -CONT "$pid"
    rc=0
    wait "$pid" || rc=$?
    expect_eq "status after SIGTSTP and SIGCONT" 0 "$rc"
    expect_eq "stderr after SIGTSTP and SIGCONT" "[fyrn-batch] 3 done, 0 skipped, 0 failed." "$(cat stop.err)"
    expect_only out ep1.y4m ep2.y4m ep3.y4m logs
    rm -rf out started pids go

    # kill -9 of GNU parallel: reported, its jobs stopped, nothing left.
    HOME=$WORK/home "$BUILD/fyrn-batch" -o out -j 2 --decode "$slow" --ext y4m "$in"/*.y4m -- -f toonclean \
        </dev/null >stop.out 2>stop.err &
    pid=$!
    wait_for started
    sleep 0.3
    pkill -KILL -P "$pid" -x parallel
    rc=0
    wait "$pid" || rc=$?
    expect_eq "status after parallel was killed" 1 "$rc"
    expect_eq "stderr after parallel was killed" "[fyrn-batch] Error: GNU parallel was killed by signal 9, stopped: 3 jobs not finished!
[fyrn-batch] 0 done, 0 skipped, 0 failed, 3 stopped." "$(cat stop.err)"
    expect_gone pids
    expect_only out logs
    rm -rf out started pids

    # kill -9 of the batch, with one output done: the running jobs end with
    # it, and --resume at once does only what is missing.
    local one='case {in} in *ep1.y4m) cat {in};; *) '"$slow"';; esac'
    HOME=$WORK/home "$BUILD/fyrn-batch" -o out -j 3 --decode "$one" --ext y4m "$in"/*.y4m -- -f toonclean \
        </dev/null >/dev/null 2>&1 &
    pid=$!
    wait_for started
    wait_for out/ep1.y4m
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    expect_gone pids
    batch -o out --resume --ext y4m "$in"/*.y4m -- -f toonclean
    expect_eq "status of --resume after kill -9" 0 "$status"
    expect_eq "stderr of --resume after kill -9" "[fyrn-batch] 2 done, 1 skipped, 0 failed." "$err"
    for i in 1 2 3; do expect_alone "out/ep$i.y4m" "$in/ep$i.y4m" -f toonclean; done
    expect_only out ep1.y4m ep2.y4m ep3.y4m logs
}

# The jobs go over ssh to a server on a loopback port: the inputs are copied
# there, the outputs and logs back, and nothing stays behind there.
test_remote() {
    if ! start_sshd; then
        echo "SKIP: no ssh server could be started on 127.0.0.1: $why"
        exit 77
    fi
    # GNU parallel's job directories there are below the login directory,
    # shared with any other run of these tests: the names of this run carry
    # a token of its own.
    local login t=${WORK##*.}
    login=$(ssh -F "$WORK/ssh/config" fyrn-remote pwd </dev/null)
    local in=$WORK/in ep1=ep1-$t odd="ep 2 it's \$HOME-$t" bad=bad-$t
    mkdir -p "$in"
    clip "$in/$ep1.y4m" 1
    clip "$in/$odd.y4m" 2
    damaged_clip "$in/$bad.y4m"
    cd "$WORK"

    # A machine that lacks a program, or that can't be reached, stops the
    # batch before it starts, and is named.
    batch -o out -S fyrn-remote --decode 'nosuchdecoder {in}' "$in/$ep1.y4m" --
    expect_eq "status with a missing decoder" 1 "$status"
    expect_eq "message of a missing decoder" "[fyrn-batch] Error: No 'nosuchdecoder' on host 'fyrn-remote'!" "$err"
    batch -o out -S fyrn-remote,fyrn-down "$in/$ep1.y4m" --
    expect_eq "status with a host down" 1 "$status"
    [[ "$err" == "[fyrn-batch] Error: Can't run commands on host 'fyrn-down': "*"Connection refused!" ]] ||
        fail "message of a host down: [$err]"
    [[ ! -e out ]] || fail "a failed check made the output directory"

    # The decoder refuses absolute paths: it must read the copy that was
    # sent, not the original through the shared file system.
    batch -o "out dir" -S fyrn-remote -j 2 --ext y4m \
        --decode 'case {in} in /*) exit 9;; esac; cat {in}' "$in"/*.y4m -- "${chain[@]}"
    expect_eq "remote status" 1 "$status"
    expect_eq "remote stderr" "[fyrn-batch] Error: '$in/$bad.y4m' failed on host 'fyrn-remote', see 'out dir/logs/$bad.log'!
[fyrn-batch] 2 done, 0 skipped, 1 failed." "$err"
    expect_alone "out dir/$ep1.y4m" "$in/$ep1.y4m" "${chain[@]}"
    expect_alone "out dir/$odd.y4m" "$in/$odd.y4m" "${chain[@]}"
    expect_only "out dir" "$ep1.y4m" "$odd.y4m" logs
    expect_only "out dir/logs" "$bad.log"
    expect_contains "log of the damaged input" "out dir/logs/$bad.log" "[y4m] Error: Frame 7"
    expect_eq "files left on the server" "" "$(find "$login/.parallel/tmp" -name "*-$t*" 2>/dev/null)"

    # A job there gets its share of that machine's cores, by the count of
    # jobs that the login gives it.
    local cores share
    cores=$(ssh -F "$WORK/ssh/config" fyrn-remote nproc </dev/null)
    share=$((cores / 3 < 1 ? 1 : cores / 3 > 16 ? 16 : cores / 3))
    # shellcheck disable=SC2016 # the job expands it
    batch -o threads -S 3/fyrn-remote --decode 'echo "threads=$FYRN_THREADS" >&2; cat {in}' --ext y4m "$in/$ep1.y4m" --
    expect_contains "thread share there" "threads/logs/$ep1.log" "threads=$share"

    # kill -9 of the batch: the jobs there end with it too (the server is
    # this machine, so their processes can be seen from here).
    # shellcheck disable=SC2016 # the job expands it
    local slow='echo $BASHPID >>'"$WORK"'/rpids; touch '"$WORK"'/rstarted; sleep 30; cat {in}'
    HOME=$WORK/home "$BUILD/fyrn-batch" -o killed -S fyrn-remote -j 2 --decode "$slow" --ext y4m \
        "$in/$ep1.y4m" "$in/$odd.y4m" -- </dev/null >/dev/null 2>&1 &
    local pid=$!
    wait_for rstarted
    sleep 0.5
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    expect_gone rpids
    expect_eq "outputs after kill -9" logs "$(cd killed && ls)"
    # The next run clears what the killed one left there.
    batch -o killed -S fyrn-remote --resume --ext y4m "$in/$ep1.y4m" "$in/$odd.y4m" --
    expect_eq "status of --resume after kill -9" 0 "$status"
    expect_eq "files left on the server after kill -9 and --resume" "" \
        "$(find "$login/.parallel/tmp" -name "*-$t*" 2>/dev/null)"

    # A stop by a signal clears the jobs' working folders there at once.
    rm -f rpids rstarted
    HOME=$WORK/home "$BUILD/fyrn-batch" -o termed -S fyrn-remote -j 2 --decode "$slow" --ext y4m \
        "$in/$ep1.y4m" "$in/$odd.y4m" -- </dev/null >/dev/null 2>&1 &
    pid=$!
    wait_for rstarted
    sleep 0.5
    kill -TERM "$pid"
    local rc=0
    wait "$pid" || rc=$?
    expect_eq "status after SIGTERM there" 143 "$rc"
    expect_gone rpids
    expect_eq "files left on the server after SIGTERM" "" "$(find "$login/.parallel/tmp" -name "*-$t*" 2>/dev/null)"

    # This machine and the server share the jobs, named in a file.
    clip "$in/$bad.y4m" 4
    printf '# one job each\n1/:\n\n1/fyrn-remote\n' >logins
    batch -o mixed --sshloginfile logins --ext y4m "$in"/*.y4m -- "${chain[@]}"
    expect_eq "mixed status" 0 "$status"
    for name in "$ep1" "$odd" "$bad"; do
        expect_alone "mixed/$name.y4m" "$in/$name.y4m" "${chain[@]}"
    done

    # Logins of every form GNU parallel takes: a command with the port and
    # the key, alone and counted, and user@server. A job's outcome stays
    # whole whatever blanks its login holds.
    local forms
    for forms in "$ssh_command" "2/$ssh_command,$(id -un)@fyrn-remote"; do
        rm -rf forms
        batch -o forms -S "$forms" --ext y4m "$in"/*.y4m -- "${chain[@]}"
        expect_eq "status with the logins $forms" 0 "$status"
        expect_eq "stderr with the logins $forms" "[fyrn-batch] 3 done, 0 skipped, 0 failed." "$err"
        for name in "$ep1" "$odd" "$bad"; do
            expect_alone "forms/$name.y4m" "$in/$name.y4m" "${chain[@]}"
        done
    done
    # A name of no UTF-8 goes there and back as the bytes it is.
    local raw=$'ep\xff-'$t
    clip "$in/$raw.y4m" 5
    batch -o bytes -S fyrn-remote --ext y4m "$in/$raw.y4m" -- "${chain[@]}"
    expect_eq "stderr with a name of no UTF-8 there" "[fyrn-batch] 1 done, 0 skipped, 0 failed." "$err"
    expect_alone "bytes/$raw.y4m" "$in/$raw.y4m" "${chain[@]}"
    rm "$in/$raw.y4m"

    damaged_clip "$in/$bad.y4m"
    batch -o forms -S "$ssh_command" --ext y4m "$in/$bad.y4m" -- "${chain[@]}"
    expect_eq "stderr of a failed job with a login as a command" "[fyrn-batch] Error: '$in/$bad.y4m' failed on host '$ssh_command', see 'forms/logs/$bad.log'!
[fyrn-batch] 0 done, 0 skipped, 1 failed." "$err"
    expect_eq "files left on the server" "" "$(find "$login/.parallel/tmp" -name "*-$t*" 2>/dev/null)"
}

"test_$case_name"
echo "PASS: $case_name"
