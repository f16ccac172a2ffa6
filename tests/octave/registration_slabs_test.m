function status = registration_slabs_test()
% The registration's evaluation in slabs of points equals the one-call
% evaluation up to rounding, slabs that split the volume unevenly included;
% with one slab it is the chain of the three modules, bit for bit.
  rand('seed', 11);
  n = [13 11 9];
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  F = 12 * exp(-((x - 7).^2 + (y - 6).^2 + (z - 5).^2) / 18);
  M = circshift(F, [1 0 1]) + rand(n);
  opts = struct('spacing', 4, 'power', 1.5, 'lambda', 1e-3);
  whole = registration_model(F, M, opts);
  c = 0.6 * (rand([whole.ncp 3]) - 0.5);
  [f1, g1] = registration_gradient(whole, c);

  % The chain by hand, as one call each.
  P = [x(:), y(:), z(:)];
  [u, W, K] = CubeSample(P, c, whole.doff, whole.dsc);
  [m, dx, dy, dz] = BinPower(P + u, F(:), M, [0 0 0], 0, [0 0 0], [1 1 1], 1.5, ones(prod(n), 1));
  g = reshape(CoefScatter([dx dy dz], W, K, whole.ncoef), size(c)) + 2e-3 * c;
  check('one slab: the chain''s bits', numel(whole.slabs) == 1 && isequal(f1, m + 1e-3 * sum(c(:) .^ 2)) && isequal(g1, g));
  check('value alone: the same bits', isequal(registration_gradient(whole, c), f1));

  for slab = [n(1) * n(2), 2 * n(1) * n(2), 4 * n(1) * n(2) + 5]
    opts.slab = slab;
    parts = registration_model(F, M, opts);
    [f, g] = registration_gradient(parts, c);
    check(sprintf('%d slabs: measure', numel(parts.slabs)), numel(parts.slabs) > 1 && abs(f - f1) <= 1e-13 * abs(f1));
    check(sprintf('%d slabs: gradient', numel(parts.slabs)), max(abs(g(:) - g1(:))) <= 1e-12 * max(abs(g1(:))));
  end

  % Each slab's points and references, against the grid made whole and
  % indexed: voxel order (x fastest), steps, masks (one with empty slabs),
  % a slab of part of a plane.
  grid = {struct('step', [2 3 1]), struct('mask', rand(n) > 0.4), ...
          struct('step', [3 1 2], 'mask', rand(n) > 0.7, 'slab', 40), ...
          struct('mask', cat(3, false(n(1), n(2), 4), rand(n(1), n(2), 5) > 0.5), 'slab', 200), ...
          struct('mask', false(n))};
  for k = 1:numel(grid)
    o = grid{k};
    o.spacing = 4; o.power = 2; o.lambda = 0;
    model = registration_model(F, M, o);
    [P, ref] = indexedSlabs(F, o);
    check(sprintf('grid %d: slabs', k), isequal(cellfun(@(s) s.P, model.slabs, 'UniformOutput', false), P) && ...
          isequal(cellfun(@(s) s.ref, model.slabs, 'UniformOutput', false), ref));
  end
  status = check_summary();
end

% The slabs' points and references from sub2ind and ind2sub over the whole
% grid of each slab's planes.
function [P, ref] = indexedSlabs(F, o)
  n = size(F);
  step = [1 1 1];
  if isfield(o, 'step'), step = o.step; end
  slab = 2^25;
  if isfield(o, 'slab'), slab = o.slab; end
  xs = 1:step(1):n(1); ys = 1:step(2):n(2); zs = 1:step(3):n(3);
  planes = max(1, floor(slab / (numel(xs) * numel(ys))));
  P = {}; ref = {};
  for z0 = 1:planes:numel(zs)
    [i, j, k] = ndgrid(xs, ys, zs(z0:min(numel(zs), z0 + planes - 1)));
    index = sub2ind(n, i(:), j(:), k(:));
    if isfield(o, 'mask'), index = index(o.mask(index)); end
    if isempty(index), continue; end
    [i, j, k] = ind2sub(n, index);
    P{end + 1} = [i j k];
    ref{end + 1} = F(index);
  end
end
