function status = soak_test(calls_per_module)
% One process calls each module CALLS_PER_MODULE times, mixing valid calls,
% calls that raise errors and large inputs, every other batch with threads
% asked for (CUBETOOLS_THREADS). After each batch fixed valid calls of each
% module, small and large, must give the bits of the first ones (made on one
% thread), and the resident memory must not grow.
  if nargin < 1
    calls_per_module = 100000;
  end
  batch = min(5000, max(1, floor(calls_per_module / 4)));  % four batches at least: two of each kind
  rand('seed', 11);
  vol = rand(12, 10, 8, 2);
  img = 10 * rand(12, 10, 8);
  pts = [1 + 11 * rand(200, 1), 1 + 9 * rand(200, 1), 1 + 7 * rand(200, 1)];
  ref = 10 * rand(200, 1);
  w = rand(200, 1);
  y = rand(200, 3);
  [~, W, K] = CubeSample(pts, vol, [0 0 0]);
  % WarpPower's deformation: three channels, a control point every 2 voxels.
  def = 0.3 * rand(9, 8, 7, 3);
  labels = floor(8 * rand(200, 1));
  fixed = @() {CubeSample(pts, vol, [0 0 0], [1 1 1]), CoefScatter(y, W, K, 960), ...
               BinPower(pts, ref, img, [0 0 0], 0, [0 0 0], [1 1 1], 1.5, w), ...
               nthOutputs(2, @WarpPower, pts, def, [-2 -2 -2], [2 2 2], ref, img, [0 0 0], [0 0 0], [1 1 1], 1.5, w), ...
               nthOutputs(4, @MutualInfo, pts, labels, img, [0 0 0], 10, [0 0 0], [1 1 1], w)};
  want = bitsOf(fixed());
  big = 1 + 9 * rand(100000, 3);
  [~, Wl, Kl] = CubeSample(big, vol, [0 0 0]);
  fixedLarge = @() {CubeSample(big, vol, [0 0 0], [1 1 1]), CoefScatter(big, Wl, Kl, 960), ...
                    BinPower(big, big(:, 1), img, [0 0 0], 0, [0 0 0], [1 1 1], 1.5, big(:, 2)), ...
                    nthOutputs(2, @WarpPower, big, def, [-2 -2 -2], [2 2 2], big(:, 1), img, [0 0 0], [0 0 0], ...
                               [1 1 1], 1.5, big(:, 2)), ...
                    nthOutputs(4, @MutualInfo, big, floor(big(:, 1)), img, [0 0 0], 10, [0 0 0], [1 1 1], big(:, 2))};
  want_large = bitsOf(fixedLarge());
  threads_before = getenv('CUBETOOLS_THREADS');

  bad = {@() CubeSample(single(pts), vol, [0 0 0]), @() CubeSample(@sin, vol, [0 0 0]), ...
         @() CubeSample(pts, vol), @() CoefScatter(y, W, K + 960, 960), ...
         @() CoefScatter(y, W, double(K), 960), @() BinPower(pts, ref, img, [0 0 0], 0, [0 0 0], [1 1 1]), ...
         @() BinPower(pts, {ref}, img, [0 0 0], 0, [0 0 0], [1 1 1], 2, w), ...
         @() WarpPower(pts, def(:, :, :, 1:2), [0 0 0], [2 2 2], ref, img, [0 0 0], [0 0 0], [1 1 1], 2, w), ...
         @() MutualInfo(pts, labels, img, [0 0 0], 0, [0 0 0], [1 1 1], w)};

  calls = 0;
  errors = 0;
  rss = [];
  failures = 0;
  while calls < calls_per_module
    threads = {'', '4'}{1 + mod(calls / batch, 2)};
    setenv('CUBETOOLS_THREADS', threads);
    for k = 1:batch
      switch mod(k, 10)
        case {0, 1, 2}
          n = 1 + mod(k, 50);
          [v, Wk, Kk] = CubeSample(pts(1:n, :), vol, [0 0 0]);
          CoefScatter(y(1:n, :), Wk, Kk, 960);
          BinPower(pts(1:n, :), ref(1:n), img, [0.5 0 0.5], 0, [0 0 0], [1 1 1], 2, w(1:n));
          [~, G] = WarpPower(pts(1:n, :), def, [-2 -2 -2], [2 2 2], ref(1:n), img, [0.5 0 0.5], [0 0 0], ...
                             [1 1 1], 2, w(1:n));
          [~, dx] = MutualInfo(pts(1:n, :), labels(1:n), img, [0 0 0], 10, [0 0 0], [1 1 1], w(1:n));
        case 3
          if mod(k, 1000) == 3
            [~, Wb, Kb, gx] = CubeSample(big, vol(:, :, :, 1), [0 0 0]);
            CoefScatter([gx gx gx], Wb, Kb, 960);
            BinPower(big, big(:, 1), img, [0 0 0], 0, [0 0 0], [1 1 1], 2, big(:, 2));
            [~, G] = WarpPower(big, def, [-2 -2 -2], [2 2 2], big(:, 1), img, [0 0 0], [0 0 0], [1 1 1], 2, ...
                               big(:, 2));
            MutualInfo(big, floor(big(:, 1)), img, [0 0 0], 10, [0 0 0], [1 1 1], big(:, 2));
            clear Wb Kb gx G;
          end
        otherwise
          try
            bad{1 + mod(k, numel(bad))}();
          catch
            errors = errors + 1;
          end
      end
    end
    calls = calls + batch;
    if ~isequal(bitsOf(fixed()), want) || ~isequal(bitsOf(fixedLarge()), want_large)
      failures = failures + 1;
      printf('FAILED  fixed calls changed after %d calls per module (threads ''%s'')\n', calls, threads);
    end
    rss(end + 1) = residentKiB();
  end
  setenv('CUBETOOLS_THREADS', threads_before);
  % The first batch of each kind warms the host's caches (threads keep
  % their own allocator arenas): growth counts from its end, kind by kind.
  last = numel(rss) - [1 0];
  growth = max(rss(last) - rss(mod(last - 1, 2) + 1));
  printf('resident KiB per batch: %s\n', mat2str(rss));
  printf('soak: %d calls per module (%d raised errors), resident memory %d KiB after the first batch, %d KiB at the end: growth %d KiB\n', ...
         calls, errors, rss(1), rss(end), growth);
  if growth > 20 * 1024
    failures = failures + 1;
    printf('FAILED  resident memory grew by %d KiB\n', growth);
  end
  printf('%d passed, %d failed\n', 1 - min(failures, 1), min(failures, 1));
  status = failures > 0;
end

% The first K outputs of F(ARGS{:}), as one cell.
function c = nthOutputs(k, f, varargin)
  c = cell(1, k);
  [c{:}] = f(varargin{:});
end

function b = bitsOf(c)
  b = {};
  for k = 1:numel(c)
    if iscell(c{k})
      b = [b, bitsOf(c{k})]; %#ok<AGROW>
    else
      b{end + 1} = typecast(c{k}(:), 'uint64'); %#ok<AGROW>
    end
  end
end

function kib = residentKiB()
  text = fileread('/proc/self/status');
  kib = str2double(regexp(text, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1});
end
