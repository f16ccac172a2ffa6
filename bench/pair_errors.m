function [mean_mm, p95_mm, folded] = pair_errors(case_dir, field_file, jacobian_file, convention)
% pair_errors  A registration's displacement against a real_pairs case's known one.
%
%   [MEAN_MM, P95_MM, FOLDED] = pair_errors(CASE_DIR, FIELD_FILE, JACOBIAN_FILE)
%   [...] = pair_errors(CASE_DIR, FIELD_FILE, JACOBIAN_FILE, CONVENTION)
%
%   CASE_DIR is a folder from tests/python/real_pairs.py (truth.nii.gz:
%   RAS mm, fixed world point X shows moving world point X + t(X);
%   mask.nii.gz: the brain). FIELD_FILE is the result on the fixed grid,
%   fixed world point X mapped to moving world point X + d(X), in the
%   convention that ITK-based tools read and write: 3 components a voxel,
%   world mm in LPS (the first two negated against NIfTI's RAS). Read:
%     .nii / .nii.gz  X x Y x Z x 1 x 3 or X x Y x Z x 3 (ours, antsApplyTransforms,
%                     transformix -def all with ResultImageFormat nii.gz)
%     .mhd            transformix -def all's default (3 floats a voxel)
%     numeric         the field itself, X x Y x Z x 3 or N x 3 on the fixed grid
%                     (register_volumes' world_displacement: CONVENTION 'ras')
%   CONVENTION 'lps' (default) or 'ras' for a field in NIfTI's own axes.
%   The field's grid must be the fixed grid (its affine within 1e-3 mm).
%
%   MEAN_MM and P95_MM: |d - t| inside the mask (mean, 95th percentile).
%   FOLDED: mask voxels where the map's Jacobian determinant is <= 0, from
%   JACOBIAN_FILE (a scalar volume on the fixed grid, e.g. transformix
%   -jac all's spatialJacobian) or, when it is empty, from the field by
%   central differences in world coordinates. With no output, prints a line.
  if nargin < 3
    jacobian_file = '';
  end
  if nargin < 4
    convention = 'lps';
  end
  [t, tinfo] = nifti_read(fullfile(case_dir, 'truth.nii.gz'));
  n = size(t)(1:3);
  t = reshape(double(t), [], 3);
  mask = nifti_read(fullfile(case_dir, 'mask.nii.gz'));
  mask = mask(:) > 0;
  A = tinfo.affine;

  if isnumeric(field_file)
    if numel(field_file) ~= prod(n) * 3
      error('pair_errors:badField', 'pair_errors: the field has %d values, not %d x %d x %d x 3', ...
            numel(field_file), n);
    end
    d = reshape(double(field_file), [], 3);
    field_file = 'field';
  else
    [d, dA] = readField(field_file, n);
    checkGrid(dA, A, n, field_file);
  end
  switch lower(convention)
    case 'lps'
      d(:, 1:2) = -d(:, 1:2);
    case 'ras'
    otherwise
      error('pair_errors:badInput', 'pair_errors: CONVENTION must be ''lps'' or ''ras''');
  end

  e = sqrt(sum((d(mask, :) - t(mask, :)) .^ 2, 2));
  s = sort(e);
  mean_mm = mean(s);
  p95_mm = s(max(1, ceil(0.95 * numel(s))));

  if ~isempty(jacobian_file)
    [J, jA] = readScalar(jacobian_file);
    checkGrid(jA, A, n, jacobian_file);
    folded = nnz(J(mask) <= 0);
  else
    folded = foldedVoxels(d, n, A, mask);
  end
  if nargout == 0
    printf('%s: error mean %.3f mm, p95 %.3f mm; folded %d of %d brain voxels\n', field_file, mean_mm, ...
           p95_mm, folded, nnz(mask));
  end
end

% The field as N x 3 (the file's own components) and its grid's RAS affine.
function [d, A] = readField(file, n)
  if endsWith(lower(file), '.mhd')
    [v, A, channels] = readMeta(file);
    if channels ~= 3
      error('pair_errors:badField', 'pair_errors: %s has %d components a voxel, not 3', file, channels);
    end
    d = reshape(v, 3, [])';
  else
    [v, info] = nifti_read(file);
    A = info.affine;
    s = size(v);
    if numel(v) ~= prod(n) * 3 || s(end) ~= 3
      error('pair_errors:badField', 'pair_errors: %s is %s, not %d x %d x %d x (1 x) 3', file, ...
            mat2str(s), n);
    end
    d = reshape(double(v), [], 3);
  end
end

function [v, A] = readScalar(file)
  if endsWith(lower(file), '.mhd')
    [v, A] = readMeta(file);
  else
    [v, info] = nifti_read(file);
    A = info.affine;
  end
  v = double(v(:));
end

% MetaImage (elastix's default output): LPS geometry, turned into RAS.
function [v, A, channels] = readMeta(file)
  text = fileread(file);
  key = @(name) regexp(text, ['(?m)^\s*' name '\s*=\s*(.*?)\s*$'], 'tokens', 'once');
  num = @(name) str2num(char(key(name)));
  dims = num('DimSize');
  spacing = num('ElementSpacing');
  offset = num('Offset');
  if isempty(offset)
    offset = num('Position');
  end
  D = num('TransformMatrix');
  if isempty(D)
    D = eye(3);
  else
    D = reshape(D, 3, 3);  % MetaIO: each axis's direction in turn, so columns
  end
  channels = num('ElementNumberOfChannels');
  if isempty(channels)
    channels = 1;
  end
  types = struct('MET_FLOAT', 'single', 'MET_DOUBLE', 'double', 'MET_SHORT', 'int16', 'MET_UCHAR', 'uint8');
  type = char(key('ElementType'));
  msb = key('BinaryDataByteOrderMSB');
  order = 'ieee-le';
  if ~isempty(msb) && strcmpi(char(msb), 'True')
    order = 'ieee-be';
  end
  raw = char(key('ElementDataFile'));
  [folder] = fileparts(file);
  fid = fopen(fullfile(folder, raw), 'r');
  if fid < 0
    error('pair_errors:badField', 'pair_errors: cannot open %s', fullfile(folder, raw));
  end
  v = fread(fid, prod(dims) * channels, [types.(type) '=>double'], 0, order);
  fclose(fid);
  A = eye(4);
  A(1:3, 1:3) = diag([-1 -1 1]) * D * diag(spacing);
  A(1:3, 4) = diag([-1 -1 1]) * offset(:);
end

function checkGrid(B, A, n, file)
  corners = [0 0 0; n - 1; n(1) - 1 0 0; 0 n(2) - 1 0; 0 0 n(3) - 1]' ;
  P = A(1:3, :) * [corners; ones(1, 5)];
  Q = B(1:3, :) * [corners; ones(1, 5)];
  gap = max(abs(P(:) - Q(:)));
  if gap > 1e-3
    error('pair_errors:grid', ['pair_errors: %s is not on the fixed grid: its voxels lie up to %.3g mm ' ...
          'from the fixed image''s'], file, gap);
  end
end

% Voxels where X -> X + d(X) folds: det(I + (dd/dijk) inv(L)) <= 0, L the
% affine's linear part, central differences inside the grid.
function folded = foldedVoxels(d, n, A, mask)
  Linv = inv(A(1:3, 1:3));
  G = cell(3, 3);
  for c = 1:3
    u = reshape(d(:, c), n);
    g = {(u(3:end, 2:end-1, 2:end-1) - u(1:end-2, 2:end-1, 2:end-1)) / 2, ...
         (u(2:end-1, 3:end, 2:end-1) - u(2:end-1, 1:end-2, 2:end-1)) / 2, ...
         (u(2:end-1, 2:end-1, 3:end) - u(2:end-1, 2:end-1, 1:end-2)) / 2};
    for a = 1:3
      G{c, a} = Linv(1, a) * g{1} + Linv(2, a) * g{2} + Linv(3, a) * g{3};
    end
    G{c, c} = G{c, c} + 1;
  end
  J = G{1,1} .* (G{2,2} .* G{3,3} - G{2,3} .* G{3,2}) - G{1,2} .* (G{2,1} .* G{3,3} - G{2,3} .* G{3,1}) + ...
      G{1,3} .* (G{2,1} .* G{3,2} - G{2,2} .* G{3,1});
  inner = reshape(mask, n)(2:end-1, 2:end-1, 2:end-1);
  folded = nnz(J(inner) <= 0);
end
