function result = register_volumes(fixed, moving, opts)
% register_volumes  Register MOVING onto FIXED with a B-spline deformation.
%
%   RESULT = register_volumes(FIXED, MOVING)
%   RESULT = register_volumes(FIXED, MOVING, OPTS)
%
%   FIXED and MOVING are X x Y x Z volumes of the same size, of any real
%   numeric class (converted to double, exactly). MOVING is interpolated:
%   its cubic B-spline coefficients (spline_coefficients) are what BinPower
%   and the registered image sample. The deformation u is
%   a cubic B-spline with 3 channels on a coarse grid; the cost is BinPower's
%   measure between MOVING sampled at x + u(x) and FIXED at x, over every
%   voxel x, plus OPTS.lambda * sum(coefficients.^2). The gradient comes from
%   CubeSample (the deformation), BinPower (the derivative per point) and
%   CoefScatter (back onto the coefficients, through the deformation's tap
%   table, made once per registration); L-BFGS with a backtracking line
%   search minimises it.
%
%   OPTS fields (defaults): spacing (8, voxels between control points),
%   iterations (40), bins (32, bins over the joint intensity range), power
%   (2), lambda (1e-5), verbose (true), slab (2^21, most points per call),
%   threads (every core, nproc()).
%
%   The modules run on OPTS.threads threads: CUBETOOLS_THREADS is set for
%   the registration and given back its value afterwards. The result has
%   the same bits with any number of threads.
%
%   Memory: about 250 bytes per voxel (the compact tap table, 108 bytes a
%   voxel, is kept for the whole registration): 128^3 voxels take about
%   0.5 GB. Volumes of more than OPTS.slab voxels go in slabs of whole
%   z-planes, whose results add up to the one-call result up to rounding.
%
%   RESULT fields: coefficients (the deformation's, [ncp 3]), grid (its
%   offset and scale: node (i, j, k) lies at voxel offset + [i j k] .* scale,
%   as CubeSample takes them), displacement (X x Y x Z x 3, in voxels: the
%   voxel x of FIXED matches x + displacement(x) of MOVING), jacobian
%   (X x Y x Z, the determinant of the deformation's Jacobian; <= 0 where
%   it folds), registered (MOVING interpolated at x + u(x)), measure (per
%   iteration), step, seconds.
  if nargin < 3
    opts = struct();
  end
  opts = withDefaults(opts, struct('spacing', 8, 'iterations', 40, 'bins', 32, 'power', 2, ...
                                   'lambda', 1e-5, 'verbose', true, 'threads', nproc()));
  fixed = realVolume(fixed, 'FIXED');
  moving = realVolume(moving, 'MOVING');
  if ~isequal(size(fixed), size(moving)) || ndims(fixed) ~= 3
    error('register_volumes:badInput', 'register_volumes: FIXED and MOVING must be X x Y x Z volumes of one size');
  end

  threads_before = getenv('CUBETOOLS_THREADS');
  setenv('CUBETOOLS_THREADS', sprintf('%d', opts.threads));
  restore = onCleanup(@() setenv('CUBETOOLS_THREADS', threads_before));
  if opts.verbose
    printf('threads: %d (CUBETOOLS_THREADS, set for this registration)\n', opts.threads);
  end

  % Intensities on bins: BinPower compares unit-width bins.
  lo = min([fixed(:); moving(:)]);
  hi = max([fixed(:); moving(:)]);
  a = opts.bins / max(hi - lo, eps);
  F = (fixed - lo) * a;
  M = spline_coefficients((moving - lo) * a);

  % The points, their slabs and the deformation's tap table, made once.
  t0 = tic;
  model = registration_model(F, M, opts);
  if opts.verbose
    printf('tap table of %d points in %d slab(s): %.2f s\n', model.npoints, numel(model.slabs), toc(t0));
  end
  c = zeros([model.ncp 3]);
  cost = @(c) registration_gradient(model, c);
  grad = @(c) registration_gradient(model, c);

  t0 = tic;
  [f, g] = grad(c);
  result.measure = f;
  result.step = 0;
  result.seconds = 0;
  if opts.verbose
    printf('%4s  %12s  %10s  %8s\n', 'iter', 'measure', 'step', 'seconds');
    printf('%4d  %12.6g  %10s  %8.2f\n', 0, f, '-', 0);
  end
  S = {};
  Y = {};
  for it = 1:opts.iterations
    d = -lbfgsDirection(g(:), S, Y);
    if d' * g(:) >= 0
      d = -g(:);
      S = {};
      Y = {};
    end
    [step, cn, fn] = backtrack(cost, c, f, g(:), d);
    if step == 0
      break;
    end
    [fn, gn] = grad(cn);
    S{end + 1} = cn(:) - c(:);
    Y{end + 1} = gn(:) - g(:);
    if numel(S) > 6
      S(1) = [];
      Y(1) = [];
    end
    c = cn;
    f = fn;
    g = gn;
    result.measure(end + 1) = f;
    result.step(end + 1) = step;
    result.seconds(end + 1) = toc(t0);
    if opts.verbose
      printf('%4d  %12.6g  %10.3g  %8.2f\n', it, f, step, result.seconds(end));
    end
  end
  result.coefficients = c;
  result.grid = struct('offset', model.doff, 'scale', model.dsc);
  [result.displacement, result.jacobian] = deformationAtVoxels(model, c);
  coefficients = spline_coefficients(moving);
  result.registered = zeros(size(moving));
  u = reshape(result.displacement, [], 3);
  for k = 1:numel(model.slabs)
    s = model.slabs{k};
    rows = s.first - 1 + (1:numel(s.ref));
    result.registered(rows) = CubeSample(s.P + u(rows, :), coefficients, [0 0 0]);
  end
end

% The displacement at every voxel and the determinant of I + du/dx there
% (the gradients are per grid step: divided by the control spacing).
function [d, j] = deformationAtVoxels(model, c)
  total = model.npoints;
  d = zeros(total, 3);
  j = zeros(total, 1);
  for k = 1:numel(model.slabs)
    s = model.slabs{k};
    [u, ~, ~, gx, gy, gz] = CubeSample(s.P, c, model.doff, model.dsc);
    rows = s.first - 1 + (1:size(s.P, 1));
    d(rows, :) = u;
    % Row r of the Jacobian is the gradient of component r.
    a = 1 + gx(:, 1) / model.dsc(1);
    b = gy(:, 1) / model.dsc(2);
    e = gz(:, 1) / model.dsc(3);
    f = gx(:, 2) / model.dsc(1);
    g = 1 + gy(:, 2) / model.dsc(2);
    h = gz(:, 2) / model.dsc(3);
    p = gx(:, 3) / model.dsc(1);
    q = gy(:, 3) / model.dsc(2);
    r = 1 + gz(:, 3) / model.dsc(3);
    j(rows) = a .* (g .* r - h .* q) - b .* (f .* r - h .* p) + e .* (f .* q - g .* p);
  end
  shape = model.shape;
  d = reshape(d, [shape 3]);
  j = reshape(j, shape);
end

% Any real numeric or logical array, as double (exact for every class);
% the error names the caller's argument.
function v = realVolume(v, name)
  if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || issparse(v)
    error('register_volumes:badInput', 'register_volumes: %s must be a real, full numeric array (it is %s)', ...
          name, class(v));
  end
  v = double(v);
  if any(~isfinite(v(:)))
    error('register_volumes:badInput', 'register_volumes: %s must be finite (no NaN or Inf)', name);
  end
end

function d = lbfgsDirection(g, S, Y)
  q = g;
  n = numel(S);
  alpha = zeros(n, 1);
  for i = n:-1:1
    alpha(i) = (S{i}' * q) / (Y{i}' * S{i});
    q = q - alpha(i) * Y{i};
  end
  if n > 0
    q = q * (S{n}' * Y{n}) / (Y{n}' * Y{n});
  else
    q = q / max(norm(g), eps);   % first step: unit length
  end
  for i = 1:n
    beta = (Y{i}' * q) / (Y{i}' * S{i});
    q = q + S{i} * (alpha(i) - beta);
  end
  d = q;
end

% Armijo backtracking from a unit step.
function [step, cn, fn] = backtrack(cost, c, f, g, d)
  step = 1;
  for tries = 1:30
    cn = c + reshape(step * d, size(c));
    fn = cost(cn);
    if fn <= f + 1e-4 * step * (g' * d)
      return;
    end
    step = step / 2;
  end
  step = 0;
  cn = c;
  fn = f;
end

function opts = withDefaults(opts, defaults)
  for name = fieldnames(defaults)'
    if ~isfield(opts, name{1})
      opts.(name{1}) = defaults.(name{1});
    end
  end
end
