#!/usr/bin/env python3
"""DICOM series written by pydicom, each beside its NIfTI twin (nibabel).

  dicom_series.py OUT           the fixture table: OUT/good/CASE/{series/,
                                twin.nii.gz} and OUT/bad/CASE/ (series that
                                must be refused; two_series holds two)
  dicom_series.py from NIFTI DIR [--shuffle]
                                NIFTI's volume as a series in DIR (int16 or
                                uint16 data, its scaling as the rescale, the
                                affine as DICOM's geometry)
  dicom_series.py int16 NIFTI OUT
                                NIFTI's values onto int16 (0 to 30000 for
                                its range from 0), written as OUT: a twin
                                that a series holds exactly

A series holds single-frame images: VOL[:, :, k] (columns x rows) is slice
k, at ImagePositionPatient = origin + k * third column of the affine, in
DICOM's LPS (NIfTI's RAS with the first two axes negated). Decimal fields
(positions, orientation, spacing, rescale) are written with 12 significant
digits; the twin keeps the unrounded affine. --shuffle writes the files
under random names in random order, with InstanceNumbers that do not
follow the slices.
"""

import os
import subprocess
import sys

import numpy as np
import nibabel as nib
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import (ExplicitVRLittleEndian, ImplicitVRLittleEndian, ExplicitVRBigEndian,
                         DeflatedExplicitVRLittleEndian, RLELossless, JPEG2000Lossless, generate_uid)
from pydicom.encaps import encapsulate

PYDICOM_MAJOR = int(pydicom.__version__.split('.')[0])
MR = '1.2.840.10008.5.1.4.1.1.4'
CT = '1.2.840.10008.5.1.4.1.1.2'


def ds_text(values):
    return ['%.12g' % v for v in values]


def geometry(affine):
    """Orientation, spacing, origin and slice step in LPS from a RAS affine."""
    lps = np.diag([-1.0, -1.0, 1.0, 1.0]) @ affine
    col, row, step, origin = lps[:3, 0], lps[:3, 1], lps[:3, 2], lps[:3, 3]
    dc, dr = np.linalg.norm(col), np.linalg.norm(row)
    return dict(iop=np.concatenate([col / dc, row / dr]), spacing=(dr, dc), origin=origin, step=step)


def slice_dataset(path, pixels, position, g, series, number, syntax, slope=1.0, inter=0.0, sop=MR,
                  description='fixture'):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = syntax
    ds = FileDataset(path, {}, file_meta=meta, preamble=b'\0' * 128)
    ds.SOPClassUID = sop
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = 'CT' if sop == CT else 'MR'
    ds.StudyInstanceUID = '1.2.826.0.1.3680043.8.498.1'
    ds.SeriesInstanceUID = series
    ds.SeriesDescription = description
    ds.InstanceNumber = number
    ds.Rows, ds.Columns = pixels.shape
    ds.ImagePositionPatient = ds_text(position)
    ds.ImageOrientationPatient = ds_text(g['iop'])
    ds.PixelSpacing = ds_text(g['spacing'])
    ds.SliceThickness = ds_text([np.linalg.norm(g['step'])])[0]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = 'MONOCHROME2'
    bits = pixels.dtype.itemsize * 8
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 1 if pixels.dtype.kind == 'i' else 0
    if slope != 1.0 or inter != 0.0:
        ds.RescaleSlope = ds_text([slope])[0]
        ds.RescaleIntercept = ds_text([inter])[0]
    big = syntax == ExplicitVRBigEndian
    implicit = syntax == ImplicitVRLittleEndian
    if PYDICOM_MAJOR < 3:
        ds.is_little_endian = not big
        ds.is_implicit_VR = implicit
    data = pixels.astype(pixels.dtype.newbyteorder('>' if big else '<'))
    ds.PixelData = data.tobytes()
    if syntax == RLELossless:
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.compress(RLELossless)
    elif syntax == JPEG2000Lossless:
        # A stream the reader must refuse by its syntax before decoding.
        ds.PixelData = encapsulate([b'\xff\x4f\xff\x51' + bytes(60)])
        ds['PixelData'].is_undefined_length = True
    # pydicom 2 (Debian 12) takes the encoding from the dataset, 3 (Debian
    # 13) from the call.
    if PYDICOM_MAJOR < 3:
        ds.save_as(path, write_like_original=False)
    else:
        ds.save_as(path, implicit_vr=implicit, little_endian=not big, enforce_file_format=True)


def write_series(folder, vol, affine, syntax=ExplicitVRLittleEndian, slope=1.0, inter=0.0, shuffle=None,
                 series=None, sop=MR, positions=None, iops=None, skip=(), prefix='slice'):
    """VOL as slices in FOLDER; POSITIONS and IOPS override a slice's geometry."""
    os.makedirs(folder, exist_ok=True)
    g = geometry(affine)
    series = series or generate_uid()
    n = vol.shape[2]
    order = np.arange(n)
    names = ['%s%03d.dcm' % (prefix, k) for k in range(n)]
    numbers = list(range(1, n + 1))
    if shuffle is not None:
        order = shuffle.permutation(n)
        names = ['%s%08x.dcm' % (prefix, shuffle.integers(1 << 32)) for _ in range(n)]
        numbers = list(shuffle.permutation(n) + 1)
    for w, k in enumerate(order):
        if k in skip:
            continue
        position = g['origin'] + k * g['step'] if positions is None else positions[k]
        gk = dict(g)
        if iops is not None:
            gk['iop'] = iops[k]
        slice_dataset(os.path.join(folder, names[w]), np.ascontiguousarray(vol[:, :, k].T), position, gk,
                      series, int(numbers[w]), syntax, slope, inter, sop)
    return series


def rotation(axis, degrees):
    a = np.asarray(axis, float)
    a = a / np.linalg.norm(a)
    t = np.radians(degrees)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


def affine_of(R, steps, origin):
    A = np.eye(4)
    A[:3, :3] = R @ np.diag(steps)
    A[:3, 3] = origin
    return A


def smooth_volume(rng, shape, lo, hi, dtype):
    i, j, k = np.meshgrid(*[np.arange(s) for s in shape], indexing='ij')
    f = np.sin(0.7 * i + 0.3) * np.cos(0.5 * j) + 0.3 * np.sin(0.9 * k + 0.2 * i)
    f = f + 0.2 * rng.standard_normal(shape)
    f = (f - f.min()) / (f.max() - f.min())
    return np.round(lo + f * (hi - lo)).astype(dtype)


def twin(path, vol, affine, slope=None, inter=None):
    img = nib.Nifti1Image(vol, affine)
    img.set_sform(affine, 1)
    img.set_qform(affine, 1)
    if slope is not None:
        img.header.set_slope_inter(slope, inter)
    nib.save(img, path)


def good_cases(out, rng):
    shape = (12, 10, 7)
    oblique = affine_of(rotation((1.0, 0.4, 0.2), 20.0), (1.5, 2.0, 2.5), (-20.5, 14.25, 31.0))
    # Sagittal: columns along -y (anterior to posterior), rows along -z,
    # slices along +x (RAS).
    sagittal = np.array([[0, 0, 1.2, -30.0], [-0.9, 0, 0, 40.0], [0, -1.1, 0, 25.0], [0, 0, 0, 1.0]])
    coronal = np.array([[-1.0, 0, 0, 10.0], [0, 0, 3.0, -5.0], [0, -1.0, 0, 20.0], [0, 0, 0, 1.0]])
    tilted = affine_of(np.eye(3), (1.0, 1.0, 2.0), (-6.0, -5.0, 0.0))
    tilted[1, 2] = 0.7   # a gantry tilt: each slice moves along y (RAS)
    signed = smooth_volume(rng, shape, -900, 1400, np.int16)
    unsigned = smooth_volume(rng, shape, 0, 60000, np.uint16)
    table = [
        ('oblique_int16', signed, oblique, dict(shuffle=rng)),
        ('rescaled_uint16', unsigned, sagittal, dict(slope=0.5, inter=-100.0, sop=CT)),
        ('coronal_uint8_implicit', smooth_volume(rng, shape, 0, 255, np.uint8), coronal,
         dict(syntax=ImplicitVRLittleEndian)),
        ('oblique_int16_big_endian', signed, oblique, dict(syntax=ExplicitVRBigEndian, shuffle=rng)),
        ('oblique_int16_deflated', signed, oblique, dict(syntax=DeflatedExplicitVRLittleEndian)),
        ('oblique_int16_rle', signed, oblique, dict(syntax=RLELossless, shuffle=rng)),
        ('tilted_int16', signed, tilted, dict()),
        ('one_slice_int16', signed[:, :, 3:4], oblique, dict()),
    ]
    for name, vol, affine, kw in table:
        d = os.path.join(out, 'good', name)
        write_series(os.path.join(d, 'series'), vol, affine, **kw)
        if 'slope' in kw:
            twin(os.path.join(d, 'twin.nii.gz'), vol, affine, kw['slope'], kw['inter'])
        else:
            twin(os.path.join(d, 'twin.nii.gz'), vol, affine)
    # The same series compressed by the DICOM toolkit's own converter, when
    # it is there (libgdcm-tools): JPEG lossless and JPEG-LS lossless.
    src = os.path.join(out, 'good', 'oblique_int16', 'series')
    for name, flag in (('oblique_int16_jpeg_lossless', '--jpeg'), ('oblique_int16_jpegls', '--jpegls')):
        d = os.path.join(out, 'good', name)
        os.makedirs(os.path.join(d, 'series'))
        try:
            for f in sorted(os.listdir(src)):
                subprocess.run(['gdcmconv', flag, os.path.join(src, f), os.path.join(d, 'series', f)],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except (OSError, subprocess.CalledProcessError):
            for f in os.listdir(os.path.join(d, 'series')):
                os.unlink(os.path.join(d, 'series', f))
            os.rmdir(os.path.join(d, 'series'))
            os.rmdir(d)
            continue
        twin(os.path.join(d, 'twin.nii.gz'), signed, oblique)


def bad_cases(out, rng):
    shape = (6, 5, 6)
    A = affine_of(rotation((0.2, 1.0, 0.1), 15.0), (1.0, 1.25, 2.0), (3.0, -4.0, 5.0))
    g = geometry(A)
    vol = smooth_volume(rng, shape, -50, 50, np.int16)
    bad = os.path.join(out, 'bad')
    # Two series in one folder: a_* first by name, then b_*.
    d = os.path.join(bad, 'two_series')
    first = write_series(d, vol, A, prefix='a_')
    second = write_series(d, vol[::-1, :, :].copy(), A, prefix='b_')
    with open(os.path.join(d, 'series.txt'), 'w') as f:
        f.write('%s\n%s\n' % (first, second))
    twin(os.path.join(d, 'first.nii.gz'), vol, A)
    twin(os.path.join(d, 'second.nii.gz'), vol[::-1, :, :].copy(), A)
    write_series(os.path.join(bad, 'missing_slice'), vol, A, skip=(3,))
    uneven = [g['origin'] + k * g['step'] * (1.0 if k < 4 else 1.2) for k in range(shape[2])]
    write_series(os.path.join(bad, 'uneven_spacing'), vol, A, positions=uneven)
    turned = geometry(affine_of(rotation((0.2, 1.0, 0.1), 25.0), (1.0, 1.25, 2.0), (3.0, -4.0, 5.0)))['iop']
    write_series(os.path.join(bad, 'mixed_orientation'), vol, A, iops=[turned if k == 2 else g['iop']
                                                                       for k in range(shape[2])])
    same = [g['origin'] + min(k, 4) * g['step'] for k in range(shape[2])]
    write_series(os.path.join(bad, 'one_position'), vol, A, positions=same)
    write_series(os.path.join(bad, 'jpeg2000'), vol, A, syntax=JPEG2000Lossless)


def from_nifti(path, folder, shuffle):
    img = nib.load(path)
    vol = img.dataobj.get_unscaled()
    if vol.dtype not in (np.int16, np.uint16):
        sys.exit('dicom_series.py: %s holds %s; int16 or uint16 data are written' % (path, vol.dtype))
    slope, inter = img.dataobj.slope, img.dataobj.inter
    write_series(folder, vol, img.affine, slope=float(slope), inter=float(inter),
                 shuffle=np.random.default_rng(3) if shuffle else None)


def int16_twin(path, out):
    img = nib.load(path)
    v = np.asanyarray(img.dataobj, dtype=np.float64)
    v = np.round(np.maximum(v, 0) * (30000.0 / v.max())).astype(np.int16)
    twin(out, v, img.affine)


def main():
    args = sys.argv[1:]
    if len(args) == 3 and args[0] == 'int16':
        int16_twin(args[1], args[2])
        return
    if len(args) >= 3 and args[0] == 'from':
        from_nifti(args[1], args[2], '--shuffle' in args[3:])
        return
    if len(args) != 1:
        sys.exit(__doc__)
    rng = np.random.default_rng(11)
    good_cases(args[0], rng)
    bad_cases(args[0], rng)


if __name__ == '__main__':
    main()
