#!/usr/bin/env bash
# The job script of fyrn-batch, installed beside it: "check" reports what a
# machine lacks, "run" runs one job. fyrn-batch hands its text to GNU
# parallel (bash -c "$FYRN_BATCH_JOB"), here or on another machine, and the
# settings of the batch arrive as FYRN_BATCH_* variables.
set -u
if [ "${PARALLEL_SSHLOGIN:-:}" = : ]; then
    here=1 fyrn=$FYRN_BATCH_FYRN
else
    here=0 fyrn=fyrn
fi

# y4m_record HEADER: the bytes of one frame with its bare FRAME line, for a
# stream with this header line; empty when the header is not one of y4m.
# Samples of 9 to 16 bits (C420p10, C444p16, Cmono16, ...) take two bytes.
y4m_record() {
    local LC_ALL=C tok w='' h='' c=420 b=1
    case $1 in "YUV4MPEG2 "*) ;; *) return ;; esac
    for tok in $1; do
        case $tok in
            W*) w=${tok#W} ;;
            H*) h=${tok#H} ;;
            C*) c=${tok#C} ;;
        esac
    done
    case $w$h in *[!0-9]* | '') return ;; esac
    case $c in *p9 | *p1[0-6] | mono9 | mono1[0-6]) b=2 ;; esac
    case $c in
        420*) echo $((6 + b * (w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)))) ;;
        422*) echo $((6 + b * (w * h + 2 * ((w + 1) / 2) * h))) ;;
        411*) echo $((6 + b * (w * h + 2 * ((w + 3) / 4) * h))) ;;
        444*) echo $((6 + b * 3 * w * h)) ;;
        mono*) echo $((6 + b * w * h)) ;;
    esac
}

# source_format FILE: sets format to the pixel format of the first video
# stream, empty when ffprobe can't tell. ffprobe's csv ends a line with a
# separator of its own when the stream has side data ("yuv420p,"), and
# prints a line per stream where a file holds several.
source_format() {
    format=$(ffprobe -v error -select_streams v:0 -show_entries stream=pix_fmt \
        -of csv=p=0 "$1" 2>/dev/null </dev/null | head -n 1)
    format=${format%%,*}
    format=${format//[[:space:]]/}
    case $format in *[!a-z0-9_]*) format= ;; esac
}

# format_layout FORMAT: sets grid to fyrn's chroma grid nearest to that of
# the pixel format (420, 422, 411 or 444) and bits to the depth of its
# deepest component, from ffprobe's table of pixel formats; by the name
# where that table lacks it.
format_layout() {
    local line name cw ch rgb pal depth
    grid='' bits=''
    line=$(ffprobe -v error -show_pixel_formats -show_entries \
        pixel_format=name,nb_components,log2_chroma_w,log2_chroma_h:pixel_format_flags=rgb,palette:component=bit_depth \
        -of csv=p=0 2>/dev/null </dev/null | grep -m 1 "^$1,")
    if IFS=, read -r name _ cw ch rgb pal depth <<<"$line" && [ "$name" = "$1" ]; then
        case $rgb$pal in
            *1*) grid=444 ;;
            *)
                case $cw$ch in
                    11 | 22 | 21 | 12) grid=420 ;;
                    10) grid=422 ;;
                    20) grid=411 ;;
                    00 | 01) grid=444 ;;
                    *) grid=420 ;;  # grey
                esac
                ;;
        esac
        bits=${depth%%[!0-9]*}
    else
        case $1 in
            *444* | *440* | gbr* | rgb* | bgr* | argb* | abgr* | 0rgb* | 0bgr* | xyz* | x2rgb* | x2bgr*) grid=444 ;;
            *422* | yuyv* | uyvy* | yvyu* | nv16 | nv20* | v210 | y210* | p210* | p216*) grid=422 ;;
            *411*) grid=411 ;;
            *) grid=420 ;;
        esac
    fi
    case $bits in '' | *[!0-9]*) bits=8 ;; esac
}

# fyrn_reads GRID BITS: whether fyrn reads that format (its raw import of
# the grid takes that depth, in test mode).
fyrn_reads() {
    local import=$1p:w=16,h=16
    [ "$2" = 8 ] || import=$import,bits=$2
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        "$fyrn" -t -i "$import" -o null >/dev/null 2>&1 </dev/null
}

# nearest_format FORMAT: sets want to the pixel format, in ffmpeg's name,
# that fyrn reads nearest to FORMAT: its chroma grid at its depth (9 to 16
# bits held in the next of 10, 12, 14 and 16; deeper, 16), else 4:2:2 for a
# deep 4:1:1, else the grid at 8 bits, else 4:2:0 at its depth or 8 bits.
nearest_format() {
    local grid bits candidate g b
    if [ -z "$1" ]; then
        want=yuv420p
        return
    fi
    format_layout "$1"
    if [ "$bits" -le 8 ]; then
        bits=8
    elif [ "$bits" -ge 16 ]; then
        bits=16
    else
        bits=$(((bits + 1) / 2 * 2))
    fi
    for candidate in "$grid $bits" "$([ "$grid" = 411 ] && echo "422 $bits")" "$grid 8" "420 $bits" "420 8"; do
        read -r g b <<<"$candidate"
        [ -n "$g" ] || continue
        if { [ "$g" = 420 ] && [ "$b" = 8 ]; } || fyrn_reads "$g" "$b"; then
            if [ "$b" = 8 ]; then want=yuv${g}p; else want=yuv${g}p${b}le; fi
            return
        fi
    done
}

# What the default decoder makes of a source format on this machine.
if [ "$1" = nearest ]; then
    nearest_format "$2"
    echo "$want"
    exit 0
fi

if [ "$1" = check ]; then
    if [ $here = 1 ]; then
        tools=$FYRN_BATCH_TOOLS
        [ -x "$fyrn" ] || echo "missing fyrn"
    else
        tools="rsync $FYRN_BATCH_TOOLS"
        command -v fyrn >/dev/null 2>&1 || echo "missing fyrn"
    fi
    for tool in $tools; do
        command -v -- "$tool" >/dev/null 2>&1 || echo "missing $tool"
    done
    # One tiny frame through: the fyrn found runs, here, as the jobs will;
    # then the filter chain in test mode, on an import that needs no stream.
    if command -v -- "$fyrn" >/dev/null 2>&1; then
        if said=$({ printf 'YUV4MPEG2 W16 H16 F25:1 Ip C420jpeg\nFRAME\n'; head -c 384 /dev/zero; } |
            "$fyrn" -i y4m -o null 2>&1 >/dev/null); then
            if ! said=$(eval "$FYRN_BATCH_TEST" 2>&1 >/dev/null </dev/null); then
                printf '%s\n' "$said" | sed 's/^/chain /'
                echo "chain-failed"
            fi
        else
            echo "broken ${said%%$'\n'*}"
        fi
    fi
    echo "cores $(nproc 2>/dev/null || echo 1)"
    echo ok
    exit 0
fi

# run INDEX HOW [INPUT]: the job of input INDEX, HOW being decode or read.
# Here the input's path is the INDEX-th of the run's list (so that any name
# is carried whole); elsewhere the input was copied into the job's working
# directory, and the folder named like the run's is copied back into it.
idx=$2 how=$3
ext=$FYRN_BATCH_EXT
if [ $here = 1 ]; then
    FYRN_BATCH_PYTHON=$FYRN_BATCH_HERE_PYTHON
    run=$FYRN_BATCH_RUN
    i=0 in=
    while IFS= read -r -d '' path; do
        if [ $i = "$idx" ]; then in=$path; break; fi
        i=$((i + 1))
    done <"$run/inputs"
    work=$run
else
    in=./${4##*/} run=./$FYRN_BATCH_RUNNAME work=.
    mkdir -p -- "$run" || exit 1
fi
out=$work/$idx.part.$ext
done_name=$run/$idx.$ext
counts=$work/$idx.count
tc=$work/$idx.tc
exec 2>&1 </dev/null
# The job's outcome for fyrn-batch: the verdict, the size of the output, and
# the login last, since a login may hold blanks (ssh -p PORT user@host).
result() {
    printf '\036fyrn-batch-result %s %s %s\n' "$1" "${2:-0}" "${PARALLEL_SSHLOGIN:-:}"
}
cleanup() {
    rm -f -- "$out" "$out.cfr" "$counts" "$counts.dd" "$tc"
}
# The batch holds the other end of FYRN_BATCH_ALIVE open while it lives:
# when it is gone, even killed outright, the read ends and the job stops,
# so that no job outlives it by more than its current write.
watcher=
if [ $here = 1 ] && [ -n "${FYRN_BATCH_ALIVE:-}" ] && { : <&"$FYRN_BATCH_ALIVE"; } 2>/dev/null; then
    { read -r -u "$FYRN_BATCH_ALIVE" _ || kill -TERM 0; } &
    watcher=$!
fi
stop() {
    [ -z "$watcher" ] || kill "$watcher" 2>/dev/null
}
trap 'stop; cleanup; exit 143' HUP INT TERM
cleanup

if [ -z "${FYRN_THREADS:-}" ]; then
    cores=$(nproc 2>/dev/null) || cores=1
    # The jobs at a time here: -j, else the count of an N/host login, else
    # GNU parallel's default of one per core.
    jobs=$FYRN_BATCH_JOBS
    if [ -z "$jobs" ]; then
        jobs=$(printf '%s\n' "$FYRN_BATCH_SLOTS" |
            awk -F '\t' -v login="${PARALLEL_SSHLOGIN:-:}" '$1 == login { print $2; exit }')
    fi
    share=$((cores / ${jobs:-$cores}))
    [ $share -ge 1 ] || share=1
    [ $share -le 16 ] || share=16
    export FYRN_THREADS=$share
fi

# The default decoder keeps the formats fyrn reads as they are and turns
# any other into the nearest one that it reads, keeping the depth where it
# can: source_format reads the source's pixel format, nearest_format picks
# want, and pix_args holds the conversion for ffmpeg when one is needed.
pix_args=()
if [ "$how" = decode ] && [ "$FYRN_BATCH_DEFAULT_DECODE" = 1 ]; then
    source_format "$in"
    nearest_format "$format"
    case $format in
        "$want" | "yuvj${want#yuv}" | '') ;;
        *)
            # shellcheck disable=SC2034 # the default decoder's words, in the eval below
            pix_args=(-pix_fmt "$want")
            case $want in
                *p) echo "[fyrn-batch] Converting $format to $want, the nearest 8-bit format fyrn reads." ;;
                *) echo "[fyrn-batch] Converting $format to $want, the nearest format fyrn reads." ;;
            esac
            ;;
    esac
fi

if [ "$how" = decode ]; then
    pipe=$FYRN_BATCH_PIPE_DECODE stages=$FYRN_BATCH_STAGES_DECODE
else
    pipe=$FYRN_BATCH_PIPE_READ stages=$FYRN_BATCH_STAGES_READ
fi

# count_frames: passes fyrn's stream on and notes in $counts its header line
# and the bytes after it (fyrn-batch-count.py, whose text fyrn-batch hands
# over). Where python3 is found (here the one that runs fyrn-batch, without
# the start-up of a wrapper on the PATH) it moves the bytes by splice(2);
# else dd copies them. Status 1: the reader stopped reading; 2: the output
# could not be written, which the counter has said.
# shellcheck disable=SC2317 # called from the pipe in the eval below
count_frames() {
    local python=${FYRN_BATCH_PYTHON:-python3}
    if command -v "$python" >/dev/null 2>&1; then
        exec "$python" -S -c "$FYRN_BATCH_COUNTER" "$counts"
    fi
    local header status
    IFS= read -r header || exit 0
    printf '%s\n' "$header" || exit 1
    LC_ALL=C dd bs=1M 2>"$counts.dd"
    status=$?
    if [ "$status" != 0 ]; then
        if grep -q '^dd: .*: ' "$counts.dd" && ! grep -q 'Broken pipe' "$counts.dd"; then
            sed -n 's/^dd: .*: \(.*\)$/[fyrn-batch] Error: Can'"'"'t write the output: \1!/p' "$counts.dd" >&2
            exit 2
        fi
        exit 1
    fi
    { printf '%s\n' "$header"; awk '/ bytes / { b = $1 } END { print b }' "$counts.dd"; } >"$counts" || exit 1
    exit "$status"
}

# probe_output: whatever wrote the output, and whatever it said, one more
# block written where the output lies names a full folder (or a quota) as
# the system gives it; once, when the job failed, before what follows.
probed=0
probe_output() {
    local said
    [ $probed = 0 ] || return 0
    probed=1
    if ! said=$(LC_ALL=C dd if=/dev/zero bs=64k count=1 oflag=append conv=notrunc status=none \
        of="$out" 2>&1); then
        said=${said%%$'\n'*}
        echo "[fyrn-batch] Error: Can't write the output: ${said##*: }!"
    fi
}

# PIPESTATUS has to be taken inside the eval: eval has a status of its own.
eval "$pipe"$'\n''status=("${PIPESTATUS[@]}")'
IFS='|' read -r -a names <<<"$stages"
# The first cause first: an encoder that stopped reading (or an output that
# could not be written, which the counter said at once) makes fyrn's and the
# decoder's writes fail after it, and a stage killed by a broken pipe
# (status 141) only follows the one after it that stopped reading.
ok=1 causes=() followed=()
for i in "${!status[@]}"; do
    [ "${status[i]}" = 0 ] && continue
    ok=0
    cause="[fyrn-batch] Error: Exit status ${status[i]} from ${names[i]}!"
    if [ "${names[i]}" = counter ]; then
        # Only worth a word of its own when the encoder took no blame.
        case ${status[i]} in
            2) ;;
            1) [ "${status[i + 1]:-0}" != 0 ] ||
                echo "[fyrn-batch] Error: The encoder stopped reading before the end of the stream!" ;;
            *) causes+=("$cause") ;;
        esac
    elif [ "${status[i]}" = 141 ]; then
        followed+=("$cause")
    else
        causes+=("$cause")
    fi
done
causes+=(${followed[@]+"${followed[@]}"})
[ $ok = 1 ] || probe_output
[ ${#causes[@]} = 0 ] || printf '%s\n' "${causes[@]}"

# The frames fyrn wrote: counted on their way to the encoder, or those of
# the y4m file that fyrn wrote itself.
frames=0
if [ $ok = 1 ] && [ ! -s "$out" ]; then
    echo "[fyrn-batch] Error: The encoder wrote no output!"
    ok=0
fi
if [ $ok = 1 ]; then
    if [ "$FYRN_BATCH_COUNTED" = 1 ]; then
        header='' bytes=''
        [ -s "$counts" ] && { IFS= read -r header; IFS= read -r bytes; } <"$counts"
        record=$(y4m_record "$header")
        case $bytes in '' | *[!0-9]*) record= ;; esac
        if [ -z "$record" ] || [ $((bytes % record)) != 0 ]; then
            echo "[fyrn-batch] Error: Can't count the frames that fyrn wrote!"
            ok=0
        else
            frames=$((bytes / record))
        fi
    fi
fi
if [ $ok = 1 ]; then
    size=$(stat -c %s -- "$out")
    case $ext in
        [yY]4[mM])
            header=$(head -c 512 -- "$out" | head -n 1)
            record=$(y4m_record "$header")
            if [ -z "$record" ]; then
                echo "[fyrn-batch] Error: The output is no YUV4MPEG2 stream!"
                ok=0
            else
                body=$((size - ${#header} - 1))
                held=$((body / record))
                if [ "$FYRN_BATCH_COUNTED" != 1 ]; then
                    frames=$held
                    [ $((body % record)) = 0 ] || frames=$((held + 1))
                fi
                if [ $((body % record)) != 0 ] || [ $held != $frames ]; then
                    echo "[fyrn-batch] Error: The output holds $held of $frames frames!"
                    ok=0
                fi
            fi
            ;;
        *)
            # ffprobe counts the packets of the video stream, decoding none.
            held=$(ffprobe -v error -select_streams v:0 -count_packets \
                -show_entries stream=nb_read_packets -of csv=p=0 "$out" </dev/null 2>&1)
            held=${held%%$'\n'*}
            case $held in
                '' | *[!0-9]*)
                    echo "[fyrn-batch] Error: Can't count the frames of the output: ${held:-no video stream}!"
                    ok=0
                    ;;
                *)
                    if [ "$held" != "$frames" ]; then
                        echo "[fyrn-batch] Error: The output holds $held of $frames frames!"
                        ok=0
                    fi
                    ;;
            esac
            ;;
    esac
fi
[ $ok = 1 ] || probe_output
# The data reaches the disk before the name does: after a power cut an
# output that exists is still whole.
if [ $ok = 1 ] && sync -- "$out" && mv -f -- "$out" "$done_name"; then
    rm -f -- "$counts" "$counts.dd" "$tc"
    stop
    result ok "$size"
    exit 0
fi
stop
cleanup
result failed
exit 1
