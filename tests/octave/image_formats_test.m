function status = image_formats_test(python)
% MetaImage and NRRD files written by other tools (plastimatch, and numpy
% for the variants plastimatch does not write) read as their NIfTI twins
% (nibabel's): the same values in the same class and the same affine,
% through image_read; an oblique .mha of ours reads in plastimatch where
% ours is. Registered, each brain gives its twin's
% displacement; FORMAT mha writes MetaImage outputs that plastimatch
% applies as ours and that read back as the NIfTI ones; warp_file takes
% and writes them.
  if nargin < 1
    python = 'python3';
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  [st, out] = nifti_run(python, {fullfile(here, '..', 'python', 'real_pairs.py'), dir, 'flip', '--scale', '4'});
  pair = fullfile(dir, 'flip');
  files = fullfile(dir, 'files');
  if st == 0
    [st, out] = nifti_run(python, {fullfile(here, '..', 'python', 'format_fixtures.py'), pair, files});
  end
  check('the files are made', st == 0);
  if st ~= 0
    disp(out);
    status = check_summary();
    return;
  end
  cases = readCases(fullfile(files, 'cases.txt'));

  % Each file reads as its twin.
  worst = 0;
  for k = 1:rows(cases)
    name = cases{k, 1};
    try
      [v, info] = image_read(fullfile(files, cases{k, 2}));
      [w, twin] = nifti_read(fullfile(files, cases{k, 3}));
      gap = max(abs(info.affine(:) - twin.affine(:)));
      worst = max(worst, gap);
      check(['values: ' name], strcmp(class(v), class(w)) && numel(v) == numel(w) && isequal(v(:), w(:)) && ...
            isequal(size(v)(1:3), size(w)(1:3)));
      check(sprintf('affine: %s (%.2g mm)', name, gap), gap <= 1e-5 && ...
            max(abs(info.voxel_size - twin.voxel_size)) <= 1e-5);
    catch err
      check(['read: ' name ': ' err.message], false);
    end
  end
  printf('largest affine difference from the NIfTI twins: %.3g mm\n', worst);
  [v, info] = image_read(fullfile(files, 'f_first.nrrd'));
  check('a vector axis first (Slicer''s fields) becomes the last', isequal(size(v), [9 8 7 3]) && ...
        isequal(info.axes, [2 3 4 1]));
  check('channels become the last dimension', isequal(size(image_read(fullfile(files, 'f.mha'))), [9 8 7 3]));
  check('INFO names the format', strcmp(info.format, 'nrrd') && strcmp(info.orientation, 'left-posterior-superior'));

  % An oblique image of ours, read by plastimatch (ITK), is where ours is.
  [v, twin] = nifti_read(fullfile(files, 'oblique.nii.gz'));
  metaimage_write(fullfile(dir, 'oblique.mha'), v, twin);
  [st, text] = nifti_run('plastimatch', {'convert', '--input', fullfile(dir, 'oblique.mha'), '--output-img', ...
                                        fullfile(dir, 'oblique_back.nii.gz')});
  if st ~= 0
    disp(text);
  end
  [w, back] = nifti_read(fullfile(dir, 'oblique_back.nii.gz'));
  gap = max(abs(back.affine(:) - twin.affine(:)));
  check(sprintf('our oblique .mha, read by plastimatch: the same values and affine (%.2g mm)', gap), st == 0 && ...
        isequal(w, v) && gap <= 1e-5);

  % Registered against FIXED, each brain gives its twin's displacement:
  % bit for bit where it reads as the same values and affine.
  fixed = fullfile(files, 'fixed.nii.gz');
  % (Two levels of 15 iterations: the readers are what is compared.)
  opts = struct('verbose', false, 'levels', 2, 'iterations', 15);
  done = struct('twin', {}, 'd', {});
  for k = find([cases{:, 4}])
    twinFile = fullfile(files, cases{k, 3});
    at = find(strcmp({done.twin}, twinFile), 1);
    if isempty(at)
      done(end + 1) = struct('twin', twinFile, 'd', displacement(fixed, twinFile, dir, opts));
      at = numel(done);
    end
    d = displacement(fixed, fullfile(files, cases{k, 2}), dir, opts);
    [v, info] = image_read(fullfile(files, cases{k, 2}));
    [w, twin] = nifti_read(twinFile);
    same = isequal(v(:), w(:)) && isequal(info.affine, twin.affine);
    gap = max(abs(d(:) - done(at).d(:)));
    check(sprintf('registered: %s: the twin''s displacement (%.2g mm%s)', cases{k, 1}, gap, ...
                  ifelse(same, ', bit for bit', '')), gap <= 0.01 && (~same || isequal(d, done(at).d)));
  end
  % FIXED of any format too.
  nii = displacement(fixed, fullfile(pair, 'moving.nii.gz'), dir, opts);
  for f = {'fixed.mha', 'moving.nrrd'; 'fixed.nrrd', 'moving.mha'}'
    d = displacement(fullfile(files, f{1}), fullfile(files, f{2}), dir, opts);
    check(['registered: FIXED ' f{1} ', MOVING ' f{2} ': the NIfTI pair''s displacement, bit for bit'], isequal(d, nii));
  end

  % MetaImage outputs.
  out = fullfile(dir, 'out');
  mkdir(out);
  r = register_files(fullfile(files, 'fixed.mha'), fullfile(files, 'moving.mha'), fullfile(out, 'r'), ...
                     struct('verbose', false, 'format', 'mha', 'inverse', true));
  n = register_files(fixed, fullfile(pair, 'moving.nii.gz'), fullfile(out, 'n'), ...
                     struct('verbose', false, 'inverse', true));
  names = cellfun(@(s) fullfile(out, ['r_' s]), {'registered.mha', 'displacement.mha', 'affine.txt', 'inverse.mha'}, ...
                  'UniformOutput', false);
  check('FORMAT mha: .mha files written and listed', isequal(r.files, names) && ...
        all(cellfun(@(f) exist(f, 'file') == 2, names)));
  for kind = {'registered', 'displacement', 'inverse'}
    [a, ai] = metaimage_read(fullfile(out, ['r_' kind{1} '.mha']));
    [b, bi] = nifti_read(fullfile(out, ['n_' kind{1} '.nii.gz']));
    check(['FORMAT mha: ' kind{1} ' reads back as the NIfTI one'], isequal(a(:), b(:)) && ...
          strcmp(class(a), class(b)) && max(abs(ai.affine(:) - bi.affine(:))) <= 1e-5);
  end
  check('FORMAT mha: the displacement is a 3-component vector image', ...
        ~isempty(strfind(fileread(fullfile(out, 'r_displacement.mha'))(1:600), 'ElementNumberOfChannels = 3')));
  % plastimatch applies our field as ours.
  warped = fullfile(dir, 'pm_warped.mha');
  [st, text] = nifti_run('plastimatch', {'warp', '--input', fullfile(files, 'moving.mha'), '--xf', names{2}, ...
                                        '--output-img', warped, '--interpolation', 'linear', '--output-type', 'float'});
  if st ~= 0
    disp(text);
  end
  mask = nifti_read(fullfile(pair, 'mask.nii.gz')) > 0;
  theirs = double(image_read(warped));
  ours = double(image_read(names{1}));
  [ref, info] = nifti_read(fixed);
  range = double(max(ref(:)) - min(ref(:)));
  % Our deformation's points on MOVING's grid, sampled linearly apart
  % (interpn): what plastimatch must give, up to single precision.
  [m, mi] = image_read(fullfile(files, 'moving.mha'));
  sz = size(ref);
  [i, j, k] = ndgrid(1:sz(1), 1:sz(2), 1:sz(3));
  x = [i(:) j(:) k(:)] + reshape(r.displacement, [], 3) ./ r.voxel_size;
  T = oneBased(mi.affine) \ oneBased(info.affine);
  y = x * T(1:3, 1:3)' + T(1:3, 4)';
  linear = interpn(double(m), y(:, 1), y(:, 2), y(:, 3), 'linear', 0);
  gap = mean(abs(theirs(mask) - linear(mask))) / range;
  check(sprintf('plastimatch warps with our .mha field as the field says (%.4f%% of the range)', 100 * gap), ...
        st == 0 && gap < 1e-3);
  % Beside our registered image: linear against cubic interpolation at the
  % brain's edges, 4 mm voxels apart.
  gap = mean(abs(theirs(mask) - ours(mask))) / range;
  check(sprintf('plastimatch''s image and ours differ by interpolation alone (%.2f%% of the range)', 100 * gap), ...
        st == 0 && gap < 0.025);

  % make register FORMAT=mha.
  vars = {'CUBETOOLS_FIXED', fullfile(files, 'fixed.nrrd'); 'CUBETOOLS_MOVING', fullfile(files, 'moving.mha'); ...
          'CUBETOOLS_OUT', fullfile(out, 'm'); 'CUBETOOLS_FORMAT', 'mha'; 'CUBETOOLS_CALLER_DIR', dir};
  before = cellfun(@getenv, vars(:, 1), 'UniformOutput', false);
  for k = 1:rows(vars)
    setenv(vars{k, :});
  end
  evalc('rc = register_command();');
  for k = 1:rows(vars)
    setenv(vars{k, 1}, before{k});
  end
  check('register_command: FORMAT mha', strcmp(rc.files{2}, fullfile(out, 'm_displacement.mha')) && ...
        isequal(metaimage_read(rc.files{2}), metaimage_read(names{2})));

  % warp_file from and to MetaImage.
  warp_file(fullfile(files, 'moving.nrrd'), r, fullfile(out, 'w.mha'), 'image');
  [w, wi] = image_read(fullfile(out, 'w.mha'));
  check('warp_file: NRRD in, MetaImage out, the registered image', isequal(w, single(r.registered)) && ...
        max(abs(wi.affine(:) - r.fixed_affine(:))) <= 1e-9);
  status = check_summary();
end

function A = oneBased(A)
  A(1:3, 4) = A(1:3, 4) - sum(A(1:3, 1:3), 2);
end

% The world displacement of MOVING registered onto FIXED by register_files.
function d = displacement(fixed, moving, dir, opts)
  r = register_files(fixed, moving, fullfile(dir, 'reg'), opts);
  d = world_displacement(r);
end

function cases = readCases(file)
  lines = strsplit(strtrim(fileread(file)), sprintf('\n'));
  cases = cell(numel(lines), 4);
  for k = 1:numel(lines)
    cols = strsplit(lines{k}, sprintf('\t'));
    cases(k, :) = {cols{1}, cols{2}, cols{3}, strcmp(cols{4}, '1')};
  end
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
