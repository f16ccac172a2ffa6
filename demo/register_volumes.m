function result = register_volumes(fixed, moving, opts)
% register_volumes  Register MOVING onto FIXED with a B-spline deformation.
%
%   RESULT = register_volumes(FIXED, MOVING)
%   RESULT = register_volumes(FIXED, MOVING, OPTS)
%
%   FIXED and MOVING are X x Y x Z double volumes of the same size; their
%   voxel values serve as cubic B-spline coefficients. The deformation u is
%   a cubic B-spline with 3 channels on a coarse grid; the cost is BinPower's
%   measure between MOVING sampled at x + u(x) and FIXED at x, over every
%   voxel x, plus OPTS.lambda * sum(coefficients.^2). The gradient comes from
%   CubeSample (the deformation and its tap table), BinPower (the derivative
%   per point) and CoefScatter (back onto the coefficients); L-BFGS with a
%   backtracking line search minimises it.
%
%   OPTS fields (defaults): spacing (8, voxels between control points),
%   iterations (40), bins (32, bins over the joint intensity range), power
%   (2), lambda (1e-5), verbose (true).
%
%   RESULT fields: coefficients, registered (MOVING warped onto FIXED),
%   measure (per iteration), step, seconds.
  if nargin < 3
    opts = struct();
  end
  opts = withDefaults(opts, struct('spacing', 8, 'iterations', 40, 'bins', 32, 'power', 2, ...
                                   'lambda', 1e-5, 'verbose', true));
  if ~isequal(size(fixed), size(moving)) || ndims(fixed) ~= 3
    error('register_volumes:badInput', 'FIXED and MOVING must be X x Y x Z volumes of one size');
  end

  % Intensities on bins: BinPower compares unit-width bins.
  lo = min([fixed(:); moving(:)]);
  hi = max([fixed(:); moving(:)]);
  a = opts.bins / max(hi - lo, eps);
  F = (fixed - lo) * a;
  M = (moving - lo) * a;

  % One point per voxel; voxel (i, j, k) lies at the world point (i, j, k).
  [i, j, k] = ndgrid(1:size(F, 1), 1:size(F, 2), 1:size(F, 3));
  P = [i(:), j(:), k(:)];
  ref = F(:);
  w = ones(size(ref));

  % Control points every SPACING voxels, one beyond the volume on each side
  % and one more for the cubic support.
  dsc = opts.spacing * [1 1 1];
  doff = 1 - 2 * dsc;
  ncp = ceil((size(F) - 1) / opts.spacing) + 4;
  c = zeros([ncp 3]);
  ncoef = prod(ncp);

  cost = @(c) measureAt(c, P, ref, M, w, doff, dsc, opts);
  grad = @(c) gradientAt(c, P, ref, M, w, doff, dsc, ncoef, opts);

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
  u = CubeSample(P, c, doff, dsc);
  result.registered = reshape(CubeSample(P + u, moving, [0 0 0]), size(moving));
end

function f = measureAt(c, P, ref, M, w, doff, dsc, opts)
  u = CubeSample(P, c, doff, dsc);
  f = BinPower(P + u, ref, M, [0 0 0], 0, [0 0 0], [1 1 1], opts.power, w) + opts.lambda * sum(c(:) .^ 2);
end

% The chain: d measure / d point = w .* [dx dy dz] ./ scale (scale 1 here),
% carried through the deformation's tap table onto its coefficients.
function [f, g] = gradientAt(c, P, ref, M, w, doff, dsc, ncoef, opts)
  [u, W, K] = CubeSample(P, c, doff, dsc);
  [m, dx, dy, dz] = BinPower(P + u, ref, M, [0 0 0], 0, [0 0 0], [1 1 1], opts.power, w);
  f = m + opts.lambda * sum(c(:) .^ 2);
  g = reshape(CoefScatter([w .* dx, w .* dy, w .* dz], W, K, ncoef), size(c)) + 2 * opts.lambda * c;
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
