function status = register_contrast_test()
% Registration across contrasts (OPTS.measure 'mi'): the cost's gradient is
% exact, with and without an affine between the grids; a pair whose
% intensities are remapped non-monotonically registers under mutual
% information; the binned power never registers two contrasts in silence
% (an error, or mutual information in its place); the same bits on any
% thread count; an unknown measure is refused.
  n = [28 26 24];
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  blob = @(x, y, z) 100 * exp(-((x - 14).^2 / 40 + (y - 13).^2 / 30 + (z - 12).^2 / 25)) + ...
         60 * exp(-((x - 9).^2 + (y - 17).^2 + (z - 9).^2) / 12);
  shift = [1.5 -1 0.75];
  fixed = blob(x, y, z);
  % Another contrast: bright where fixed is middling, dark where it is
  % brightest, on another scale.
  moving = remapped(blob(x - shift(1), y - shift(2), z - shift(3)));

  % The gradient against finite differences of the cost.
  rand('seed', 3);
  F = fixed * (24 / max(fixed(:)));
  M = spline_coefficients(moving * (24 / max(moving(:))));
  for T = {[], [0.99 0.02 0 0.3; -0.01 1.01 0.02 -0.2; 0 0.01 0.98 0.1; 0 0 0 1]}
    model = registration_model(F, M, struct('spacing', 6, 'power', 2, 'lambda', 0, 'measure', 'mi', ...
                                            'bins', 24, 'transform', T{1}));
    c = 0.4 * (rand([model.ncp 3]) - 0.5);
    [f, g] = registration_gradient(model, c);
    check('mi: the value alone has the same bits', isequal(registration_gradient(model, c), f));
    for trial = 1:3
      d = rand(size(c)) - 0.5;
      h = 1e-5;
      fd = (registration_gradient(model, c + h * d) - registration_gradient(model, c - h * d)) / (2 * h);
      an = g(:)' * d(:);
      check(sprintf('mi, affine %d: directional derivative %d (%g vs %g)', ~isempty(T{1}), trial, fd, an), ...
            abs(fd - an) < 1e-4 * max(abs(fd), 1e-3));
    end
  end

  opts = struct('iterations', 60, 'spacing', 6, 'verbose', false, 'threads', 1);
  inner = fixed > 20;
  opts.measure = 'mi';
  r = register_volumes(fixed, moving, opts);
  e_mi = shiftError(r, shift, inner);
  check(sprintf('mi: the shift is found across contrasts (mean error %.3f voxels)', e_mi), e_mi < 0.35);
  check('mi: nothing folds', all(r.jacobian(:) > 0));
  opts.threads = 4;
  r4 = register_volumes(fixed, moving, opts);
  check('mi: the same bits on 4 threads', isequal(r4.displacement, r.displacement) && isequal(r4.measure, r.measure));

  % The binned power cannot register two contrasts, and never does so in
  % silence: 'power' stops with an error that names the measure to use;
  % 'auto' (the default) says so and registers under mutual information,
  % the bits of measure 'mi'.
  opts.threads = 1;
  plain = blob(x - shift(1), y - shift(2), z - shift(3));
  inverted = max(plain(:)) - plain;
  opts.measure = 'power';
  try
    register_volumes(fixed, inverted, opts);
    check('power: two contrasts stop with an error', false);
  catch err
    check('power: two contrasts stop with an error that names measure ''mi''', ...
          strcmp(err.identifier, 'register_volumes:contrast') && ~isempty(strfind(err.message, 'measure ''mi''')));
  end
  opts.measure = 'mi';
  r_mi = register_volumes(fixed, inverted, opts);
  opts = rmfield(opts, 'measure');
  lastwarn('');
  r_auto = register_volumes(fixed, inverted, opts);
  [text, id] = lastwarn();
  check('auto: two contrasts are registered under mutual information, and said so', ...
        strcmp(r_auto.measure_used, 'mi') && strcmp(id, 'register_volumes:contrast') && ...
        ~isempty(strfind(text, 'mutual information')));
  check('auto: the bits of measure ''mi''', isequal(r_auto.displacement, r_mi.displacement));
  r_one = register_volumes(fixed, 3 * plain + 7, opts);
  check('auto: one contrast on another scale keeps the binned power', strcmp(r_one.measure_used, 'power'));

  try
    register_volumes(fixed, moving, struct('measure', 'nmi', 'verbose', false));
    check('an unknown measure is refused', false);
  catch err
    check('an unknown measure is refused', strcmp(err.identifier, 'register_volumes:badInput') && ...
          ~isempty(strfind(err.message, 'OPTS.measure must be')));
  end
  status = check_summary();
end

% Rising, then falling: no monotonic map takes one contrast to the other.
function v = remapped(v)
  t = v / max(v(:));
  v = 500 * sin(pi * min(t / 0.6, 1.4)) + 200 * t + 50;
end

function e = shiftError(r, shift, inner)
  err = zeros(nnz(inner), 3);
  for a = 1:3
    d = r.displacement(:, :, :, a);
    err(:, a) = d(inner) - shift(a);
  end
  e = mean(sqrt(sum(err .^ 2, 2)));
end
