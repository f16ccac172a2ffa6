function status = package_test(root)
% Builds the package tarball, installs it with pkg into a temporary prefix,
% loads it and calls the modules, the toolbox and nifti_read and
% nifti_write with their zlib helper nifti_gz, built by the package's own
% Makefile.
  tmp = tempname();
  mkdir(tmp);
  [st, out] = nifti_run(fullfile(root, 'tools', 'make-package.sh'), {tmp});
  check('tarball written', st == 0);
  tarball = strtrim(out);
  pkg('prefix', fullfile(tmp, 'prefix'), fullfile(tmp, 'prefix'));
  pkg('local_list', fullfile(tmp, 'octave_packages'));
  % Every file of the package has its help: no warning from the install
  % (its doc cache).
  lastwarn('');
  text = evalc('pkg(''install'', tarball);');
  check('pkg install warns of nothing', isempty(lastwarn()) && isempty(strfind(text, 'warning')));
  % Only the package's copies of the image files' functions on the path.
  for name = {'nifti_read', 'nifti_write', 'nifti_gz', 'dicom_read', 'metaimage_read', 'nrrd_read', 'image_read', 'safe_write'}
    while ~isempty(which(name{1}))
      rmpath(fileparts(which(name{1})));
    end
  end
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
  [m, G] = WarpPower([2 3 4], zeros(4, 4, 4, 3), [0 0 0], [2 2 2], 0, zeros(6, 6, 6), [0 0 0], [0 0 0], [1 1 1], 2, 1);
  check('WarpPower', abs(m - 24 / 36) < 1e-15 && isequal(size(G), [4 4 4 3]));
  c = CubePrefilter(7 * ones(4, 5, 3));
  check('CubePrefilter', max(abs(c(:) - 7)) < 1e-14 && isequal(size(c), [4 5 3]));
  check('CubeHalve', isequal(CubeHalve(ones(5, 4, 3), [1 1 0]), ones(3, 2, 3)));
  [u, J] = WarpField([3 2 2], zeros(4, 4, 4, 3), [-2 -2 -2], [2 2 2]);
  check('WarpField', isequal(u, zeros(12, 3)) && isequal(J, ones(3, 2, 2)));
  check('help of CubePrefilter', ~isempty(strfind(evalc('help CubePrefilter'), 'CubePrefilter:badInput')));
  text = evalc('help BinPower');
  check('help beside the module', ~isempty(strfind(text, 'Binned power measure')));
  check('help file beside the .mex', exist(fullfile(fileparts(which('BinPower')), 'BinPower.m'), 'file') == 2);
  % The toolbox comes with it: help, and a registration that runs on the
  % package's own private functions.
  for name = {'register_volumes', 'register_files', 'warp_file', 'inverse_displacement', 'nifti_read'}
    check([name{1} ' comes from the package'], strncmp(which(name{1}), tmp, numel(tmp)) && ...
          ~isempty(strfind(evalc(['help ' name{1}]), name{1})));
  end
  for name = {'nifti_read', 'nifti_write', 'nifti_gz', 'dicom_read', 'image_read', 'image_write', 'metaimage_read', ...
              'metaimage_write', 'nrrd_read', 'safe_write'}
    check([name{1} ' comes from the package'], strncmp(which(name{1}), tmp, numel(tmp)));
  end
  check('help of nifti_gz beside the module', ~isempty(strfind(evalc('help nifti_gz'), 'zlib helper')) && ...
        exist(fullfile(fileparts(which('nifti_gz')), 'nifti_gz.m'), 'file') == 2 && exist('nifti_gz') == 3);
  f = fullfile(tmp, 'a b.nii.gz');
  v = single(rand(5, 4, 3));
  nifti_write(f, v, [1 2 3]);
  [w, info] = nifti_read(f);
  check('compressed round trip', isequal(w, v) && isequal(info.voxel_size, [1 2 3]));
  check('help of nifti_write', ~isempty(strfind(evalc('help nifti_write'), 'OPTS')));
  f = fullfile(tmp, 'a b.mha');
  image_write(f, v, struct('affine', [0 -1 0 5; 2 0 0 6; 0 0 3 7; 0 0 0 1]));
  [w, info] = image_read(f);
  check('MetaImage round trip', isequal(w, v) && isequal(info.affine, [0 -1 0 5; 2 0 0 6; 0 0 3 7; 0 0 0 1]));
  [x, y, z] = ndgrid(1:20, 1:18, 1:16);
  blob = @(s) exp(-((x - 10 - s).^2 + (y - 9).^2 + (z - 8).^2) / 20);
  for d = cellfun(@(d) fullfile(root, d), {'registration', 'nifti', 'dicom', 'metaimage', 'nrrd', 'images', 'safewrite'}, ...
                  'UniformOutput', false)
    if any(strcmp(strsplit(path(), pathsep()), d{1}))
      rmpath(d{1});
    end
  end
  r = register_volumes(blob(0), blob(1), struct('verbose', false, 'iterations', 5, 'levels', 1));
  check('register_volumes runs from the package', isequal(size(r.displacement), [20 18 16 3]));
  pkg('unload', 'cubetools');
  pkg('uninstall', 'cubetools');
  confirm_recursive_rmdir(false);
  rmdir(tmp, 's');
  status = check_summary();
end
