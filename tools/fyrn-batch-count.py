# The frame counter of fyrn-batch's jobs: passes fyrn's y4m stream from
# standard input to standard output (the encoder's pipe, or the output file
# itself) and notes in the file COUNTS its header line and the bytes after
# it, from which the frames fyrn wrote follow.
#
#   python3 -S -c "$FYRN_BATCH_COUNTER" COUNTS
#
# The bytes move by splice(2), which copies nothing, through pipes widened
# to 256 KiB so that a frame takes fewer hand-overs (a user's pipes share a
# limit of 64 MiB, hence no wider). Exit status 0 when the stream went
# through whole, 1 when the reader stopped reading (a broken pipe: the
# encoder's fault, told by the job), 2 when the output could not be written
# for another cause, which the counter names itself: it is the first cause,
# and fyrn's "write failed" only follows from it.
import errno
import fcntl
import os
import sys

F_SETPIPE_SZ = 1031


def write_all(data):
    view = memoryview(data)
    while view:
        view = view[os.write(1, view):]


def move(total):
    """Moves the rest of the stream; returns the bytes moved in all."""
    while True:
        try:
            n = os.splice(0, 1, 1 << 20)
        except OSError as e:
            if e.errno not in (errno.EINVAL, errno.ENOSYS):
                raise
            data = os.read(0, 1 << 20)
            n = len(data)
            write_all(data)
        if not n:
            return total
        total += n


def main(counts):
    for fd in (0, 1):
        try:
            fcntl.fcntl(fd, F_SETPIPE_SZ, 1 << 18)
        except OSError:
            pass
    header = b""
    while not header.endswith(b"\n"):
        c = os.read(0, 1)
        if not c:
            break
        header += c
    if not header:
        return 0
    try:
        write_all(header)
        total = move(0)
    except OSError as e:
        if e.errno == errno.EPIPE:
            return 1
        os.write(2, b"[fyrn-batch] Error: Can't write the output: %s!\n"
                 % os.strerror(e.errno).encode())
        return 2
    with open(counts, "wb") as f:
        f.write(header + b"%d\n" % total)
    return 0


sys.exit(main(sys.argv[1]))
