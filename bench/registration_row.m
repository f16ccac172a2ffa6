function registration_row(n, method, reps, threads)
% registration_row  One registration evaluation (value and gradient) of an
% n^3 fixed image, every voxel a point, control points every 8 voxels, on
% a smooth synthetic pair; prints one row: times (median of REPS), each
% module's share, the Octave arithmetic between them, and peak memory.
%   METHOD 'one': one WarpPower call (register_volumes today); 'once': the
%   three calls, the compact tap table made once; 'each': the three calls,
%   the table made by every evaluation, as the demo did before.
% THREADS (default 1) goes to CUBETOOLS_THREADS for the evaluations. Run
% each row in a fresh process: the peaks are the process's.
  [F, M] = synthetic_pair(n);
  opts = struct('spacing', 8, 'power', 2, 'lambda', 1e-5, 'slab', 2^21);
  t = tic;
  model = registration_model(F, M, opts);
  clear F M  % the model holds what the evaluations read
  if strcmp(method, 'once')
    for k = 1:numel(model.slabs)
      [~, model.slabs{k}.W, model.slabs{k}.K] = CubeSample(model.slabs{k}.P, zeros(model.ncp), model.doff, ...
                                                           model.dsc, 'stencils');
    end
  end
  setup = toc(t);
  rand('seed', 5);
  c = 2 * (rand([model.ncp 3]) - 0.5);
  if nargin < 4
    threads = 1;
  end
  setenv('CUBETOOLS_THREADS', sprintf('%d', threads));
  resetPeak();
  seconds = zeros(reps, 4);
  for r = 1:reps
    switch method
      case 'each'
        [~, ~, seconds(r, :)] = gradientEach(model, c);
      case 'once'
        [~, ~, seconds(r, :)] = gradientOnce(model, c);
      otherwise
        [~, ~, seconds(r, :)] = registration_gradient(model, c);
    end
  end
  [~, k] = sort(seconds(:, 4));
  s = seconds(k(ceil(reps / 2)), :);
  printf('%4d^3 %-5s %2d thread(s) %9d points %2d slab(s)  setup %6.2f s | eval %7.3f s: CubeSample (or WarpPower) %6.3f  BinPower %6.3f  CoefScatter %6.3f  arithmetic %6.3f | peak %5.2f GB (eval %5.2f GB)\n', ...
         n, method, threads, model.npoints, numel(model.slabs), setup, s(4), s(1), s(2), s(3), s(4) - sum(s(1:3)), ...
         status('VmHWM') / 2^20, peakSinceReset() / 2^20);
end

% The three calls, the compact table made once (register_volumes before
% WarpPower).
function [f, g, seconds] = gradientOnce(model, c)
  t0 = tic;
  seconds = zeros(1, 4);
  m = 0;
  gs = 0;
  for k = 1:numel(model.slabs)
    s = model.slabs{k};
    share = numel(s.ref) / model.npoints;
    t = tic;
    q = s.P + CubeSample(s.P, c, model.doff, model.dsc);
    seconds(1) = seconds(1) + toc(t);
    t = tic;
    [ms, dx, dy, dz] = BinPower(q, s.ref, model.image, [0 0 0], 0, [0 0 0], [1 1 1], model.power, s.w);
    seconds(2) = seconds(2) + toc(t);
    clear q;
    d = [dx, dy, dz];
    clear dx dy dz;
    t = tic;
    part = CoefScatter(d, s.W, s.K, model.ncp, 'stencils');
    seconds(3) = seconds(3) + toc(t);
    gs = gs + part * share;
    m = m + ms * share;
  end
  f = m + model.lambda * sum(c(:) .^ 2);
  g = reshape(gs, size(c)) + 2 * model.lambda * c;
  seconds(4) = toc(t0);
end

% The evaluation of the demo before the table was made once: the deformation
% sampled with its tap table at every evaluation.
function [f, g, seconds] = gradientEach(model, c)
  t0 = tic;
  seconds = zeros(1, 4);
  m = 0;
  gs = 0;
  for k = 1:numel(model.slabs)
    s = model.slabs{k};
    share = numel(s.ref) / model.npoints;
    t = tic;
    [u, W, K] = CubeSample(s.P, c, model.doff, model.dsc);
    seconds(1) = seconds(1) + toc(t);
    q = s.P + u;
    t = tic;
    [ms, dx, dy, dz] = BinPower(q, s.ref, model.image, [0 0 0], 0, [0 0 0], [1 1 1], model.power, s.w);
    seconds(2) = seconds(2) + toc(t);
    d = [s.w .* dx, s.w .* dy, s.w .* dz];
    t = tic;
    part = CoefScatter(d, W, K, model.ncoef);
    seconds(3) = seconds(3) + toc(t);
    gs = gs + part * share;
    clear W K;
    m = m + ms * share;
  end
  f = m + model.lambda * sum(c(:) .^ 2);
  g = reshape(gs, size(c)) + 2 * model.lambda * c;
  seconds(4) = toc(t0);
end

function kb = status(field)
  text = fileread('/proc/self/status');
  kb = str2double(regexp(text, [field ':\s*(\d+)'], 'tokens', 'once'){1});
end

% Linux resets the peak resident size when 5 is written to clear_refs.
function resetPeak()
  fid = fopen('/proc/self/clear_refs', 'w');
  if fid >= 0
    fprintf(fid, '5');
    fclose(fid);
  end
end

function kb = peakSinceReset()
  kb = status('VmHWM');
end
