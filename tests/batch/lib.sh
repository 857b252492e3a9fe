# shellcheck shell=bash
# Helpers of the fyrn-batch tests, sourced by batch_test.sh.
# BUILD is the build directory with fyrn, clipgen and fyrn-batch; WORK a
# scratch directory of this test, removed at exit.

# fyrn-batch checks the chain with fyrn's test mode, which by design never
# closes the modules and so leaves their buffers to the exit: in a
# sanitized build the leak check would fail every such run.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

fail() {
    echo "FAIL: $*" >&2
    if [[ -s "$WORK/run.err" ]]; then
        echo "standard error of the last fyrn-batch run:" >&2
        cat "$WORK/run.err" >&2
    fi
    exit 1
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
    [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"
}

# expect_contains WHAT FILE TEXT
expect_contains() {
    grep -qF -- "$3" "$2" || fail "$1: no [$3] in $2: [$(cat "$2")]"
}

# batch ARGS...: runs fyrn-batch with no standard input and a home of its
# own (GNU parallel keeps state there); sets status, out and err.
batch() {
    local rc=0
    HOME=$WORK/home "$BUILD/fyrn-batch" "$@" </dev/null >"$WORK/run.out" 2>"$WORK/run.err" || rc=$?
    status=$rc
    out=$(cat "$WORK/run.out")
    err=$(cat "$WORK/run.err")
}

# clip FILE SEED: a small interlaced y4m clip from the clip maker.
clip() {
    "$BUILD/clipgen" -w 64 -h 48 -n 12 -s "$2" --interlaced --noise 2 --y4m >"$1"
}

# clipgen_big FILE: a clip of some megabytes, more than the pipes of a job
# hold, so that a stage that stops reading stops the others.
clipgen_big() {
    "$BUILD/clipgen" -w 320 -h 240 -n 30 -s 7 --y4m >"$1"
}

# damaged_clip FILE: a clip whose seventh frame marker is broken, so that
# fyrn fails after it has written six frames.
damaged_clip() {
    local good=$WORK/good-for-damage.y4m
    clip "$good" 9
    local header frame
    header=$(head -n 1 "$good" | wc -c)
    frame=$((6 + 64 * 48 * 3 / 2))
    {
        head -c $((header + 6 * frame)) "$good"
        printf 'FRAMX\n'
        tail -c +$((header + 6 * frame + 7)) "$good"
    } >"$1"
}

# expect_alone OUTPUT INPUT FILTER-ARGS...: OUTPUT holds exactly what fyrn
# alone makes of INPUT.
expect_alone() {
    local output=$1 input=$2
    shift 2
    [[ -f "$output" ]] || fail "no output $output"
    "$BUILD/fyrn" -i y4m "$@" -o y4m <"$input" >"$WORK/alone" || fail "fyrn alone failed on $input"
    cmp -s "$WORK/alone" "$output" || fail "$output differs from fyrn alone on $input"
}

# expect_only DIR NAME...: DIR holds exactly these entries (hidden included).
expect_only() {
    local dir=$1
    shift
    local want got
    want=$(printf '%s\n' "$@" | LC_ALL=C sort)
    got=$(cd "$dir" && LC_ALL=C ls -A | LC_ALL=C sort)
    expect_eq "entries of $dir" "$want" "$got"
}

# start_sshd: an ssh server on a free loopback port, with host and user keys
# made here, reachable as the host 'fyrn-remote' through $WORK/ssh/config
# (PARALLEL_SSH points GNU parallel at it) and by the login $ssh_command;
# 'fyrn-down' is a loopback port where nothing listens. On the server side PATH leads to the built fyrn,
# HOME is $WORK/there so that no login script of the real home changes it,
# and the sanitizer options are those of this side.
# Returns 1 with a reason in $why when no server starts.
start_sshd() {
    local sshd=/usr/sbin/sshd dir=$WORK/ssh
    why=
    [[ -x $sshd ]] || { why="$sshd is not installed"; return 1; }
    command -v ssh >/dev/null || { why="ssh is not installed"; return 1; }
    mkdir -p "$dir" "$WORK/there"
    ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" || { why="ssh-keygen failed"; return 1; }
    ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key" || { why="ssh-keygen failed"; return 1; }
    cp "$dir/user_key.pub" "$dir/authorized_keys"
    # sshd started by root wants its privilege separation directory.
    if [[ $(id -u) == 0 && ! -d /run/sshd ]]; then
        mkdir -p /run/sshd && chmod 755 /run/sshd
    fi
    local port down attempt
    for attempt in 1 2 3; do
        read -r port down < <(python3 -c '
import socket
a, b = socket.socket(), socket.socket()
a.bind(("127.0.0.1", 0)); b.bind(("127.0.0.1", 0))
print(a.getsockname()[1], b.getsockname()[1])')
        cat >"$dir/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
MaxStartups 64
MaxSessions 64
SetEnv PATH=$BUILD:/usr/local/bin:/usr/bin:/bin HOME=$WORK/there ASAN_OPTIONS=$ASAN_OPTIONS
EOF
        cat >"$dir/config" <<EOF
Host fyrn-remote fyrn-down
  HostName 127.0.0.1
  User $(id -un)
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
Host fyrn-remote
  Port $port
Host fyrn-down
  Port $down
Host 127.0.0.1
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  IdentitiesOnly yes
  ConnectTimeout 5
EOF
        echo "[127.0.0.1]:$port $(cat "$dir/host_key.pub")" >"$dir/known_hosts"
        # Bounded even when the trap never runs.
        timeout 600 "$sshd" -D -e -f "$dir/sshd_config" 2>"$dir/sshd.log" &
        sshd_pid=$!
        local i
        for i in $(seq 50); do
            if ssh -F "$dir/config" fyrn-remote true </dev/null 2>/dev/null; then
                export PARALLEL_SSH="ssh -F $dir/config"
                # The same server as a login given as a command, with the
                # port and the key on its command line.
                ssh_command="ssh -F $dir/config -p $port -i $dir/user_key $(id -un)@127.0.0.1"
                return 0
            fi
            kill -0 "$sshd_pid" 2>/dev/null || break
            sleep 0.1
        done
        stop_sshd
    done
    why="sshd did not start: $(tail -n 3 "$dir/sshd.log" | tr '\n' ' ')"
    return 1
}

stop_sshd() {
    if [[ -n "${sshd_pid:-}" ]]; then
        kill "$sshd_pid" 2>/dev/null || true
        wait "$sshd_pid" 2>/dev/null || true
        sshd_pid=
    fi
}
