function status = build_mex_test(root)
% The host build script gives modules with the same bits as the CMake build.
  rand('seed', 9);
  vol = rand(7, 6, 5, 2);
  img = 10 * rand(7, 6, 5);
  pts = [-1 + 9 * rand(50, 1), -1 + 8 * rand(50, 1), -1 + 7 * rand(50, 1)];
  y = rand(50, 3);
  run = @() outputsOf(vol, img, pts, y);
  want = run();

  % A folder name with a space and a quote: nothing of ours hands it to a shell.
  out = [tempname() ' a''b'];
  addpath(root);
  build_mex(out);
  addpath(out);
  clear CubeSample CoefScatter BinPower WarpPower MutualInfo CubePrefilter CubeHalve WarpField
  check('the build script''s modules are called', strncmp(which('CubeSample'), out, numel(out)));
  got = run();
  check('same bits as the CMake build', isequal(got, want));
  rmpath(out);
  clear CubeSample CoefScatter BinPower WarpPower MutualInfo CubePrefilter CubeHalve WarpField
  confirm_recursive_rmdir(false);
  rmdir(out, 's');
  status = check_summary();
end

function c = outputsOf(vol, img, pts, y)
  [v, W, K, gx, gy, gz, dW] = CubeSample(pts, vol, [0.1 0.2 0.3], [1 1.5 0.5]);
  g = CoefScatter(y, W, K, 210);
  [m, dx, dy, dz] = BinPower(pts, y(:, 1) * 10, img, [0.5 0 0.5], 0, [0 0 0], [1 1 1], 1.5, y(:, 2));
  [mw, G] = WarpPower(pts, vol(:, :, 1:3, [1 2 1]), [-2 -2 -1], [2 2 2.5], y(:, 1) * 10, img, [0.5 0 0.5], ...
                      [0 0 0], [1 1 1], 1.5, y(:, 2));
  [mi, ix, iy, iz] = MutualInfo(pts, floor(y(:, 3) * 8), img, [-1 0 0], 12, [0 0 0], [1 1 1], y(:, 2));
  c = CubePrefilter(img);
  h = CubeHalve(img, [1 0 1]);
  [fu, fj, fr] = WarpField([4 3 2], vol(:, :, 1:3, [1 2 1]), [-2 -2 -1], [2 2 2.5], img, [0 0 0], [1 1 1]);
  c = cellfun(@(x) typecast(x(:), 'uint64'), {v, W, double(K), gx, gy, gz, dW, g, m, dx, dy, dz, mw, G, ...
                                               mi, ix, iy, iz, c, h, fu, fj, fr}, ...
              'UniformOutput', false);
end
