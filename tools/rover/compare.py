#!/usr/bin/env python3
"""Compares rover solutions (rnx2rtkp .pos files, x/y/z-ECEF, GPS week and
seconds of week) with the final position of a reference run.

For every run: the final position's 3D difference from the reference's final
position [m], and the time after the run's first epoch from which the 3D
difference stays below the threshold up to the run's end [min] ("never" when
the last epoch is above it). With --series, writes one line per epoch: hours
since the first epoch of the reference, then each run's 3D difference [m]
(blank when the run has no solution at that epoch), for gnuplot.

usage: compare.py --reference LABEL=FILE [--run LABEL=FILE]... [--threshold M]
                  [--series FILE]
"""
import argparse
import math
import sys


def read_pos(path):
    """{gps time [s]: (x, y, z) [m]} of a .pos file in x/y/z-ECEF, time as week and seconds."""
    out = {}
    with open(path) as f:
        for line in f:
            if line.startswith('%') or not line.strip():
                continue
            t = line.split()
            if len(t) < 5:
                continue
            try:
                week, sow = int(t[0]), float(t[1])
                xyz = tuple(float(v) for v in t[2:5])
            except ValueError:
                continue
            out[week * 604800.0 + sow] = xyz
    return out


def distance(a, b):
    return math.sqrt(sum((p - q) ** 2 for p, q in zip(a, b)))


def converged_at(run, final, threshold):
    """Seconds after the run's first epoch from which it stays within threshold, or None."""
    times = sorted(run)
    since = None
    for t in times:
        if distance(run[t], final) < threshold:
            if since is None:
                since = t
        else:
            since = None
    return None if since is None else since - times[0]


def labelled(text):
    label, sep, path = text.partition('=')
    if not sep or not label or not path:
        raise argparse.ArgumentTypeError('expected LABEL=FILE, got ' + text)
    return label, path


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--reference', type=labelled, required=True)
    p.add_argument('--run', type=labelled, action='append', default=[])
    p.add_argument('--threshold', type=float, default=0.10, help='[m], default 0.10')
    p.add_argument('--series')
    a = p.parse_args()

    ref_label, ref_path = a.reference
    ref = read_pos(ref_path)
    if not ref:
        print('compare: no solution in ' + ref_path, file=sys.stderr)
        return 1
    t0 = min(ref)
    final = ref[max(ref)]
    runs = [(ref_label, ref)] + [(label, read_pos(path)) for label, path in a.run]

    print('reference: final position of the %s run: %.4f %.4f %.4f m (ECEF), %d epochs'
          % ((ref_label,) + final + (len(ref),)))
    print('%-12s %8s %14s %16s' % ('run', 'epochs', 'final 3D [cm]', 'within %g cm from' % (a.threshold * 100)))
    status = 0
    for label, run in runs:
        if not run:
            print('%-12s %8d %14s %16s   (no solution: the rover had nothing it could use)' % (label, 0, '-', '-'))
            status = 1
            continue
        last = run[max(run)]
        conv = converged_at(run, final, a.threshold)
        conv_text = 'never' if conv is None else '%.1f min' % (conv / 60.0)
        print('%-12s %8d %14.2f %16s' % (label, len(run), distance(last, final) * 100, conv_text))

    if a.series:
        times = sorted(set().union(*[set(r) for _, r in runs]))
        with open(a.series, 'w') as f:
            f.write('# hours ' + ' '.join(label for label, _ in runs) + '  (3D difference from the final '
                    + ref_label + ' position [m])\n')
            for t in times:
                cells = ['%.5f' % ((t - t0) / 3600.0)]
                for _, r in runs:
                    cells.append('%.4f' % distance(r[t], final) if t in r else 'NaN')
                f.write(' '.join(cells) + '\n')
    return status


if __name__ == '__main__':
    sys.exit(main())
