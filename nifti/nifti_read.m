function [vol, info] = nifti_read(file)
% nifti_read  Read a NIfTI-1 volume (.nii or .nii.gz).
%
%   [VOL, INFO] = nifti_read(FILE)
%
%   VOL is the image, X x Y x Z (or more dimensions, as stored), in the
%   stored class; when the header scales the values (scl_slope not 0 and
%   not 1, or scl_inter not 0) VOL is double, slope * stored + inter.
%   Supported types: uint8, int8, int16, uint16, int32, uint32, int64,
%   uint64, single, double, either byte order.
%
%   INFO fields: voxel_size (1 x 3, the header's units, usually mm),
%   affine (4 x 4, voxel (i, j, k), 0-based, to world: the sform when its
%   code is set, else the qform, else the voxel sizes), qform_code,
%   sform_code, datatype, header (the 348 header bytes as read, which
%   nifti_write keeps).
%
%   Errors (nifti_read:badFile) name the file: one that cannot be read, is
%   not NIfTI-1, is cut short, or holds a type not listed above.
%
%   See also nifti_write, register_volumes.
  if ~ischar(file)
    error('nifti_read:badFile', 'nifti_read: FILE must be a file name');
  end
  [fid, msg] = fopen(file, 'r');
  if fid < 0
    error('nifti_read:badFile', 'nifti_read: cannot open %s: %s', file, msg);
  end
  bytes = fread(fid, inf, 'uint8=>uint8');
  fclose(fid);
  if numel(bytes) >= 2 && bytes(1) == 31 && bytes(2) == 139
    bytes = gunzipBytes(bytes, file);
  end
  bytes = bytes(:)';
  if numel(bytes) < 348
    error('nifti_read:badFile', 'nifti_read: %s is not a NIfTI-1 file (%d bytes, a header has 348)', file, numel(bytes));
  end
  order = byteOrder(bytes, file);
  h = @(offset, type, count) typecast(bytes(offset + 1:offset + count * sizeOf(type)), type);
  fix = @(v) swapIf(v, order);
  magic = char(bytes(345:347));
  if ~any(strcmp(magic, {'n+1', 'ni1'}))
    error('nifti_read:badFile', 'nifti_read: %s is not a NIfTI-1 file (magic "%s")', file, magic);
  end
  if strcmp(magic, 'ni1')
    error('nifti_read:badFile', 'nifti_read: %s is a header without its image (.hdr/.img pairs are not read)', file);
  end
  dim = double(fix(h(40, 'int16', 8)));
  if dim(1) < 1 || dim(1) > 7 || any(dim(2:dim(1) + 1) < 1)
    error('nifti_read:badFile', 'nifti_read: %s has bad dimensions', file);
  end
  shape = dim(2:dim(1) + 1);
  datatype = double(fix(h(70, 'int16', 1)));
  [type, bits] = storedType(datatype, file);
  pixdim = double(fix(h(76, 'single', 8)));
  offset = double(fix(h(108, 'single', 1)));
  slope = double(fix(h(112, 'single', 1)));
  inter = double(fix(h(116, 'single', 1)));
  count = prod(shape);
  need = offset + count * bits / 8;
  if offset < 348 || numel(bytes) < need
    error('nifti_read:badFile', 'nifti_read: %s is cut short (%d bytes of data, %d needed)', file, ...
          max(0, numel(bytes) - offset), count * bits / 8);
  end
  vol = swapIf(typecast(bytes(offset + 1:offset + count * bits / 8), type), order);
  if numel(shape) == 1
    shape(2) = 1;
  end
  vol = reshape(vol, shape);
  if slope ~= 0 && ~(slope == 1 && inter == 0)
    vol = slope * double(vol) + inter;
  end

  info.voxel_size = pixdim(2:4);
  info.qform_code = double(fix(h(252, 'int16', 1)));
  info.sform_code = double(fix(h(254, 'int16', 1)));
  info.datatype = datatype;
  if info.sform_code > 0
    info.affine = [reshape(double(fix(h(280, 'single', 12))), 4, 3)'; 0 0 0 1];
  elseif info.qform_code > 0
    info.affine = qformAffine(double(fix(h(256, 'single', 6))), pixdim);
  else
    info.affine = diag([pixdim(2:4) 1]);
  end
  info.header = bytes(1:348);
  info.byte_order = order;
end

function n = sizeOf(type)
  n = numel(typecast(zeros(1, 1, type), 'uint8'));
end

function v = swapIf(v, order)
  if ~strcmp(order, nativeOrder())
    v = swapbytes(v);
  end
end

function o = nativeOrder()
  [~, ~, e] = computer();
  if e == 'L'
    o = 'ieee-le';
  else
    o = 'ieee-be';
  end
end

% sizeof_hdr is 348 in the file's byte order.
function order = byteOrder(bytes, file)
  le = double(bytes(1:4)) * [1; 256; 65536; 16777216];
  be = double(bytes(4:-1:1)) * [1; 256; 65536; 16777216];
  if le == 348
    order = 'ieee-le';
  elseif be == 348
    order = 'ieee-be';
  else
    error('nifti_read:badFile', 'nifti_read: %s is not a NIfTI-1 file (sizeof_hdr is not 348)', file);
  end
end

function [type, bits] = storedType(code, file)
  types = {2, 'uint8', 8; 4, 'int16', 16; 8, 'int32', 32; 16, 'single', 32; 64, 'double', 64; ...
           256, 'int8', 8; 512, 'uint16', 16; 768, 'uint32', 32; 1024, 'int64', 64; 1280, 'uint64', 64};
  k = find([types{:, 1}] == code, 1);
  if isempty(k)
    error('nifti_read:badFile', 'nifti_read: %s holds datatype %d, which is not supported', file, code);
  end
  type = types{k, 2};
  bits = types{k, 3};
end

% The qform's rotation from its quaternion (b, c, d), the voxel sizes and
% pixdim(1)'s sign for the third axis, then its offsets.
function A = qformAffine(q, pixdim)
  b = q(1); c = q(2); d = q(3);
  a = sqrt(max(0, 1 - (b * b + c * c + d * d)));
  R = [a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c);
       2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b);
       2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b];
  qfac = 1;
  if pixdim(1) < 0
    qfac = -1;
  end
  A = [R * diag([pixdim(2) pixdim(3) qfac * pixdim(4)]), q(4:6)'; 0 0 0 1];
end

function out = gunzipBytes(bytes, file)
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeDir(dir));
  packed = fullfile(dir, 'volume.nii.gz');
  fid = fopen(packed, 'w');
  fwrite(fid, bytes, 'uint8');
  fclose(fid);
  % Octave's gunzip changes the working folder while it runs, which drops
  % relative folders from the path: the system's gzip instead.
  if exist('OCTAVE_VERSION', 'builtin')
    [st, out] = system(sprintf('gzip -dc "%s" 2>&1 > "%s"', packed, fullfile(dir, 'volume.nii')));
    if st ~= 0
      error('nifti_read:badFile', 'nifti_read: %s cannot be unpacked (%s)', file, strtrim(out));
    end
  else
    try
      gunzip(packed, dir);
    catch err
      error('nifti_read:badFile', 'nifti_read: %s cannot be unpacked (%s)', file, err.message);
    end
  end
  fid = fopen(fullfile(dir, 'volume.nii'), 'r');
  if fid < 0
    error('nifti_read:badFile', 'nifti_read: %s cannot be unpacked', file);
  end
  out = fread(fid, inf, 'uint8=>uint8');
  fclose(fid);
end

function removeDir(dir)
  files = dir_entries(dir);
  for k = 1:numel(files)
    delete(fullfile(dir, files{k}));
  end
  rmdir(dir);
end

function names = dir_entries(d)
  listing = dir(d);
  names = {listing(~[listing.isdir]).name};
end
