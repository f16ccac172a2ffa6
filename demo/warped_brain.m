function [fixed, moving, truth, inside, voxel] = warped_brain(resolution, contrast)
% warped_brain  A real T1 brain and itself warped by a known deformation.
%
%   [FIXED, MOVING, TRUTH, INSIDE, VOXEL] = warped_brain(RESOLUTION)
%   [...] = warped_brain(RESOLUTION, 't2')
%
%   ch2bet (1 mm) against itself warped: moving(x) = fixed(x + v(x)) with v a
%   smooth random B-spline field (control points every 24 mm, up to 4 mm)
%   plus a shift of 10 mm; the displacement that registers them is u with
%   x + u(x) = the inverse of x + v(x), found by fixed-point iteration.
%   RESOLUTION is 1 (ch2bet's 1 mm voxels) or 2 (2 x 2 x 2 blocks
%   averaged). TRUTH (N x 3, mm) is that u at every voxel, INSIDE (N x 1)
%   marks the brain, VOXEL is the voxel size (mm). Needs Debian's
%   mricron-data. With 't2' MOVING shows another contrast: its intensities
%   go through a non-monotonic map (t2_contrast) that makes the fluid
%   bright, grey matter middling and white matter dark, on another scale,
%   as a T2-weighted image of the same head would; one contrast against
%   the other needs mutual information (register_volumes' OPTS.measure
%   'mi').
%
%   See also register_demo.
  file = '/usr/share/mricron/templates/ch2bet.nii.gz';
  if ~exist(file, 'file')
    error('warped_brain:noBrain', ['warped_brain: %s is missing. On Debian: sudo apt-get install ' ...
          'mricron-data (make demo installs it), or run register_demo(''synthetic'')'], file);
  end
  [fixed, info] = nifti_read(file);
  fixed = double(fixed);
  voxel = info.voxel_size;
  if resolution == 2
    fixed = averageBlocks(fixed);
    voxel = 2 * voxel;
  elseif resolution ~= 1
    error('warped_brain:badInput', 'warped_brain: resolution must be 1 or 2 (mm)');
  end
  n = size(fixed);
  printf('real brain: %s, %d x %d x %d voxels of %g x %g x %g mm\n', file, n, voxel);
  rand('seed', 4);
  % In voxels: control points every 24 mm, up to 4 mm, a shift of 10 mm.
  spacing = 24 ./ voxel;
  ncp = ceil((n - 1) ./ spacing) + 4;
  d = 8 * (rand([ncp 3]) - 0.5) ./ reshape(voxel, 1, 1, 1, 3) + reshape([6 -7 4] ./ voxel, 1, 1, 1, 3);
  offset = 1 - 2 * spacing;
  [i, j, k] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  P = [i(:) j(:) k(:)];
  clear i j k;
  v = CubeSample(P, d, offset, spacing);
  moving = reshape(CubeSample(P + v, spline_coefficients(fixed), [0 0 0]), n);
  if nargin > 1 && strcmp(contrast, 't2')
    moving = t2_contrast(moving, max(fixed(:)));
  elseif nargin > 1 && ~strcmp(contrast, 't1')
    error('warped_brain:badInput', 'warped_brain: contrast must be ''t1'' or ''t2''');
  end
  % The field's slope is at most about a third: eight steps leave less
  % than 1e-3 of it.
  truth = -v;
  for it = 1:8
    truth = -CubeSample(P + truth, d, offset, spacing);
  end
  truth = truth .* voxel;
  inside = fixed(:) > 0.1 * max(fixed(:));
  printf('known warp: a smooth deformation of up to 4 mm and a shift of %.1f mm (at most %.1f mm in all)\n', ...
         norm([6 -7 4]), max(sqrt(sum(truth .^ 2, 2))));
end

% The mean of each 2 x 2 x 2 block of voxels (the last one repeated where
% an extent is odd).
function v = averageBlocks(v)
  n = size(v);
  v = v([1:n(1), n(1) * ones(1, mod(n(1), 2))], [1:n(2), n(2) * ones(1, mod(n(2), 2))], ...
        [1:n(3), n(3) * ones(1, mod(n(3), 2))]);
  m = size(v) / 2;
  v = reshape(v, 2, m(1), 2, m(2), 2, m(3));
  v = reshape(sum(sum(sum(v, 1), 3), 5), m) / 8;
end
