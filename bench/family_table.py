#!/usr/bin/env python3
"""The validation family's table: per member, each tool's error (mean, p95,
mm), folded voxels and wall seconds; then per set (tuning, held out) the
members where ours is within the targets.

Usage: family_table.py FILE... [--ours TOOL] [--peers TOOL,TOOL]
FILE: bench/family_bench.sh's results.tsv (member, tool, mean_mm, p95_mm,
folded, wall_s) or bench/family_sweep.m's lines (tool, member, mean_mm,
p95_mm, folded, seconds, ...). --ours names the tool held to the targets
(default: ours); --peers the tools it is held against (default:
standard,fine). Targets: ours' mean and p95 no larger than each peer's, no
folded voxel, and at 2 mm a mean within 0.7 times the standard set's.
"""
import argparse
import math
import statistics
import sys


def read(files):
    rows = {}
    order = []
    for name in files:
        with open(name) as f:
            for line in f:
                p = line.rstrip('\n').split('\t')
                if len(p) < 6 or p[2] == 'mean_mm':
                    continue
                if p[0].startswith(('t', 'h')) and '-' in p[0] and not p[1].startswith(('t', 'h')):
                    member, tool = p[0], p[1]
                else:
                    tool, member = p[0], p[1]
                rows[(member, tool)] = tuple(float(x) for x in p[2:6])
                if member not in order:
                    order.append(member)
    return rows, order


def voxel_of(member):
    return member.split('-')[2]


def main():
    a = argparse.ArgumentParser()
    a.add_argument('files', nargs='+')
    a.add_argument('--ours', default='ours')
    a.add_argument('--peers', default='standard,fine')
    args = a.parse_args()
    rows, order = read(args.files)
    peers = [p for p in args.peers.split(',') if p]
    tools = [args.ours] + peers
    head = '%-40s' % 'member' + ''.join('  %-27s' % t[:27] for t in tools)
    print(head)
    print('%-40s' % '' + '  %6s %6s %5s %6s  ' % ('mean', 'p95', 'fold', 's') * len(tools))
    for member in order:
        line = '%-40s' % member
        for t in tools:
            r = rows.get((member, t))
            line += '  %6.3f %6.3f %5d %6.1f  ' % r if r else '  %27s' % '-'
        print(line)
    for kind, title in (('t', 'tuning'), ('h', 'held out')):
        members = [m for m in order if m.startswith(kind) and (m, args.ours) in rows]
        if not members:
            continue
        ok = 0
        fails = []
        ratios = {p: [] for p in peers}
        times = {p: [] for p in peers}
        for m in members:
            o = rows[(m, args.ours)]
            good = o[2] == 0 and not math.isnan(o[0])
            for p in peers:
                r = rows.get((m, p))
                if r is None or math.isnan(r[0]):
                    continue
                ratios[p].append(o[0] / r[0])
                times[p].append(o[3] / r[3])
                good = good and o[0] <= r[0] and o[1] <= r[1]
            s = rows.get((m, 'standard'))
            if voxel_of(m) == '2' and s is not None:
                good = good and o[0] <= 0.7 * s[0]
            ok += good
            if not good:
                fails.append(m)
        mean_of = lambda k: statistics.mean(rows[(m, args.ours)][k] for m in members)
        print('\n%s: %d members; %s: mean of means %.3f mm, of p95s %.3f mm, folded in %d; within every target: %d of %d'
              % (title, len(members), args.ours, mean_of(0), mean_of(1),
                 sum(rows[(m, args.ours)][2] > 0 for m in members), ok, len(members)))
        for p in peers:
            if ratios[p]:
                pm = [m for m in members if (m, p) in rows]
                print('  against %s: its mean of means %.3f mm; ours/%s mean error: median %.2f, worst %.2f; '
                      'time: median %.2f' % (p, statistics.mean(rows[(m, p)][0] for m in pm), p,
                                             statistics.median(ratios[p]), max(ratios[p]),
                                             statistics.median(times[p])))
        if fails:
            print('  outside a target: ' + ', '.join(fails))


if __name__ == '__main__':
    sys.exit(main())
