function status = spline_coefficients_test(python)
% spline_coefficients: the coefficients interpolate every node through
% CubeSample (short axes and single nodes too), agree with scientific
% Python's prefilter with the same border, take any real class, and refuse
% what is not an image.
  rand('seed', 3);
  randn('seed', 3);
  for n = {[20 30 10], [1 5 7], [2 3 4], [9 1 1], [1 1 1]}
    f = randn(n{1});
    c = spline_coefficients(f);
    [i, j, k] = ndgrid(1:size(f, 1), 1:size(f, 2), 1:size(f, 3));
    v = CubeSample([i(:) j(:) k(:)], c, [0 0 0]);
    check(sprintf('%s: the nodes interpolated', mat2str(n{1})), ...
          isequal(size(c), size(f)) && max(abs(v - f(:))) <= 1e-14 * max(abs(f(:))));
  end

  % Python's initial conditions for the border are exact only on lines of
  % two dozen nodes or more.
  for n = {[40 33 50], [24 30 1], [64 25 32]}
    f = 100 * randn(n{1});
    r = pythonFilter(python, f);
    c = spline_coefficients(f);
    check(sprintf('%s: as scientific Python''s prefilter', mat2str(n{1})), ...
          ~isempty(r) && max(abs(c(:) - r(:))) <= 1e-12 * max(abs(r(:))));
  end

  u = uint8(randi(255, [12 11 10]));
  check('uint8 converted exactly', isequal(spline_coefficients(u), spline_coefficients(double(u))));
  check('single converted exactly', isequal(spline_coefficients(single(u)), spline_coefficients(double(u))));
  check('a constant stays constant', max(abs(spline_coefficients(7 * ones(5, 6, 7))(:) - 7)) <= 1e-14);
  for bad = {{[1 NaN 3], 'finite'}, {ones(2, 2, 2, 2), 'up to 3 dimensions'}, {{1}, 'real, full numeric'}, ...
             {[1 1i], 'real, full numeric'}}
    try
      spline_coefficients(bad{1}{1});
      check(['refused: ' bad{1}{2}], false);
    catch err
      check(['refused: ' bad{1}{2}], strcmp(err.identifier, 'spline_coefficients:badInput') && ...
            ~isempty(strfind(err.message, bad{1}{2})));
    end
  end
  status = check_summary();
end

function r = pythonFilter(python, f)
  r = [];
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeDir(dir));
  n = [size(f) 1 1];
  fid = fopen(fullfile(dir, 'in.raw'), 'w');
  fwrite(fid, f, 'double', 0, 'ieee-le');
  fclose(fid);
  script = fullfile(fileparts(mfilename('fullpath')), '..', 'python', 'spline_filter.py');
  [st, out] = system(sprintf('"%s" "%s" "%s" "%s" %d %d %d', python, script, fullfile(dir, 'in.raw'), ...
                             fullfile(dir, 'out.raw'), n(1:3)));
  if st ~= 0
    printf('%s', out);
    return;
  end
  fid = fopen(fullfile(dir, 'out.raw'));
  r = reshape(fread(fid, inf, 'double', 0, 'ieee-le'), size(f));
  fclose(fid);
end

function removeDir(dir)
  delete(fullfile(dir, '*.raw'));
  rmdir(dir);
end
