function [vol, info] = nifti_read(file)
% nifti_read  Read a NIfTI-1 volume (.nii, or .nii.gz).
%
%   [VOL, INFO] = nifti_read(FILE)
%
%   FILE: the name of a single-file NIfTI-1 image (.nii), plain or gzip-
%   compressed (any name; compression is told by the file's first bytes).
%   A leading ~ is the home folder, as in fopen; nothing else in the name is
%   special. A compressed file is unpacked in memory by nifti_gz (the
%   toolbox's zlib helper, built beside the modules), reading the header
%   and then exactly the bytes it names.
%
%   VOL: the image, dim[1] x dim[2] x ... x dim[dim[0]] (a 1-D image as a
%   column), in the stored class: uint8, int8, int16, uint16, int32,
%   uint32, int64, uint64, single or double, either byte order. When the
%   header scales the values (scl_slope finite and not 0, and not slope 1
%   with intercept 0) VOL is double, slope * stored + intercept; a slope of
%   NaN or Inf reads unscaled.
%
%   INFO fields:
%     voxel_size   1 x 3, the spatial voxel size in the file's units
%                  (usually mm): the lengths of the sform's columns when
%                  sform_code > 0, else pixdim[1..3]. With an sform,
%                  pixdim[1..3] and the qform are neither used nor checked,
%                  whatever qform_code says
%     affine       4 x 4, voxel (i, j, k), counted from 0, to world: the
%                  sform when sform_code > 0, else the qform when
%                  qform_code > 0, else diag([voxel_size 1])
%     qform_code, sform_code   the header's codes (0 unknown, 1 scanner,
%                  2 aligned, 3 Talairach, 4 MNI)
%     datatype     the header's datatype code (2 uint8, 16 float32, ...)
%     header       the 348 header bytes as read (1 x 348 uint8)
%     byte_order   'ieee-le' or 'ieee-be'
%     dim          1 x dim[0], the extents
%     pixdim       1 x 8, pixdim as stored (pixdim(1) is qfac)
%     units        spatial units: 'm', 'mm', 'um' or '' (unknown)
%     time_units   's', 'ms', 'us', 'hz', 'ppm', 'rad/s' or ''
%     intent_code, intent_name, description   as stored
%
%   Errors, all nifti_read:badFile, name FILE and say what is wrong: it
%   cannot be opened or is a directory; it is not NIfTI-1 (a NIfTI-2 file,
%   an Analyze 7.5 or NIfTI-1 .hdr/.img pair, other bytes); it is cut short
%   or cannot be unpacked; its header claims more than a compressed file
%   can hold; bad dimensions (which dim[k], its value); a datatype that is
%   not read (by name and number, e.g. RGB24 (datatype 128)); vox_offset
%   not a whole number of at least 352; a spatial voxel size (pixdim,
%   where there is no sform) that is 0, negative, NaN or Inf; an sform
%   that is not finite or has a zero column; a qform quaternion that is
%   not a rotation (where the qform is used).
%
%   Example:
%     [vol, info] = nifti_read('t1.nii.gz');
%     mm = info.affine * [0; 0; 0; 1];    % world point of the first voxel
%
%   See also nifti_write, register_volumes.
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    error('nifti_read:badFile', 'nifti_read: FILE must be a file name');
  end
  path = local_path(file);
  if is_folder(path)
    refuse(file, 'is a directory, not a NIfTI-1 file');
  end
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    error('nifti_read:badFile', 'nifti_read: cannot open %s: %s', file, msg);
  end
  closer = onCleanup(@() fclose(fid));
  fseek(fid, 0, 'eof');
  fileSize = ftell(fid);
  frewind(fid);
  head = fread(fid, 348, 'uint8=>uint8')';
  packed = numel(head) >= 2 && head(1) == 31 && head(2) == 139;
  if packed
    head = unpack(path, file, 348);
  end
  if numel(head) < 348
    refuse(file, 'is not a NIfTI-1 file (%d bytes, a header has 348)', numel(head));
  end
  hd = parseHeader(head, file);
  dataBytes = hd.count * hd.bytes;
  need = hd.offset + dataBytes;
  if packed
    if need > fileSize * 1032 + 1024
      refuse(file, ['claims %.0f bytes unpacked (vox_offset %d and %.0f bytes of data), more than its ' ...
                    '%d compressed bytes can hold (deflate gives at most about 1032 bytes a byte)'], ...
             need, hd.offset, dataBytes, fileSize);
    end
    bytes = unpack(path, file, need);
    if numel(bytes) < need
      cutShort(file, numel(bytes) - hd.offset, dataBytes);
    end
    vol = typecast(bytes(hd.offset + 1:need), hd.type);
    clear bytes
    if ~strcmp(hd.order, nativeOrder())
      vol = swapbytes(vol);
    end
  else
    if fileSize < need
      cutShort(file, fileSize - hd.offset, dataBytes);
    end
    fseek(fid, hd.offset, 'bof');
    [vol, n] = fread(fid, hd.count, [hd.type '=>' hd.type], 0, hd.order);
    if n < hd.count
      cutShort(file, n * hd.bytes, dataBytes);
    end
  end
  shape = hd.dim;
  if numel(shape) == 1
    shape(2) = 1;
  end
  vol = reshape(vol, shape);
  if hd.scaled
    vol = hd.slope * double(vol) + hd.inter;
  end

  info.voxel_size = hd.voxel_size;
  info.affine = hd.affine;
  info.qform_code = hd.qform_code;
  info.sform_code = hd.sform_code;
  info.datatype = hd.datatype;
  info.header = head(1:348);
  info.byte_order = hd.order;
  info.dim = hd.dim;
  info.pixdim = hd.pixdim;
  info.units = hd.units;
  info.time_units = hd.time_units;
  info.intent_code = hd.intent_code;
  info.intent_name = hd.intent_name;
  info.description = hd.description;
end

% The header's fields, each checked before anything relies on it.
function hd = parseHeader(h, file)
  hd.order = byteOrder(h, file);
  field = @(offset, type, count) headerField(h, offset, type, count, hd.order);
  magic = h(345:348);
  if ~isequal(magic(1:3), uint8('n+1'))
    if isequal(magic(1:3), uint8('ni1'))
      refuse(file, 'is the header of a NIfTI-1 pair (.hdr and .img), which is not read; only single-file NIfTI-1 (.nii) is');
    end
    refuse(file, ['is not a NIfTI-1 file: no NIfTI magic (bytes 345 to 348 are %s); an Analyze 7.5 ' ...
                  'header (.hdr of a .hdr/.img pair) has none, and is not read'], strtrim(sprintf('%02x ', magic)));
  end

  dim = double(field(40, 'int16', 8));
  if dim(1) < 1 || dim(1) > 7
    refuse(file, 'has bad dimensions: dim[0] is %d, not 1 to 7', dim(1));
  end
  for k = 1:dim(1)
    if dim(k + 1) < 1
      refuse(file, 'has bad dimensions: dim[%d] is %d (dim[0] is %d)', k, dim(k + 1), dim(1));
    end
  end
  hd.dim = dim(2:dim(1) + 1);
  hd.count = prod(hd.dim);

  hd.datatype = double(field(70, 'int16', 1));
  [hd.type, hd.bytes] = storedType(hd.datatype, file);

  hd.offset = double(field(108, 'single', 1));
  if ~(isfinite(hd.offset) && hd.offset == round(hd.offset) && hd.offset >= 352)
    refuse(file, ['has vox_offset %.10g: a single-file NIfTI-1 keeps its data after the 348-byte header ' ...
                  'and 4 bytes of extension flags, at a whole number of bytes of at least 352'], hd.offset);
  end

  slope = double(field(112, 'single', 1));
  inter = double(field(116, 'single', 1));
  if ~isfinite(inter)
    inter = 0;
  end
  hd.scaled = isfinite(slope) && slope ~= 0 && ~(slope == 1 && inter == 0);
  hd.slope = slope;
  hd.inter = inter;

  pixdim = double(field(76, 'single', 8));
  hd.pixdim = pixdim;
  hd.qform_code = double(field(252, 'int16', 1));
  hd.sform_code = double(field(254, 'int16', 1));
  % Spatial extents beyond the image's dimensions have no voxel size of
  % their own: 1 where the header leaves them unset.
  spatial = min(3, dim(1));
  steps = pixdim(2:4);
  for k = spatial + 1:3
    if ~(isfinite(steps(k)) && steps(k) > 0)
      steps(k) = 1;
    end
  end
  % With an sform, it alone places the voxels: pixdim and the qform are
  % neither used nor checked, whatever qform_code says.
  withSform = hd.sform_code > 0;
  if ~withSform
    for k = 1:spatial
      if ~(isfinite(steps(k)) && steps(k) > 0)
        refuse(file, 'has voxel size pixdim[%d] = %.10g: a voxel size must be positive and finite', k, steps(k));
      end
    end
  end

  if hd.sform_code > 0
    S = reshape(double(field(280, 'single', 12)), 4, 3)';
    if ~all(isfinite(S(:)))
      refuse(file, 'has an sform (srow_x, srow_y, srow_z) that is not finite');
    end
    hd.voxel_size = sqrt(sum(S(:, 1:3) .^ 2, 1));
    for k = 1:3
      if hd.voxel_size(k) == 0
        refuse(file, 'has an sform whose column %d is zero: no voxel size along that axis', k);
      end
    end
    hd.affine = [S; 0 0 0 1];
  else
    hd.voxel_size = steps;
  end
  if hd.qform_code > 0 && ~withSform
    q = double(field(256, 'single', 6));
    if ~all(isfinite(q))
      refuse(file, 'has a qform (quatern_b, c, d, qoffset_x, y, z) that is not finite');
    end
    if sum(q(1:3) .^ 2) > 1 + 1e-6
      refuse(file, ['has a qform quaternion (b, c, d) = (%.8g, %.8g, %.8g), b^2 + c^2 + d^2 = %.8g > 1: ' ...
                    'not a rotation'], q(1), q(2), q(3), sum(q(1:3) .^ 2));
    end
    hd.affine = qformAffine(q, pixdim(1), steps);
  elseif ~withSform
    hd.affine = full(diag([steps 1]));
  end

  units = double(h(124));
  hd.units = lookUp(bitand(units, 7), {1, 'm'; 2, 'mm'; 3, 'um'});
  hd.time_units = lookUp(bitand(units, 56), {8, 's'; 16, 'ms'; 24, 'us'; 32, 'hz'; 40, 'ppm'; 48, 'rad/s'});
  hd.intent_code = double(field(68, 'int16', 1));
  hd.intent_name = cString(h(329:344));
  hd.description = cString(h(149:228));
end

function v = headerField(h, offset, type, count, order)
  v = typecast(h(offset + 1:offset + count * sizeOf(type)), type);
  if ~strcmp(order, nativeOrder())
    v = swapbytes(v);
  end
end

function s = cString(bytes)
  stop = find(bytes == 0, 1);
  if ~isempty(stop)
    bytes = bytes(1:stop - 1);
  end
  s = char(bytes);
end

function v = lookUp(code, table)
  v = '';
  for k = 1:size(table, 1)
    if table{k, 1} == code
      v = table{k, 2};
    end
  end
end

function n = sizeOf(type)
  n = numel(typecast(zeros(1, 1, type), 'uint8'));
end

function o = nativeOrder()
  [~, ~, e] = computer();
  if e == 'L'
    o = 'ieee-le';
  else
    o = 'ieee-be';
  end
end

% sizeof_hdr is 348 in the file's byte order (540 in a NIfTI-2 file).
function order = byteOrder(bytes, file)
  le = double(bytes(1:4)) * [1; 256; 65536; 16777216];
  be = double(bytes(4:-1:1)) * [1; 256; 65536; 16777216];
  if le == 348
    order = 'ieee-le';
  elseif be == 348
    order = 'ieee-be';
  elseif le == 540 || be == 540
    refuse(file, 'is a NIfTI-2 file; only NIfTI-1 is read');
  else
    refuse(file, 'is not a NIfTI-1 file (sizeof_hdr, its first 4 bytes, is not 348 in either byte order)');
  end
end

function [type, bytes] = storedType(code, file)
  read = {2, 'uint8', 1; 4, 'int16', 2; 8, 'int32', 4; 16, 'single', 4; 64, 'double', 8; ...
          256, 'int8', 1; 512, 'uint16', 2; 768, 'uint32', 4; 1024, 'int64', 8; 1280, 'uint64', 8};
  k = find([read{:, 1}] == code, 1);
  if ~isempty(k)
    type = read{k, 2};
    bytes = read{k, 3};
    return
  end
  other = {0, 'UNKNOWN'; 1, 'BINARY'; 32, 'COMPLEX64'; 128, 'RGB24'; 1536, 'FLOAT128'; ...
           1792, 'COMPLEX128'; 2048, 'COMPLEX256'; 2304, 'RGBA32'};
  k = find([other{:, 1}] == code, 1);
  if isempty(k)
    refuse(file, 'holds datatype %d, which NIfTI-1 does not define', code);
  end
  refuse(file, ['holds %s (datatype %d), which is not read; read are uint8, int8, int16, uint16, int32, ' ...
                'uint32, int64, uint64, float32 and float64'], other{k, 2}, code);
end

% The qform's rotation from its quaternion (b, c, d), the voxel sizes and
% qfac (pixdim[0]'s sign; 0 counts as 1) for the third axis, then its
% offsets.
function A = qformAffine(q, qfac, steps)
  b = q(1); c = q(2); d = q(3);
  a = sqrt(max(0, 1 - (b * b + c * c + d * d)));
  R = [a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c);
       2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b);
       2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b];
  if qfac < 0
    steps(3) = -steps(3);
  end
  A = [R * diag(steps), q(4:6)'; 0 0 0 1];
end

function bytes = unpack(path, file, count)
  if exist('nifti_gz') ~= 3 %#ok<EXIST>
    refuse(file, ['is compressed, and reading it needs nifti_gz, the toolbox''s zlib helper: build it ' ...
                  '(make, or build_mex) and add its folder to the path']);
  end
  try
    bytes = nifti_gz('read', path, count);
  catch err
    msg = err.message;
    prefix = 'nifti_gz: ';
    if strncmp(msg, prefix, numel(prefix))
      msg = msg(numel(prefix) + 1:end);
    end
    if ~strcmp(path, file)
      msg = strrep(msg, path, file);
    end
    error('nifti_read:badFile', 'nifti_read: %s', msg);
  end
end

function cutShort(file, have, need)
  refuse(file, 'is cut short (%.0f bytes of data, %.0f needed)', max(0, have), need);
end

function refuse(file, format, varargin)
  error('nifti_read:badFile', ['nifti_read: %s ' format], file, varargin{:});
end

