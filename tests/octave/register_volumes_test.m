function status = register_volumes_test()
  refinement();
% register_volumes on a smooth pair with a known shift: the displacement
% found is the shift, nothing folds, the registered image is the moving one
% interpolated; any real class is taken; bad volumes name the argument.
  n = [28 26 24];
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  blob = @(x, y, z) 100 * exp(-((x - 14).^2 / 40 + (y - 13).^2 / 30 + (z - 12).^2 / 25)) + ...
         60 * exp(-((x - 9).^2 + (y - 17).^2 + (z - 9).^2) / 12);
  shift = [1.5 -1 0.75];
  fixed = blob(x, y, z);
  % moving(x + shift) = fixed(x): the displacement to find is the shift.
  moving = blob(x - shift(1), y - shift(2), z - shift(3));
  opts = struct('iterations', 60, 'spacing', 6, 'verbose', false, 'lambda', 1e-7);
  r = register_volumes(fixed, moving, opts);
  check('displacement is X x Y x Z x 3', isequal(size(r.displacement), [n 3]));
  inner = fixed > 20;
  err = zeros(nnz(inner), 3);
  for a = 1:3
    d = r.displacement(:, :, :, a);
    err(:, a) = d(inner) - shift(a);
  end
  e = sqrt(sum(err .^ 2, 2));
  check(sprintf('the shift is found (mean error %.3f voxels)', mean(e)), mean(e) < 0.35);  % a wrong sign or unit gives about 2
  check('nothing folds', all(r.jacobian(:) > 0));
  labels = uint8(1 + (x > 14) + 2 * (y > 13));
  shifted = uint8(1 + (x - shift(1) > 14) + 2 * (y - shift(2) > 13));   % moving's labels
  warped = warp_labels(shifted, r);
  check('labels warped: nearest labels, mostly those of fixed', strcmp(class(warped), 'uint8') && ...
        all(ismember(warped(:), [1 2 3 4])) && mean(warped(inner) == labels(inner)) > 0.9);
  check('grid as CubeSample takes it', isequal(r.grid.scale, [6 6 6]) && numel(r.grid.offset) == 3);
  check('registered is closer to fixed', mean(abs(r.registered(inner) - fixed(inner))) < ...
        0.1 * mean(abs(moving(inner) - fixed(inner))));

  % No iteration: the identity, so the registered image is the moving one
  % at its own nodes (interpolated, not smoothed).
  r0 = register_volumes(fixed, moving, struct('iterations', 0, 'affine', false, 'verbose', false));
  check('no iteration: registered equals moving', max(abs(r0.registered(:) - moving(:))) < 1e-12 * max(moving(:)));
  check('no iteration: Jacobian 1', max(abs(r0.jacobian(:) - 1)) < 1e-14);

  % A mask: only its voxels are points (a wrong mask is refused); an earlier
  % result as the start begins where it ended.
  half = x <= 14;
  rm = register_volumes(fixed, moving, struct('iterations', 3, 'verbose', false, 'mask', half, 'levels', 1, ...
                                              'affine', false));
  model = registration_model(fixed, moving, struct('spacing', 6, 'power', 2, 'lambda', 0, 'mask', half, 'slab', 4000));
  P = cell2mat(cellfun(@(s) s.P, model.slabs(:), 'UniformOutput', false));
  check('mask: its voxels, and only those, are the points', model.npoints == nnz(half) && ...
        size(P, 1) == nnz(half) && all(P(:, 1) <= 14) && numel(model.slabs) > 1);
  check('mask: the registration runs', all(isfinite(rm.displacement(:))) && numel(rm.measure) > 1);
  model = registration_model(fixed, moving, struct('spacing', 6, 'power', 2, 'lambda', 0, 'step', [2 1 3], 'slab', 4000));
  P = cell2mat(cellfun(@(s) s.P, model.slabs(:), 'UniformOutput', false));
  check('step per axis: every 2nd x, every y, every 3rd z', model.npoints == 14 * 26 * 8 && ...
        isequal(unique(P(:, 1))', 1:2:27) && isequal(unique(P(:, 2))', 1:26) && isequal(unique(P(:, 3))', 1:3:22));
  for bad = {false(n), true(3, 3, 3)}
    try
      register_volumes(fixed, moving, struct('mask', bad{1}, 'verbose', false));
      check('a bad mask refused', false);
    catch e
      check('a bad mask refused', strcmp(e.identifier, 'register_volumes:badInput') && ~isempty(strfind(e.message, 'mask')));
    end
  end
  ri = register_volumes(fixed, moving, struct('iterations', 0, 'verbose', false, 'initial', r));
  check('initial: starts where the earlier result ended', ...
        max(abs(ri.displacement(:) - r.displacement(:))) < 0.05 * max(abs(r.displacement(:))));

  r8 = register_volumes(uint8(fixed), single(moving), struct('iterations', 2, 'verbose', false));
  r8d = register_volumes(double(uint8(fixed)), double(single(moving)), struct('iterations', 2, 'verbose', false));
  check('uint8 and single taken exactly', isequal(r8.coefficients, r8d.coefficients));
  nanBackground(fixed, moving, shift, opts, inner);
  infinite = fixed;
  infinite([3 40]) = [Inf -Inf];
  for bad = {{'FIXED', {'x', moving}}, {'MOVING', {fixed, moving + 1i}}, {'MOVING', {fixed, {moving}}}, ...
             {'FIXED holds 2 voxels of Inf', {infinite, moving}}, ...
             {'MOVING has no finite voxel', {fixed, NaN(size(moving))}}}
    try
      register_volumes(bad{1}{2}{1}, bad{1}{2}{2}, struct('verbose', false));
      check(['refused: ' bad{1}{1}], false);
    catch e
      check(['refused, naming ' bad{1}{1}], strcmp(e.identifier, 'register_volumes:badInput') && ...
            ~isempty(strfind(e.message, bad{1}{1})));
    end
  end

  % Two files registered from the shell's way in: NIfTI out, displacement
  % in the files' units.
  dir = tempname();
  mkdir(dir);
  nifti_write(fullfile(dir, 'f.nii'), single(fixed), [2 2 2]);
  nifti_write(fullfile(dir, 'm.nii.gz'), single(moving), [2 2 2]);
  rf = register_files(fullfile(dir, 'f.nii'), fullfile(dir, 'm.nii.gz'), fullfile(dir, 'out'), ...
                      struct('iterations', 3, 'verbose', false));
  [reg, info] = nifti_read(fullfile(dir, 'out_registered.nii.gz'));
  field = nifti_read(fullfile(dir, 'out_displacement.nii.gz'));
  lps = reshape(world_displacement(rf), [], 3) .* [-1 -1 1];
  check('files: registered image written', isequal(size(reg), n) && isequal(info.voxel_size, [2 2 2]));
  check('files: displacement a vector field in LPS mm', isequal(size(field), [n 1 3]) && ...
        isequal(rf.voxel_size, [2 2 2]) && isequal(reshape(double(field), [], 3), double(single(lps))));
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
  status = check_summary();
end

% A level's deformation carried onto the next level's grid is the same
% function: sampled at the finer level's voxels (x_fine = 2 x_coarse - 1),
% both give the same displacement up to rounding.
% A NaN background (as some pipelines write outside the brain): FIXED's
% NaN voxels are no points and neither volume's NaN voxels count in its
% range; the shift is found as well, with the same bits on any thread
% count; a mask keeps its own voxels that are not NaN.
function nanBackground(fixed, moving, shift, opts, inner)
  f = fixed;
  f(fixed < 2) = NaN;
  m = moving;
  m(moving < 2) = NaN;
  opts.threads = 1;
  text = evalc('r = register_volumes(f, m, setfield(opts, ''verbose'', true));');
  check('NaN background: said', ~isempty(strfind(text, sprintf('fixed: %d NaN voxels', nnz(isnan(f))))) && ...
        ~isempty(strfind(text, sprintf('moving: %d NaN voxels', nnz(isnan(m))))));
  err = reshape(r.displacement, [], 3)(inner(:), :) - shift;
  e = sqrt(sum(err .^ 2, 2));
  check(sprintf('NaN background: the shift is found (mean error %.3f voxels)', mean(e)), mean(e) < 0.35);
  check('NaN background: all finite', all(isfinite(r.displacement(:))) && all(isfinite(r.registered(:))));
  r3 = register_volumes(f, m, setfield(opts, 'threads', 3));
  check('NaN background: the same bits on 3 threads', isequal(r3.coefficients, r.coefficients) && ...
        isequal(r3.registered, r.registered));
  % FIXED's NaN voxels leave the points: a model of the same bins with the
  % mask ~isnan(f) has the points of the registration's first evaluation.
  x = size(f, 1);
  half = false(size(f));
  half(1:floor(x / 2), :, :) = true;
  rm = register_volumes(f, m, struct('verbose', false, 'mask', half, 'iterations', 2, 'levels', 1, 'affine', false));
  rn = register_volumes(f, m, struct('verbose', false, 'mask', half & ~isnan(f), 'iterations', 2, 'levels', 1, ...
                                     'affine', false));
  check('NaN background: a mask keeps its voxels that are not NaN', isequal(rm.coefficients, rn.coefficients));
  try
    register_volumes(f, m, struct('verbose', false, 'mask', isnan(f)));
    check('NaN background: a mask of NaN voxels alone refused', false);
  catch e
    check('NaN background: a mask of NaN voxels alone refused', ~isempty(strfind(e.message, 'OPTS.mask')));
  end
end

function refinement()
  rand('seed', 9);
  for case_ = {{[17 13 11], 4}, {[33 20 9], [5 3 4]}}
    n = case_{1}{1};
    S = case_{1}{2} .* [1 1 1];
    coarse_n = ceil(n / 2);
    ncp_coarse = ceil((coarse_n - 1) ./ S) + 4;
    ncp_fine = ceil((n - 1) ./ S) + 4;
    c = randn([ncp_coarse 3]);
    f = refine_grid(c, ncp_fine);
    [i, j, k] = ndgrid(1:n(1), 1:n(2), 1:n(3));
    P = [i(:) j(:) k(:)];
    u_fine = CubeSample(P, f, 1 - 2 * S, S);
    u_coarse = CubeSample((P + 1) / 2, c, 1 - 2 * S, S);
    check(sprintf('grid %s refined: the same deformation', mat2str(ncp_coarse)), ...
          isequal(size(f), [ncp_fine 3]) && max(abs(u_fine(:) - u_coarse(:))) <= 1e-13 * max(abs(u_coarse(:))));
  end
end
