#!/usr/bin/env python3
"""Scores a hybrid-clip run against the clip maker's truth.

  hybrid_check.py TRUTH OUT.yuv W H [TIMECODES]

Reads each output frame's picture numbers from the bar code that
clipgen --hybrid stamps into every picture (one reading per field) and
prints one line of key=value counts:
  frames        output frames
  mixed         frames whose two fields show different pictures (or none)
  repeated      pictures shown more than once
  film_missing  film pictures both of whose fields reached the input but
                that never show
  video_missing video and credits pictures that never show (judder)
  detail_rebuilt frames of 30p pictures with one-sample detail (clipgen's
                detail sections) rebuilt from one field, losing the other's
                detail; only where the clip has such pictures
  tc_max_ms     the largest gap between a frame's timecode and its picture's
                true time, tc_over_1ms how many frames are off by more
"""
import os
import sys

CELL, BITS = 8, 16


def read_truth(path):
    frames, times, section_of, fields_of = [], {}, {}, {}
    with open(path) as f:
        for line in f:
            if line.startswith('#'):
                continue
            p = line.rstrip('\n').split('\t')
            if p[0] == 'F':
                _, n, sec, top, bottom = p
                top, bottom = int(top), int(bottom)
                frames.append((sec, top, bottom))
                for pic, parity in ((top, 0), (bottom, 1)):
                    section_of[pic] = sec
                    fields_of.setdefault(pic, set()).add(parity)
            elif p[0] == 'P':
                times[int(p[1])] = int(p[2])
    return frames, times, section_of, fields_of


def decode(luma, w, parity):
    rows = [r for r in range(CELL) if r % 2 == parity]
    bits = []
    for c in range(BITS + 2):
        x = c * CELL + CELL // 2
        if x >= w:
            return None
        v = sum(luma[r * w + x] for r in rows) / len(rows)
        bits.append(1 if v > 128 else 0)
    if bits[0] != 1 or bits[-1] != 0:
        return None
    value = 0
    for b in bits[1:-1]:
        value = value * 2 + b
    return value


def is_rebuilt(frame, w, h):
    """Whether the rows of one parity are the rounded means of the rows
    around them, as a frame rebuilt from the other field is; tried on a few
    rows below the bar code, which is enough where detail is everywhere."""
    for parity in (0, 1):
        ok = True
        for y in range(2 * CELL + parity, h - 1, 2 * max(1, h // 32)):
            above, row, below = (frame[r * w:(r + 1) * w] for r in (y - 1, y, y + 1))
            if any((a + b + 1) >> 1 != c for a, b, c in zip(above, below, row)):
                ok = False
                break
        if ok:
            return True
    return False


def main():
    truth, out, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    tc_path = sys.argv[5] if len(sys.argv) > 5 else None
    frames, times, section_of, fields_of = read_truth(truth)
    size = w * h * 3 // 2
    shown = []
    rebuilt = []
    with open(out, 'rb') as f:
        while True:
            frame = f.read(size)
            if len(frame) < size:
                break
            luma = frame[:CELL * w]
            shown.append((decode(luma, w, 0), decode(luma, w, 1)))
            rebuilt.append(is_rebuilt(frame, w, h))
    mixed = sum(1 for t, b in shown if t is None or t != b)
    pics = [t for t, b in shown if t is not None and t == b]
    counts = {}
    for p in pics:
        counts[p] = counts.get(p, 0) + 1
    repeated = sum(c - 1 for c in counts.values())
    whole = [p for p, parities in fields_of.items() if len(parities) == 2]
    film_missing = sum(1 for p in whole if section_of[p] == 'film' and p not in counts)
    video_missing = sum(1 for p in whole if section_of[p] != 'film' and p not in counts)
    result = dict(frames=len(shown), mixed=mixed, repeated=repeated, film_missing=film_missing,
                  video_missing=video_missing)
    if 'detail' in section_of.values():
        result['detail_rebuilt'] = sum(1 for (t, b), r in zip(shown, rebuilt)
                                       if t is not None and t == b and section_of.get(t) == 'detail' and r)
    if tc_path:
        with open(tc_path) as f:
            lines = [l.strip() for l in f if l.strip() and not l.startswith('#')]
        stamps = [float(l) for l in lines]
        if len(stamps) != len(shown):
            result['tc_lines'] = len(stamps)
        # Times relative to the median offset (a peer may start elsewhere).
        period_ms = 1001 / 30  # the input frame period of 30000/1001
        pairs = [(k, t) for k, (t, b) in enumerate(shown[:len(stamps)]) if t is not None and t == b and t in times]
        offsets = sorted(stamps[k] - times[t] * period_ms / 4 for k, t in pairs)
        origin = offsets[len(offsets) // 2] if offsets else 0
        errors = []
        for k, t in pairs:
            error = abs(stamps[k] - origin - times[t] * period_ms / 4)
            errors.append(error)
            if error > 1.0 and os.environ.get('HYBRID_CHECK_VERBOSE'):
                print(f'output frame {k + 1}: picture {t} ({section_of[t]}) off by {error:.3f} ms', file=sys.stderr)
        result['tc_max_ms'] = f'{max(errors):.3f}' if errors else '-'
        result['tc_over_1ms'] = sum(1 for e in errors if e > 1.0)
    print(' '.join(f'{k}={v}' for k, v in result.items()))


main()
