function model = registration_model(F, M, opts)
% registration_model  What every evaluation of a registration shares.
%
%   MODEL = registration_model(F, M, OPTS)
%
%   F (fixed) and M (moving) are X x Y x Z volumes already on bins, M as
%   B-spline coefficients. The points are the voxels of F, every OPTS.step
%   voxels along each axis (one value or one per axis; default 1) and,
%   when OPTS.mask (a logical array of F's size) is given, only where it
%   is true; OPTS.transform (4 x 4, or empty for the identity) maps F's
%   voxels to M's, which may be another grid; the deformation is a cubic
%   B-spline with control points every OPTS.spacing voxels (one value, or
%   one per axis). Each evaluation is one WarpPower call a slab of points:
%   the deformation's taps are formed there, so the model keeps only the
%   points, 24 bytes a voxel, and the reference values. The points go in
%   slabs of at most OPTS.slab points (default 2^25, within WarpPower's
%   limit of (2^31 - 1) / 36), each evaluated on its own.
%
%   OPTS.measure 'mi' takes MutualInfo's measure on OPTS.bins bins in place
%   of the binned power: the histogram is the whole set of points', so they
%   go in one slab, evaluated by the three calls (CubeSample, MutualInfo,
%   CoefScatter) with the deformation's compact tap table made here, once
%   (108 bytes a point).
%
%   See also registration_gradient, register_volumes.
  if ~isfield(opts, 'slab')
    opts.slab = 2^25;
  end
  if ~isfield(opts, 'step')
    opts.step = 1;
  end
  n = size(F);
  n(end + 1:3) = 1;
  model.image = M;
  model.power = opts.power;
  model.measure = 'power';
  if isfield(opts, 'measure')
    model.measure = opts.measure;
  end
  if strcmp(model.measure, 'mi')
    model.bins = opts.bins;
    opts.slab = Inf;
  end
  model.lambda = opts.lambda;
  if isfield(opts, 'bending')
    model.bending = opts.bending;
    % Each component's voxel in units of the smallest: anisotropic voxels
    % bend in one length.
    if isfield(opts, 'voxel')
      model.bending_units = opts.voxel / min(opts.voxel);
    end
  end
  model.shape = n;
  % The affine from the points' voxels to the image's; empty: one grid.
  model.T = [];
  if isfield(opts, 'transform')
    model.T = opts.transform;
  end

  % Control points every SPACING voxels, one beyond the volume on each side
  % and one more for the cubic support: no point's taps are clamped.
  model.dsc = opts.spacing .* [1 1 1];
  model.doff = 1 - 2 * model.dsc;
  model.ncp = ceil((n - 1) ./ model.dsc) + 4;
  model.ncoef = prod(model.ncp);

  % Slabs of whole z-planes of the points: a slab's points are in voxel
  % order.
  step = opts.step(:)' .* [1 1 1];
  xs = 1:step(1):n(1);
  ys = 1:step(2):n(2);
  zs = 1:step(3):n(3);
  plane = numel(xs) * numel(ys);
  planes = max(1, floor(opts.slab / plane));
  mask = [];
  if isfield(opts, 'mask') && ~isempty(opts.mask)
    mask = reshape(opts.mask, n);
  end
  model.slabs = {};
  model.npoints = 0;
  for z0 = 1:planes:numel(zs)
    z = zs(z0:min(numel(zs), z0 + planes - 1));
    [P, ref] = slabPoints(F, mask, xs, ys, z);
    if isempty(ref)
      continue;
    end
    s = struct();
    s.P = P;
    s.ref = ref;
    clear P ref;
    s.w = 1;  % every point's weight: one value, not one a point
    model.npoints = model.npoints + numel(s.ref);
    if strcmp(model.measure, 'mi')
      % One channel gives the table; it does not depend on the coefficients.
      [~, s.W, s.K] = CubeSample(s.P, zeros(model.ncp), model.doff, model.dsc, 'stencils');
    end
    model.slabs{end + 1} = s;
  end
end

% The grid xs x ys x zs of F's voxels, x fastest, where MASK (F's size, or
% empty for all) is set: N x 3 voxel subscripts and F there. One column is
% formed at a time, from offsets within the slab: no three index arrays of
% the slab's size are alive at once (their freed pages stay with the
% process).
function [P, ref] = slabPoints(F, mask, xs, ys, zs)
  nx = numel(xs);
  ny = numel(ys);
  block = F(xs, ys, zs);
  whole = isempty(mask);
  if whole
    ref = block(:);
  else
    offset = find(mask(xs, ys, zs)) - 1;
    ref = block(offset + 1);
  end
  clear block;
  P = zeros(numel(ref), 3);
  if whole
    P(:, 1) = repmat(xs(:), ny * numel(zs), 1);
    P(:, 2) = repmat(reshape(repmat(ys(:)', nx, 1), [], 1), numel(zs), 1);
    P(:, 3) = reshape(repmat(zs(:)', nx * ny, 1), [], 1);
    return;
  end
  P(:, 1) = xs(mod(offset, nx) + 1);
  P(:, 2) = ys(mod(floor(offset / nx), ny) + 1);
  P(:, 3) = zs(floor(offset / (nx * ny)) + 1);
end
