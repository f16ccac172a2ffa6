#!/usr/bin/env python3
"""A validation family of registration pairs with known answers.

Each member is a folder with fixed.nii.gz, moving.nii.gz, truth.nii.gz,
mask.nii.gz and member.txt, in the layout of real_pairs.py (the truth in
RAS mm on the fixed grid: fixed world point X shows moving world point
X + t(X)). The members differ in what the defaults of a registration must
cope with: the brain (mricron-data's ch2bet, ch2better, ch2 with its scalp,
the INIA19 macaque brain), the voxels (1, 2 and 3 mm; 1 x 1 x 3, 2 x 2 x 6 and 4 x 4 x 12 mm; the
moving image on voxels of its own: '2to2x2x6' is fixed 2 mm, moving
2 x 2 x 6), the
warp (a cubic B-spline in world mm with knots every 8 to 40 mm, scaled to
a largest displacement of 2 to 8 mm inside the brain), a rigid motion
(up to 5 degrees and 6 mm) and a shift (10 to 15 mm), and the contrast of
the moving image: 't1' (the source's own), 't2' (fluid bright, white
matter dark: not monotonic in t1) or 'inv' (the whole volume inverted).

Members are 'tune' or 'held': the held-out ones have their own seeds and
are never used to choose defaults; they check that the choices generalise.

How a member is made: S is the source as a continuous image (real_pairs'
Source: a cubic spline through its voxels, anti-aliased for coarser grids);
fixed F = S on the grid; moving M(Y) = c(S(Y + w(Y))) on its grid (the
fixed one unless the name gives its own), c the contrast's map, w the warp
plus the rigid motion and the shift. The
truth t solves X + t + w(X + t) = X; mask: F above a tenth of its maximum
where X + t(X) lies inside the moving grid. Every number comes from the
member's seed: a member made twice is the same bytes.

Usage:
  family.py OUT [MEMBER ...] [--jobs J] [--scale K]
  family.py --list [--set tune|held]
--scale K makes every voxel K times larger (small members for tests).
"""

import argparse
import multiprocessing
import os
import sys
import time
import zlib

import numpy as np
import scipy.ndimage as nd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_pairs as rp  # noqa: E402

SOURCES = {'ch2bet': 'ch2bet.nii.gz', 'ch2better': 'ch2better.nii.gz', 'ch2': 'ch2.nii.gz',
           'inia19': 'inia19-t1-brain.nii.gz'}
# Rotations and shifts turn about the middle of each brain (world mm).
CENTRES = {'ch2bet': (0.0, -17.0, 19.0), 'ch2better': (0.0, -17.0, 19.0), 'ch2': (0.0, -17.0, 19.0),
           'inia19': (0.0, -6.0, 2.0)}
# The box of every human member's grids: ch2bet's (1 mm voxels, 181 x 217 x 181).
HUMAN_BOX = ((-90.0, -125.0, -71.0), (90.0, 91.0, 109.0))
INIA_BOX = ((-42.0, -57.5, -30.0), (41.5, 45.0, 33.5))


def member_table():
    """name -> member. Tuning: 31 members; held out: 16, other seeds."""
    rows = []

    def add(kind, source, voxel, knots, largest, motion, contrast, moving_voxel=None):
        rows.append(dict(kind=kind, source=source, voxel=tuple(float(v) for v in voxel), knots=float(knots),
                         largest=float(largest), motion=motion, contrast=contrast,
                         moving_voxel=tuple(float(v) for v in (moving_voxel or voxel))))

    # kind, source, voxel (mm), knot spacing (mm), largest displacement (mm),
    # motion ('none', 'rigid': up to 5 degrees and 6 mm, 'shift': rigid and
    # 10 to 15 mm more), contrast.
    t = 'tune'
    add(t, 'ch2bet', (2, 2, 2), 8, 2, 'none', 't1')
    add(t, 'ch2bet', (2, 2, 2), 12, 3, 'rigid', 't1')
    add(t, 'ch2bet', (2, 2, 2), 16, 4, 'none', 't1')
    add(t, 'ch2bet', (2, 2, 2), 24, 6, 'shift', 't1')
    add(t, 'ch2bet', (2, 2, 2), 32, 8, 'rigid', 't1')
    add(t, 'ch2bet', (2, 2, 2), 40, 8, 'shift', 't1')
    add(t, 'ch2better', (2, 2, 2), 10, 2.5, 'rigid', 't1')
    add(t, 'ch2better', (2, 2, 2), 20, 5, 'none', 't1')
    add(t, 'ch2better', (2, 2, 2), 36, 7, 'shift', 't1')
    add(t, 'ch2', (2, 2, 2), 14, 3.5, 'rigid', 't1')
    add(t, 'ch2', (2, 2, 2), 28, 7, 'shift', 't1')
    add(t, 'ch2bet', (2, 2, 2), 16, 4, 'rigid', 't2')
    add(t, 'ch2bet', (2, 2, 2), 24, 5, 'shift', 'inv')
    add(t, 'ch2better', (2, 2, 2), 32, 6, 'none', 't2')
    add(t, 'ch2bet', (1, 1, 1), 10, 2.5, 'rigid', 't1')
    add(t, 'ch2bet', (1, 1, 1), 24, 6, 'shift', 't1')
    add(t, 'inia19', (1, 1, 1), 12, 3, 'rigid', 't1')
    add(t, 'ch2bet', (3, 3, 3), 20, 5, 'rigid', 't1')
    add(t, 'ch2bet', (3, 3, 3), 40, 8, 'shift', 't1')
    add(t, 'ch2better', (3, 3, 3), 30, 6, 'none', 'inv')
    add(t, 'ch2bet', (1, 1, 3), 12, 3, 'none', 't1')
    add(t, 'ch2bet', (1, 1, 3), 24, 6, 'rigid', 't1')
    add(t, 'ch2better', (1, 1, 3), 36, 8, 'shift', 't1')
    add(t, 'ch2bet', (1, 1, 3), 20, 4, 'rigid', 't2')
    # Thicker slices: 2 x 2 x 6 mm, and 4 x 4 x 12 mm as clinical scans come.
    add(t, 'ch2bet', (2, 2, 6), 20, 5, 'rigid', 't1')
    add(t, 'ch2better', (2, 2, 6), 32, 7, 'shift', 't1')
    add(t, 'ch2bet', (4, 4, 12), 30, 6, 'rigid', 't1')
    add(t, 'ch2better', (2, 2, 6), 24, 5, 'none', 't2')
    # Moving on voxels of its own: thick slices against a finer fixed image,
    # and thick slices across each other (axial against coronal).
    add(t, 'ch2bet', (2, 2, 2), 24, 5, 'rigid', 't1', (2, 2, 6))
    add(t, 'ch2better', (2, 2, 6), 28, 6, 'shift', 't1', (2, 6, 2))
    add(t, 'ch2bet', (4, 4, 4), 24, 6, 'rigid', 't1', (4, 4, 12))
    h = 'held'
    add(h, 'ch2bet', (2, 2, 2), 9, 2, 'rigid', 't1')
    add(h, 'ch2bet', (2, 2, 2), 18, 4.5, 'shift', 't1')
    add(h, 'ch2bet', (2, 2, 2), 30, 7.5, 'none', 't1')
    add(h, 'ch2better', (2, 2, 2), 14, 3, 'shift', 't1')
    add(h, 'ch2', (2, 2, 2), 22, 5, 'rigid', 't1')
    add(h, 'ch2bet', (2, 2, 2), 20, 4, 'none', 'inv')
    add(h, 'ch2better', (2, 2, 2), 26, 6, 'rigid', 't2')
    add(h, 'ch2bet', (1, 1, 1), 16, 4, 'shift', 't1')
    add(h, 'inia19', (1, 1, 1), 20, 4, 'none', 't1')
    add(h, 'ch2better', (3, 3, 3), 24, 6, 'rigid', 't1')
    add(h, 'ch2bet', (1, 1, 3), 16, 4, 'shift', 't1')
    add(h, 'ch2better', (1, 1, 3), 28, 7, 'rigid', 't2')
    add(h, 'ch2bet', (2, 2, 6), 26, 6, 'shift', 't1')
    add(h, 'ch2better', (4, 4, 12), 36, 7, 'none', 't1')
    add(h, 'ch2better', (2, 2, 2), 20, 5, 'shift', 't1', (2, 2, 6))
    add(h, 'ch2bet', (4, 4, 12), 30, 6, 'rigid', 't1', (4, 12, 4))

    table = {}
    count = {'tune': 0, 'held': 0}
    for r in rows:
        count[r['kind']] += 1
        def voxels(v):
            return ('%g' % v[0]) if v[0] == v[1] == v[2] else 'x'.join('%g' % a for a in v)
        vox = voxels(r['voxel'])
        if r['moving_voxel'] != r['voxel']:
            vox += 'to' + voxels(r['moving_voxel'])
        r['name'] = '%s%02d-%s-%s-k%g-d%g-%s-%s' % (r['kind'][0], count[r['kind']], r['source'], vox, r['knots'],
                                                   r['largest'], r['motion'], r['contrast'])
        # The held-out members draw from other seeds than any tuning member.
        r['seed'] = (1000 if r['kind'] == 'held' else 0) + count[r['kind']]
        table[r['name']] = r
    return table


def grid_for(member, k, key='voxel'):
    lo, hi = INIA_BOX if member['source'] == 'inia19' else HUMAN_BOX
    sp = np.array(member[key]) * k
    lo = np.array(lo)
    n = np.floor((np.array(hi) - lo) / sp + 1e-9).astype(int) + 1
    A = np.diag(list(sp) + [1.0])
    A[:3, 3] = lo
    return rp.Grid(n, A)


class MemberWarp:
    """w(Y) = the smooth part (cubic B-spline in world mm) + the rigid motion."""

    def __init__(self, member, rng, brain_points):
        s = member['knots']
        lo, hi = INIA_BOX if member['source'] == 'inia19' else HUMAN_BOX
        # Knots from a spacing and a half beyond the box on each side.
        self.origin = np.array(lo) - 1.5 * s
        count = np.ceil((np.array(hi) - self.origin + 1.5 * s) / s).astype(int) + 1
        self.spacing = s
        self.coef = rng.random((3,) + tuple(count)) - 0.5
        self.centre = np.array(CENTRES[member['source']])
        self.R = np.eye(3)
        self.b = np.zeros(3)
        # The smooth part scaled to its largest length in the brain.
        largest = np.sqrt((self.smooth(brain_points) ** 2).sum(axis=0)).max()
        self.coef *= member['largest'] / largest
        if member['motion'] in ('rigid', 'shift'):
            axis = rng.normal(size=3)
            degrees = rng.uniform(2.0, 5.0)
            self.R = rp.rotation(axis, degrees)
            self.b = rng.uniform(-6.0, 6.0, size=3)
        if member['motion'] == 'shift':
            d = rng.normal(size=3)
            self.b = self.b + rng.uniform(10.0, 15.0) * d / np.linalg.norm(d)

    def smooth(self, Y):
        u = (Y - self.origin[:, None]) / self.spacing
        out = np.empty_like(Y)
        for a in range(3):
            out[a] = nd.map_coordinates(self.coef[a], u, order=3, prefilter=False, mode='nearest')
        return out

    def __call__(self, Y):
        return self.smooth(Y) + (self.R - np.eye(3)) @ (Y - self.centre[:, None]) + self.b[:, None]


def contrast_map(v, contrast, top):
    """The moving image's contrast: t1 unchanged; t2 the piecewise-linear map
    of demo/t2_contrast.m; inv the whole volume turned over."""
    if contrast == 't1':
        return v
    if contrast == 'inv':
        return top - v
    knots = np.array([0, 0.1, 0.3, 0.65, 0.85, 1.0])
    values = np.array([0, 200, 1000, 600, 300, 250.0])
    return np.interp(v / top, knots, values)


SOURCE_CACHE = {}


def make_member(member, out, k):
    t0 = time.time()
    d = os.path.join(out, member['name'])
    os.makedirs(d, exist_ok=True)
    rng = np.random.default_rng([member['seed'], zlib.crc32(member['name'].encode())])
    if member['source'] not in SOURCE_CACHE:
        # The source at its own voxels; the grids here are never finer.
        rp.SOURCES.setdefault(member['source'], SOURCES[member['source']])
        SOURCE_CACHE[member['source']] = rp.Source(member['source'], 1)
    src = SOURCE_CACHE[member['source']]
    grid = grid_for(member, k)

    coef = src.coefficients(grid)
    fixed = rp.sample_grid(grid, lambda X: src.sample(coef, X))
    # The warp's scale is set on every seventh voxel of the brain.
    ijk = np.array(np.nonzero(fixed > 0.1 * fixed.max()), float)[:, ::7]
    brain = grid.affine[:3, :3] @ ijk + grid.affine[:3, 3:4]
    warp = MemberWarp(member, rng, brain)

    mgrid = grid_for(member, k, 'moving_voxel')
    mcoef = coef if mgrid.shape == grid.shape else src.coefficients(mgrid)
    moving = rp.sample_grid(mgrid, lambda Y: src.sample(mcoef, Y + warp(Y)))
    top = float(fixed.max())
    moving = contrast_map(moving, member['contrast'], top)
    # 1/256 of the template's unit is far below its noise and halves the files.
    fixed = np.round(fixed * 256) / 256
    moving = np.round(moving * 256) / 256
    fl = rp.flavour('float32', 1, 1)
    rp.write_gz(os.path.join(d, 'fixed.nii.gz'), rp.nifti_bytes(fixed, grid.affine, fl))
    rp.write_gz(os.path.join(d, 'moving.nii.gz'), rp.nifti_bytes(moving, mgrid.affine, fl))

    t, residual = rp.inverse_displacement(warp, grid)
    if residual > 1e-3:
        raise rp.CaseError('family: %s: the inverse did not converge (residual %.3g mm)' % (member['name'], residual))
    truth = (np.round(np.moveaxis(t, 0, -1)[:, :, :, None, :] * 1024) / 1024).astype(np.float32)
    rp.write_gz(os.path.join(d, 'truth.nii.gz'), rp.nifti_bytes(truth, grid.affine, fl, 'vector'))

    X = np.stack(np.meshgrid(*[np.arange(n, dtype=float) for n in grid.shape], indexing='ij'))
    X = np.tensordot(grid.affine[:3, :3], X, 1) + grid.affine[:3, 3, None, None, None]
    Ainv = np.linalg.inv(mgrid.affine)
    ijk = np.tensordot(Ainv[:3, :3], X + t, 1) + Ainv[:3, 3, None, None, None]
    inside = np.all([(ijk[a] >= 1) & (ijk[a] <= mgrid.shape[a] - 2) for a in range(3)], axis=0)
    mask = (fixed > 0.1 * fixed.max()) & inside
    rp.write_gz(os.path.join(d, 'mask.nii.gz'), rp.nifti_bytes(mask.astype(np.uint8), grid.affine,
                                                              rp.flavour('uint8', 1, 1)))

    # The warp's Jacobian determinant at the mask's voxels: the map folds nowhere.
    mag = np.sqrt((t ** 2).sum(axis=0))[mask]
    jac = jacobian_min(t, grid, mask)
    lines = ['member %s' % member['name'],
             'set %s, seed %d, source %s, scale %d' % (member['kind'], member['seed'], member['source'], k),
             'grid %s, voxels %s mm' % ('x'.join(map(str, grid.shape)), [float(v) * k for v in member['voxel']]),
             'moving grid %s, voxels %s mm' % ('x'.join(map(str, mgrid.shape)),
                                               [float(v) * k for v in member['moving_voxel']]),
             'warp: knots %g mm, largest %g mm, motion %s, contrast %s' % (member['knots'], member['largest'],
                                                                           member['motion'], member['contrast']),
             'rotation %s, translation %s mm' % (np.round(warp.R, 6).tolist(), np.round(warp.b, 6).tolist()),
             'truth |t| in mask: mean %.2f mm, max %.2f mm; inverse residual %.2g mm; mask %d voxels; '
             'smallest Jacobian %.3f' % (mag.mean(), mag.max(), residual, mask.sum(), jac)]
    if not jac > 0.2:
        raise rp.CaseError('family: %s: the warp nearly folds (Jacobian %.3f)' % (member['name'], jac))
    with open(os.path.join(d, 'member.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print('%-44s %5.1f s  %s' % (member['name'], time.time() - t0, lines[-1]), flush=True)


def jacobian_min(t, grid, mask):
    Linv = np.linalg.inv(grid.affine[:3, :3])
    G = np.empty((3, 3) + t.shape[1:])
    for c in range(3):
        g = np.gradient(t[c])
        for a in range(3):
            G[c, a] = sum(Linv[i, a] * g[i] for i in range(3))
        G[c, c] += 1
    J = (G[0, 0] * (G[1, 1] * G[2, 2] - G[1, 2] * G[2, 1]) - G[0, 1] * (G[1, 0] * G[2, 2] - G[1, 2] * G[2, 0])
         + G[0, 2] * (G[1, 0] * G[2, 1] - G[1, 1] * G[2, 0]))
    return float(J[mask].min())


def main():
    table = member_table()
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('out', nargs='?', help='output folder (a subfolder per member)')
    p.add_argument('names', nargs='*', help='members (default: all)')
    p.add_argument('--list', action='store_true', help='list the members, one name a line')
    p.add_argument('--set', choices=('tune', 'held'), help='with --list: only that set')
    p.add_argument('--jobs', type=int, default=1, help='members made at once')
    p.add_argument('--scale', type=int, default=1, help='voxels K times larger (small members for tests)')
    a = p.parse_args()
    if a.list:
        for m in table.values():
            if a.set is None or m['kind'] == a.set:
                print(m['name'])
        return
    if not a.out:
        p.error('an output folder is needed')
    for name in SOURCES.values():
        if not os.path.exists(os.path.join(rp.TEMPLATES, name)):
            sys.exit('family: %s is missing: apt-get install mricron-data' % os.path.join(rp.TEMPLATES, name))
    names = a.names or list(table)
    for n in names:
        if n not in table:
            p.error('no member %s (see --list)' % n)
    try:
        if a.jobs <= 1:
            for n in names:
                make_member(table[n], a.out, a.scale)
        else:
            with multiprocessing.get_context('fork').Pool(a.jobs, rp.set_threads,
                                                          (max(1, rp.THREADS // a.jobs),)) as pool:
                pool.starmap(make_member, [(table[n], a.out, a.scale) for n in names])
    except rp.CaseError as e:
        sys.exit(str(e))


if __name__ == '__main__':
    main()
