#!/usr/bin/env bash
# End-to-end tests of fyrn-batch over real files, GNU parallel and, for the
# remote case, an ssh server on a loopback port that the test starts itself.
# Usage: batch_test.sh CASE BUILD_DIR, CASE being local, templates, errors or
# remote. Exit status 77 means skipped.
set -euo pipefail

case_name=$1
BUILD=$(cd "$2" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/fyrn-batch-test.XXXXXX")
sshd_pid=
trap 'stop_sshd; rm -rf "$WORK"' EXIT
source "$(dirname "$0")/lib.sh"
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

    # Unless FYRN_THREADS is set, each job gets its share of the cores.
    local cores share
    cores=$(nproc)
    share=$((cores / 2 < 1 ? 1 : cores / 2 > 16 ? 16 : cores / 2))
    batch -o threads -j 2 --decode 'echo "threads=$FYRN_THREADS" >&2; cat {in}' --ext y4m "$in/a b.y4m" --
    expect_contains "thread share" "threads/logs/a b.log" "threads=$share"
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
        "1|[fyrn-batch] Error: No 'nosuchdecoder' on this machine!|-o out --decode nosuchdecoder a/ep.y4m --"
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

    # A fyrn that fails on this machine is found before the jobs start.
    FYRN_THREADS=many batch -o out --ext y4m a/ep.y4m --
    expect_eq "status with a failing fyrn" 1 "$status"
    [[ "$err" == "[fyrn-batch] Error: fyrn on this machine fails on a y4m frame: [fyrn] Error: Invalid FYRN_THREADS: 'many'"*"!" ]] ||
        fail "message of a failing fyrn: [$err]"
    [[ ! -e out ]] || fail "a failed check made the output directory"

    batch --help
    expect_eq "status of --help" 0 "$status"
    [[ "$out" == "Call: fyrn-batch -o OUTDIR"* ]] || fail "--help: [$out]"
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
    batch -o threads -S 3/fyrn-remote --decode 'echo "threads=$FYRN_THREADS" >&2; cat {in}' --ext y4m "$in/$ep1.y4m" --
    expect_contains "thread share there" "threads/logs/$ep1.log" "threads=$share"

    # This machine and the server share the jobs, named in a file.
    clip "$in/$bad.y4m" 4
    printf '# one job each\n1/:\n\n1/fyrn-remote\n' >logins
    batch -o mixed --sshloginfile logins --ext y4m "$in"/*.y4m -- "${chain[@]}"
    expect_eq "mixed status" 0 "$status"
    for name in "$ep1" "$odd" "$bad"; do
        expect_alone "mixed/$name.y4m" "$in/$name.y4m" "${chain[@]}"
    done
}

"test_$case_name"
echo "PASS: $case_name"
