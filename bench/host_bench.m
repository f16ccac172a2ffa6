function host_bench(n)
% The modules through the real Octave host, beside what an Octave user would
% otherwise call, and beside the host's own floor (creating and returning
% outputs of the same sizes), as ratios measured in one run. Best of 3.
  if nargin < 1
    n = 1e6;
  end
  rand('seed', 1);
  vol = 20 * rand(128, 128, 128);
  pts = 1 + 127 * rand(n, 3);
  best = @(f) min(arrayfun(@(k) timeit(f), 1:3));
  printf('%d points, 128^3 volume, one thread\n', n);

  t = best(@() CubeSample(pts, vol, [0 0 0]));
  ti = best(@() interp3(vol, pts(:, 2), pts(:, 1), pts(:, 3), 'linear'));
  printf('CubeSample nlhs 1:  %7.3f s  (%5.2f M points/s); interp3 linear %7.3f s: %5.2f times faster\n', ...
         t, n / t / 1e6, ti, ti / t);
  for nl = [3 7]
    t = best(@() callWith(nl, @CubeSample, pts, vol, [0 0 0]));
    tf = best(@() callWith(nl, @NullOutputs, n));
    printf('CubeSample nlhs %d:  %7.3f s; the host''s floor for these outputs %7.3f s: %5.2f times the floor\n', ...
           nl, t, tf, t / tf);
  end

  [~, W, K] = CubeSample(pts, vol, [0 0 0]);
  y = rand(n, 3);
  m = numel(vol);
  t = best(@() CoefScatter(y, W, K, m));
  idx = double(K(:)) + 1;
  ta = best(@() [accumarray(idx, reshape(W .* y(:, 1)', [], 1), [m 1]), ...
                 accumarray(idx, reshape(W .* y(:, 2)', [], 1), [m 1]), ...
                 accumarray(idx, reshape(W .* y(:, 3)', [], 1), [m 1])]);
  printf('CoefScatter:        %7.3f s  (%5.1f M taps/s); accumarray %7.3f s: %5.2f times faster\n', ...
         t, 64 * n / t / 1e6, ta, ta / t);

  ref = 20 * rand(n, 1);
  w = ones(n, 1);
  for p = [2 1.5]
    t = best(@() callWith(4, @BinPower, pts, ref, vol, [0 0 0], 0, [0 0 0], [1 1 1], p, w));
    printf('BinPower p = %-4g   %7.3f s  (%5.2f M points/s)\n', p, t, n / t / 1e6);
  end
end

function t = timeit(f)
  t0 = tic;
  f();
  t = toc(t0);
end

function callWith(nlhs, f, varargin)
  out = cell(1, nlhs);
  [out{:}] = f(varargin{:});
end
