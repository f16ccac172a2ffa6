function status = coefscatter_chain_test()
% CubeSample's tap table handed unchanged to CoefScatter gives the gradient
% of sum(v .* y) with respect to the coefficients.
  rand('seed', 5);
  randn('seed', 5);
  vol = rand(7, 5, 6, 3);
  m = 7 * 5 * 6;
  n = 300;
  pts = [-2 + 11 * rand(n, 1), -2 + 9 * rand(n, 1), -2 + 10 * rand(n, 1)];  % some outside
  offset = [0.25 -0.5 0];
  [v, W, K] = CubeSample(pts, vol, offset);
  y = randn(n, 3);
  g = CoefScatter(y, W, K, numel(vol(:, :, :, 1)));
  check('output is M x 3 double', isequal(size(g), [m 3]) && isa(g, 'double'));

  % The same map as a sparse matrix: S(p, K + 1) = W.
  S = sparse(repmat(1:n, 64, 1), double(K) + 1, W, n, m);
  check('equals S'' * y', max(abs(g(:) - reshape(S' * y, [], 1))) < 1e-12);

  % Adjoint: sum over points of sample(vol) .* y equals vol(:)' * g(:).
  check('adjoint of sampling', abs(sum(v(:) .* y(:)) - sum(vol(:) .* g(:))) < 1e-10);

  % Directional derivative of the linear cost sum(v .* y): exact up to rounding.
  d = randn(size(vol));
  h = 1e-3;
  cost = @(c) sum(sum(CubeSample(pts, c, offset) .* y));
  fd = (cost(vol + h * d) - cost(vol - h * d)) / (2 * h);
  check('gradient of sum(v .* y)', abs(fd - d(:)' * g(:)) < 1e-8 * max(1, abs(fd)));

  % One channel, as a user calls it: column c of g is the gradient of
  % sum(v .* y(:, c)).
  one = vol(:, :, :, 1);
  [v1, W1, K1] = CubeSample(pts, one, offset);
  g1 = CoefScatter(y, W1, K1, numel(one));
  for c = 1:3
    cost1 = @(x) sum(CubeSample(pts, x, offset) .* y(:, c));
    fd1 = (cost1(one + h * d(:, :, :, 1)) - cost1(one - h * d(:, :, :, 1))) / (2 * h);
    dd = d(:, :, :, 1);
    check(sprintf('one channel, column %d', c), abs(fd1 - dd(:)' * g1(:, c)) < 1e-8 * max(1, abs(fd1)));
  end

  % The fourth input of the full table is a count: its first element,
  % truncated, whatever follows. The compact table, asked for by
  % 'stencils', gives the full table's bits.
  bits = @(a) typecast(a(:), 'uint64');
  check('count [M + 0.9 -5 NaN] is M', isequal(bits(CoefScatter(y, W1, K1, [m + 0.9 -5 NaN])), bits(g1)));
  check('count [M 3 3] is M', isequal(bits(CoefScatter(y, W1, K1, [m 3 3])), bits(g1)));
  [~, S1, B1] = CubeSample(pts, one, offset, [1 1 1], 'stencils');
  check('stencils: the full table''s bits', isequal(bits(CoefScatter(y, S1, B1, size(one), 'stencils')), bits(g1)));
  check('stencils: size of the 4-D volume', isequal(bits(CoefScatter(y, S1, B1, size(vol), 'stencils')), bits(g1)));

  % Worked example.
  g2 = CoefScatter([1 2 3], 0.5 * ones(64, 1), int32(mod(0:63, 2))', 2);
  check('worked example', isequal(g2(:)', [16 16 32 32 48 48]));
  check('ncoefs 2.9 gives 2 rows', isequal(size(CoefScatter(zeros(0, 3), [], int32([]), 2.9)), [2 3]));
  check('no points, M = 0', isequal(size(CoefScatter(zeros(0, 3), [], int32([]), -0.5)), [0 3]));
  CoefScatter([1 2 3], 0.5 * ones(64, 1), int32(mod(0:63, 2))', 2);
  check('nlhs 0 gives ans', isequal(ans(:)', [16 16 32 32 48 48]));

  status = check_summary();
end
