#!/usr/bin/env python3
"""Registration pairs of NIfTI files the way users have them, with a known answer.

Each case is a folder with fixed.nii.gz, moving.nii.gz, truth.nii.gz and
mask.nii.gz, made from Debian's mricron-data brains (ch2bet, 1 mm, and
ch2better, 0.5 mm: the same head, the same world space).

How a case is made: a source brain S (a cubic spline through a template's
voxels, in world millimetres, RAS as NIfTI's world axes); the fixed image
F = S on the fixed grid; the moving image M(Y) = S(Y + w(Y)) on its own
grid, w a known smooth world-space field (cubic B-spline, control points
every 24 mm, coefficients up to 4 mm, plus a rigid part in some cases);
a header-only shift, where a case has one, is added to the moving affine
after the data are made.

truth.nii.gz: X x Y x Z x 1 x 3 float32, intent vector (1007), on the
fixed grid (the fixed image's affine), world millimetres in RAS: for the
fixed voxel at world point X, the moving image's content at world point
X + t(X) is what appears at X in the fixed image. t solves
X + t + w(X + t) = X (fixed-point iteration; the residual is printed),
plus the header shift, rounded to 1/1024 mm. mask.nii.gz (uint8, fixed grid): the brain (F above
a tenth of its maximum) where X + t(X) lies inside the moving image.

Usage:
  real_pairs.py OUT [CASE ...] [--scale K] [--seed N] [--jobs J] [--check]
  real_pairs.py --list
--scale K makes every voxel K times larger (the same fields of view and
warps): --scale 4 gives the small versions for tests.
"""

import argparse
import gzip
import multiprocessing
import os
import sys
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import nibabel as nib
import scipy.ndimage as nd

TEMPLATES = '/usr/share/mricron/templates'
SOURCES = {'ch2bet': 'ch2bet.nii.gz', 'ch2better': 'ch2better.nii.gz'}
THREADS = os.cpu_count() or 1

# World control grid of the smooth field: wide enough for every grid here,
# rotated and shifted ones included.
CONTROL_ORIGIN = np.array([-250.0, -250.0, -250.0])
CONTROL_SPACING = 24.0
CONTROL_COUNT = 23
# Centre of the rigid parts: about the middle of the brain.
CENTRE = np.array([0.0, -17.0, 19.0])


def rotation(axis, degrees):
    a = np.asarray(axis, float)
    a = a / np.linalg.norm(a)
    t = np.radians(degrees)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


class Grid:
    """A voxel grid: shape and the 0-based voxel-to-world (RAS mm) affine."""

    def __init__(self, shape, affine):
        self.shape = tuple(int(n) for n in shape)
        self.affine = np.asarray(affine, float)

    def scaled(self, k):
        # Voxels k times larger over the same box: new voxel i is centred
        # on old voxels k i .. k i + k - 1.
        if k == 1:
            return self
        step = np.diag([k, k, k, 1.0])
        step[:3, 3] = (k - 1) / 2.0
        return Grid([-(-n // k) for n in self.shape], self.affine @ step)

    def spacing_along_world(self):
        return np.sqrt((self.affine[:3, :3] ** 2).sum(axis=1))

    def world(self, rows):
        """World points (3 x N) of the voxels in the given rows of the first axis."""
        i, j, k = np.meshgrid(np.asarray(rows, float), np.arange(self.shape[1], dtype=float),
                              np.arange(self.shape[2], dtype=float), indexing='ij')
        ijk = np.stack([i.ravel(), j.ravel(), k.ravel()])
        return self.affine[:3, :3] @ ijk + self.affine[:3, 3:4]


def axis_grid(base, spacing=None, perm=(0, 1, 2), flips=(False, False, False)):
    """A grid over the box of BASE (axis-aligned) with other voxel sizes, or
    with its storage axes permuted and flipped (the same world box)."""
    sp0 = np.diag(base.affine)[:3]
    n0 = np.array(base.shape)
    lo = base.affine[:3, 3]
    hi = lo + sp0 * (n0 - 1)
    sp = sp0 if spacing is None else np.asarray(spacing, float)
    n = np.floor((hi - lo) / sp + 1e-9).astype(int) + 1
    # Storage axis a runs along world axis perm[a], reversed when flips[a].
    A = np.zeros((4, 4))
    A[3, 3] = 1
    shape = []
    for a in range(3):
        w = perm[a]
        shape.append(n[w])
        if flips[a]:
            A[w, a] = -sp[w]
            A[w, 3] = lo[w] + sp[w] * (n[w] - 1)
        else:
            A[w, a] = sp[w]
            A[w, 3] = lo[w]
    return Grid(shape, A)


def box_grid(lo, hi, spacing):
    lo = np.asarray(lo, float)
    n = np.floor((np.asarray(hi, float) - lo) / spacing + 1e-9).astype(int) + 1
    A = np.diag([spacing, spacing, spacing, 1.0])
    A[:3, 3] = lo
    return Grid(n, A)


def oblique_grid(base, axis, degrees, shape):
    R = rotation(axis, degrees)
    sp = np.diag(base.affine)[:3]
    centre = base.affine[:3, :3] @ ((np.array(base.shape) - 1) / 2.0) + base.affine[:3, 3]
    A = np.eye(4)
    A[:3, :3] = R * sp
    A[:3, 3] = centre - A[:3, :3] @ ((np.array(shape) - 1) / 2.0)
    return Grid(shape, A)


def source_grid(name):
    img = nib.load(os.path.join(TEMPLATES, SOURCES[name]))
    return Grid(img.shape, img.affine)


# Flavours of files. dtype: float32, int16 (with a scl_slope), uint8;
# qform / sform: the codes (0: not set); endian '<' or '>'.
def flavour(dtype='float32', qform=1, sform=1, endian='<'):
    return dict(dtype=dtype, qform=qform, sform=sform, endian=endian)


ORIGINAL = 'original'  # the template file itself, copied byte for byte


def cases():
    """The case table: name -> how to make it (grids at 1x scale)."""
    g1 = source_grid('ch2bet')
    g05 = source_grid('ch2better')
    smooth = dict(rotation=None, translation=(0, 0, 0))
    table = {}

    def add(name, text, source, fixed, fixed_flavour, moving, moving_flavour, rigid=smooth,
            shift=(0, 0, 0), factor=1.0):
        table[name] = dict(name=name, text=text, source=source, fixed=fixed, fixed_flavour=fixed_flavour,
                           moving=moving, moving_flavour=moving_flavour, rigid=rigid,
                           shift=np.array(shift, float), factor=factor)

    rigid_a = dict(rotation=((0.3, 0.2, 1.0), 3.0), translation=(4.0, -5.0, 3.0))
    rigid_b = dict(rotation=((1.0, -0.4, 0.2), 4.0), translation=(-3.0, 4.0, 5.0))
    add('base', 'ch2bet 1 mm, moving on the same grid under the warp', 'ch2bet',
        g1, ORIGINAL, g1, flavour('float32', 1, 1))
    add('grid', 'fixed on ch2bet\'s 1 mm grid, moving from ch2better at 0.5 mm on another box, warp + rigid',
        'ch2better', g1, flavour('float32', 0, 4),
        box_grid([-84.25, -118.25, -80.25], [83.75, 86.25, 96.25], 0.5), flavour('int16', 1, 0), rigid_a)
    add('aniso', 'fixed ch2bet 1 mm, moving 1 x 1 x 3 mm (thick axial slices), warp + rigid', 'ch2bet',
        g1, ORIGINAL, axis_grid(g1, (1, 1, 3)), flavour('float32', 1, 0, '>'), rigid_b)
    add('aniso2', 'fixed 1 x 1 x 3 mm axial, moving 1 x 1 x 3 mm coronal (stored x, z, y), warp + rigid',
        'ch2bet', axis_grid(g1, (1, 1, 3)), flavour('float32', 1, 2),
        axis_grid(g1, (1, 3, 1), perm=(0, 2, 1)), flavour('int16', 0, 1), rigid_a)
    add('flip', 'moving stored with x and y reversed (LPS order), warp', 'ch2bet',
        g1, ORIGINAL, axis_grid(g1, flips=(True, True, False)), flavour('float32', 0, 1))
    add('permute', 'moving stored as (y reversed, z, x), warp', 'ch2bet',
        g1, ORIGINAL, axis_grid(g1, perm=(1, 2, 0), flips=(True, False, False)), flavour('int16', 1, 0))
    add('oblique', 'moving on a grid rotated 10 degrees in its header (data resampled), warp', 'ch2bet',
        g1, ORIGINAL, oblique_grid(g1, (1.0, 1.0, 0.5), 10.0, (200, 236, 200)), flavour('float32', 1, 1))
    add('shift', 'moving moved 100 mm (anterior) in its header only, warp', 'ch2bet',
        g1, ORIGINAL, g1, flavour('float32', 1, 1), shift=(0, 100, 0))
    add('scale_0.25', 'moving intensities x 0.25 (float32), warp', 'ch2bet',
        g1, ORIGINAL, g1, flavour('float32', 0, 1), factor=0.25)
    add('scale_2', 'moving intensities x 2 (float32), warp', 'ch2bet',
        g1, ORIGINAL, g1, flavour('float32', 1, 1), factor=2.0)
    add('scale_16', 'moving intensities x 16 (int16 with scl_slope), warp', 'ch2bet',
        g1, ORIGINAL, g1, flavour('int16', 1, 0), factor=16.0)
    return table


def parallel_rows(shape0, points_per_row, fn):
    """fn(rows) over slabs of the first axis on every core; results in order."""
    # Few slabs (Python's overhead is per call), none of more than ~2^18 points.
    step = max(1, min(-(-shape0 // (2 * THREADS)), (1 << 18) // max(1, points_per_row)))
    slabs = [np.arange(a, min(a + step, shape0)) for a in range(0, shape0, step)]
    with ThreadPoolExecutor(THREADS) as ex:
        return list(ex.map(fn, slabs))


class Warp:
    """w(Y): a cubic B-spline in world mm plus an optional rigid part."""

    def __init__(self, rng, rigid):
        n = CONTROL_COUNT
        self.coef = 8.0 * (rng.random((3, n, n, n)) - 0.5)
        if rigid['rotation'] is None:
            self.R = np.eye(3)
        else:
            self.R = rotation(*rigid['rotation'])
        self.b = np.array(rigid['translation'], float)

    def __call__(self, Y):
        u = (Y - CONTROL_ORIGIN[:, None]) / CONTROL_SPACING
        out = np.empty_like(Y)
        for a in range(3):
            # The coefficients are the spline's own: no prefilter.
            out[a] = nd.map_coordinates(self.coef[a], u, order=3, prefilter=False, mode='nearest')
        out += (self.R - np.eye(3)) @ (Y - CENTRE[:, None]) + self.b[:, None]
        return out


class Source:
    """A template as a continuous image: cubic spline through its voxels,
    made coarser (block means) for --scale, smoothed for coarser grids."""

    def __init__(self, name, k):
        img = nib.load(os.path.join(TEMPLATES, SOURCES[name]))
        data = np.asarray(img.dataobj)
        self.grid = Grid(img.shape, img.affine)
        if k > 1:
            # Padded with the background (0) where an extent is not a multiple of k.
            pad = [(0, (-n) % k) for n in data.shape]
            data = np.pad(data, pad)
            m = [n // k for n in data.shape]
            data = data.reshape(m[0], k, m[1], k, m[2], k).sum(axis=(1, 3, 5), dtype=np.float64) / k ** 3
            self.grid = self.grid.scaled(k)
        data = data.astype(np.float64)
        self.data = data
        self.filtered = {}

    def coefficients(self, target):
        # Anti-aliasing for grids coarser than the source, per world axis.
        s = self.grid.spacing_along_world()
        h = target.spacing_along_world()
        sigma = np.round(0.42 * np.sqrt(np.maximum(h ** 2 - s ** 2, 0)) / s, 3)
        key = tuple(sigma)
        if key not in self.filtered:
            v = self.data
            if np.any(sigma > 0.05):
                v = nd.gaussian_filter(v, sigma * (sigma > 0.05), mode='constant')
            self.filtered[key] = nd.spline_filter(v, order=3, mode='grid-constant')
        return self.filtered[key]

    def sample(self, coef, X):
        Ainv = np.linalg.inv(self.grid.affine)
        ijk = Ainv[:3, :3] @ X + Ainv[:3, 3:4]
        return nd.map_coordinates(coef, ijk, order=3, prefilter=False, mode='grid-constant')


def inverse_displacement(warp, grid):
    """t on GRID with X + t + w(X + t) = X; returns t (3, X, Y, Z) and the largest residual."""
    def slab(rows):
        X = grid.world(rows)
        t = -warp(X)
        for _ in range(60):
            r = t + warp(X + t)
            t = t - r
            if np.abs(r).max() < 1e-5:
                break
        res = np.sqrt(((t + warp(X + t)) ** 2).sum(axis=0)).max()
        return t.reshape(3, len(rows), grid.shape[1], grid.shape[2]), res
    parts = parallel_rows(grid.shape[0], grid.shape[1] * grid.shape[2], slab)
    t = np.concatenate([p[0] for p in parts], axis=1)
    return t, max(p[1] for p in parts)


def sample_grid(grid, fn):
    parts = parallel_rows(grid.shape[0], grid.shape[1] * grid.shape[2], lambda rows: fn(grid.world(rows)).reshape(len(rows), *grid.shape[1:]))
    return np.concatenate(parts, axis=0)


def nifti_bytes(data, affine, fl, intent=None):
    """A NIfTI-1 file's bytes (uncompressed) in the given flavour."""
    hdr = nib.Nifti1Header(endianness=fl['endian'])
    slope = None
    if fl['dtype'] == 'int16':
        # A slope that uses most of int16's range, as scanners write them.
        peak = float(np.abs(data).max()) or 1.0
        slope = np.float32(peak / 30000.0)
        stored = np.round(data / float(slope)).astype(np.int16)
    else:
        stored = data.astype(fl['dtype'])
    img = nib.Nifti1Image(stored, affine, header=hdr)
    h = img.header
    h.set_data_dtype(stored.dtype)
    h.set_xyzt_units('mm', 'sec')
    h.set_qform(affine, code=fl['qform']) if fl['qform'] else h.set_qform(None, code=0)
    if fl['sform']:
        h.set_sform(affine, code=fl['sform'])
    else:
        h.set_sform(np.zeros((4, 4)), code=0)
    if intent is not None:
        h.set_intent(intent)
    b = bytearray(img.to_bytes())
    # nibabel's writer decides slopes itself: put ours in place afterwards.
    order = '>' if fl['endian'] == '>' else '<'
    b[112:120] = np.array([slope if slope is not None else 1.0, 0.0], dtype=order + 'f4').tobytes()
    return bytes(b)


def write_gz(path, raw):
    tmp = path + '.part'
    with open(tmp, 'wb') as f:
        f.write(gzip.compress(raw, compresslevel=6, mtime=0))
    os.replace(tmp, path)


SOURCE_CACHE = {}


class CaseError(Exception):
    pass


def make_case(case, out, k, seed, check):
    t0 = time.time()
    d = os.path.join(out, case['name'])
    os.makedirs(d, exist_ok=True)
    rng = np.random.default_rng([seed, zlib.crc32(case['name'].encode())])
    warp = Warp(rng, case['rigid'])
    key = (case['source'], k)
    if key not in SOURCE_CACHE:
        SOURCE_CACHE[key] = Source(*key)
    src = SOURCE_CACHE[key]
    fixed_grid = case['fixed'].scaled(k)
    content_grid = case['moving'].scaled(k)

    # Fixed: the template itself where it is one, else S on the fixed grid.
    if case['fixed_flavour'] == ORIGINAL:
        if k == 1:
            with open(os.path.join(TEMPLATES, SOURCES[case['source']]), 'rb') as f:
                raw = gzip.decompress(f.read())
            write_gz(os.path.join(d, 'fixed.nii.gz'), raw)
            fixed = np.asarray(nib.load(os.path.join(d, 'fixed.nii.gz')).dataobj, dtype=np.float64)
        else:
            fixed = src.data
            write_gz(os.path.join(d, 'fixed.nii.gz'),
                     nifti_bytes(fixed, fixed_grid.affine, flavour('float32', 0, 4)))
    else:
        coef = src.coefficients(fixed_grid)
        fixed = sample_grid(fixed_grid, lambda X: src.sample(coef, X))
        write_gz(os.path.join(d, 'fixed.nii.gz'), nifti_bytes(fixed, fixed_grid.affine, case['fixed_flavour']))

    # Moving: M(Y) = S(Y + w(Y)) on its grid, then the header shift.
    coef = src.coefficients(content_grid)
    moving = sample_grid(content_grid, lambda Y: src.sample(coef, Y + warp(Y)))
    # 1/256 of the template's unit is far below its noise and halves the files.
    moving = case['factor'] * (np.round(moving * 256) / 256)
    moving_affine = content_grid.affine.copy()
    moving_affine[:3, 3] += case['shift']
    write_gz(os.path.join(d, 'moving.nii.gz'), nifti_bytes(moving, moving_affine, case['moving_flavour']))

    t, residual = inverse_displacement(warp, fixed_grid)
    if residual > 1e-3:
        raise CaseError('real_pairs: %s: the inverse did not converge (residual %.3g mm)' % (case['name'], residual))
    t += case['shift'][:, None, None, None]
    # Rounded to 1/1024 mm: the files compress to half, the answer moves by 0.0005 mm at most.
    truth = (np.round(np.moveaxis(t, 0, -1)[:, :, :, None, :] * 1024) / 1024).astype(np.float32)
    truth_flavour = flavour('float32', 1, 1)
    write_gz(os.path.join(d, 'truth.nii.gz'), nifti_bytes(truth, fixed_grid.affine, truth_flavour, 'vector'))

    # Mask: the brain where X + t(X) lands inside the moving image (a voxel in).
    X = np.stack([g for g in np.meshgrid(*[np.arange(n, dtype=float) for n in fixed_grid.shape], indexing='ij')])
    X = np.tensordot(fixed_grid.affine[:3, :3], X, 1) + fixed_grid.affine[:3, 3, None, None, None]
    Ainv = np.linalg.inv(moving_affine)
    ijk = np.tensordot(Ainv[:3, :3], X + t, 1) + Ainv[:3, 3, None, None, None]
    inside = np.all([(ijk[a] >= 1) & (ijk[a] <= content_grid.shape[a] - 2) for a in range(3)], axis=0)
    mask = (fixed > 0.1 * fixed.max()) & inside
    write_gz(os.path.join(d, 'mask.nii.gz'), nifti_bytes(mask.astype(np.uint8), fixed_grid.affine,
                                                        flavour('uint8', 1, 1)))

    mag = np.sqrt((t ** 2).sum(axis=0))[mask]
    lines = ['case %s: %s' % (case['name'], case['text']),
             'source %s, scale %d, seed %d' % (case['source'], k, seed),
             'fixed %s, voxels %s mm, %s' % ('x'.join(map(str, fixed_grid.shape)),
                                             np.round(fixed_grid.spacing_along_world(), 3).tolist(),
                                             case['fixed_flavour']),
             'moving %s, affine %s, %s, intensity x %g' % ('x'.join(map(str, content_grid.shape)),
                                                           np.round(moving_affine, 4).tolist(),
                                                           case['moving_flavour'], case['factor']),
             'truth |t| in mask: mean %.2f mm, max %.2f mm; inverse residual %.2g mm; mask %d voxels'
             % (mag.mean(), mag.max(), residual, mask.sum())]
    if check:
        lines.append(check_case(d))
    with open(os.path.join(d, 'case.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    size = sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d))
    print('%-11s %5.1f s %8.0f kB  %s' % (case['name'], time.time() - t0, size / 1024, lines[-1]), flush=True)


def check_case(d):
    """Read the files back (nibabel) and compare fixed with moving at X + t:
    the mean difference against the one with no registration."""
    f = nib.load(os.path.join(d, 'fixed.nii.gz'))
    m = nib.load(os.path.join(d, 'moving.nii.gz'))
    t = np.asarray(nib.load(os.path.join(d, 'truth.nii.gz')).dataobj)[:, :, :, 0, :]
    mask = np.asarray(nib.load(os.path.join(d, 'mask.nii.gz')).dataobj) > 0
    F = np.asarray(f.get_fdata())
    M = np.asarray(m.get_fdata())
    idx = np.array(np.nonzero(mask), float)
    X = f.affine[:3, :3] @ idx + f.affine[:3, 3:4]
    Ainv = np.linalg.inv(m.affine)
    coef = nd.spline_filter(M, order=3, mode='grid-constant')
    at = lambda P: nd.map_coordinates(coef, Ainv[:3, :3] @ P + Ainv[:3, 3:4], order=3, prefilter=False,
                                      mode='grid-constant')
    fv = F[mask]
    mt = at(X + t[mask].T)
    m0 = at(X)
    # Intensities may be scaled: compare after a least-squares gain.
    gain = float(fv @ mt / (mt @ mt))
    e = np.abs(fv - gain * mt).mean() / fv.mean()
    e0 = np.abs(fv - gain * m0).mean() / fv.mean()
    text = 'check: |F - g M(X + t)| %.4f of the mean, unregistered %.4f (gain %.4g)' % (e, e0, gain)
    # Through the truth the pair must match far better than without it
    # (thick slices keep the most, about 0.45 of it).
    if not (e < 0.6 * e0 and e < 0.12):
        raise CaseError('real_pairs: %s failed its check: %s' % (d, text))
    return text


def set_threads(n):
    global THREADS
    THREADS = n


def main():
    table = cases()
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    p.add_argument('out', nargs='?', help='output folder (a subfolder per case)')
    p.add_argument('names', nargs='*', help='cases (default: all)')
    p.add_argument('--scale', type=int, default=1, help='voxels K times larger (4 for tests)')
    p.add_argument('--seed', type=int, default=7)
    p.add_argument('--list', action='store_true', help='list the cases')
    p.add_argument('--jobs', type=int, default=0,
                   help='cases made at once (default: 1 at full size, else one per core)')
    p.add_argument('--check', action='store_true', help='read the files back and check that the truth matches them (fails if not)')
    a = p.parse_args()
    if a.list:
        for c in table.values():
            print('%-11s %s' % (c['name'], c['text']))
        return
    if not a.out:
        p.error('an output folder is needed')
    for name in SOURCES.values():
        if not os.path.exists(os.path.join(TEMPLATES, name)):
            sys.exit('real_pairs: %s is missing: apt-get install mricron-data' % os.path.join(TEMPLATES, name))
    if a.scale < 1:
        p.error('--scale must be 1 or more')
    names = a.names or list(table)
    for n in names:
        if n not in table:
            p.error('no case %s (see --list)' % n)
    jobs = a.jobs or (1 if a.scale == 1 else min(len(names), THREADS))
    try:
        if jobs == 1:
            for n in names:
                make_case(table[n], a.out, a.scale, a.seed, a.check)
        else:
            # Cases in parallel processes: small cases are mostly per-call overhead.
            with multiprocessing.get_context('fork').Pool(jobs, set_threads, (max(2, -(-THREADS // jobs)),)) as pool:
                pool.starmap(make_case, [(table[n], a.out, a.scale, a.seed, a.check) for n in names])
    except CaseError as e:
        sys.exit(str(e))


if __name__ == '__main__':
    main()
