function result = register_volumes(fixed, moving, opts)
% register_volumes  Register MOVING onto FIXED with a B-spline deformation.
%
%   RESULT = register_volumes(FIXED, MOVING)
%   RESULT = register_volumes(FIXED, MOVING, OPTS)
%
%   FIXED and MOVING are X x Y x Z volumes of the same size, of any real
%   numeric class (converted to double, exactly). MOVING is interpolated:
%   its cubic B-spline coefficients (spline_coefficients) are what BinPower
%   and the registered image sample. The deformation u is a cubic B-spline
%   with 3 channels on a coarse grid; the cost is BinPower's measure
%   between MOVING at x + u(x) and FIXED at x over the points x, plus
%   OPTS.bending times the mean square of the coefficients' second
%   differences along the grid axes (in voxels; zero for any affine
%   deformation, so it holds the deformation smooth without pulling it
%   back), plus OPTS.lambda * sum(coefficients.^2). The
%   gradient comes from CubeSample, BinPower and CoefScatter (through the
%   deformation's compact tap table, made once a level); L-BFGS with a
%   backtracking line search minimises it.
%
%   Coarse to fine: OPTS.levels images, each half the size of the next
%   (smoothed by [1 4 6 4 1]/16 along each axis, then every second voxel),
%   with the control grid halved from level to level in millimetres; a
%   level's deformation is carried onto the next, finer grid exactly (cubic
%   B-spline subdivision). Before the first level an affine stage (12
%   parameters, the same cost) finds the gross misalignment, unless
%   OPTS.affine is false.
%
%   OPTS fields (defaults):
%     voxel_size   [1 1 1], the voxels' size (mm, say); spacing and the
%                  displacement are in these units
%     spacing      8 voxels of the first axis, in voxel_size units: the
%                  control points' spacing at the finest level
%     levels       3 (fewer when the image is small)
%     iterations   40 per level (one value, or one per level, coarse first)
%     tolerance    5e-4: a level (and the affine stage) stops earlier once
%                  five iterations lower the cost by less than this part of
%                  it; 0 runs every iteration
%     affine       true; affine_iterations 30
%     mask         [] (every voxel); a logical X x Y x Z array: the points
%                  are FIXED's voxels where it is true
%     step         [] : at each level, steps of 1 or 2 voxels along the
%                  axes, x first, the fewest 2s (up to [2 2 2]) that leave
%                  at most 2^21 points, the mask's voxels where there is
%                  one (a 1 mm brain, 181 x 217 x 181: [2 2 1], a quarter
%                  of its voxels); a level's points are every STEP(a)
%                  voxels along axis a. One number or three: that step at
%                  the finest level, 1 at the others
%     initial      [] ; a RESULT of an earlier registration of the same
%                  pair (its coefficients and grid): the start, instead of
%                  the affine stage
%     bending      0.2: with 32 bins and power 2 the measure is of the
%                  order of 1, and a deformation that bends by a voxel
%                  between neighbouring control points costs 0.2; 1 gives
%                  a stiffer result, 0.05 a looser one. On T1 brains at
%                  1 and 2 mm, 0.1 to 0.3 gave the smallest errors
%     lambda       0: sum(coefficients.^2) pulls the whole displacement,
%                  shifts included, back towards zero; leave it at 0
%                  unless that is wanted
%     bins 32 (over the joint intensity range), power 2, verbose true,
%                  slab 2^21, threads nproc()
%
%   The modules run on OPTS.threads threads: CUBETOOLS_THREADS is set for
%   the registration and given back its value afterwards. The result has
%   the same bits with any number of threads.
%
%   RESULT fields: coefficients (the finest level's, [ncp 3], in voxels),
%   grid (their offset and scale, in voxels: node (i, j, k) lies at voxel
%   offset + [i j k] .* scale, as CubeSample takes them), affine (4 x 4,
%   voxel coordinates, the affine stage's), displacement (X x Y x Z x 3,
%   in voxel_size units: voxel x of FIXED matches x + displacement(x) of
%   MOVING), jacobian (X x Y x Z, the determinant of the deformation's
%   Jacobian; <= 0 where it folds), registered (MOVING interpolated at
%   x + u(x)), voxel_size, measure, step and seconds (per iteration, every
%   level in turn), level (the level of each iteration). warp_labels
%   carries a label image of MOVING onto FIXED with it.
%
%   See also warp_labels, register_files, spline_coefficients.
  if nargin < 3
    opts = struct();
  end
  fixed = realVolume(fixed, 'FIXED');
  moving = realVolume(moving, 'MOVING');
  if ~isequal(size(fixed), size(moving)) || ndims(fixed) ~= 3
    error('register_volumes:badInput', 'register_volumes: FIXED and MOVING must be X x Y x Z volumes of one size');
  end
  if ~isstruct(opts)
    error('register_volumes:badInput', 'register_volumes: OPTS must be a struct');
  end
  n = size(fixed);
  voxel = [1 1 1];
  if isfield(opts, 'voxel_size')
    voxel = opts.voxel_size(:)' .* [1 1 1];
  end
  defaults = struct('voxel_size', voxel, 'spacing', 8 * voxel(1), 'levels', 3, 'iterations', 40, ...
                    'affine', true, 'affine_iterations', 30, 'mask', [], 'step', [], 'initial', [], ...
                    'bins', 32, 'power', 2, 'lambda', 0, 'bending', 0.2, 'tolerance', 5e-4, 'verbose', true, 'slab', 2^21, 'threads', nproc());
  opts = withDefaults(opts, defaults);
  opts.t0 = tic;
  if ~isempty(opts.mask) && ~(isequal(size(opts.mask), n) && (islogical(opts.mask) || isnumeric(opts.mask)))
    error('register_volumes:badInput', 'register_volumes: OPTS.mask must be a logical array of FIXED''s size');
  end
  mask = logical(opts.mask);
  if ~isempty(mask) && ~any(mask(:))
    error('register_volumes:badInput', 'register_volumes: OPTS.mask selects no voxel');
  end
  % The pyramid stops where a level would be smaller than its grid.
  levels = max(1, min(opts.levels, 1 + floor(log2(min(n(n > 1)) / 8))));
  iterations = opts.iterations(:)' .* ones(1, levels);

  threads_before = getenv('CUBETOOLS_THREADS');
  setenv('CUBETOOLS_THREADS', sprintf('%d', opts.threads));
  restore = onCleanup(@() setenv('CUBETOOLS_THREADS', threads_before));
  say(opts, 'threads: %d (CUBETOOLS_THREADS, set for this registration); %d level(s)\n', opts.threads, levels);

  % Intensities on bins: BinPower compares unit-width bins.
  lo = min([fixed(:); moving(:)]);
  hi = max([fixed(:); moving(:)]);
  a = opts.bins / max(hi - lo, eps);
  F = {(fixed - lo) * a};
  M = {(moving - lo) * a};
  masks = repmat({mask}, 1, levels);
  for l = 2:levels
    F{l} = halve(F{l - 1});
    M{l} = halve(M{l - 1});
    if ~isempty(mask)
      masks{l} = masks{l - 1}(1:2:end, 1:2:end, 1:2:end);
    end
  end

  % The control spacing in voxels of each level: the finest's, the same
  % number of a level's voxels at every level (halved in mm each time).
  spacing = opts.spacing ./ opts.voxel_size;
  result.measure = [];
  result.step = [];
  result.seconds = [];
  result.level = [];
  result.affine = eye(4);
  c = [];
  for l = levels:-1:1
    level_opts = opts;
    level_opts.spacing = spacing;
    level_opts.mask = masks{l};
    if isempty(opts.step)
      level_opts.step = latticeStep(size(F{l}), masks{l}, 2^21);
    elseif l == 1
      level_opts.step = opts.step;
    else
      level_opts.step = 1;
    end
    model = registration_model(F{l}, spline_coefficients(M{l}), level_opts);
    f = 2 ^ (l - 1);   % full-resolution voxels per voxel of this level
    if isempty(c)
      if ~isempty(opts.initial)
        c = startingCoefficients(opts.initial, model, f);
      else
        c = zeros([model.ncp 3]);
        if opts.affine
          [c, A] = affineStage(model, opts);
          % In full-resolution voxels: x = f (x_l - 1) + 1.
          S = [f * eye(3), (1 - f) * [1; 1; 1]; 0 0 0 1];
          result.affine = S * A / S;
        end
      end
    else
      c = 2 * refine_grid(c, model.ncp);
    end
    say(opts, 'level %d: %d x %d x %d voxels, %d points, control grid %d x %d x %d\n', ...
        l, size(F{l}), model.npoints, model.ncp);
    [c, history] = minimise(model, c, iterations(levels - l + 1), opts);
    result.measure = [result.measure, history.measure];
    result.step = [result.step, history.step];
    result.seconds = [result.seconds, history.seconds];
    result.level = [result.level, l * ones(size(history.step))];
  end

  result.coefficients = c;
  result.grid = struct('offset', model.doff, 'scale', model.dsc);
  % The levels' images and points are done with: the result's arrays take
  % their place.
  clear model F M masks fixed;
  [u, result.jacobian, result.registered] = atEveryVoxel(n, c, result.grid, spline_coefficients(moving), ...
                                                         opts.voxel_size);
  clear moving;
  result.displacement = reshape(u, [n 3]);
  result.voxel_size = opts.voxel_size;
  result.seconds_total = toc(opts.t0);
end

% ---- Optimisation -----------------------------------------------------------

% L-BFGS from C for up to ITERATIONS steps; history starts with C's measure.
function [c, history] = minimise(model, c, iterations, opts)
  cost = @(c) registration_gradient(model, c);
  [f, g] = registration_gradient(model, c);
  history.measure = f;
  history.step = 0;
  history.seconds = toc(opts.t0);
  say(opts, '%4s  %12s  %10s  %8s\n', 'iter', 'measure', 'step', 'seconds');
  say(opts, '%4d  %12.6g  %10s  %8.2f\n', 0, f, '-', toc(opts.t0));
  [c, history] = lbfgs(cost, cost, c, f, g, iterations, history, opts);
end

function [x, history] = lbfgs(cost, grad, x, f, g, iterations, history, opts)
  S = {};
  Y = {};
  for it = 1:iterations
    d = -lbfgsDirection(g(:), S, Y);
    slope = dotOf(g(:), d);
    if slope >= 0
      d = -g(:);
      slope = dotOf(g(:), d);
      S = {};
      Y = {};
    end
    [step, xn, fn, gn] = backtrack(cost, grad, x, f, slope, d);
    if step == 0
      break;
    end
    if isempty(gn)
      [fn, gn] = grad(xn);
    end
    S{end + 1} = xn(:) - x(:);
    Y{end + 1} = gn(:) - g(:);
    if numel(S) > 6
      S(1) = [];
      Y(1) = [];
    end
    x = xn;
    f = fn;
    g = gn;
    history.measure(end + 1) = f;
    history.step(end + 1) = step;
    history.seconds(end + 1) = toc(opts.t0);
    say(opts, '%4d  %12.6g  %10.3g  %8.2f\n', it, f, step, toc(opts.t0));
    % A level stops once five iterations gain less than TOLERANCE of it.
    h = history.measure;
    if numel(h) > 5 && h(end - 5) - h(end) < opts.tolerance * abs(h(end))
      break;
    end
  end
end

% A dot product summed in order: a matrix product goes to the BLAS, whose
% sums depend on the library and its threads, and so would the iterates.
function s = dotOf(a, b)
  s = sum(a(:) .* b(:));
end

function d = lbfgsDirection(g, S, Y)
  q = g;
  n = numel(S);
  alpha = zeros(n, 1);
  for i = n:-1:1
    alpha(i) = dotOf(S{i}, q) / dotOf(Y{i}, S{i});
    q = q - alpha(i) * Y{i};
  end
  if n > 0
    q = q * dotOf(S{n}, Y{n}) / dotOf(Y{n}, Y{n});
  else
    q = q / max(sqrt(dotOf(g, g)), eps);   % first step: unit length
  end
  for i = 1:n
    beta = dotOf(Y{i}, q) / dotOf(Y{i}, S{i});
    q = q + S{i} * (alpha(i) - beta);
  end
  d = q;
end

% Armijo backtracking from a unit step. The unit step, which L-BFGS takes
% most of the time, is tried with the gradient: FN and GN are then the new
% point's, else GN is empty. The measure has the same bits either way.
% SLOPE is the gradient's product with D.
function [step, xn, fn, gn] = backtrack(cost, grad, x, f, slope, d)
  step = 1;
  gn = [];
  for tries = 1:30
    xn = x + reshape(step * d, size(x));
    if tries == 1
      [fn, gn] = grad(xn);
    else
      fn = cost(xn);
      gn = [];
    end
    if fn <= f + 1e-4 * step * slope
      return;
    end
    step = step / 2;
  end
  step = 0;
  xn = x;
end

% ---- The affine stage ---------------------------------------------------------

% u(x) = (A - I)(x - centre) + b is a cubic B-spline on the grid with the
% coefficients (A - I)(p - centre) + b at the nodes p (uniform cubic
% B-splines reproduce linear functions), so the cost and its gradient come
% through the same three modules; the 12 parameters are scaled to voxels.
function [c, A] = affineStage(model, opts)
  [nodes, centre, radius] = affineBasis(model);
  toCoefficients = @(theta) affineCoefficients(theta, nodes, centre, radius, model.ncp);
  cost = @(theta) registration_gradient(model, toCoefficients(theta));
  grad = @(theta) affineGradient(model, theta, nodes, centre, radius);
  theta = zeros(12, 1);
  [f, g] = grad(theta);
  history.measure = f;
  history.step = 0;
  history.seconds = toc(opts.t0);
  say(opts, 'affine stage\n');
  say(opts, '%4s  %12s  %10s  %8s\n', 'iter', 'measure', 'step', 'seconds');
  say(opts, '%4d  %12.6g  %10s  %8.2f\n', 0, f, '-', toc(opts.t0));
  [theta, ~] = lbfgs(cost, grad, theta, f, g, opts.affine_iterations, history, opts);
  c = toCoefficients(theta);
  L = reshape(theta(1:9), 3, 3) / radius;
  b = theta(10:12);
  A = [eye(3) + L, b - L * centre(:); 0 0 0 1];
end

function [nodes, centre, radius] = affineBasis(model)
  [i, j, k] = ndgrid(0:model.ncp(1) - 1, 0:model.ncp(2) - 1, 0:model.ncp(3) - 1);
  nodes = [model.doff(1) + (i(:) + 1) * model.dsc(1), model.doff(2) + (j(:) + 1) * model.dsc(2), ...
           model.doff(3) + (k(:) + 1) * model.dsc(3)];
  centre = (1 + model.shape) / 2;
  radius = max(model.shape) / 2;
end

function c = affineCoefficients(theta, nodes, centre, radius, ncp)
  L = reshape(theta(1:9), 3, 3) / radius;
  r = nodes - centre;
  u = zeros(size(nodes));
  for a = 1:3
    u(:, a) = ((r(:, 1) * L(a, 1) + r(:, 2) * L(a, 2)) + r(:, 3) * L(a, 3)) + theta(9 + a);
  end
  c = reshape(u, [ncp 3]);
end

function [f, g] = affineGradient(model, theta, nodes, centre, radius)
  [f, gc] = registration_gradient(model, affineCoefficients(theta, nodes, centre, radius, model.ncp));
  % The regulariser's share is in gc too: the chain rule takes it along.
  G = reshape(gc, [], 3);
  r = nodes - centre;
  gL = zeros(3, 3);
  for a = 1:3
    for b = 1:3
      gL(a, b) = dotOf(G(:, a), r(:, b)) / radius;
    end
  end
  g = [gL(:); sum(G, 1)'];
end

% ---- Carrying a deformation -------------------------------------------------------

% An earlier result's deformation on this level's grid: the displacement
% (in voxels) sampled at the grid's nodes, then interpolated by the grid.
function c = startingCoefficients(initial, model, f)
  if ~isstruct(initial) || ~isfield(initial, 'coefficients') || ~isfield(initial, 'grid')
    error('register_volumes:badInput', 'register_volumes: OPTS.initial must be a result of register_volumes');
  end
  [nodes, ~, ~] = affineBasis(model);
  % Node positions in full-resolution voxels, and displacements back in
  % this level's voxels.
  full = f * (nodes - 1) + 1;
  u = CubeSample(full, initial.coefficients, initial.grid.offset, initial.grid.scale) / f;
  c = zeros([model.ncp 3]);
  for a = 1:3
    c(:, :, :, a) = spline_coefficients(reshape(u(:, a), model.ncp));
  end
end

% ---- The result at every voxel -------------------------------------------------------

% The points of z-planes Z, in voxel order.
function P = planePoints(n, z)
  [i, j, k] = ndgrid(1:n(1), 1:n(2), z);
  P = [i(:), j(:), k(:)];
end

% At every voxel, in slabs of whole z-planes: the displacement u (in units
% of VOXEL), the determinant of I + du/dx (the gradients are per grid step:
% divided by its scale) and MOVING's coefficients sampled at x + u(x).
% Slabs of about 2^18 points keep their temporaries near 0.15 GB, beside
% the result's own 56 bytes a voxel.
function [u, j, registered] = atEveryVoxel(n, c, grid, coefficients, voxel)
  u = zeros(prod(n), 3);
  j = zeros(n);
  registered = zeros(n);
  s = grid.scale;
  planes = max(1, floor(2^18 / (n(1) * n(2))));
  for z0 = 1:planes:n(3)
    z = z0:min(n(3), z0 + planes - 1);
    rows = (z0 - 1) * n(1) * n(2) + (1:numel(z) * n(1) * n(2));
    P = planePoints(n, z);
    [v, ~, ~, gx, gy, gz] = CubeSample(P, c, grid.offset, grid.scale, 'stencils');
    u(rows, :) = v .* voxel;
    registered(rows) = CubeSample(P + v, coefficients, [0 0 0]);
    clear P v;
    % Row r of the Jacobian is the gradient of component r.
    a11 = 1 + gx(:, 1) / s(1); a12 = gy(:, 1) / s(2); a13 = gz(:, 1) / s(3);
    a21 = gx(:, 2) / s(1); a22 = 1 + gy(:, 2) / s(2); a23 = gz(:, 2) / s(3);
    a31 = gx(:, 3) / s(1); a32 = gy(:, 3) / s(2); a33 = 1 + gz(:, 3) / s(3);
    j(rows) = a11 .* (a22 .* a33 - a23 .* a32) - a12 .* (a21 .* a33 - a23 .* a31) + ...
              a13 .* (a21 .* a32 - a22 .* a31);
  end
end

% ---- Helpers ----------------------------------------------------------------------------

% Steps of 1 or 2 along the axes, x first, the fewest 2s that leave at most
% BUDGET points of a volume of size N (of MASK's voxels, when it is given).
function step = latticeStep(n, mask, budget)
  step = [1 1 1];
  for a = 1:3
    if isempty(mask)
      points = prod(ceil(n ./ step));
    else
      points = nnz(mask(1:step(1):end, 1:step(2):end, 1:step(3):end));
    end
    if points <= budget
      return;
    end
    step(a) = 2;
  end
end

% One level down the pyramid: [1 4 6 4 1] / 16 along each axis (the border
% repeated), then every second voxel; elementwise operations in a fixed
% order, so the same bits everywhere.
function v = halve(v)
  for a = 1:3
    n = size(v, a);
    if n < 2
      continue;
    end
    idx = @(d) min(max((1:n) + d, 1), n);
    take = @(d) indexAlong(v, a, idx(d));
    s = (((take(-2) + take(2)) + 4 * (take(-1) + take(1))) + 6 * v) / 16;
    v = indexAlong(s, a, 1:2:n);
  end
end

function v = indexAlong(v, a, k)
  subs = {':', ':', ':'};
  subs{a} = k;
  v = v(subs{:});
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

function say(opts, varargin)
  if opts.verbose
    fprintf(varargin{:});
  end
end

function opts = withDefaults(opts, defaults)
  for name = fieldnames(defaults)'
    if ~isfield(opts, name{1})
      opts.(name{1}) = defaults.(name{1});
    end
  end
end
