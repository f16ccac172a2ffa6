#!/usr/bin/env python3
"""Pairs for the contrast check: one brain under large smooth warps, of one
contrast and of two. Each pair is FIXED = the brain seen through the
inverse of x + d(x), MOVING = the same through x - d(x), d sinusoidal
(tests/cohort/cohort_fixtures.pulled_back, as cohort's template test makes
its pair), then MOVING's contrast mapped as the family's ('t1', 't2',
'inv'; tests/python/family.py). The template test's own pair is
c4-a1-p1.5-t1: ch2bet at 4 mm, amplitude 1 voxel, 1.5 periods.

Usage: family_contrast.py OUT
Writes OUT/NAME/fixed.nii.gz and moving.nii.gz, one folder a pair:
cV-aA-pP-C (voxel V mm, amplitude A voxels, P periods, contrast C).
"""

import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'cohort'))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'python'))
import cohort_fixtures as cf  # noqa: E402
import family  # noqa: E402

# voxel mm (halvings of ch2bet), amplitude (voxels), periods over the extent.
PAIRS = [(4, 1.0, 1.5), (4, 1.5, 1.5), (4, 2.0, 1.5), (4, 1.0, 2.5), (2, 2.0, 1.5), (2, 3.0, 1.5), (2, 2.0, 3.0)]


def main():
    out = sys.argv[1]
    for voxel, amplitude, periods in PAIRS:
        brain = cf.brain({2: 1, 4: 2}[voxel])
        fixed = cf.pulled_back(brain, 1, amplitude=amplitude, periods=periods)
        moving = cf.pulled_back(brain, -1, amplitude=amplitude, periods=periods)
        top = float(fixed.max())
        for contrast in ('t1', 't2', 'inv'):
            d = os.path.join(out, 'c%g-a%g-p%g-%s' % (voxel, amplitude, periods, contrast))
            os.makedirs(d, exist_ok=True)
            cf.write(os.path.join(d, 'fixed.nii.gz'), fixed, voxel=float(voxel))
            cf.write(os.path.join(d, 'moving.nii.gz'), family.contrast_map(moving, contrast, top), voxel=float(voxel))
            print(d, flush=True)


if __name__ == '__main__':
    main()
