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
  status = check_summary();
end
