#!/usr/bin/env python3
"""Checks the satellite positions and clocks that rnx2rtkp writes into its
trace file (level 4, e.g. single-point mode with broadcast + RTCM-SSR
corrections) against precise orbits and clocks.

Trace lines read:  4 2023/01/01 00:59:59.926828 sat= 1 rs= x y z dts= d var= v svh=00
(transmission time in GPS time, position ECEF [m], dts [ns] including the
relativistic term -2 r.v/c^2; satellite numbers GPS = PRN, GLONASS = 32 +
slot, Galileo = 59 + PRN).

The reference at each trace time is one of:
  --sp3 FILE [--antex FILE]   the SP3 file, 10-point Lagrange orbit and linear
                              clock, moved to the antenna phase centre with the
                              ionosphere-free offset of the ANTEX file (GPS
                              L1/L2, GLONASS G1/G2, Galileo E1/E5b) in the
                              satellite frame with a low-precision Sun; without
                              --antex the centre of mass.
  --reference FILE            precomputed lines "week sow sat x y z dts_ns"
                              (sat as G01/R24/E11; position ECEF [m], clock
                              [ns] with -2 r.v/c^2), looked up per time and
                              satellite to 1 ms, e.g. from ZEB's own antenna
                              code.
  --offsets FILE              with --sp3: lines "week sow sat dx dy dz" [m, ECEF]
                              added to the centre of mass instead of --antex.
Prints, per system and for all, the number of compared positions and the
RMS and largest absolute difference (rover minus reference) in radial,
along-track, cross-track [mm] and clock [ns]; with --max-radial etc. exits 1
when a largest difference is above its limit.
"""
import argparse
import bisect
import math
import re
import sys

C = 299792458.0                      # [m/s]
TRACE = re.compile(r'^4 (\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d(?:\.\d+)?) sat=\s*(\d+) rs=\s*(\S+)\s+(\S+)\s+(\S+)'
                   r' dts=\s*(\S+)')
# Ionosphere-free frequency pairs [MHz]; GLONASS G1/G2 are 9:7 for every channel.
PAIRS = {'G': ('G01', 'G02', 1575.42, 1227.60), 'R': ('R01', 'R02', 9.0, 7.0),
         'E': ('E01', 'E07', 1575.42, 1207.14)}


def gps_seconds(y, mo, d, h, mi, s):
    """Seconds since 1980-01-06 00:00 of a calendar label of GPS time."""
    a = (14 - mo) // 12
    yy, mm = y + 4800 - a, mo + 12 * a - 3
    jdn = d + (153 * mm + 2) // 5 + 365 * yy + yy // 4 - yy // 100 + yy // 400 - 32045
    return (jdn - 2444245) * 86400.0 + h * 3600.0 + mi * 60.0 + s


def satellite_id(number):
    if 1 <= number <= 32:
        return 'G%02d' % number
    if 33 <= number <= 59:
        return 'R%02d' % (number - 32)
    if 60 <= number <= 95:
        return 'E%02d' % (number - 59)
    return None


def read_trace(path):
    out = []
    with open(path, errors='replace') as f:
        for line in f:
            m = TRACE.match(line)
            if not m:
                continue
            sat = satellite_id(int(m.group(7)))
            xyz = [float(m.group(i)) for i in (8, 9, 10)]
            if sat is None or xyz == [0.0, 0.0, 0.0]:
                continue
            t = gps_seconds(*[int(m.group(i)) for i in range(1, 6)], float(m.group(6)))
            out.append((t, sat, xyz, float(m.group(11))))
    return out


def read_sp3(path):
    """{sat: ([t], [[x, y, z] m], [clock s or None])}"""
    sats = {}
    t = None
    with open(path) as f:
        for line in f:
            if line.startswith('*'):
                v = line[1:].split()
                t = gps_seconds(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]), float(v[5]))
            elif line.startswith('P') and t is not None:
                sat = line[1:4].replace(' ', '0')
                try:
                    xyz = [float(line[4 + 14 * k:18 + 14 * k]) * 1000.0 for k in range(3)]
                    clk = float(line[46:60])
                except ValueError:
                    continue
                if xyz == [0.0, 0.0, 0.0]:
                    continue
                s = sats.setdefault(sat, ([], [], []))
                s[0].append(t)
                s[1].append(xyz)
                s[2].append(None if abs(clk) >= 999999.0 else clk * 1e-6)
    return sats


def lagrange(ts, vs, t):
    total = 0.0
    for i, ti in enumerate(ts):
        w = 1.0
        for j, tj in enumerate(ts):
            if j != i:
                w *= (t - tj) / (ti - tj)
        total += w * vs[i]
    return total


def sp3_state(sat_data, t):
    """Position [m] and clock [s] at t, or None outside the data."""
    ts, xyz, clk = sat_data
    k = bisect.bisect_right(ts, t) - 1
    if k < 0 or k + 1 >= len(ts):
        return None
    first = max(0, min(k - 4, len(ts) - 10))
    win = range(first, min(first + 10, len(ts)))
    wt = [ts[i] - t for i in win]
    pos = [lagrange(wt, [xyz[i][c] for i in win], 0.0) for c in range(3)]
    if clk[k] is None or clk[k + 1] is None:
        return None
    share = (t - ts[k]) / (ts[k + 1] - ts[k])
    return pos, clk[k] + share * (clk[k + 1] - clk[k])


def sun_ecef(t):
    """Low-precision Sun position [m] (Astronomical Almanac, about 0.01 deg)."""
    n = t / 86400.0 + 2444244.5 - 2451545.0
    L = math.radians(280.460 + 0.9856474 * n)
    g = math.radians(357.528 + 0.9856003 * n)
    lam = L + math.radians(1.915) * math.sin(g) + math.radians(0.020) * math.sin(2 * g)
    eps = math.radians(23.439 - 0.0000004 * n)
    r = (1.00014 - 0.01671 * math.cos(g) - 0.00014 * math.cos(2 * g)) * 1.495978707e11
    x, y, z = r * math.cos(lam), r * math.cos(eps) * math.sin(lam), r * math.sin(eps) * math.sin(lam)
    theta = math.radians(280.46061837 + 360.98564736629 * n)
    return [math.cos(theta) * x + math.sin(theta) * y, -math.sin(theta) * x + math.cos(theta) * y, z]


def read_antex_offsets(path):
    """{sat: [(valid from, valid until, [x, y, z] mm ionosphere-free)]}"""
    out = {}
    with open(path, errors='replace') as f:
        block = None
        for line in f:
            label = line[60:80].strip()
            if label == 'START OF ANTENNA':
                block = {'sat': None, 'from': -1e300, 'until': 1e300, 'pco': {}}
            elif block is None:
                continue
            elif label == 'TYPE / SERIAL NO':
                serial = line[20:23].strip()
                block['sat'] = serial if re.match(r'^[GRE]\d\d$', serial) else None
            elif label in ('VALID FROM', 'VALID UNTIL'):
                v = line[:43].split()
                key = 'from' if label == 'VALID FROM' else 'until'
                block[key] = gps_seconds(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]), float(v[5]))
            elif label == 'START OF FREQUENCY':
                freq = line[3:6].strip()
            elif label == 'NORTH / EAST / UP':
                block['pco'][freq] = [float(v) for v in line[:30].split()]
            elif label == 'END OF ANTENNA':
                sat = block['sat']
                if sat and sat[0] in PAIRS:
                    f1, f2, a, b = PAIRS[sat[0]]
                    if f1 in block['pco'] and f2 in block['pco']:
                        c1, c2 = a * a / (a * a - b * b), -b * b / (a * a - b * b)
                        pco = [c1 * p + c2 * q for p, q in zip(block['pco'][f1], block['pco'][f2])]
                        out.setdefault(sat, []).append((block['from'], block['until'], pco))
                block = None
    return out


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(p * q for p, q in zip(a, b))


def apc_offset(pco_mm, r, t):
    ez = unit([-c for c in r])
    sun = sun_ecef(t)
    ey = unit(cross(ez, unit([s - c for s, c in zip(sun, r)])))
    ex = cross(ey, ez)
    return [(pco_mm[0] * ex[i] + pco_mm[1] * ey[i] + pco_mm[2] * ez[i]) * 1e-3 for i in range(3)]


def trace_velocity(positions, t):
    """Velocity [m/s] from the rover's own positions of the satellite nearest to t (for the axes only)."""
    times = [p[0] for p in positions]
    k = min(max(bisect.bisect_left(times, t), 1), len(times) - 1)
    if len(times) < 2:
        return [0.0, 0.0, 1.0]
    (t0, a), (t1, b) = positions[k - 1], positions[k]
    return [(q - p) / (t1 - t0) for p, q in zip(a, b)]


def read_keyed(path, columns):
    """{(round(t * 1000), sat): values} of lines "week sow sat v..."."""
    out = {}
    with open(path) as f:
        for line in f:
            v = line.split()
            if len(v) < 3 + columns or line.startswith('#'):
                continue
            t = int(v[0]) * 604800.0 + float(v[1])
            out[(round(t * 1000), v[2])] = [float(x) for x in v[3:3 + columns]]
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('trace')
    p.add_argument('--sp3')
    p.add_argument('--antex')
    p.add_argument('--offsets')
    p.add_argument('--reference')
    p.add_argument('--from-time', type=float, help='first GPS time to check [s since 1980-01-06]')
    for name in ('radial', 'along', 'cross'):
        p.add_argument('--max-' + name, type=float, help='[mm]')
    p.add_argument('--max-clock', type=float, help='[ns]')
    a = p.parse_args()
    if bool(a.sp3) == bool(a.reference):
        p.error('give --sp3 or --reference')

    trace = read_trace(a.trace)
    sp3 = read_sp3(a.sp3) if a.sp3 else None
    antex = read_antex_offsets(a.antex) if a.antex else None
    offsets = read_keyed(a.offsets, 3) if a.offsets else None
    reference = read_keyed(a.reference, 4) if a.reference else None

    by_sat = {}
    for t, sat, rs, _ in trace:
        by_sat.setdefault(sat, []).append((t, rs))
    for v in by_sat.values():
        v.sort()
    stats = {}
    missing = 0
    for t, sat, rs, dts in trace:
        if a.from_time is not None and t < a.from_time:
            continue
        if reference is not None:
            ref = reference.get((round(t * 1000), sat))
            if ref is None:
                missing += 1
                continue
            pos, clk_ns = ref[:3], ref[3]
            before = after = None
        else:
            if sat not in sp3:
                missing += 1
                continue
            state, before, after = sp3_state(sp3[sat], t), sp3_state(sp3[sat], t - 0.5), sp3_state(sp3[sat], t + 0.5)
            if not (state and before and after):
                missing += 1
                continue
            pos, clk = state
            vel = [q - p for p, q in zip(before[0], after[0])]
            clk_ns = (clk - 2.0 * dot(pos, vel) / (C * C)) * 1e9
            if antex is not None:
                pco = next((e[2] for e in antex.get(sat, []) if e[0] <= t <= e[1]), None)
                if pco is None:
                    missing += 1
                    continue
                off = apc_offset(pco, pos, t)
                pos = [p + o for p, o in zip(pos, off)]
            elif offsets is not None:
                off = offsets.get((round(t * 1000), sat))
                if off is None:
                    missing += 1
                    continue
                pos = [p + o for p, o in zip(pos, off)]
        if reference is not None:
            vel = trace_velocity(by_sat[sat], t)
        er = unit(pos)
        ec = unit(cross(pos, vel))
        ea = cross(ec, er)
        d = [x - y for x, y in zip(rs, pos)]
        row = [dot(d, er) * 1000, dot(d, ea) * 1000, dot(d, ec) * 1000, dts - clk_ns]
        for key in (sat[0], 'all'):
            stats.setdefault(key, []).append(row)

    names = ('radial [mm]', 'along [mm]', 'cross [mm]', 'clock [ns]')
    print('%-4s %7s  ' % ('sys', 'n') + '  '.join('%-22s' % ('%s rms/max' % n) for n in names))
    for key in sorted(stats, key=lambda k: (k == 'all', k)):
        rows = stats[key]
        cells = []
        for i in range(4):
            v = [r[i] for r in rows]
            cells.append('%9.4f %9.4f     ' % (math.sqrt(sum(x * x for x in v) / len(v)), max(abs(x) for x in v)))
        print('%-4s %7d  ' % (key, len(rows)) + '  '.join('%-22s' % c for c in cells))
    if missing:
        print('(%d trace positions without a reference)' % missing)
    if 'all' not in stats:
        print('tracecheck: nothing compared', file=sys.stderr)
        return 1
    rows = stats['all']
    limits = (a.max_radial, a.max_along, a.max_cross, a.max_clock)
    bad = [names[i] for i in range(4) if limits[i] is not None and max(abs(r[i]) for r in rows) > limits[i]]
    if bad:
        print('tracecheck: above the limit: ' + ', '.join(bad))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
