function metaimage_write(file, vol, info, opts)
% metaimage_write  Write a volume as a MetaImage file (.mha: header and data in one).
%
%   metaimage_write(FILE, VOL)
%   metaimage_write(FILE, VOL, VOXEL_SIZE)
%   metaimage_write(FILE, VOL, INFO)
%   metaimage_write(FILE, VOL, INFO, OPTS)      (INFO may be [] or a VOXEL_SIZE)
%
%   FILE: the name to write; it must end in .mha (any case). A leading ~ is
%   the home folder, as in fopen; nothing else in the name is special. An
%   existing FILE is replaced.
%
%   VOL: a real, full numeric or logical array, X x Y x Z or X x Y x Z x T
%   (with OPTS.channels, one more dimension last: the C values of each
%   voxel, ElementNumberOfChannels = C, e.g. a displacement's 3
%   components). It is stored in its own class (logical as uint8),
%   uncompressed, in this machine's byte order.
%
%   VOXEL_SIZE: 1 x 3, positive and finite, in mm (no orientation).
%
%   INFO: a struct as nifti_read (or image_read) gives, of which affine (4
%   x 4, 0-based voxels to the RAS world; diag([voxel_size 1]) when
%   missing), voxel_size and, for X x Y x Z x T, pixdim(5) (T's step) are
%   used. MetaImage's world is ITK's, LPS: the header's TransformMatrix
%   and Offset are the affine's, its first two world axes negated, so that
%   ITK-based tools (plastimatch, elastix, 3D Slicer) and metaimage_read
%   place the image where INFO.affine does. The affine's columns must be
%   independent; their lengths are the ElementSpacing.
%
%   OPTS: a struct of options, each optional:
%     channels   true: VOL's last dimension is the values of a voxel
%                (false when missing)
%
%   Values are written as they are: a displacement field for ITK's tools
%   must already be in LPS millimetres (as register_files writes it).
%
%   The file is written by safe_write: under a hidden temporary name beside
%   FILE (.NAME.partial-PID) and renamed onto FILE once whole (no shell, no
%   program), so FILE is either the old file or the new one. A failure
%   removes the temporary file. A process killed while writing leaves the
%   old FILE and its .NAME.partial-PID, which the next write into that
%   folder removes once no live process has its PID.
%
%   Errors: metaimage_write:badInput names the argument (and FILE for its
%   name); metaimage_write:cannotWrite names FILE (a missing folder, a
%   directory, a failed write or rename, with the system's reason).
%
%   Example (a displacement field, LPS mm, on a fixed image's grid):
%     [fixed, info] = image_read('fixed.mha');
%     u = zeros([size(fixed) 3], 'single');
%     metaimage_write('displacement.mha', u, info, struct('channels', true));
%
%   See also metaimage_read, image_write, nifti_write, safe_write.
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
  if numel(lowered) < 4 || ~strcmp(lowered(end - 3:end), '.mha')
    badInput('%s does not end in .mha: give the name with it', file);
  end
  if nargin < 3
    info = [];
  end
  channels = false;
  if nargin >= 4 && ~(isempty(opts) && ~isstruct(opts))
    if ~isstruct(opts) || numel(opts) ~= 1
      badInput('OPTS must be a struct (field channels)');
    end
    names = fieldnames(opts);
    for k = 1:numel(names)
      if ~strcmp(names{k}, 'channels')
        badInput('OPTS.%s is not an option; the option is channels', names{k});
      end
    end
    if isfield(opts, 'channels')
      channels = opts.channels;
      if ~(islogical(channels) || isnumeric(channels)) || numel(channels) ~= 1 || ~any(double(channels) == [0 1])
        badInput('OPTS.channels must be true or false');
      end
      channels = logical(channels);
    end
  end
  if ~(isnumeric(vol) || islogical(vol)) || ~isreal(vol) || issparse(vol)
    badInput('VOL must be a real, full numeric or logical array');
  end
  if isempty(vol)
    badInput('VOL is empty: an image has at least one voxel');
  end
  dims = size(vol);
  c = 1;
  if channels
    c = dims(end);
    if numel(dims) == 2 && dims(2) > 1
      dims = [dims(1) 1];
    else
      dims = dims(1:end - 1);
    end
  end
  dims(end + 1:3) = 1;
  if numel(dims) > 4
    badInput('VOL has %d dimensions%s: up to 4 (X x Y x Z x T) are written', numel(dims), ...
             ifelse(channels, ' besides its channels', ''));
  end
  if islogical(vol)
    vol = uint8(vol);
  end
  types = struct('uint8', 'MET_UCHAR', 'int8', 'MET_CHAR', 'uint16', 'MET_USHORT', 'int16', 'MET_SHORT', ...
                 'uint32', 'MET_UINT', 'int32', 'MET_INT', 'uint64', 'MET_ULONG_LONG', 'int64', 'MET_LONG_LONG', ...
                 'single', 'MET_FLOAT', 'double', 'MET_DOUBLE');
  [A, step] = geometry(info);
  nd = numel(dims);
  L = diag([-1 -1 1 1]) * A;
  spacing = sqrt(sum(L(1:3, 1:3) .^ 2, 1));
  D = L(1:3, 1:3) ./ repmat(spacing, 3, 1);
  origin = L(1:3, 4)';
  if nd == 4
    D = blkdiag(D, 1);
    spacing(4) = step;
    origin(4) = 0;
  end
  [~, ~, e] = computer();
  msb = {'False', 'True'};
  lines = {'ObjectType = Image', sprintf('NDims = %d', nd), 'BinaryData = True', ...
           ['BinaryDataByteOrderMSB = ' msb{1 + (e == 'B')}], 'CompressedData = False', ...
           ['TransformMatrix = ' numbers(D(:)')], ['Offset = ' numbers(origin)], ...
           ['CenterOfRotation = ' numbers(zeros(1, nd))], ['AnatomicalOrientation = ' orientationOf(D(1:3, 1:3))], ...
           ['ElementSpacing = ' numbers(spacing)], ['DimSize = ' sprintf('%d ', dims)]};
  lines{end} = lines{end}(1:end - 1);
  if channels
    lines{end + 1} = sprintf('ElementNumberOfChannels = %d', c);
  end
  lines{end + 1} = ['ElementType = ' types.(class(vol))];
  lines{end + 1} = 'ElementDataFile = LOCAL';
  head = sprintf('%s\n', lines{:});
  content = {head, vol};
  if channels && c > 1
    content = [{head}, interleaved(vol, prod(dims), c)];
  end
  safe_write(file, content, 'metaimage_write');
end

% The values of a voxel side by side in the file: pieces of 2^18 voxels
% of VOL (N voxels x C channels), each made when it is written.
function pieces = interleaved(vol, n, c)
  first = 1:2^18:n;
  pieces = cell(1, numel(first));
  for k = 1:numel(first)
    at = first(k):min(n, first(k) + 2^18 - 1);
    pieces{k} = @() voxelValues(vol, n, c, at);
  end
end

function p = voxelValues(vol, n, c, at)
  v = reshape(vol, [n c]);
  p = permute(v(at, :), [2 1]);
end

% The RAS affine from INFO, VOXEL_SIZE or nothing, and T's step.
function [A, step] = geometry(info)
  A = eye(4);
  step = 1;
  if isempty(info) && ~isstruct(info)
    return
  end
  if isnumeric(info)
    if numel(info) ~= 3 || ~isreal(info) || any(~(double(info(:)) > 0)) || any(~isfinite(double(info(:))))
      badInput('VOXEL_SIZE must be 3 positive, finite values');
    end
    A = diag([double(info(:)') 1]);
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
    A = diag([double(v(:)') 1]);
  end
  if isfield(info, 'affine')
    M = info.affine;
    if ~isnumeric(M) || ~isreal(M) || ~isequal(size(M), [4 4]) || any(~isfinite(double(M(:)))) || ...
       ~isequal(double(M(4, :)), [0 0 0 1])
      badInput('INFO.affine must be a finite 4 x 4 matrix whose last row is [0 0 0 1]');
    end
    A = double(M);
    if rank(A(1:3, 1:3)) < 3
      badInput('INFO.affine''s columns are not independent: no voxel grid');
    end
  end
  if isfield(info, 'pixdim') && isnumeric(info.pixdim) && numel(info.pixdim) == 8 && ...
     isfinite(info.pixdim(5)) && info.pixdim(5) > 0
    step = double(info.pixdim(5));
  end
end

% ITK's three letters: for each axis, the side it runs from, in LPS.
function t = orientationOf(D)
  from = ['RL'; 'AP'; 'IS'];
  t = '';
  for k = 1:3
    [~, a] = max(abs(D(:, k)));
    t(k) = from(a, 1 + (D(a, k) < 0));
  end
end

function t = numbers(v)
  t = strtrim(sprintf('%.17g ', v + 0));
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function badInput(format, varargin)
  error('metaimage_write:badInput', ['metaimage_write: ' format], varargin{:});
end
