function model = registration_model(F, M, opts)
% registration_model  What every evaluation of a registration shares.
%
%   MODEL = registration_model(F, M, OPTS)
%
%   F (fixed) and M (moving) are X x Y x Z volumes already on bins. Every
%   voxel of F is a point; the deformation is a cubic B-spline with control
%   points every OPTS.spacing voxels. The deformation's tap table depends
%   only on the points and the control grid, so it is made here, once per
%   registration, in CubeSample's compact form ('stencils'), and each
%   evaluation samples the deformation's values alone. The points go in
%   slabs of at most OPTS.slab points (default 2^21), each with its own
%   table, so that no call's outputs outgrow memory.
%
%   Memory: the tables keep 108 bytes per voxel (three axis stencils and
%   their first nodes) for the whole registration, the points 24 more, and
%   an evaluation needs about 200 bytes per voxel of a slab more.
%
%   See also registration_gradient, register_volumes.
  if ~isfield(opts, 'slab')
    opts.slab = 2^21;
  end
  n = size(F);
  model.image = M;
  model.power = opts.power;
  model.lambda = opts.lambda;
  model.npoints = prod(n);
  model.shape = n;

  % Control points every SPACING voxels, one beyond the volume on each side
  % and one more for the cubic support: no point's taps are clamped.
  model.dsc = opts.spacing * [1 1 1];
  model.doff = 1 - 2 * model.dsc;
  model.ncp = ceil((n - 1) / opts.spacing) + 4;
  model.ncoef = prod(model.ncp);

  % Slabs of whole z-planes: the points of a slab are consecutive voxels.
  plane = n(1) * n(2);
  planes = max(1, floor(opts.slab / plane));
  model.slabs = {};
  for z0 = 1:planes:n(3)
    z = z0:min(n(3), z0 + planes - 1);
    [i, j, k] = ndgrid(1:n(1), 1:n(2), z);
    s.first = (z0 - 1) * plane + 1;  % linear index of the slab's first voxel
    s.P = [i(:), j(:), k(:)];
    s.ref = reshape(F(:, :, z), [], 1);
    s.w = ones(size(s.ref));
    % One channel gives the table; it does not depend on the coefficients.
    [~, s.W, s.K] = CubeSample(s.P, zeros(model.ncp), model.doff, model.dsc, 'stencils');
    model.slabs{end + 1} = s;
  end
end
