#!/usr/bin/env python3
"""MetaImage and NRRD files as other tools write them, each with its NIfTI twin.

Usage: format_fixtures.py PAIR OUT
       format_fixtures.py --bombs OUT

PAIR holds fixed.nii.gz and moving.nii.gz (real_pairs.py's small flip
case, written by nibabel). Into OUT go:
  plastimatch's conversions of both: fixed.mha, fixed.nrrd, moving.mha,
    moving.nrrd, and of an oblique copy of moving (oblique.nii.gz, nibabel)
    as oblique_pm.mha and oblique_pm.nrrd;
  numpy's variants of the oblique brain and of small volumes of every
    scalar type: gzip, ascii, big-endian, byte and line skips, detached
    data files (one in the folder above), vector-first kinds, other
    spaces; each beside its twin (TWIN.nii.gz, nibabel);
and, with --bombs, only bomb.mha, a zlib stream of 1 GiB of zeros whose
header claims 1000 bytes, and claims.mha, the same stream claiming 4 GiB.
cases.txt lists NAME<TAB>FILE<TAB>TWIN<TAB>REGISTER (1: a brain to register
against fixed.nii.gz, read as the same values and affine as its twin),
names relative to OUT; OUT gets copies of PAIR's two files too.

Affines are rounded to float32 first, as the NIfTI twin stores them, and
written as Python's shortest exact decimal, so each file and its twin agree
to the bit.
"""

import gzip
import os
import shutil
import subprocess
import sys
import zlib

import nibabel as nib
import numpy as np

LPS = np.diag([-1.0, -1.0, 1.0])
NRRD_TYPES = {'int8': 'signed char', 'uint8': 'uchar', 'int16': 'short int', 'uint16': 'unsigned short',
              'int32': 'int', 'uint32': 'unsigned int', 'int64': 'longlong', 'uint64': 'unsigned long long int',
              'float32': 'float', 'float64': 'double'}
MET_TYPES = {'int8': 'MET_CHAR', 'uint8': 'MET_UCHAR', 'int16': 'MET_SHORT', 'uint16': 'MET_USHORT',
             'int32': 'MET_INT', 'uint32': 'MET_UINT', 'int64': 'MET_LONG_LONG', 'uint64': 'MET_ULONG_LONG',
             'float32': 'MET_FLOAT', 'float64': 'MET_DOUBLE'}


def text(v):
    return ' '.join(repr(float(x)) for x in np.ravel(v))


def vec(v):
    return '(' + ','.join(repr(float(x)) for x in v) + ')'


def twin(out, name, data, affine):
    img = nib.Nifti1Image(data, affine, dtype=data.dtype)
    img.set_sform(affine, 1)
    img.set_qform(affine, 1)
    nib.save(img, os.path.join(out, name + '.nii.gz'))
    return name + '.nii.gz'


def mha(path, data, affine, keys=None, channels=1, order='<', packed=False, data_file=None, skip=None,
        junk=b''):
    """data: the volume as read (x fastest), channels last when channels > 1."""
    nd = data.ndim - (channels > 1)
    L = LPS @ affine[:3, :3]
    spacing = np.sqrt((L ** 2).sum(0))
    D = L / spacing
    origin = LPS @ affine[:3, 3]
    if nd == 4:
        D4 = np.eye(4)
        D4[:3, :3] = D
        D, spacing, origin = D4, np.append(spacing, 1.5), np.append(origin, 0.0)
    k = {'position': 'Offset', 'directions': 'TransformMatrix'}
    k.update(keys or {})
    lines = ['ObjectType = Image', f'NDims = {nd}', 'BinaryData = True',
             f'BinaryDataByteOrderMSB = {"True" if order == ">" else "False"}',
             f'CompressedData = {"True" if packed else "False"}',
             f'{k["directions"]} = {text(D.T)}', f'{k["position"]} = {text(origin)}',
             f'ElementSpacing = {text(spacing)}', 'DimSize = ' + ' '.join(str(n) for n in data.shape[:nd])]
    if channels > 1:
        lines.append(f'ElementNumberOfChannels = {channels}')
    lines.append('ElementType = ' + MET_TYPES[data.dtype.name])
    if channels > 1:
        body = np.moveaxis(data, -1, 0)
    else:
        body = data
    raw = np.ascontiguousarray(body.astype(data.dtype.newbyteorder(order)).transpose()).tobytes()
    if packed:
        raw = zlib.compress(raw, 6)
        lines.append(f'CompressedDataSize = {len(raw)}')
    if skip is not None:
        lines.append(f'HeaderSize = {skip}')
    lines.append('ElementDataFile = ' + (data_file or 'LOCAL'))
    head = ('\n'.join(lines) + '\n').encode()
    if data_file:
        with open(path, 'wb') as f:
            f.write(head)
        with open(os.path.join(os.path.dirname(path), data_file), 'wb') as f:
            f.write(junk + raw)
    else:
        with open(path, 'wb') as f:
            f.write(head + raw)


def nrrd(path, data, affine, space='left-posterior-superior', encoding='raw', order='<', vector_first=False,
         data_file=None, byte_skip=None, line_skip=None, junk=b'', spacings=False):
    flips = {'left-posterior-superior': [-1, -1, 1], 'right-anterior-superior': [1, 1, 1],
             'left-anterior-superior': [-1, 1, 1], 'scanner-xyz': [-1, -1, 1]}
    F = np.diag(flips.get(space, [-1, -1, 1])).astype(float)
    body = data
    sizes = list(data.shape)
    lines = ['NRRD0004', '# written by format_fixtures.py', 'type: ' + NRRD_TYPES[data.dtype.name],
             f'dimension: {data.ndim}']
    dirs = [vec(F @ affine[:3, k]) for k in range(3)]
    kinds = ['domain'] * 3
    if data.ndim == 4:
        if vector_first:
            body = np.moveaxis(data, -1, 0)
            sizes = [sizes[3]] + sizes[:3]
            dirs = ['none'] + dirs
            kinds = ['vector'] + kinds
        else:
            dirs = dirs + ['none']
            kinds = kinds + ['list']
    if spacings:
        lines.append('spacings: ' + ' '.join(repr(float(np.linalg.norm(affine[:3, k]))) for k in range(3)))
    else:
        lines.append('space: ' + space)
    lines.append('sizes: ' + ' '.join(str(n) for n in sizes))
    if not spacings:
        lines.append('space directions: ' + ' '.join(dirs))
        lines.append('space origin: ' + vec(F @ affine[:3, 3]))
    lines.append('kinds: ' + ' '.join(kinds))
    if data.dtype.itemsize > 1:
        lines.append('endian: ' + ('big' if order == '>' else 'little'))
    lines.append('encoding: ' + encoding)
    if line_skip is not None:
        lines.append(f'line skip: {line_skip}')
    if byte_skip is not None:
        lines.append(f'byte skip: {byte_skip}')
    if data_file:
        lines.append('data file: ' + data_file)
    flat = np.ascontiguousarray(body.transpose())
    if encoding == 'ascii':
        # repr of a Python float: the shortest text that reads back as the
        # same double (numpy 2's own repr of its scalars is 'np.float64(...)').
        raw = ('\n'.join(repr(float(x)) if flat.dtype.kind == 'f' else str(int(x)) for x in flat.ravel()) + '\n').encode()
    else:
        raw = flat.astype(flat.dtype.newbyteorder(order)).tobytes()
        if encoding == 'gzip':
            raw = gzip.compress(junk + raw if byte_skip else raw, 6, mtime=0)
    head = ('\n'.join(lines) + '\n').encode()
    if encoding == 'gzip' and byte_skip:
        pre = b''
    else:
        pre = junk
    if data_file:
        with open(path, 'wb') as f:
            f.write(head)
        with open(os.path.join(os.path.dirname(path), data_file), 'wb') as f:
            f.write(pre + raw)
    else:
        with open(path, 'wb') as f:
            f.write(head + b'\n' + pre + raw)


def rotation(axis, degrees):
    a = np.asarray(axis, float) / np.linalg.norm(axis)
    t = np.radians(degrees)
    K = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(t) * K + (1 - np.cos(t)) * K @ K


def plastimatch(src, dst):
    subprocess.run(['plastimatch', 'convert', '--input', src, '--output-img', dst], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def bombs(out):
    """1 GiB of zeros in about 1 MiB, as a zlib stream after a header
    claiming 1000 bytes (bomb.mha) and one claiming 4 GiB (claims.mha)."""
    z = zlib.compressobj(9)
    chunk = bytes(1 << 20)
    packed = b''.join(z.compress(chunk) for _ in range(1024)) + z.flush()
    for name, dims in (('bomb', '10 10 10'), ('claims', '2048 2048 1024')):
        head = ('ObjectType = Image\nNDims = 3\nDimSize = %s\nElementType = MET_UCHAR\nCompressedData = True\n'
                'ElementDataFile = LOCAL\n' % dims).encode()
        with open(os.path.join(out, name + '.mha'), 'wb') as f:
            f.write(head + packed)


def main():
    if sys.argv[1] == '--bombs':
        bombs(sys.argv[2])
        return
    pair, out = sys.argv[1], sys.argv[2]
    os.makedirs(os.path.join(out, 'sub'), exist_ok=True)
    rows = []
    for name in ('fixed', 'moving'):
        src = os.path.join(pair, name + '.nii.gz')
        shutil.copyfile(src, os.path.join(out, name + '.nii.gz'))
        for ext in ('mha', 'nrrd'):
            plastimatch(src, os.path.join(out, f'{name}.{ext}'))
            rows.append((f'plastimatch {name}.{ext}', f'{name}.{ext}', name + '.nii.gz', name == 'moving'))

    img = nib.load(os.path.join(pair, 'moving.nii.gz'))
    v = np.asarray(img.dataobj, dtype=np.float32)
    A = img.affine.copy()
    centre = A[:3, :3] @ (np.array(v.shape) - 1) / 2 + A[:3, 3]
    R = rotation([1, 2, 3], 8)
    A[:3, :3] = R @ A[:3, :3]
    A[:3, 3] = R @ (A[:3, 3] - centre) + centre
    A = A.astype(np.float32).astype(np.float64)
    tw = twin(out, 'oblique', v, A)
    # ITK makes the directions orthonormal: the affine read differs from the
    # twin's float32 one by about 1e-7 mm, so these are read, not registered.
    for ext in ('mha', 'nrrd'):
        plastimatch(os.path.join(out, tw), os.path.join(out, f'oblique_pm.{ext}'))
        rows.append((f'plastimatch oblique.{ext}', f'oblique_pm.{ext}', tw, False))
    i16 = np.round(v * 1000 / v.max()).astype(np.int16)
    tw16 = twin(out, 'oblique_int16', i16, A)
    junk = b'0123456789abc'

    def add(name, file, twin_name, register=True):
        rows.append((name, file, twin_name, register))

    mha(os.path.join(out, 'o_local.mha'), v, A)
    add('mha LOCAL raw', 'o_local.mha', tw)
    mha(os.path.join(out, 'o_zlib.mha'), v, A, packed=True)
    add('mha CompressedData (zlib)', 'o_zlib.mha', tw)
    mha(os.path.join(out, 'o_be.mhd'), i16, A, order='>', data_file='o_be.raw', skip=len(junk), junk=junk)
    add('mhd big-endian int16, HeaderSize', 'o_be.mhd', tw16)
    mha(os.path.join(out, 'o_tail.mhd'), v, A, data_file='o_tail.raw', skip=-1, junk=junk)
    add('mhd HeaderSize -1', 'o_tail.mhd', tw)
    mha(os.path.join(out, 'sub', 'o_up.mhd'), v, A, data_file='../o_tail.raw', skip=-1)
    add('mhd data file in the folder above (../)', 'sub/o_up.mhd', tw)
    mha(os.path.join(out, 'o_keys.mha'), v, A, keys={'position': 'Position', 'directions': 'Orientation'})
    add('mha Position and Orientation', 'o_keys.mha', tw)
    mha(os.path.join(out, 'o_keys2.mha'), v, A, keys={'position': 'Origin', 'directions': 'Rotation'})
    add('mha Origin and Rotation', 'o_keys2.mha', tw)

    nrrd(os.path.join(out, 'o_raw.nrrd'), v, A)
    add('nrrd raw LPS', 'o_raw.nrrd', tw)
    nrrd(os.path.join(out, 'o_gzip.nrrd'), v, A, encoding='gzip')
    add('nrrd gzip', 'o_gzip.nrrd', tw)
    nrrd(os.path.join(out, 'o_be.nhdr'), i16, A, order='>', data_file='o_be_data.raw', byte_skip=len(junk), junk=junk)
    add('nhdr big-endian int16, byte skip', 'o_be.nhdr', tw16)
    nrrd(os.path.join(out, 'o_ascii.nhdr'), v, A, encoding='ascii', data_file='o_ascii.txt', line_skip=2,
         junk=b'first line\nsecond line\n')
    add('nhdr ascii, line skip', 'o_ascii.nhdr', tw)
    nrrd(os.path.join(out, 'o_gzskip.nhdr'), v, A, encoding='gzip', data_file='o_gzskip.raw.gz', byte_skip=7,
         junk=junk[:7])
    add('nhdr gzip, byte skip within the stream', 'o_gzskip.nhdr', tw)
    nrrd(os.path.join(out, 'o_tail.nhdr'), v, A, data_file='o_tail_data.raw', byte_skip=-1, junk=junk)
    add('nhdr byte skip -1', 'o_tail.nhdr', tw)
    nrrd(os.path.join(out, 'sub', 'o_up.nhdr'), v, A, data_file='../o_tail_data.raw', byte_skip=-1)
    add('nhdr data file in the folder above (../)', 'sub/o_up.nhdr', tw)
    for space in ('right-anterior-superior', 'left-anterior-superior', 'scanner-xyz'):
        nrrd(os.path.join(out, f'o_{space}.nrrd'), v, A, space=space)
        add(f'nrrd space {space}', f'o_{space}.nrrd', tw)
    D = np.diag(np.sqrt((A[:3, :3] ** 2).sum(0)))
    D = D.astype(np.float32).astype(np.float64)
    D4 = np.eye(4)
    D4[:3, :3] = D
    nrrd(os.path.join(out, 'o_spacings.nrrd'), v, D4, spacings=True)
    add('nrrd spacings, no space', 'o_spacings.nrrd', twin(out, 'unoriented', v, D4))

    # A displacement-like vector image and a 4-D series: not registered.
    rng = np.random.default_rng(7)
    field = rng.standard_normal((9, 8, 7, 3)).astype(np.float32)
    small = A.copy()
    ftw = twin(out, 'field', field.reshape(9, 8, 7, 1, 3), small)
    mha(os.path.join(out, 'f.mha'), field, small, channels=3)
    add('mha ElementNumberOfChannels 3', 'f.mha', ftw, False)
    nrrd(os.path.join(out, 'f_first.nrrd'), field, small, vector_first=True, encoding='gzip')
    add('nrrd vector axis first (kinds vector)', 'f_first.nrrd', ftw, False)
    nrrd(os.path.join(out, 'f_last.nrrd'), field, small)
    add('nrrd list axis last', 'f_last.nrrd', ftw, False)
    series = rng.standard_normal((6, 5, 4, 3)).astype(np.float32)
    stw = twin(out, 'series', series, small)
    mha(os.path.join(out, 's.mha'), series, small)
    add('mha DimSize 4', 's.mha', stw, False)

    for t in MET_TYPES:
        dt = np.dtype(t)
        if dt.kind == 'f':
            x = rng.standard_normal((5, 4, 3)).astype(dt) * 100
        else:
            info = np.iinfo(dt)
            x = rng.integers(info.min, info.max, size=(5, 4, 3), dtype=dt, endpoint=True)
            x.flat[0], x.flat[1] = info.min, info.max
        ttw = twin(out, 'type_' + t, x, small)
        mha(os.path.join(out, f'type_{t}.mha'), x, small, order='>')
        add(f'mha {MET_TYPES[t]} big-endian', f'type_{t}.mha', ttw, False)
        nrrd(os.path.join(out, f'type_{t}.nrrd'), x, small, encoding='gzip')
        add(f'nrrd type {NRRD_TYPES[t]} gzip', f'type_{t}.nrrd', ttw, False)
        if dt.itemsize <= 4 or dt.kind == 'f':
            nrrd(os.path.join(out, f'type_{t}.nhdr'), x, small, encoding='ascii', data_file=f'type_{t}.txt')
            add(f'nhdr type {NRRD_TYPES[t]} ascii', f'type_{t}.nhdr', ttw, False)

    with open(os.path.join(out, 'cases.txt'), 'w') as f:
        for name, file, tw_name, reg in rows:
            f.write(f'{name}\t{file}\t{tw_name}\t{int(reg)}\n')


if __name__ == '__main__':
    main()
