function status = binpower_outputs_test()
% BinPower in the real host: texts, counts, shapes, closed forms.
  img = reshape(0.37 * (0:59), 5, 4, 3);
  pts = [2.1 2.5 1.9; 3.4 1.2 2.2; 1.7 3.3 3.1; 4.2 2.8 1.4];
  ref = [5.5; 9.1; 14.2; 3.3];
  w = [1; 0.5; 2; 1];
  args = {pts, ref, img, [0 64 0], 64, [0 0 0], [1 1 1], 2, w};

  printed = evalc('try, BinPower(); catch err, end');
  check('usage line', strcmp(printed, ...
        'BinPower takes 6 arguments,pts,ref_data, Image, range, nobins, offset, scale (optional) '));
  check('error without inputs', strcmp(err.message, 'BinPower: Number of arguments must be 6'));
  printed = evalc('try, BinPower(args{1:3}); catch err, end');
  check('no usage line with three inputs', isempty(printed));
  check('error with three inputs', strcmp(err.message, 'BinPower: Number of arguments must be 6'));
  for nrhs = 6:8
    try
      BinPower(args{1:nrhs});
      check(sprintf('%d inputs refused', nrhs), false);
    catch err
      check(sprintf('%d inputs refused', nrhs), strcmp(err.identifier, 'BinPower:tooFewInputs'));
    end
  end

  [m, dx, dy, dz] = BinPower(args{:});
  check('measure is 1 x 1', isequal(size(m), [1 1]));
  check('derivatives are N x 1', isequal(size(dx), [4 1]) && isequal(size(dy), [4 1]) && isequal(size(dz), [4 1]));
  check('measure independent of nlhs', isequal(BinPower(args{:}), m));
  BinPower(args{:});
  check('nlhs 0 gives ans', isequal(ans, m));
  check('nobins and a tenth input ignored', isequal(BinPower(args{1:4}, @sin, args{6:9}, {1}), m));

  [m0, d0x, d0y, d0z] = BinPower(zeros(0, 3), [], img, [0 0 0], 0, [0 0 0], [1 1 1], 2, []);
  check('no points', m0 == 0 && isequal(size(d0x), [0 1]) && isequal(size(d0z), [0 1]));

  % Equal whole values: each point adds w (16 + 2^(p + 1)) / (36 N).
  zero = zeros(6, 6, 6);
  q = [2 3 4; 3 3 3; 4 2 2];
  wq = [1; 2; 0.5];
  m1 = BinPower(q, zeros(3, 1), zero, [0 0 0], 0, [0 0 0], [1 1 1], 1, wq);
  m2 = BinPower(q, zeros(3, 1), zero, [0 0 0], 0, [0 0 0], [1 1 1], 2, wq);
  check('closed form p = 1', abs(m1 - 20 * sum(wq) / (36 * 3)) < 1e-15);
  check('closed form p = 2', abs(m2 - 24 * sum(wq) / (36 * 3)) < 1e-15);
  m3 = BinPower(pts, ref, img, [0 0 0], 0, [0 0 0], [1 1 1], 0, w);
  check('p = 0 gives the mean weight', abs(m3 - sum(w) / 4) < 1e-14);

  [mn, nx] = BinPower(pts, [ref(1:2); NaN; ref(4)], img, [0 0 0], 0, [0 0 0], [1 1 1], 2, w);
  check('a reference without a bin', isnan(mn) && isnan(nx(3)) && all(isfinite(nx([1 2 4]))));

  status = check_summary();
end
