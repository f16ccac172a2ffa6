function status = registration_chain_test()
% The three modules chained as in registration: points displaced by a
% 3-channel B-spline deformation (CubeSample), BinPower of an image at the
% displaced points, and its derivative outputs, weighted and divided by the
% image's scale, scattered onto the deformation coefficients (CoefScatter).
% That gradient matches central differences of the measure.
  rand('seed', 7);
  randn('seed', 7);
  img = 10 * rand(14, 12, 10);
  ioff = [-0.5 0.25 0];
  isc = [1.5 2 1.25];
  n = 400;
  p0 = ioff + [3 + 9 * rand(n, 1), 3 + 7 * rand(n, 1), 3 + 5 * rand(n, 1)] .* isc;
  ref = CubeSample(p0 + 0.7, img, ioff, isc) + randn(n, 1);
  w = 0.5 + rand(n, 1);

  dcoef = 0.4 * randn(5, 5, 4, 3);
  doff = [-8 -8 -8];
  dsc = [6 7 5];
  ncoef = numel(dcoef(:, :, :, 1));

  for power = [2 1.5]
    for edge = [0 0.5]
      range = [edge 0 edge];
      cost = @(c) BinPower(p0 + CubeSample(p0, c, doff, dsc), ref, img, range, 0, ioff, isc, power, w);

      [u, Wd, Kd] = CubeSample(p0, dcoef, doff, dsc);
      [m, dx, dy, dz] = BinPower(p0 + u, ref, img, range, 0, ioff, isc, power, w);
      g = CoefScatter([w .* dx / isc(1), w .* dy / isc(2), w .* dz / isc(3)], Wd, Kd, ncoef);
      grad = reshape(g, size(dcoef));
      check(sprintf('p %g, edge %g: measure', power, edge), isfinite(m) && m == cost(dcoef));

      h = 1e-6;
      for trial = 1:3
        d = randn(size(dcoef));
        fd = (cost(dcoef + h * d) - cost(dcoef - h * d)) / (2 * h);
        an = d(:)' * grad(:);
        check(sprintf('p %g, edge %g: directional derivative %d (%g vs %g)', power, edge, trial, fd, an), ...
              abs(fd - an) < 1e-5 * max(abs(fd), 1e-3));
      end
      [~, k] = max(abs(grad(:)));
      e = zeros(size(dcoef));
      e(k) = 1;
      fd = (cost(dcoef + h * e) - cost(dcoef - h * e)) / (2 * h);
      check(sprintf('p %g, edge %g: largest component', power, edge), abs(fd - grad(k)) < 1e-5 * abs(grad(k)));
    end
  end

  status = check_summary();
end
