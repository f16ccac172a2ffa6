function [f, g, seconds] = registration_gradient(model, c)
% registration_gradient  The registration cost, and its gradient, at C.
%
%   F = registration_gradient(MODEL, C)
%   [F, G, SECONDS] = registration_gradient(MODEL, C)
%
%   F is BinPower's measure (MutualInfo's when MODEL.measure is 'mi') of MODEL.image sampled at x + u(x) against the
%   fixed image at every point x, plus MODEL.lambda * sum(C(:).^2) and, when
%   MODEL.bending is set, MODEL.bending times the mean square of C's second
%   differences along each grid axis (zero for any affine deformation; each
%   component in units of MODEL.bending_units, the level's voxel over its
%   smallest, when set); u is
%   the deformation with coefficients C (size [MODEL.ncp 3]), and the
%   image is sampled at T(x + u(x)) for MODEL.T, the affine from the points'
%   voxels to the image's (the identity when empty). G, of the size of
%   C, is its exact gradient: BinPower's derivatives per point, carried onto
%   the coefficients through the deformation's taps; both come from one
%   WarpPower call a slab, with the bits of CubeSample, BinPower and
%   CoefScatter chained. SECONDS are the times of [WarpPower 0 0 whole call].
%
%   Over several slabs, F and G are the sums of the slabs' shares: equal to
%   one slab's result up to rounding; with one slab, the same bits.
%
%   See also registration_model, register_volumes.
  t0 = tic;
  seconds = zeros(1, 4);
  % The image's grid is its voxel grid (offset 0, scale 1); T, when set,
  % takes the points' voxels to the image's.
  tail = {};
  if isfield(model, 'T') && ~isempty(model.T)
    tail = {model.T};
  end
  m = 0;
  gs = [];
  for k = 1:numel(model.slabs)
    s = model.slabs{k};
    % The measure and gradient of a call are divided by its point count:
    % each slab weighs by its share of the points (1 for one slab).
    share = numel(s.ref) / model.npoints;
    t = tic;
    if isfield(model, 'measure') && strcmp(model.measure, 'mi')
      [ms, gs] = mutualInformation(model, s, c, tail, nargout > 1);
    elseif nargout < 2
      ms = WarpPower(s.P, c, model.doff, model.dsc, s.ref, model.image, [0 0 0], [0 0 0], [1 1 1], ...
                     model.power, s.w, tail{:});
    else
      [ms, part] = WarpPower(s.P, c, model.doff, model.dsc, s.ref, model.image, [0 0 0], [0 0 0], [1 1 1], ...
                             model.power, s.w, tail{:});
      if numel(model.slabs) > 1
        part = part * share;
      end
      if isempty(gs)
        gs = part;
      else
        gs = gs + part;
      end
    end
    seconds(1) = seconds(1) + toc(t);
    m = m + ms * share;
  end
  f = m + model.lambda * sum(c(:) .^ 2);
  if nargout > 1
    g = gs + 2 * model.lambda * c;
  end
  if isfield(model, 'bending') && model.bending > 0
    if isfield(model, 'bending_units') && any(model.bending_units ~= 1)
      % Components in a common length: voxels of the level's smallest size.
      w = reshape(model.bending_units, 1, 1, 1, 3);
      [e, ge] = bending_energy(c .* w);
      ge = ge .* w;
    else
      [e, ge] = bending_energy(c);
    end
    f = f + model.bending * e;
    if nargout > 1
      g = g + model.bending * ge;
    end
  end
  seconds(4) = toc(t0);
end

% MutualInfo's measure at the slab's warped points, and its gradient on C:
% the chain of the three modules, the deformation's table made once (s.W,
% s.K). Every point weight is 1, and the image's grid is its voxel grid.
function [m, G] = mutualInformation(model, s, c, tail, with_gradient)
  q = s.P + CubeSample(s.P, c, model.doff, model.dsc);
  if ~isempty(tail)
    q = affine_points(tail{1}, q);
  end
  G = [];
  if ~with_gradient
    m = MutualInfo(q, s.ref, model.image, [0 0 0], model.bins, [0 0 0], [1 1 1], s.w);
    return;
  end
  [m, dx, dy, dz] = MutualInfo(q, s.ref, model.image, [0 0 0], model.bins, [0 0 0], [1 1 1], s.w);
  clear q;
  if isempty(tail)
    d = [dx, dy, dz];
  else
    d = affine_pullback(tail{1}, dx, dy, dz);
  end
  clear dx dy dz;
  G = reshape(CoefScatter(d, s.W, s.K, model.ncp, 'stencils'), size(c));
end
