function nifti_write(file, vol, info, opts)
% nifti_write  Write a volume as a single-file NIfTI-1 image (.nii or .nii.gz).
%
%   nifti_write(FILE, VOL)
%   nifti_write(FILE, VOL, VOXEL_SIZE)
%   nifti_write(FILE, VOL, INFO)
%   nifti_write(FILE, VOL, INFO, OPTS)        (INFO may be [] or a VOXEL_SIZE)
%
%   FILE: the name to write; it must end in .nii, or .nii.gz for a gzip-
%   compressed file (any case); another ending, no ending or an existing
%   directory is refused (nothing is added to the name). A leading ~ is the
%   home folder, as in fopen; nothing else in the name is special (spaces,
%   quotes, $, [ ], unicode are taken as they are). An existing FILE is
%   replaced.
%
%   VOL: a real, full numeric or logical array of up to 7 dimensions, with
%   at least one voxel and extents of at most 32767 (NIfTI-1 stores them
%   as int16). It is stored in its own class (logical as uint8), unscaled,
%   in this machine's byte order. A displacement field X x Y x Z x 1 x 3 is
%   stored as 5-D (dim[4] = 1, dim[5] = 3).
%
%   VOXEL_SIZE: 1 x 3, positive and finite, in mm; no orientation is
%   written. Without VOXEL_SIZE or INFO, voxels are 1 x 1 x 1 mm.
%
%   INFO: a struct, as nifti_read gives, of which these fields are used
%   (each optional); every other part of the header is made anew, so the
%   source's intent, description, display range (cal_min, cal_max),
%   scaling and aux_file are never carried over:
%     voxel_size   1 x 3, the spatial voxel size (pixdim[1..3])
%     affine       4 x 4, voxel (i, j, k), counted from 0, to world
%     qform_code, sform_code   whole numbers from 0 to 32767
%     units        'mm', 'm', 'um' or '' (unknown); 'mm' when missing
%     time_units, dim, pixdim   a 4-D source's step and its time units
%                  are kept for VOL's 4th to 7th dimensions, else 1
%   When either code is above 0, AFFINE is written as the sform (with
%   sform_code) and as the qform (with qform_code) when it is a rotation
%   with positive scaling, possibly flipped (qfac -1); one that is not
%   (sheared) goes to the sform alone. With both codes 0, an AFFINE of
%   plain positive scaling is no orientation (VOXEL_SIZE alone is written);
%   any other is written as the sform with code 2 (aligned). When an
%   orientation is written, AFFINE's column lengths must be VOXEL_SIZE
%   (change both together).
%
%   OPTS: a struct of options, each optional:
%     intent_code  whole number from 0 to 32767 (e.g. 1007, a vector per
%                  voxel, along dimension 5); 0 when missing
%     intent_name  text of at most 15 characters
%     description  text of at most 79 characters (descrip)
%     units        spatial units, as INFO.units, in place of INFO's
%
%   The file is written by safe_write: under a hidden temporary name beside
%   FILE (.NAME.partial-PID, which a pattern such as *.nii does not match)
%   and renamed onto FILE once whole (no shell, no program), so FILE is
%   either the old file or the new one. A failure removes the temporary
%   file. A process killed while writing leaves the old FILE and its
%   .NAME.partial-PID, which the next write into that folder removes once
%   no live process has its PID. Compression is done in this process by
%   nifti_gz, the toolbox's zlib helper.
%
%   Errors: nifti_write:badInput names the argument (and FILE for its
%   name); nifti_write:cannotWrite names FILE (a missing folder, a
%   directory, a failed write or rename, with the system's reason).
%
%   Example (a displacement field in mm on a fixed image's grid):
%     [fixed, info] = nifti_read('fixed.nii.gz');
%     u = zeros([size(fixed) 1 3], 'single');
%     nifti_write('displacement.nii.gz', u, info, struct('intent_code', 1007, 'units', 'mm'));
%
%   See also nifti_read, safe_write, image_write.
  if nargin < 2
    badInput('FILE and VOL are needed');
  end
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    badInput('FILE must be a file name');
  end
  lowered = lower(file);
  if endsWith_(lowered, '.nii.gz')
    packed = true;
  elseif endsWith_(lowered, '.nii')
    packed = false;
  else
    badInput('%s does not end in .nii or .nii.gz: give the name with one of them', file);
  end

  if ~(isnumeric(vol) || islogical(vol)) || ~isreal(vol) || issparse(vol) || ndims(vol) > 7
    badInput('VOL must be a real, full numeric or logical array of up to 7 dimensions');
  end
  dims = size(vol);
  if isempty(vol)
    badInput('VOL is empty (%s): an image has at least one voxel', sizeText(dims));
  end
  for k = 1:numel(dims)
    if dims(k) > 32767
      badInput('VOL''s extent %d is %d, more than NIfTI-1''s 32767 (its dims are int16)', k, dims(k));
    end
  end
  if islogical(vol)
    vol = uint8(vol);
  end
  codes = struct('uint8', 2, 'int16', 4, 'int32', 8, 'single', 16, 'double', 64, 'int8', 256, ...
                 'uint16', 512, 'uint32', 768, 'int64', 1024, 'uint64', 1280);
  datatype = codes.(class(vol));
  bytes = numel(typecast(zeros(1, 1, class(vol)), 'uint8'));

  if nargin < 3
    info = [];
  end
  g = geometry(info, numel(dims));
  if nargin >= 4
    g = options(g, opts);
  end
  head = header(dims, datatype, bytes, g);

  if packed
    if exist('nifti_gz') ~= 3 %#ok<EXIST>
      cannotWrite(['cannot write %s: compressing needs nifti_gz, the toolbox''s zlib helper: build it ' ...
                   '(make, or build_mex) and add its folder to the path'], file);
    end
    safe_write(file, @(stage) compress(stage, head, vol), 'nifti_write');
  else
    safe_write(file, {head, vol}, 'nifti_write');
  end
end

function compress(stage, head, vol)
  try
    nifti_gz('write', stage, head, vol);
  catch err
    msg = err.message;
    prefix = 'nifti_gz: ';
    if strncmp(msg, prefix, numel(prefix))
      msg = msg(numel(prefix) + 1:end);
    end
    error('nifti_write:cannotWrite', '%s', msg);
  end
end

% Voxel size, orientation and units from INFO, VOXEL_SIZE or nothing.
function g = geometry(info, nd)
  g.voxel_size = [1 1 1];
  g.affine = [];
  g.qform_code = 0;
  g.sform_code = 0;
  g.units = 'mm';
  g.time_units = '';
  g.steps = ones(1, 4);   % pixdim[4..7]
  g.intent_code = 0;
  g.intent_name = '';
  g.description = '';
  if isempty(info) && ~isstruct(info)
    return
  end
  if isnumeric(info)
    if numel(info) ~= 3 || ~isreal(info) || any(~(double(info(:)) > 0)) || any(~isfinite(double(info(:))))
      badInput('VOXEL_SIZE must be 3 positive, finite values');
    end
    g.voxel_size = double(info(:)');
    return
  end
  if ~isstruct(info) || numel(info) ~= 1
    badInput('INFO must be a struct (as nifti_read gives) or a 1 x 3 voxel size');
  end
  if isfield(info, 'voxel_size')
    v = info.voxel_size;
    if ~isnumeric(v) || ~isreal(v) || numel(v) ~= 3 || any(~(double(v(:)) > 0)) || any(~isfinite(double(v(:))))
      badInput('INFO.voxel_size must be 3 positive, finite values');
    end
    g.voxel_size = double(v(:)');
  end
  if isfield(info, 'affine')
    A = info.affine;
    if ~isnumeric(A) || ~isreal(A) || ~isequal(size(A), [4 4]) || any(~isfinite(double(A(:)))) || ...
       ~isequal(double(A(4, :)), [0 0 0 1])
      badInput('INFO.affine must be a finite 4 x 4 matrix whose last row is [0 0 0 1]');
    end
    g.affine = double(A);
    if ~isfield(info, 'voxel_size')
      g.voxel_size = sqrt(sum(g.affine(1:3, 1:3) .^ 2, 1));
    end
  end
  g.qform_code = code(info, 'qform_code');
  g.sform_code = code(info, 'sform_code');
  if isfield(info, 'units')
    g.units = unitsOf(info.units, 'INFO.units');
  end
  if isfield(info, 'time_units') && ischar(info.time_units) && ...
     any(strcmp(info.time_units, {'', 's', 'ms', 'us', 'hz', 'ppm', 'rad/s'}))
    g.time_units = info.time_units;
  end
  % A step of the source's 4th to 7th dimensions where it has them.
  if isfield(info, 'pixdim') && isnumeric(info.pixdim) && numel(info.pixdim) == 8 && ...
     isfield(info, 'dim') && isnumeric(info.dim)
    p = double(info.pixdim(:)');
    for k = 4:min([7, nd, numel(info.dim)])
      if isfinite(p(k + 1)) && p(k + 1) > 0
        g.steps(k - 3) = p(k + 1);
      end
    end
  end
  if isempty(g.affine)
    g.qform_code = 0;
    g.sform_code = 0;
    return
  end
  % With both codes 0, plain scaling (what nifti_read gives for a file
  % without orientation) is no orientation, and VOXEL_SIZE alone counts.
  M = g.affine(1:3, 1:3);
  if g.qform_code == 0 && g.sform_code == 0
    if isequal(M, diag(diag(M))) && all(diag(M) > 0) && isequal(g.affine(1:3, 4), [0; 0; 0])
      g.affine = [];
      return
    end
    g.sform_code = 2;
  end
  if g.qform_code > 0 || g.sform_code > 0
    lengths = sqrt(sum(M .^ 2, 1));
    if any(lengths == 0)
      badInput('INFO.affine has a zero column: no voxel size along that axis');
    end
    if any(abs(lengths - g.voxel_size) > 1e-5 * max(lengths, g.voxel_size))
      badInput(['INFO.voxel_size (%s) is not the lengths of INFO.affine''s columns (%s): ' ...
                'change both together'], sprintf('%g ', g.voxel_size), sprintf('%g ', lengths));
    end
  end
end

function c = code(info, field)
  c = 0;
  if isfield(info, field)
    c = info.(field);
    if ~isnumeric(c) || ~isreal(c) || numel(c) ~= 1 || ~(c >= 0 && c <= 32767) || c ~= round(c)
      badInput('INFO.%s must be a whole number from 0 to 32767', field);
    end
    c = double(c);
  end
end

function u = unitsOf(u, what)
  if ~(ischar(u) && (isempty(u) || size(u, 1) == 1)) || ~any(strcmp(u, {'', 'm', 'mm', 'um'}))
    badInput('%s must be ''mm'', ''m'', ''um'' or '''' (unknown)', what);
  end
  u = char(u);
end

function g = options(g, opts)
  if isempty(opts) && ~isstruct(opts)
    return
  end
  if ~isstruct(opts) || numel(opts) ~= 1
    badInput('OPTS must be a struct (fields intent_code, intent_name, description, units)');
  end
  known = {'intent_code', 'intent_name', 'description', 'units'};
  names = fieldnames(opts);
  for k = 1:numel(names)
    if ~any(strcmp(names{k}, known))
      badInput('OPTS.%s is not an option; the options are intent_code, intent_name, description, units', names{k});
    end
  end
  if isfield(opts, 'intent_code')
    c = opts.intent_code;
    if ~isnumeric(c) || ~isreal(c) || numel(c) ~= 1 || ~(c >= 0 && c <= 32767) || c ~= round(c)
      badInput('OPTS.intent_code must be a whole number from 0 to 32767');
    end
    g.intent_code = double(c);
  end
  if isfield(opts, 'intent_name')
    g.intent_name = textOption(opts.intent_name, 'OPTS.intent_name', 15);
  end
  if isfield(opts, 'description')
    g.description = textOption(opts.description, 'OPTS.description', 79);
  end
  if isfield(opts, 'units')
    g.units = unitsOf(opts.units, 'OPTS.units');
  end
end

function t = textOption(t, what, most)
  if isa(t, 'string') && numel(t) == 1
    t = char(t);
  end
  if ~ischar(t) || (~isempty(t) && size(t, 1) ~= 1)
    badInput('%s must be text', what);
  end
  b = uint8(t);
  if numel(b) > most || any(b == 0)
    badInput('%s must be at most %d characters, none of them NUL', what, most);
  end
  t = b;
end

% The 348 header bytes and 4 of extension flags (none), in this machine's
% byte order.
function h = header(dims, datatype, bytes, g)
  h = zeros(1, 352, 'uint8');
  pixdim = [1, g.voxel_size, g.steps];
  quatern = zeros(1, 6);
  qcode = g.qform_code;
  scode = g.sform_code;
  if qcode > 0
    [q, qfac, ok] = quaternionOf(g.affine);
    if ok
      quatern = q;
      pixdim(1) = qfac;
    else
      % A sheared affine has no qform: the sform alone keeps it.
      if scode == 0
        scode = qcode;
      end
      qcode = 0;
    end
  end
  srow = zeros(1, 12);
  if scode > 0
    srow = reshape(g.affine(1:3, :)', 1, 12);
  end
  units = lookUp(g.units, {'m', 1; 'mm', 2; 'um', 3}) + ...
          lookUp(g.time_units, {'s', 8; 'ms', 16; 'us', 24; 'hz', 32; 'ppm', 40; 'rad/s', 48});
  h = put(h, 0, int32(348));
  h = put(h, 40, int16([numel(dims), dims, ones(1, 7 - numel(dims))]));
  h = put(h, 68, int16([g.intent_code, datatype, 8 * bytes]));
  h = put(h, 76, single(pixdim));
  h = put(h, 108, single([352 1 0]));   % vox_offset, scl_slope, scl_inter: unscaled
  h = put(h, 123, uint8(units));
  h = put(h, 148, uint8(g.description));
  h = put(h, 252, int16([qcode scode]));
  h = put(h, 256, single([quatern srow]));
  h = put(h, 328, uint8(g.intent_name));
  h = put(h, 344, uint8([double('n+1') 0]));
end

function h = put(h, offset, v)
  b = typecast(v(:)', 'uint8');
  h(offset + 1:offset + numel(b)) = b;
end

function v = lookUp(key, table)
  v = 0;
  for k = 1:size(table, 1)
    if strcmp(table{k, 1}, key)
      v = table{k, 2};
    end
  end
end

% The qform of an affine whose 3 x 3 part is a rotation times positive
% scaling, the third axis possibly flipped (qfac -1): quaternion (b, c, d)
% with a >= 0, and the offsets.
function [q, qfac, ok] = quaternionOf(A)
  M = A(1:3, 1:3);
  R = M ./ repmat(sqrt(sum(M .^ 2, 1)), 3, 1);
  qfac = 1;
  if det(R) < 0
    qfac = -1;
    R(:, 3) = -R(:, 3);
  end
  q = zeros(1, 6);
  ok = max(max(abs(R' * R - eye(3)))) < 1e-4;
  if ~ok
    return
  end
  [U, ~, V] = svd(R);
  R = U * V';
  t = R(1, 1) + R(2, 2) + R(3, 3) + 1;
  if t > 0.5
    a = 0.5 * sqrt(t);
    b = 0.25 * (R(3, 2) - R(2, 3)) / a;
    c = 0.25 * (R(1, 3) - R(3, 1)) / a;
    d = 0.25 * (R(2, 1) - R(1, 2)) / a;
  else
    xd = 1 + R(1, 1) - (R(2, 2) + R(3, 3));
    yd = 1 + R(2, 2) - (R(1, 1) + R(3, 3));
    zd = 1 + R(3, 3) - (R(1, 1) + R(2, 2));
    if xd > 1
      b = 0.5 * sqrt(xd);
      c = 0.25 * (R(1, 2) + R(2, 1)) / b;
      d = 0.25 * (R(1, 3) + R(3, 1)) / b;
      a = 0.25 * (R(3, 2) - R(2, 3)) / b;
    elseif yd > 1
      c = 0.5 * sqrt(yd);
      b = 0.25 * (R(1, 2) + R(2, 1)) / c;
      d = 0.25 * (R(2, 3) + R(3, 2)) / c;
      a = 0.25 * (R(1, 3) - R(3, 1)) / c;
    else
      d = 0.5 * sqrt(zd);
      b = 0.25 * (R(1, 3) + R(3, 1)) / d;
      c = 0.25 * (R(2, 3) + R(3, 2)) / d;
      a = 0.25 * (R(2, 1) - R(1, 2)) / d;
    end
    if a < 0
      b = -b;
      c = -c;
      d = -d;
    end
  end
  q = [b c d A(1:3, 4)'];
end

function tf = endsWith_(s, tail)
  tf = numel(s) >= numel(tail) && strcmp(s(end - numel(tail) + 1:end), tail);
end

function t = sizeText(dims)
  t = sprintf('%dx', dims);
  t = t(1:end - 1);
end

function badInput(format, varargin)
  error('nifti_write:badInput', ['nifti_write: ' format], varargin{:});
end

function cannotWrite(format, varargin)
  error('nifti_write:cannotWrite', ['nifti_write: ' format], varargin{:});
end
