function status = package_test(root)
% Builds the package tarball, installs it with pkg into a temporary prefix,
% loads it and calls the three modules.
  tmp = tempname();
  mkdir(tmp);
  [st, out] = system(sprintf('"%s/tools/make-package.sh" "%s"', root, tmp));
  check('tarball written', st == 0);
  tarball = strtrim(out);
  pkg('prefix', fullfile(tmp, 'prefix'), fullfile(tmp, 'prefix'));
  pkg('local_list', fullfile(tmp, 'octave_packages'));
  pkg('install', tarball);
  pkg('load', 'cubetools');
  where = which('CubeSample');
  check('CubeSample comes from the package', strncmp(where, tmp, numel(tmp)) && strcmp(where(end-3:end), '.mex'));
  vol = zeros(6, 6, 6);
  vol(3, 4, 2) = 1;
  [v, W, K] = CubeSample([3 4 2], vol, [0 0 0]);
  check('CubeSample', v == 64 / 216);
  g = CoefScatter([1 1 1], W, K, 216);
  check('CoefScatter', abs(sum(g(:, 1)) - 1) < 1e-15);
  m = BinPower([2 3 4], 0, zeros(6, 6, 6), [0 0 0], 0, [0 0 0], [1 1 1], 2, 1);
  check('BinPower', abs(m - 24 / 36) < 1e-15);
  text = evalc('help BinPower');
  check('help beside the module', ~isempty(strfind(text, 'Binned power measure')));
  check('help file beside the .mex', exist(fullfile(fileparts(which('BinPower')), 'BinPower.m'), 'file') == 2);
  pkg('unload', 'cubetools');
  pkg('uninstall', 'cubetools');
  confirm_recursive_rmdir(false);
  rmdir(tmp, 's');
  status = check_summary();
end
