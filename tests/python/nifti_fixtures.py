"""NIfTI files written by nibabel, for nifti_read's tests.

    python3 nifti_fixtures.py OUTDIR

writes into OUTDIR:
  good/*.nii[.gz]  files nibabel writes, each with NAME.expect (the values
                   nibabel reads, in column-major order: the stored type
                   when unscaled, else float64) and a line in good.txt:
                   name|file|class|shape|zooms|affine (16, row-major) or -
  bad/*            damaged or unsupported files, and a line in bad.txt:
                   file|words the refusal must hold
  written.txt      (with a second argument, a file nifti_write made)
                   nibabel's view of that file, one field a line
"""
import gzip
import os
import struct
import sys
import zlib

import nibabel as nib
import numpy as np

CLASS = {'u1': 'uint8', 'i1': 'int8', 'i2': 'int16', 'u2': 'uint16', 'i4': 'int32',
         'u4': 'uint32', 'i8': 'int64', 'u8': 'uint64', 'f4': 'single', 'f8': 'double'}

# A rotation about an oblique axis, a flip of the third axis, a shear.
ROTATED = np.array([[0.0, -2.0, 0.0, 10.0], [2.5, 0.0, 0.0, -20.0], [0.0, 0.0, -3.0, 7.0], [0, 0, 0, 1]])
c, s = np.cos(0.3), np.sin(0.3)
OBLIQUE = np.array([[c * 1.5, -s * 2, 0, 1], [s * 1.5, c * 2, 0, 2], [0, 0, 1.25, 3], [0, 0, 0, 1]])
SHEARED = np.array([[2.0, 0.5, 0, 4], [0, 2.0, 0, 5], [0.25, 0, 3.0, 6], [0, 0, 0, 1]])


def values(shape, code):
    n = int(np.prod(shape))
    dt = np.dtype(code)
    if dt.kind == 'f':
        v = np.linspace(-1000.5, 1000.25, n)
    else:
        lo, hi = int(np.iinfo(dt).min), int(np.iinfo(dt).max)
        # The extremes exactly, int64's too (beyond double's 53 bits).
        v = np.array([lo + (hi - lo) * k // (n - 1) for k in range(n)], dtype=dt)
    return np.asarray(v, dtype=dt).reshape(shape, order='F')


def header(order, dtype):
    h = nib.Nifti1Header(endianness=order)
    h.set_data_dtype(np.dtype(dtype).newbyteorder('='))
    return h


def good(out):
    lines = []
    os.makedirs(os.path.join(out, 'good'))

    def save(name, img, ext='.nii', affine_known=True, edits=()):
        f = os.path.join('good', name + ext)
        nib.save(img, os.path.join(out, f))
        if edits:
            with open(os.path.join(out, f), 'r+b') as h:
                b = bytearray(h.read())
                for offset, fmt, value in edits:
                    struct.pack_into('<' + fmt, b, offset, *value)
                h.seek(0)
                h.write(b)
        back = nib.load(os.path.join(out, f))
        slope, inter = back.dataobj.slope, back.dataobj.inter
        unscaled = slope == 1 and inter == 0
        data = np.asanyarray(back.dataobj) if unscaled else back.get_fdata()
        kind = CLASS[data.dtype.str[1:]]
        with open(os.path.join(out, 'good', name + '.expect'), 'wb') as e:
            e.write(np.asarray(data, dtype=data.dtype.newbyteorder('=')).ravel(order='F').tobytes())
        aff = ' '.join('%.17g' % x for x in back.affine.ravel()) if affine_known else '-'
        # The voxel size is the sform's column lengths where it is set, as
        # nifti_read's help says; pixdim otherwise (1 past a 2-D image).
        zooms = list(back.header.get_zooms()[:3]) + [1.0] * 3
        if back.header['sform_code'] > 0:
            zooms = list(np.sqrt((back.header.get_sform()[:3, :3] ** 2).sum(axis=0)))
        lines.append('|'.join([name, f, kind, ' '.join(str(d) for d in data.shape),
                               ' '.join('%.9g' % z for z in zooms[:3]), aff]))

    for code in CLASS:
        for order in '<>':
            for ext in ('.nii', '.nii.gz'):
                v = values((3, 4, 5), order + code)
                img = nib.Nifti1Image(v, ROTATED, header(order, v.dtype))
                tag = 'le' if order == '<' else 'be'
                save('%s_%s%s' % (CLASS[code], tag, ext.replace('.', '_')), img, ext)
    # Scaled, and each way of giving the orientation.
    # (nibabel chooses the slope and intercept that fit float values.)
    save('scaled_int16', nib.Nifti1Image(values((4, 3, 2), 'f8') * 37.5, OBLIQUE, header('<', 'i2')), '.nii.gz')
    save('scaled_uint8_be', nib.Nifti1Image(values((4, 3, 2), 'f8') / 7, OBLIQUE, header('>', 'u1')))
    # A slope that is not finite reads unscaled, as nibabel reads it.
    for tag, slope in (('inf', float('inf')), ('nan', float('nan'))):
        save('slope_' + tag, nib.Nifti1Image(values((4, 3, 2), 'i2'), OBLIQUE, header('<', 'i2')),
             edits=[(112, 'ff', (slope, 5.0))])
    for name, q, sf, aff in (('qform_only', 1, 0, ROTATED), ('qform_oblique', 2, 0, OBLIQUE),
                             ('sform_only', 0, 3, SHEARED), ('both', 1, 4, OBLIQUE),
                             ('neither', 0, 0, None)):
        img = nib.Nifti1Image(values((5, 4, 3), 'f4'), None)
        img.header.set_zooms((1.5, 2.0, 1.25))
        if aff is not None:
            img.header.set_qform(aff if q else None, code=q)
            img.header.set_sform(aff if sf else None, code=sf)
        else:
            img.header.set_qform(None, code=0)
            img.header.set_sform(None, code=0)
        save(name, img, '.nii', aff is not None)
    # With an sform, pixdim and the qform are not used: a bad pixdim[1] is
    # read with either qform_code (the qform is written from OBLIQUE).
    for q in (0, 1):
        for tag, v in (('nan', float('nan')), ('zero', 0.0)):
            img = nib.Nifti1Image(values((4, 3, 2), 'f4'), None)
            img.header.set_qform(OBLIQUE, code=1)
            img.header.set_sform(SHEARED, code=2)
            save('sform_pixdim_%s_qform%d' % (tag, q), img, edits=[(80, 'f', (v,)), (252, 'h', (q,))])
    img = nib.Nifti1Image(values((4, 3, 2), 'f4'), None)
    img.header.set_qform(OBLIQUE, code=1)
    img.header.set_sform(SHEARED, code=2)
    save('sform_bad_quaternion', img, edits=[(256, 'fff', (0.8, 0.8, 0.8))])
    img = nib.Nifti1Image(values((4, 4, 4), 'f4'), OBLIQUE)
    img.header.extensions.append(nib.nifti1.Nifti1Extension('comment', b'a comment of 40 bytes, kept apart.....'))
    save('extension', img, '.nii')
    save('extension_gz', img, '.nii.gz')
    save('four_d', nib.Nifti1Image(values((3, 4, 2, 6), 'i2'), OBLIQUE), '.nii.gz')
    img = nib.Nifti1Image(values((3, 4, 2, 1, 3), 'f4'), ROTATED)
    img.header.set_intent('vector')
    save('five_d_vector', img, '.nii.gz')
    save('two_d', nib.Nifti1Image(values((6, 5), 'u2'), np.diag([0.5, 0.25, 1, 1])), '.nii')
    # A big-endian source whose intent, description, display range, scaling
    # and aux_file an output must not inherit.
    img = nib.Nifti1Image(values((5, 4, 3), 'f8') * 3.25, OBLIQUE, header('>', 'i2'))
    img.header.set_qform(OBLIQUE, code=1)
    img.header.set_sform(OBLIQUE, code=2)
    img.header.set_intent('z score')
    img.header['descrip'] = b'source description'
    img.header['aux_file'] = b'aux.txt'
    img.header['cal_min'], img.header['cal_max'] = 1.0, 9.0
    img.header.set_xyzt_units('mm', 'sec')
    save('rich_source_be', img, '.nii.gz')
    # A header that names 7 x 8 x 6 float32 (1344 bytes) followed by half a
    # gigabyte of zeros in 2 MB: only what the header names is read.
    img = nib.Nifti1Image(values((7, 8, 6), 'f4'), ROTATED)
    save('long_tail', img, '.nii.gz')
    f = os.path.join(out, 'good', 'long_tail.nii.gz')
    with open(f, 'rb') as h:
        b = gzip.decompress(h.read())
    packer = zlib.compressobj(1, zlib.DEFLATED, 31)
    zeros = bytes(1 << 24)
    with open(f, 'wb') as h:
        h.write(packer.compress(b))
        for _ in range(32):
            h.write(packer.compress(zeros))
        h.write(packer.flush())
    with open(os.path.join(out, 'good.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def patched(out, name, edits, source=None, ext='.nii', pack=False):
    """A float32 3 x 4 x 5 file from nibabel with header fields overwritten."""
    img = source or nib.Nifti1Image(values((3, 4, 5), 'f4'), ROTATED)
    f = os.path.join(out, 'bad', name + ext)
    plain = os.path.join(out, 'bad', name + '.nii')
    nib.save(img, plain)
    with open(plain, 'rb') as h:
        b = bytearray(h.read())
    os.remove(plain)
    for offset, fmt, value in edits:
        struct.pack_into('<' + fmt, b, offset, *value)
    if pack:
        b = gzip.compress(bytes(b))
    with open(f, 'wb') as h:
        h.write(b)
    return os.path.join('bad', name + ext)


def bad(out):
    os.makedirs(os.path.join(out, 'bad'))
    lines = []
    add = lambda f, words: lines.append(f + '|' + words)
    for tag, v in (('zero', 0.0), ('nan', float('nan')), ('negative', -2.0), ('inf', float('inf'))):
        add(patched(out, 'pixdim_' + tag, [(80, 'f', (v,)), (254, 'h', (0,))]),
            'pixdim[1] = %s' % {'zero': '0', 'nan': 'NaN', 'negative': '-2', 'inf': 'Inf'}[tag])
    for tag, v in (('nan', float('nan')), ('zero', 0.0), ('minus16', -16.0), ('half', 352.5), ('348', 348.0)):
        add(patched(out, 'vox_offset_' + tag, [(108, 'f', (v,))]),
            'vox_offset %s' % {'nan': 'NaN', 'zero': '0', 'minus16': '-16', 'half': '352.5', '348': '348'}[tag])
    for tag, code, words in (('rgb24', 128, 'RGB24 (datatype 128)'), ('complex64', 32, 'COMPLEX64 (datatype 32)'),
                             ('float128', 1536, 'FLOAT128 (datatype 1536)'), ('rgba32', 2304, 'RGBA32 (datatype 2304)'),
                             ('undefined', 99, 'datatype 99')):
        add(patched(out, 'type_' + tag, [(70, 'h', (code,))]), words)
    add(patched(out, 'dim0_zero', [(40, 'h', (0,))]), 'dim[0] is 0')
    add(patched(out, 'dim0_nine', [(40, 'h', (9,))]), 'dim[0] is 9')
    add(patched(out, 'dim2_zero', [(44, 'h', (0,))]), 'dim[2] is 0')
    add(patched(out, 'dim3_negative', [(46, 'h', (-4,))]), 'dim[3] is -4')
    add(patched(out, 'quaternion', [(252, 'hh', (1, 0)), (256, 'fff', (0.8, 0.8, 0.8))]), 'not a rotation')
    # Without an sform pixdim is used, with either qform_code.
    for q in (0, 1):
        add(patched(out, 'pixdim_nan_qform%d' % q, [(80, 'f', (float('nan'),)), (252, 'hh', (q, 0))]),
            'pixdim[1] = NaN')
    add(patched(out, 'sform_nan', [(254, 'h', (2,)), (284, 'f', (float('nan'),))]), 'sform')
    add(patched(out, 'sform_zero_column', [(252, 'hh', (0, 2)), (280, 'f' * 12, (0,) * 12)]), 'column 1 is zero')
    add(patched(out, 'gz_cut_short', [(42, 'h', (40,))], pack=True, ext='.nii.gz'), 'cut short')
    add(patched(out, 'cut_short', [(42, 'h', (40,))]), 'cut short')
    # A small compressed file whose header claims 4 GB.
    add(patched(out, 'gz_claims_too_much', [(42, 'hhh', (1000, 1000, 1000))], pack=True, ext='.nii.gz'),
        'more than its')
    f = os.path.join(out, 'bad', 'gz_truncated.nii.gz')
    nib.save(nib.Nifti1Image(np.random.RandomState(1).rand(40, 40, 40).astype('f4'), ROTATED), f)
    with open(f, 'rb') as h:
        b = h.read()
    with open(f, 'wb') as h:
        h.write(b[:len(b) // 2])
    add(os.path.join('bad', 'gz_truncated.nii.gz'), 'cannot be unpacked')
    with open(os.path.join(out, 'bad', 'gz_text.nii.gz'), 'wb') as h:
        h.write(gzip.compress(b'not an image ' * 40))
    add(os.path.join('bad', 'gz_text.nii.gz'), 'not a NIfTI-1 file')
    open(os.path.join(out, 'bad', 'empty.nii'), 'wb').close()
    add(os.path.join('bad', 'empty.nii'), 'not a NIfTI-1 file (0 bytes')
    img = nib.AnalyzeImage(values((3, 4, 5), 'f4'), np.eye(4))
    nib.save(img, os.path.join(out, 'bad', 'analyze.hdr'))
    add(os.path.join('bad', 'analyze.hdr'), 'Analyze 7.5')
    nib.save(nib.Nifti1Pair(values((3, 4, 5), 'f4'), ROTATED), os.path.join(out, 'bad', 'pair.hdr'))
    add(os.path.join('bad', 'pair.hdr'), 'NIfTI-1 pair')
    nib.save(nib.Nifti2Image(values((3, 4, 5), 'f4'), ROTATED), os.path.join(out, 'bad', 'nifti2.nii'))
    add(os.path.join('bad', 'nifti2.nii'), 'is a NIfTI-2 file; only NIfTI-1 is read')
    os.makedirs(os.path.join(out, 'bad', 'folder.nii'))
    add(os.path.join('bad', 'folder.nii'), 'is a directory')
    with open(os.path.join(out, 'bad.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


def describe(path, out):
    img = nib.load(path)
    h = img.header
    rows = [('shape', ' '.join(str(d) for d in img.shape)),
            ('dim', ' '.join(str(int(d)) for d in h['dim'])),
            ('pixdim', ' '.join('%.9g' % p for p in h['pixdim'])),
            ('intent', '%d %s' % (int(h['intent_code']), h.get_intent()[0])),
            ('units', h.get_xyzt_units()[0]),
            ('codes', '%d %d' % (int(h['qform_code']), int(h['sform_code']))),
            ('affine', ' '.join('%.9g' % x for x in img.affine.ravel())),
            ('qform', ' '.join('%.9g' % x for x in h.get_qform().ravel())),
            ('descrip', h['descrip'].item().decode('latin-1') or '-'),
            ('aux_file', h['aux_file'].item().decode('latin-1') or '-'),
            ('cal', '%g %g' % (float(h['cal_min']), float(h['cal_max']))),
            ('dtype', str(img.get_data_dtype())),
            ('sum', '%.17g' % float(np.asanyarray(img.dataobj, dtype=np.float64).sum()))]
    with open(out, 'w') as f:
        f.write(''.join('%s|%s\n' % r for r in rows))


if __name__ == '__main__':
    if len(sys.argv) == 3:
        describe(sys.argv[1], sys.argv[2])
    else:
        good(sys.argv[1])
        bad(sys.argv[1])
