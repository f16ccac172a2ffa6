function status = register_files_test(python)
% register_files on a pair written by another tool (nibabel): a small
% brain, the moving one stored with its first two axes reversed, warped,
% under a name with a space, a quote and a backtick. The files written
% are what other tools read: plastimatch, given our displacement field,
% warps the moving file into our registered image; the field's header
% says vector, millimetres, X x Y x Z x 1 x 3. Bad outputs are refused
% before any registration.
  if nargin < 1
    python = 'python3';
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  % The test's own folder name has no character a shell would read.
  [st, out] = system(sprintf('"%s" "%s/../python/real_pairs.py" "%s" flip --scale 4', python, here, dir));
  check('the pair is made', st == 0);
  if st ~= 0
    disp(out);
    status = check_summary();
    return;
  end
  pair = fullfile(dir, 'flip');
  odd = fullfile(dir, 'out `x` $HOME ''q'' [1]');
  mkdir(odd);
  prefix = fullfile(odd, 'r');
  fixed = fullfile(pair, 'fixed.nii.gz');
  moving = fullfile(pair, 'moving.nii.gz');
  text = evalc('r = register_files(fixed, moving, prefix, struct(''verbose'', false, ''inverse'', true));');
  files = {[prefix '_registered.nii.gz'], [prefix '_displacement.nii.gz'], [prefix '_affine.txt'], ...
           [prefix '_inverse.nii.gz']};
  check('the files written are listed and there', isequal(r.files, files) && ...
        all(cellfun(@(f) exist(f, 'file') == 2, files)));
  listing = readdir(odd);
  check('no temporary file left beside them', numel(listing) == 2 + numel(files));

  % The field's header, as NIfTI readers take it.
  h = headerBytes(files{2});
  dims = double(typecast(h(41:56), 'int16'));
  [ref, info] = nifti_read(fixed);
  n = size(ref);
  check('field: X x Y x Z x 1 x 3, intent vector, mm', isequal(dims(1:6), [5 n 1 3]) && ...
        typecast(h(69:70), 'int16') == 1007 && bitand(h(124), 7) == 2);
  field = double(nifti_read(files{2}));
  lps = reshape(world_displacement(r), [], 3) .* [-1 -1 1];
  check('field: the world displacement in LPS', max(abs(reshape(field, [], 3)(:) - lps(:))) <= ...
        1e-6 * max(abs(lps(:))));

  % plastimatch reads the field as ITK does and warps the moving file.
  % (Through a copy under a plain name: the shell must not see the odd one.)
  plain = fullfile(dir, 'field.nii.gz');
  copyBytes(files{2}, plain);
  warped = fullfile(dir, 'warped.nii.gz');
  [st, out] = system(sprintf(['plastimatch warp --input "%s" --xf "%s" --fixed "%s" --output-img "%s" ' ...
                              '--interpolation linear --output-type float 2>&1'], moving, plain, fixed, warped));
  if st ~= 0
    disp(out);
  end
  mask = nifti_read(fullfile(pair, 'mask.nii.gz')) > 0;
  ours = nifti_read(files{1});
  theirs = double(nifti_read(warped));
  range = double(max(ref(:)) - min(ref(:)));
  % Our deformation's points on MOVING's grid, sampled linearly apart
  % (interpn): what plastimatch must give, up to single precision.
  [m, mi] = nifti_read(moving);
  [i, j, k] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  x = [i(:) j(:) k(:)] + reshape(r.displacement, [], 3) ./ r.voxel_size;
  T = oneBased(mi.affine) \ oneBased(info.affine);
  y = x * T(1:3, 1:3)' + T(1:3, 4)';
  linear = interpn(double(m), y(:, 1), y(:, 2), y(:, 3), 'linear', 0);
  gap = mean(abs(theirs(mask) - linear(mask))) / range;
  check(sprintf('plastimatch warps the moving file as our field says (%.4f%% of the range)', 100 * gap), ...
        st == 0 && gap < 1e-3);
  % Beside our registered image, the rest is linear against cubic
  % interpolation at the brain's edges, 4 mm voxels apart.
  gap = mean(abs(theirs(mask) - double(ours(mask)))) / range;
  check(sprintf('plastimatch''s image and ours differ by interpolation alone (%.2f%% of the range)', 100 * gap), ...
        st == 0 && gap < 0.025);

  % Images and labels of MOVING's world carried onto FIXED's grid from
  % files: MOVING itself gives the registered image; its brain as labels,
  % stored on a grid of half the resolution, gives about FIXED's brain.
  image = fullfile(dir, 'image.nii');
  warp_file(moving, r, image, 'image');
  [w, wi] = nifti_read(image);
  check('warp_file: an image of MOVING is the registered one, with FIXED''s header', ...
        isequal(w, single(r.registered)) && isequal(wi.affine, info.affine));
  coarse = mi;
  coarse.affine(:, 1:3) = 2 * mi.affine(:, 1:3);
  coarse.voxel_size = 2 * mi.voxel_size;
  labels = uint8(m(1:2:end, 1:2:end, 1:2:end) > 0.1 * max(m(:)));
  nifti_write(fullfile(dir, 'labels.nii.gz'), labels, coarse);
  warp_file(fullfile(dir, 'labels.nii.gz'), r, fullfile(dir, 'labels_on_fixed.nii.gz'));
  w = nifti_read(fullfile(dir, 'labels_on_fixed.nii.gz'));
  brain = ref > 0.1 * max(ref(:));
  check(sprintf('warp_file: labels on another grid land on FIXED''s brain (%.1f%% agree)', 100 * mean(w(:) == brain(:))), ...
        strcmp(class(w), 'uint8') && all(ismember(w(:), [0 1])) && mean(w(:) == brain(:)) > 0.95);

  % The affine stage as ITK's transform file.
  t = fileread(files{3});
  check('affine: an ITK transform file of 12 parameters', ~isempty(strfind(t, 'AffineTransform_double_3_3')) && ...
        numel(sscanf(t(strfind(t, 'Parameters:')(1) + 11:end), '%f')) == 12);
  % plastimatch applies it as RESULT.world_affine says: moving's world
  % point W X for the fixed world point X.
  plain = fullfile(dir, 'affine.txt');
  copyBytes(files{3}, plain);
  [st, out] = system(sprintf(['plastimatch warp --input "%s" --xf "%s" --fixed "%s" --output-img "%s" ' ...
                              '--interpolation linear --output-type float 2>&1'], moving, plain, fixed, warped));
  theirs = double(nifti_read(warped));
  [i, j, k] = ndgrid(0:n(1) - 1, 0:n(2) - 1, 0:n(3) - 1);
  X = [i(:) j(:) k(:)] * info.affine(1:3, 1:3)' + info.affine(1:3, 4)';
  Y = X * r.world_affine(1:3, 1:3)' + r.world_affine(1:3, 4)';
  y = (Y - mi.affine(1:3, 4)') / mi.affine(1:3, 1:3)' + 1;
  linear = interpn(double(m), y(:, 1), y(:, 2), y(:, 3), 'linear', 0);
  gap = mean(abs(theirs(mask) - linear(mask))) / range;
  check(sprintf('affine: plastimatch applies it as our world affine says (%.4f%% of the range)', 100 * gap), ...
        st == 0 && gap < 1e-3);

  % make register's way in: the names from the environment, a relative
  % one taken from the caller's folder, a folder as OUT.
  names = {'CUBETOOLS_FIXED', 'flip/fixed.nii.gz'; 'CUBETOOLS_MOVING', moving; ...
           'CUBETOOLS_OUT', 'by make `x`/'; 'CUBETOOLS_CALLER_DIR', dir};
  mkdir(fullfile(dir, 'by make `x`'));
  before = cellfun(@getenv, names(:, 1), 'UniformOutput', false);
  for k = 1:rows(names)
    setenv(names{k, :});
  end
  evalc('rc = register_command();');
  for k = 1:rows(names)
    setenv(names{k, 1}, before{k});
  end
  check('register_command: relative names from the caller''s folder, OUT a folder', ...
        exist(fullfile(dir, 'by make `x`', 'displacement.nii.gz'), 'file') == 2 && ...
        strcmp(rc.files{1}, [dir '/by make `x`/registered.nii.gz']));
  % MEASURE reaches register_volumes: a measure it does not know is refused.
  names(end + 1, :) = {'CUBETOOLS_MEASURE', 'nmi'};
  for k = 1:rows(names)
    setenv(names{k, :});
  end
  try
    evalc('register_command();');
    refused = '';
  catch err
    refused = err.identifier;
  end
  for k = 1:rows(names)
    setenv(names{k, 1}, '');
  end
  for k = 1:rows(before)
    setenv(names{k, 1}, before{k});
  end
  check('register_command: MEASURE is passed on', strcmp(refused, 'register_volumes:badInput'));

  % A NaN background, as some pipelines write outside the brain: outside
  % the image, said; Inf refused naming the file and the count.
  [f, fi] = nifti_read(fixed);
  f(f < 0.05 * max(f(:))) = NaN;
  nan_file = fullfile(dir, 'fixed nan.nii.gz');
  nifti_write(nan_file, single(f), fi);
  text = evalc(['rn = register_files(nan_file, moving, fullfile(dir, ''nan''), ' ...
                'struct(''iterations'', 5, ''affine_iterations'', 5, ''levels'', 1));']);
  check('NaN background: registered, the NaN voxels said', all(isfinite(rn.displacement(:))) && ...
        ~isempty(strfind(text, sprintf('fixed: %d NaN voxels', nnz(isnan(f))))));
  f(~isnan(f)) = 0;
  f(1:3) = Inf;
  inf_file = fullfile(dir, 'fixed inf.nii.gz');
  nifti_write(inf_file, single(f), fi);
  try
    register_files(inf_file, moving, fullfile(dir, 'inf'), struct('verbose', false));
    check('Inf refused', false);
  catch err
    check('Inf refused, naming the file and the count', strcmp(err.identifier, 'register_files:badInput') && ...
          ~isempty(strfind(err.message, [inf_file ' holds 3 voxels of Inf'])));
  end

  % Outputs that cannot be written are refused before the registration.
  bad = {fullfile(dir, 'missing', 'r'), 'does not exist'; odd, 'is a folder'};
  mkdir(fullfile(dir, 'taken_registered.nii.gz'));
  bad(end + 1, :) = {fullfile(dir, 'taken'), 'is a folder'};
  % A folder as OUT writes inside it: here its registered.nii.gz a folder.
  mkdir(fullfile(odd, 'registered.nii.gz'));
  for k = 1:rows(bad)
    t0 = tic;
    try
      register_files(fixed, moving, bad{k, 1}, struct('verbose', false));
      check(['refused: ' bad{k, 2}], false);
    catch err
      check(sprintf('refused at once: %s (%.2f s)', bad{k, 2}, toc(t0)), ...
            strcmp(err.identifier, 'register_files:badInput') && ~isempty(strfind(err.message, bad{k, 2})) && ...
            toc(t0) < 5);
    end
  end
  status = check_summary();
end

function h = headerBytes(file)
  [v, info] = nifti_read(file);
  h = info.header(:)';
end

function A = oneBased(A)
  A(1:3, 4) = A(1:3, 4) - sum(A(1:3, 1:3), 2);
end

function copyBytes(from, to)
  fid = fopen(from, 'r');
  b = fread(fid, inf, 'uint8=>uint8');
  fclose(fid);
  fid = fopen(to, 'w');
  fwrite(fid, b, 'uint8');
  fclose(fid);
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
