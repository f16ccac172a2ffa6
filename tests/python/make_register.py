#!/usr/bin/env python3
"""`make register` as another program starts it: in the project's folder
(cwd=), with that program's own $PWD, another folder, passed on. Relative
names are taken in the folder make works in, not from $PWD: a NIfTI pair,
then the pair as DICOM series (a folder for FIXED, one of its files for
MOVING).

  make_register.py REPO BUILD      (BUILD: a build folder with the modules)
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import nibabel as nib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dicom_series  # noqa: E402


def blob(shift):
    i, j, k = np.meshgrid(np.arange(20), np.arange(18), np.arange(16), indexing='ij')
    v = np.exp(-((i - 10 - shift) ** 2 + (j - 9) ** 2 / 1.5 + (k - 8) ** 2) / 18.0)
    return np.round(3000 * v).astype(np.int16)


def make_register(repo, build, pwd, fixed, moving, out):
    env = {k: v for k, v in os.environ.items() if k not in ('MAKEFLAGS', 'MFLAGS', 'MAKELEVEL')}
    env['PWD'] = pwd
    # -o build: the modules are BUILD's as they are; the registration alone runs.
    args = ['make', '-s', '--no-print-directory', '-o', 'build', 'register', 'BUILD=' + build,
            'FIXED=' + fixed, 'MOVING=' + moving, 'OUT=' + out]
    return subprocess.run(args, cwd=repo, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def main():
    repo, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, 'data')
        decoy = os.path.join(tmp, 'decoy', 'folder')
        os.makedirs(decoy)
        os.makedirs(os.path.join(data, 'out'))
        os.makedirs(os.path.join(data, 'out dicom'))
        affine = np.diag([2.0, 2.0, 2.5, 1.0])
        affine[:3, 3] = (-19.0, -17.0, -18.75)
        for name, shift in (('fixed', 0.0), ('moving', 1.5)):
            dicom_series.twin(os.path.join(data, name + '.nii.gz'), blob(shift), affine)
            dicom_series.write_series(os.path.join(data, name + ' series'), blob(shift), affine,
                                      shuffle=np.random.default_rng(5))
        # The names relative to the project's folder; from $PWD they name
        # nothing.
        rel = os.path.relpath(data, repo)
        first = sorted(os.listdir(os.path.join(data, 'moving series')))[0]
        cases = [
            ('NIfTI files', 'fixed.nii.gz', 'moving.nii.gz', 'out/'),
            ('DICOM series: a folder, a file', 'fixed series', os.path.join('moving series', first), 'out dicom/'),
        ]
        fields = {}
        for text, fixed, moving, out in cases:
            r = make_register(repo, build, decoy, os.path.join(rel, fixed), os.path.join(rel, moving),
                              os.path.join(rel, out))
            field = os.path.join(data, out, 'displacement.nii.gz')
            ok = r.returncode == 0 and os.path.exists(field)
            if not ok:
                print(r.stdout)
            else:
                fields[text] = np.asanyarray(nib.load(field).dataobj)
            print('%s  make register, cwd= the project, $PWD elsewhere: %s' % ('ok    ' if ok else 'FAILED', text))
            failed += not ok
        if len(fields) == 2:
            a, b = fields.values()
            gap = float(np.max(np.abs(a - b)))
            ok = gap < 0.01
            print('%s  the series\' displacement is the files\' (%.2g mm apart)' % ('ok    ' if ok else 'FAILED', gap))
            failed += not ok
    print('%d passed, %d failed' % (len(cases) + 1 - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
