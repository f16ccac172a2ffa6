function status = mutualinfo_outputs_test()
% MutualInfo in the real host: shapes, a plain loop of the definition,
% threads, and its derivatives carried onto a deformation by CoefScatter.
  rand('seed', 11);
  randn('seed', 11);
  [x, y, z] = ndgrid(1:12, 1:11, 1:10);
  img = 9 + 7 * sin(x / 3) .* cos(y / 4 + z / 5) + 0.5 * rand(size(x));
  n = 600;
  pts = [1 + 10 * rand(n, 1), 1 + 9 * rand(n, 1), 1 + 8 * rand(n, 1)];
  ref = 9 + 7 * sin(pts(:, 1) / 3 + 0.2) .* cos(pts(:, 2) / 4 + pts(:, 3) / 5);
  w = 0.5 + rand(n, 1);
  nbins = 18;
  range = [0 0 0.5];
  args = {pts, ref, img, range, nbins, [0 0 0], [1 1 1], w};

  [m, dx, dy, dz] = MutualInfo(args{:});
  check('measure is 1 x 1', isequal(size(m), [1 1]));
  check('derivatives are N x 1', isequal(size(dx), [n 1]) && isequal(size(dy), [n 1]) && isequal(size(dz), [n 1]));
  check('measure independent of nlhs', isequal(MutualInfo(args{:}), m));
  MutualInfo(args{:});
  check('nlhs 0 gives ans', isequal(ans, m));
  [m0, d0] = MutualInfo(zeros(0, 3), [], img, range, nbins, [0 0 0], [1 1 1], []);
  check('no points', m0 == 0 && isequal(size(d0), [0 1]));

  % The definition as a plain loop, on the sampled values and gradients.
  [v, ~, ~, gx, gy, gz] = CubeSample(pts, img, [0 0 0]);
  [pm, pd] = plainMutualInfo(v, ref, range, nbins, w);
  check('measure as the plain loop', abs(m - pm) < 1e-12);
  check('derivatives as the plain loop', max(abs([dx dy dz] - pd .* [gx gy gz])(:)) < 1e-12 * max(abs(pd .* gx)));

  % The same bits on 1, 3 and 16 threads (many parts).
  big = {1 + 10 * rand(40000, 3), 18 * rand(40000, 1), img, [0.5 0 0], 24, [0 0 0], [1 1 1], rand(40000, 1)};
  [one{1:4}] = MutualInfo(big{:});
  same = true;
  for t = [3 16]
    setenv('CUBETOOLS_THREADS', sprintf('%d', t));
    [many{1:4}] = MutualInfo(big{:});
    unsetenv('CUBETOOLS_THREADS');
    same = same && isequal(cellfun(@(a) typecast(a(:), 'uint64'), one, 'UniformOutput', false), ...
                           cellfun(@(a) typecast(a(:), 'uint64'), many, 'UniformOutput', false));
  end
  check('same bits on 1, 3 and 16 threads', same);

  % Through a deformation: u from coefficients C, M at pts + u, and
  % CoefScatter carries w .* d onto C: M's gradient in C.
  C = 0.3 * randn(6, 6, 6, 3);
  doff = [-2 -2 -2];
  dsc = [2.5 2.5 2.5];
  cost = @(c) MutualInfo(pts + CubeSample(pts, c, doff, dsc), ref, img, range, nbins, [0 0 0], [1 1 1], w);
  [u, W, K] = CubeSample(pts, C, doff, dsc);
  [~, ex, ey, ez] = MutualInfo(pts + u, ref, img, range, nbins, [0 0 0], [1 1 1], w);
  G = CoefScatter([w .* ex, w .* ey, w .* ez], W, K, numel(C(:, :, :, 1)));
  D = randn(size(C));
  h = 1e-5;
  fd = (cost(C + h * D) - cost(C - h * D)) / (2 * h);
  check('gradient on the coefficients', abs(fd - D(:)' * G(:)) < 1e-6 * max(1, abs(fd)));

  check('help blocks', test('MutualInfo'));
  status = check_summary();
end

% Mattes' definition, written out: cubic B-spline windows on the sampled
% values, one bin for each reference value, both clamped into NBINS bins.
function [m, d] = plainMutualInfo(v, ref, range, nbins, w)
  ns = nbins + 3;
  n = numel(v);
  H = zeros(nbins, ns);
  B = @(t) [(1 - t)^3, 3 * t^3 - 6 * t^2 + 4, -3 * t^3 + 3 * t^2 + 3 * t + 1, t^3] / 6;
  dB = @(t) [-3 * (1 - t)^2, 9 * t^2 - 12 * t, -9 * t^2 + 6 * t + 3, 3 * t^2] / 6;
  first = zeros(n, 1); frac = zeros(n, 1); row = zeros(n, 1); clamped = false(n, 1);
  for j = 1:n
    u = v(j) - range(1);
    first(j) = floor(u); frac(j) = u - first(j);
    if first(j) < 0
      first(j) = 0; frac(j) = 0; clamped(j) = true;
    elseif first(j) >= nbins
      first(j) = nbins - 1; frac(j) = 1; clamped(j) = true;
    end
    row(j) = min(max(floor(ref(j) - range(3)), 0), nbins - 1);
    cols = first(j) + (1:4);
    H(row(j) + 1, cols) = H(row(j) + 1, cols) + w(j) * B(frac(j));
  end
  p = H / sum(H(:));
  ps = sum(p, 1);
  pr = sum(p, 2);
  m = 0;
  L = zeros(size(p));
  for r = 1:nbins
    for s = 1:ns
      if p(r, s) > 0
        m = m - p(r, s) * log(p(r, s) / (ps(s) * pr(r)));
        L(r, s) = log(p(r, s) / ps(s));
      end
    end
  end
  d = zeros(n, 1);
  for j = 1:n
    if ~clamped(j)
      d(j) = -sum(dB(frac(j)) .* L(row(j) + 1, first(j) + (1:4))) / sum(w);
    end
  end
end
