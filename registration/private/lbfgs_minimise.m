function [x, history] = lbfgs_minimise(cost, grad, x, iterations, opts)
% lbfgs_minimise  L-BFGS (six pairs kept) with an Armijo backtracking line
% search from the unit step, for up to ITERATIONS steps from X. COST(x)
% gives the value, GRAD(x) the value and the gradient. HISTORY's measure,
% step and seconds (since OPTS.t0) start with X's value. It stops early
% once five iterations gain less than OPTS.tolerance of the value.
  [f, g] = grad(x);
  history.measure = f;
  history.step = 0;
  history.seconds = toc(opts.t0);
  say(opts, '%4s  %12s  %10s  %8s\n', 'iter', 'measure', 'step', 'seconds');
  say(opts, '%4d  %12.6g  %10s  %8.2f\n', 0, f, '-', toc(opts.t0));
  S = {};
  Y = {};
  for it = 1:iterations
    d = -lbfgsDirection(g(:), S, Y);
    slope = ordered_dot(g(:), d);
    if slope >= 0
      d = -g(:);
      slope = ordered_dot(g(:), d);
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
    h = history.measure;
    if numel(h) > 5 && h(end - 5) - h(end) < opts.tolerance * abs(h(end))
      break;
    end
  end
end

function d = lbfgsDirection(g, S, Y)
  q = g;
  n = numel(S);
  alpha = zeros(n, 1);
  for i = n:-1:1
    alpha(i) = ordered_dot(S{i}, q) / ordered_dot(Y{i}, S{i});
    q = q - alpha(i) * Y{i};
  end
  if n > 0
    q = q * ordered_dot(S{n}, Y{n}) / ordered_dot(Y{n}, Y{n});
  else
    q = q / max(sqrt(ordered_dot(g, g)), eps);   % first step: unit length
  end
  for i = 1:n
    beta = ordered_dot(Y{i}, q) / ordered_dot(Y{i}, S{i});
    q = q + S{i} * (alpha(i) - beta);
  end
  d = q;
end

% The unit step, which L-BFGS keeps most of the time, is tried with the
% gradient: FN and GN are then the new point's, else GN is empty. SLOPE is
% the gradient's product with D.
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
