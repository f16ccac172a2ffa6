function status = cubesample_outputs_test()
% CubeSample in the real host: output classes and sizes for every output
% count, the worked example, the texts, channels, and the gradient.
  vol = zeros(6, 6, 6);
  vol(3, 4, 2) = 1;        % node (2, 3, 1), counted from 0
  pts = [3 4 2; 3.5 4 2; 0.2 9 -40; 2 2 2];
  n = rows(pts);

  % Output count 0: the value goes to ans.
  CubeSample(pts, vol, [0 0 0]);
  check('nlhs 0 gives the values', isequal(size(ans), [n 1]) && isa(ans, 'double'));

  shapes = {[n 1], [64 n], [64 n], [n 1], [n 1], [n 1], [64 3 n]};
  classes = {'double', 'double', 'int32', 'double', 'double', 'double', 'double'};
  for nlhs = 1:7
    out = cell(1, nlhs);
    [out{:}] = CubeSample(pts, vol, [0 0 0], [1 1 1]);
    for k = 1:nlhs
      check(sprintf('nlhs %d, output %d: size', nlhs, k), isequal(size(out{k}), shapes{k}));
      check(sprintf('nlhs %d, output %d: class', nlhs, k), isa(out{k}, classes{k}));
    end
    check(sprintf('nlhs %d: same values', nlhs), isequal(out{1}, ans));
  end

  % The worked example.
  [v, W, K, gx, gy, gz, dW] = CubeSample(pts(1:2, :), vol, [0 0 0]);
  check('value at (3, 4, 2)', v(1) == 64 / 216);
  check('value at (3.5, 4, 2)', v(2) == 46 / 216);
  check('gradient at (3.5, 4, 2)', gx(2) == -60 / 216 && gy(2) == 0 && gz(2) == 0);
  check('first tap indices', isequal(K(1:6, 1)', int32([13 14 15 16 19 20])));
  check('last tap indices', isequal(K(62:64, 1)', int32([140 141 142])));
  check('weights sum to 1', abs(sum(W(:, 1)) - 1) < 1e-15);
  check('tap table samples the volume', all(abs(sum(W .* vol(double(K) + 1), 1)' - v) < 1e-15));
  check('weight derivatives give the gradient', ...
        abs(sum(squeeze(dW(:, 1, 2)) .* vol(double(K(:, 2)) + 1)) - gx(2)) < 1e-15);

  % Texts.
  printed = evalc('try, CubeSample(); catch err, end');
  check('usage line', strcmp(printed, 'Spline interpolation takes 4 arguments '));
  check('error without inputs', strcmp(err.message, 'CubeSample: Number of arguments must be 3'));
  printed = evalc('try, CubeSample(pts, vol); catch err, end');
  check('no usage line with two inputs', isempty(printed));
  check('error with two inputs', strcmp(err.message, 'CubeSample: Number of arguments must be 3'));

  % Two channels: each column is that channel sampled on its own.
  rand('seed', 3);
  two = rand(5, 4, 3, 2);
  p = [1 + 4 * rand(20, 1), 1 + 3 * rand(20, 1), 1 + 2 * rand(20, 1)];
  [v2, W2, K2, g2x] = CubeSample(p, two, [0.1 -0.2 0.3], [1 1 1]);
  [a, Wa, Ka, gax] = CubeSample(p, two(:, :, :, 1), [0.1 -0.2 0.3], [1 1 1]);
  [b, Wb, Kb, gbx] = CubeSample(p, two(:, :, :, 2), [0.1 -0.2 0.3], [1 1 1]);
  check('C = 2 values', isequal(v2, [a b]));
  check('C = 2 gradients', isequal(g2x, [gax gbx]));
  check('C = 2 tap table', isequal(W2, Wa) && isequal(K2, Kb));

  % Gradient in world units against central differences.
  scale = [0.5 2 1.5];
  offset = [-1 0.5 2];
  q = offset + [2.3 3.1 2.7] .* scale;
  [~, ~, ~, qx, qy, qz] = CubeSample(q, two(:, :, :, 1), offset, scale);
  h = 1e-6;
  fd = zeros(1, 3);
  for a = 1:3
    e = zeros(1, 3);
    e(a) = h;
    fd(a) = (CubeSample(q + e, two(:, :, :, 1), offset, scale) - ...
             CubeSample(q - e, two(:, :, :, 1), offset, scale)) / (2 * h);
  end
  check('gradient per grid step', max(abs([qx qy qz] ./ scale - fd)) < 1e-6);

  % Points far outside read clamped border nodes, never beyond a channel.
  [~, ~, Kfar] = CubeSample([1e300 -1e300 NaN; -Inf Inf 1e12], two, [0 0 0]);
  check('clamped indices stay in range', all(Kfar(:) >= 0 & Kfar(:) < 5 * 4 * 3));

  status = check_summary();
end
