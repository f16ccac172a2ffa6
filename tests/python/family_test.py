#!/usr/bin/env python3
"""family.py's members: one made twice is the same bytes; its truth is what
the script says: the moving image at X + t(X) shows the fixed image at X,
and a member with no rigid motion displaces by the largest length its
name gives.

Usage: family_test.py OUT (a scratch folder)
"""
import filecmp
import os
import subprocess
import sys

import nibabel as nib
import numpy as np
import scipy.ndimage as nd

HERE = os.path.dirname(os.path.abspath(__file__))
# A member with no rigid motion, one with a rotation and a shift, one of
# another contrast (its images compared through the contrast's map), one
# whose moving image has thick slices on a grid of its own.
MEMBERS = ['t03-ch2bet-2-k16-d4-none-t1', 't04-ch2bet-2-k24-d6-shift-t1', 't12-ch2bet-2-k16-d4-rigid-t2',
           't29-ch2bet-2to2x2x6-k24-d5-rigid-t1']
FILES = ['fixed.nii.gz', 'moving.nii.gz', 'truth.nii.gz', 'mask.nii.gz', 'member.txt']
failures = []


def check(what, ok):
    print('%s: %s' % ('ok' if ok else 'FAILED', what))
    if not ok:
        failures.append(what)


def make(out):
    subprocess.run([sys.executable, os.path.join(HERE, 'family.py'), out] + MEMBERS + ['--scale', '2'],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    out = sys.argv[1]
    make(os.path.join(out, 'a'))
    make(os.path.join(out, 'b'))
    for m in MEMBERS:
        same = all(filecmp.cmp(os.path.join(out, 'a', m, f), os.path.join(out, 'b', m, f), shallow=False)
                   for f in FILES)
        check('%s made twice: the same bytes' % m, same)

    rng = np.random.default_rng(5)
    for m in MEMBERS:
        d = os.path.join(out, 'a', m)
        f = nib.load(os.path.join(d, 'fixed.nii.gz'))
        mv = nib.load(os.path.join(d, 'moving.nii.gz'))
        t = np.asarray(nib.load(os.path.join(d, 'truth.nii.gz')).dataobj)[:, :, :, 0, :]
        mask = np.asarray(nib.load(os.path.join(d, 'mask.nii.gz')).dataobj) > 0
        F = np.asarray(f.get_fdata())
        M = np.asarray(mv.get_fdata())
        if m.endswith('-t2'):
            # The member's own map on the fixed image: T2-like of T1.
            top = F.max()
            F = np.interp(F / top, [0, 0.1, 0.3, 0.65, 0.85, 1.0], [0, 200, 1000, 600, 300, 250.0])
        # Points well inside the brain, where the images vary.
        inner = nd.binary_erosion(mask, iterations=2)
        idx = np.array(np.nonzero(inner))
        pick = idx[:, rng.choice(idx.shape[1], 400, replace=False)].astype(float)
        X = f.affine[:3, :3] @ pick + f.affine[:3, 3:4]
        tp = t[tuple(pick.astype(int))].T
        Ainv = np.linalg.inv(mv.affine)
        coef = nd.spline_filter(M, order=3, mode='grid-constant')
        at = lambda P: nd.map_coordinates(coef, Ainv[:3, :3] @ P + Ainv[:3, 3:4], order=3, prefilter=False,
                                          mode='grid-constant')
        fv = F[tuple(pick.astype(int))]
        through = np.abs(at(X + tp) - fv).mean()
        without = np.abs(at(X) - fv).mean()
        # Thick slices against thin ones differ even where they match: there
        # the truth need only beat itself moved by 2 mm along any axis.
        own_grid = 'to' in m.split('-')[2]
        check('%s: moving at X + t(X) shows fixed at X (%.3g, without t %.3g)' % (m, through, without),
              through < (0.8 if own_grid else 0.5) * without)
        moved = min(np.abs(at(X + tp + s * np.eye(3)[:, a:a + 1]) - fv).mean() for a in range(3) for s in (-2, 2))
        check('%s: the truth matches better than itself moved by 2 mm (%.3g, moved %.3g)' % (m, through, moved),
              through < moved)
        if '-none-' in m:
            largest = float(m.split('-d')[1].split('-')[0])
            mag = np.sqrt((t[mask] ** 2).sum(axis=1)).max()
            check('%s: the largest displacement is %g mm (%.3f)' % (m, largest, mag), abs(mag - largest) < 0.08 * largest)
        text = open(os.path.join(d, 'member.txt')).read()
        check('%s: member.txt names the set and the seed' % m, 'set tune, seed ' in text)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
