function status = register_spacing_test()
% The default control spacing follows both grids' voxels: 5 of FIXED's
% smallest and at least 8 mm (10 under mutual information); along each
% axis at least 2.5 of its own voxels (thick slices); where the two grids'
% voxels differ along an axis of FIXED by 1.5 times or more, at least 2.5
% of the coarser one along every axis, MOVING's voxel along FIXED's axis
% being that of its nearest axis (permuted and oblique grids). The finest
% grid's spacing is RESULT.grid.scale in FIXED's voxels.
  turn = @(deg) [cosd(deg) -sind(deg) 0; sind(deg) cosd(deg) 0; 0 0 1];
  % FIXED's voxels, MOVING's axes (columns: its voxel steps in the world),
  % measure, the spacing expected along FIXED's axes (mm).
  cases = {
    'isotropic 2 mm',                       [2 2 2],    diag([2 2 2]),                 'power', [10 10 10]
    'isotropic 1 mm: the 8 mm floor',       [1 1 1],    diag([1 1 1]),                 'power', [8 8 8]
    'isotropic 2 mm, mutual information',   [2 2 2],    diag([2 2 2]),                 'mi',    [10 10 10]
    'isotropic 3 mm',                       [3 3 3],    diag([3 3 3]),                 'power', [15 15 15]
    '1 x 1 x 3 on one grid: 7.5 under 8',   [1 1 3],    diag([1 1 3]),                 'power', [8 8 8]
    '2 x 2 x 6 on one grid',                [2 2 6],    diag([2 2 6]),                 'power', [10 10 15]
    '4 x 4 x 12 on one grid',               [4 4 12],   diag([4 4 12]),                'power', [20 20 30]
    '2 mm against 2 x 2 x 6',               [2 2 2],    diag([2 2 6]),                 'power', [15 15 15]
    '2 x 2 x 6 against 2 mm',               [2 2 6],    diag([2 2 2]),                 'power', [15 15 15]
    'axial against coronal, stored x z y',  [2 2 6],    [2 0 0; 0 0 6; 0 2 0],         'power', [15 15 15]
    'coronal flipped, stored z x y',        [4 4 4],    [0 -4 0; 0 0 12; 4 0 0],       'power', [30 30 30]
    'oblique 2 x 2 x 6 against 2 mm',       [2 2 2],    turn(20) * diag([2 2 6]),      'power', [15 15 15]
    'finer MOVING: FIXED''s rule',          [1 1 1],    diag([0.5 0.5 0.5]),           'power', [8 8 8]
    'within 1.5 times: FIXED''s rule',      [2 2 2],    diag([2 2 2.9]),               'power', [10 10 10]
  };
  n = [24 22 20];
  [x, y, z] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  v = 100 * exp(-((x - 12).^2 / 40 + (y - 11).^2 / 30 + (z - 10).^2 / 25));
  for k = 1:rows(cases)
    [label, voxel, axes, measure, expected] = cases{k, :};
    opts = struct('fixed_affine', [diag(voxel), zeros(3, 1); 0 0 0 1], 'moving_affine', [axes, zeros(3, 1); 0 0 0 1], ...
                  'measure', measure, 'affine', false, 'iterations', 0, 'levels', 1, 'verbose', false, 'threads', 1);
    r = register_volumes(v, v, opts);
    got = r.grid.scale .* voxel;
    check(sprintf('%s: spacing %s mm (expected %s)', label, mat2str(got, 4), mat2str(expected)), ...
          max(abs(got - expected)) < 1e-9);
  end
  % A spacing given is kept, one value or one per axis.
  opts = struct('fixed_affine', diag([2 2 6 1]), 'moving_affine', diag([2 2 2 1]), 'affine', false, 'iterations', 0, ...
                'levels', 1, 'verbose', false, 'threads', 1, 'spacing', [12 14 18]);
  r = register_volumes(v, v, opts);
  check('a spacing given is kept', max(abs(r.grid.scale .* [2 2 6] - [12 14 18])) < 1e-9);
  status = check_summary();
end
