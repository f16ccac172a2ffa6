"""Small NIfTI volumes for the cohort's tests: a phantom head and copies of
it warped by known smooth deformations.

phantom(n) is an N^3 volume of nested ellipsoids with a smooth texture;
warped(v, amplitude, phase) is V at x + d(x) for a sinusoidal d (voxels).
"""

import numpy as np
import nibabel as nib
from scipy import ndimage


def grid(shape):
    """Voxel coordinates about the centre, for an N^3 or a given shape."""
    shape = (shape,) * 3 if np.isscalar(shape) else shape
    axes = [np.arange(n, dtype=float) - (n - 1) / 2 for n in shape]
    return np.meshgrid(*axes, indexing="ij")


def phantom(n=28):
    x, y, z = grid(n)
    r = n / 2.0
    head = ((x / (0.8 * r)) ** 2 + (y / (0.9 * r)) ** 2 + (z / (0.75 * r)) ** 2) <= 1
    inner = (((x - 0.1 * r) / (0.5 * r)) ** 2 + (y / (0.6 * r)) ** 2 + ((z + 0.1 * r) / (0.45 * r)) ** 2) <= 1
    spot = (((x + 0.3 * r) / (0.2 * r)) ** 2 + ((y - 0.3 * r) / (0.25 * r)) ** 2 + (z / (0.2 * r)) ** 2) <= 1
    v = 60.0 * head + 40.0 * inner + 50.0 * spot
    v += 10.0 * head * np.sin(x / 3.0) * np.cos(y / 4.0)
    return ndimage.gaussian_filter(v, 0.8)


def displacement(n, amplitude, phase):
    x, y, z = grid(n)
    k = 2 * np.pi / n
    return [amplitude * np.sin(k * y + phase) * np.cos(k * z),
            amplitude * np.sin(k * z + 2 * phase) * np.cos(k * x),
            amplitude * np.sin(k * x + 3 * phase) * np.cos(k * y)]


def warped(v, amplitude, phase):
    n = v.shape[0]
    idx = np.meshgrid(*[np.arange(n, dtype=float)] * 3, indexing="ij")
    d = displacement(n, amplitude, phase)
    coords = [idx[a] + d[a] for a in range(3)]
    return ndimage.map_coordinates(v, coords, order=3, mode="nearest")


def brain(halvings, file="/usr/share/mricron/templates/ch2bet.nii.gz"):
    """mricron-data's ch2bet (1 mm) with 2 x 2 x 2 blocks averaged HALVINGS
    times."""
    import nibabel as nib
    v = nib.load(file).get_fdata()
    for _ in range(halvings):
        n = [s // 2 * 2 for s in v.shape]
        v = v[:n[0], :n[1], :n[2]]
        v = v.reshape(n[0] // 2, 2, n[1] // 2, 2, n[2] // 2, 2).mean(axis=(1, 3, 5))
    return v


def forward_warped(v, amplitude, periods, phase):
    """V at x + d(x), d sinusoidal with PERIODS over the largest extent."""
    x, y, z = grid(v.shape)
    k = 2 * np.pi / max(v.shape) * periods
    d = [amplitude * np.sin(k * y + phase) * np.sin(k * z + 2 * phase), amplitude * np.sin(k * z + 3 * phase) * np.sin(k * x),
         amplitude * np.sin(k * x + phase) * np.sin(k * y + 5 * phase)]
    idx = np.meshgrid(*[np.arange(n, dtype=float) for n in v.shape], indexing="ij")
    return ndimage.map_coordinates(v, [idx[a] + d[a] for a in range(3)], order=3, mode="nearest")


def pulled_back(v, sign, amplitude=1.2, periods=2):
    """V seen through the inverse of x + SIGN d(x), d sinusoidal (voxels): a
    registration of it to V finds the displacement SIGN d, so a pair of
    opposite signs has V for its mean shape."""
    x, y, z = grid(v.shape)
    k = 2 * np.pi / max(v.shape) * periods
    d = [sign * amplitude * np.sin(k * y) * np.sin(k * z + 0.5), sign * amplitude * np.sin(k * z) * np.sin(k * x + 0.5),
         sign * amplitude * np.sin(k * x) * np.sin(k * y + 0.5)]
    idx = np.meshgrid(*[np.arange(n, dtype=float) for n in v.shape], indexing="ij")
    w = [-c for c in d]
    for _ in range(30):
        w = [-ndimage.map_coordinates(d[a], [idx[b] + w[b] for b in range(3)], order=3, mode="nearest")
             for a in range(3)]
    return ndimage.map_coordinates(v, [idx[a] + w[a] for a in range(3)], order=3, mode="nearest")


def write(path, v, voxel=2.0):
    affine = np.diag([voxel, voxel, voxel, 1.0])
    affine[:3, 3] = -voxel * (np.array(v.shape) - 1) / 2
    image = nib.Nifti1Image(v.astype(np.float32), affine)
    image.set_qform(affine, 1)
    image.set_sform(affine, 1)
    nib.save(image, path)
