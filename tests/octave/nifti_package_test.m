function status = nifti_package_test(root)
% The package installs nifti_read, nifti_write and their zlib helper
% nifti_gz, built by its own Makefile: a compressed file round trips
% through the installed copies alone.
  tmp = tempname();
  mkdir(tmp);
  [st, out] = nifti_run(fullfile(root, 'tools', 'make-package.sh'), {tmp});
  check('tarball written', st == 0);
  pkg('prefix', fullfile(tmp, 'prefix'), fullfile(tmp, 'prefix'));
  pkg('local_list', fullfile(tmp, 'octave_packages'));
  pkg('install', strtrim(out));
  % Only the package's copies on the path.
  for name = {'nifti_read', 'nifti_write', 'nifti_gz'}
    while ~isempty(which(name{1}))
      rmpath(fileparts(which(name{1})));
    end
  end
  pkg('load', 'cubetools');
  for name = {'nifti_read', 'nifti_write', 'nifti_gz'}
    check([name{1} ' comes from the package'], strncmp(which(name{1}), tmp, numel(tmp)));
  end
  f = fullfile(tmp, 'a b.nii.gz');
  v = single(rand(5, 4, 3));
  nifti_write(f, v, [1 2 3]);
  [w, info] = nifti_read(f);
  check('compressed round trip', isequal(w, v) && isequal(info.voxel_size, [1 2 3]));
  check('help of nifti_write', ~isempty(strfind(evalc('help nifti_write'), 'OPTS')));
  pkg('unload', 'cubetools');
  pkg('uninstall', 'cubetools');
  confirm_recursive_rmdir(false);
  rmdir(tmp, 's');
  status = check_summary();
end
