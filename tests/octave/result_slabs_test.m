function status = result_slabs_test()
% The result's fields, formed a slab of z-planes at a time (the last slab
% shorter), have the bits of one WarpField call over the whole volume,
% scaled as a whole: the displacement in voxel_size units, the Jacobian,
% the registered image back on MOVING's intensities; and register_files
% writes the fields (the displacement in world axes, the inverse) with
% the bits of the whole-volume formula.
  rand('seed', 5);
  % name, FIXED's size, fixed_affine, moving_affine (exact inverses: the
  % reference's voxel map has the registration's bits)
  cases = {
    'one grid, two slabs',                 [64 64 72], eye(4),                                   eye(4)
    'anisotropic, MOVING permuted, scaled', [70 50 80], [diag([1.5 1 2]), [3; -2; 1]; 0 0 0 1], [0 2 0 -4; -1 0 0 60; 0 0 1 2; 0 0 0 1]
  };
  for k = 1:rows(cases)
    [name, n, Af, Am] = cases{k, :};
    [fixed, moving] = pair(n);
    opts = struct('fixed_affine', Af, 'moving_affine', Am, 'levels', 1, 'affine', false, 'centres', false, ...
                  'iterations', 3, 'percentiles', [0 100], 'bins', 24, 'measure', 'power', 'verbose', false, ...
                  'threads', 2);
    r = register_volumes(fixed, moving, opts);
    [u, j, w] = wholeVolume(r, fixed, moving, Af, Am);
    check([name ': more than one slab'], n(1) * n(2) * n(3) > 2^18);
    check([name ': displacement'], isequal(r.displacement, u));
    check([name ': Jacobian'], isequal(r.jacobian, j));
    check([name ': registered'], isequal(r.registered, w));
  end
  check('the deformation is not the identity', max(abs(r.displacement(:))) > 0.01);

  % register_files: the field files against the formula over the whole
  % volume (world axes, LPS, single), on an oblique FIXED.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  n = [60 66 70];
  [fixed, moving] = pair(n);
  R = rotation(0.3, 0.2, -0.25);
  fi = struct('affine', [R * diag([1 1.2 1]), [-30; 20; 5]; 0 0 0 1], 'sform_code', 1, 'qform_code', 1);
  mi = struct('affine', [diag([1 1.2 1]), [-28; 22; 4]; 0 0 0 1], 'sform_code', 1, 'qform_code', 1);
  fi.voxel_size = sqrt(sum(fi.affine(1:3, 1:3) .^ 2, 1));
  mi.voxel_size = [1 1.2 1];
  nifti_write(fullfile(dir, 'f.nii'), single(fixed), fi);
  nifti_write(fullfile(dir, 'm.nii'), single(moving), mi);
  r = register_files(fullfile(dir, 'f.nii'), fullfile(dir, 'm.nii'), fullfile(dir, 'out'), ...
                     struct('levels', 1, 'affine', false, 'iterations', 2, 'measure', 'power', 'verbose', false, ...
                            'inverse', true, 'threads', 2));
  field = nifti_read(fullfile(dir, 'out_displacement.nii.gz'));
  check('files: the displacement field''s bits', sameBits(field, itkWhole(world_displacement(r))));
  inverse = nifti_read(fullfile(dir, 'out_inverse.nii.gz'));
  check('files: the inverse''s bits', sameBits(inverse, itkWhole(r.inverse)));
  status = check_summary();
end

% A smooth volume of FIXED's size with a bright blob, and MOVING the same
% values shifted: one intensity range (minimum and maximum) for both.
function [fixed, moving] = pair(n)
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  c = n / 2;
  fixed = 100 * exp(-((x - c(1)) .^ 2 / 150 + (y - c(2)) .^ 2 / 90 + (z - c(3)) .^ 2 / 200)) + 5 * rand(n);
  moving = circshift(fixed, [2 -1 1]);
end

% The result's fields from one WarpField call over the whole volume,
% scaled as whole arrays, as a reference that shares no slab.
function [u, j, w] = wholeVolume(r, fixed, moving, Af, Am)
  lo = min(fixed(:));
  hi = max(fixed(:));
  bins = 24;   % not a power of 2: the scale is rounded
  M = spline_coefficients((moving - lo) * (bins / (hi - lo)));
  one = [eye(3), -ones(3, 1); 0 0 0 1];   % 1-based voxels to 0-based
  T = (Am * one) \ (Af * one);
  tail = {};
  if ~isequal(Af, Am)
    tail = {T(1:3, :)};
  end
  n = size(fixed);
  [U, j, R] = WarpField(n, r.coefficients, r.grid.offset, r.grid.scale, M, [0 0 0], [1 1 1], tail{:});
  for a = 1:3
    U(:, a) = U(:, a) * r.voxel_size(a);
  end
  u = reshape(U, [n 3]);
  w = R * ((hi - lo) / bins) + lo;
end

% A world (RAS) displacement X x Y x Z x 3 as ITK's field, from the whole
% array at once: the first two axes negated, X x Y x Z x 1 x 3 single.
function f = itkWhole(d)
  n = size(d);
  d(:, :, :, 1:2) = -d(:, :, :, 1:2);
  f = reshape(single(d), [n(1:3) 1 3]);
end

function yes = sameBits(a, b)
  yes = isequal(size(a), size(b)) && strcmp(class(a), class(b)) && ...
        isequal(typecast(a(:), 'uint32'), typecast(b(:), 'uint32'));
end

function R = rotation(a, b, c)
  Rx = [1 0 0; 0 cos(a) -sin(a); 0 sin(a) cos(a)];
  Ry = [cos(b) 0 sin(b); 0 1 0; -sin(b) 0 cos(b)];
  Rz = [cos(c) -sin(c) 0; sin(c) cos(c) 0; 0 0 1];
  R = Rz * Ry * Rx;
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
