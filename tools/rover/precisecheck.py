#!/usr/bin/env python3
"""Compares SP3 and Clock RINEX files written by the engine with the precise
SP3 file: satellite positions (3D) and clocks at the epochs both carry.

usage: precisecheck.py --sp3 PRECISE.SP3 --written-sp3 FILE... --written-clk FILE...
                       [--max-position MM] [--max-clock NS]
Prints the worst differences per system; exit 1 when a limit is exceeded or
nothing was compared."""
import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tracecheck import gps_seconds, read_sp3  # noqa: E402


def read_clock_rinex(path):
    """{(sat, t): clock s} of the AS records"""
    clocks = {}
    with open(path) as f:
        for line in f:
            if not line.startswith('AS '):
                continue
            v = line.split()
            sat = v[1]
            t = gps_seconds(int(v[2]), int(v[3]), int(v[4]), int(v[5]), int(v[6]), float(v[7]))
            clocks[(sat, t)] = float(v[9])
    return clocks


def main():
    a = argparse.ArgumentParser()
    a.add_argument('--sp3', required=True)
    a.add_argument('--written-sp3', nargs='+', default=[])
    a.add_argument('--written-clk', nargs='+', default=[])
    a.add_argument('--max-position', type=float, default=3.0, help='mm')
    a.add_argument('--max-clock', type=float, default=0.01, help='ns')
    o = a.parse_args()

    precise = {}
    for sat, (ts, xyz, clk) in read_sp3(o.sp3).items():
        for t, p, c in zip(ts, xyz, clk):
            precise[(sat, t)] = (p, c)

    worst = {}  # system -> [position mm, clock ns, positions, clocks]
    def note(sat, kind, value):
        w = worst.setdefault(sat[0], [0.0, 0.0, 0, 0])
        w[kind] = max(w[kind], value)
        w[kind + 2] += 1

    for path in o.written_sp3:
        for sat, (ts, xyz, clk) in read_sp3(path).items():
            for t, p, c in zip(ts, xyz, clk):
                ref = precise.get((sat, t))
                if ref is None:
                    continue
                note(sat, 0, 1000.0 * math.dist(p, ref[0]))
                if c is not None and ref[1] is not None:
                    note(sat, 1, 1e9 * abs(c - ref[1]))
    for path in o.written_clk:
        for (sat, t), c in read_clock_rinex(path).items():
            ref = precise.get((sat, t))
            if ref is not None and ref[1] is not None:
                note(sat, 1, 1e9 * abs(c - ref[1]))

    ok = bool(worst)
    for system in sorted(worst):
        pos, clk, npos, nclk = worst[system]
        print('%s: %6d positions, worst %.2f mm; %6d clocks, worst %.4f ns' % (system, npos, pos, nclk, clk))
        if npos == 0 or nclk == 0 or pos > o.max_position or clk > o.max_clock:
            ok = False
    if not ok:
        print('FAIL: beyond %.1f mm or %.3f ns, or nothing compared' % (o.max_position, o.max_clock))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
