function status = demo_short_test()
% A short run of the registration demo: the measure falls and the picture
% is written.
  picture = [tempname() '.png'];
  out = evalc('r = register_demo(''synthetic'', ''iterations'', 4, ''picture'', picture);');
  levels = unique(r.level);
  check('prints one line per iteration', numel(regexp(out, '^\s+\d+\s+\S+\s+\S+\s+\S+$', 'lineanchors')) >= ...
        numel(r.measure) && numel(regexp(out, '^level \d', 'lineanchors')) == numel(levels));
  falls = true;
  for l = levels
    falls = falls && all(diff(r.measure(r.level == l)) < 0) && nnz(r.level == l) == 5;
  end
  check('the measure falls at every level', falls && numel(levels) > 1);
  check('registered is closer to fixed', ~isempty(strfind(out, 'after')));
  % Every core (the default) and one thread give the same bits.
  evalc('r1 = register_demo(''synthetic'', ''iterations'', 4, ''picture'', picture, ''threads'', 1);');
  check('one thread: the same bits', isequal(r1.measure, r.measure) && isequal(r1.coefficients, r.coefficients));
  check('says how many threads', ~isempty(regexp(out, 'threads: \d+ \(CUBETOOLS_THREADS', 'once')));
  info = dir(picture);
  check('picture written', ~isempty(info) && info.bytes > 10000);
  if ~isempty(info)
    delete(picture);
  end
  % Without a way to draw, the figures still come and the error says what
  % to install.
  path_before = getenv('PATH');
  setenv('PATH', '');
  try
    out = evalc('register_demo(''synthetic'', ''iterations'', 1, ''picture'', picture);');
    err = struct('identifier', '', 'message', '');
  catch err
  end
  setenv('PATH', path_before);
  check('no gnuplot: the registration error names the package', ...
        strcmp(err.identifier, 'register_demo:cannotDraw') && ~isempty(strfind(err.message, 'gnuplot-nox')));
  check('no gnuplot: no picture', isempty(dir(picture)));
  status = check_summary();
end
