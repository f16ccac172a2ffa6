function result = register_volumes(fixed, moving, opts)
% register_volumes  Register MOVING onto FIXED with a B-spline deformation.
%
%   RESULT = register_volumes(FIXED, MOVING)
%   RESULT = register_volumes(FIXED, MOVING, OPTS)
%
%   FIXED and MOVING are 3-D volumes of any real numeric class (converted
%   to double, exactly; NaN where there is no image), each with its own grid: OPTS.fixed_affine and
%   OPTS.moving_affine place their voxels in the world (from files,
%   register_files reads them from the headers). They may differ in size,
%   voxel size, orientation (any permutation and flip of the axes, oblique)
%   and origin; the result lives on FIXED's grid, and MOVING is sampled at
%   its own voxel coordinates of each world point. MOVING is interpolated:
%   its cubic B-spline coefficients (spline_coefficients) are what BinPower
%   and the registered image sample.
%
%   The deformation u is a cubic B-spline with 3 channels on a coarse grid
%   over FIXED's voxels; the cost is BinPower's measure between MOVING at
%   the world point of x + u(x) and FIXED at x over the points x, plus
%   OPTS.bending times the mean square of the coefficients' second
%   differences along the grid axes (in voxels; zero for any affine
%   deformation, so it holds the deformation smooth without pulling it
%   back), plus OPTS.lambda * sum(coefficients.^2). The cost and its exact
%   gradient come from one WarpPower call an evaluation (the chain of
%   CubeSample, BinPower and CoefScatter), carried through the affine
%   between the two grids; L-BFGS with a backtracking line search
%   minimises it. With OPTS.measure 'mi' the measure is MutualInfo's
%   (negated mutual information on OPTS.bins bins), for volumes of two
%   contrasts: T1 against T2, CT against MR.
%
%   NaN voxels (as some pipelines write outside the brain) are outside
%   the image: FIXED's are no points (OPTS.mask loses them), they count in
%   neither volume's intensity range, and both volumes read them as the low
%   end of their range (bin 0), which carries no intensity mass for the
%   centres; a volume of NaN alone, or with Inf or -Inf anywhere, is
%   refused.
%
%   Intensities: each volume is put on OPTS.bins unit bins from its own
%   robust range, its OPTS.percentiles (low, high) of all its voxels mapped
%   to 0 and OPTS.bins, linearly, nothing clamped (percentile q is the
%   sorted voxel at 1 + round(q / 100 * (n - 1)); a volume whose range
%   there is empty takes its minimum and maximum). Where the two ranges
%   agree within a tenth of FIXED's, the pair is taken to share one scale
%   and MOVING takes FIXED's range. So the two volumes may come on
%   different intensity scales (another scanner, a rescaled copy), but
%   for the binned power they must show one contrast: it compares their
%   values. Mutual information compares how one's values predict the
%   other's, so any contrast will do; there each volume keeps its own range.
%
%   Two contrasts are never registered by the binned power in silence.
%   After the affine stage, at the pyramid level whose voxels are nearest
%   4 (mm), FIXED's voxels inside it (its bins above a tenth of OPTS.bins;
%   up to 2^18 of them, on a lattice) are compared with MOVING at the
%   affine stage's match: the correlation r of their bins, and the
%   correlation ratio e (the larger of the two directions': how well one's
%   bins predict the other's, by any map). A warp that the affine stage
%   leaves lowers both alike, e with r^2; a change of contrast lowers r
%   alone. So r|r|/e, the share of the dependence that a rising straight
%   line explains, tells the two apart: over a family of T1 brains under
%   warps of up to 8 mm, rigid motions and shifts, and pairs of one brain
%   warped by up to 8 mm either way (bench/FAMILY.md), it was 0.93 or more
%   for one contrast, 0.29 or less for T2-like copies and below 0 for
%   inverted ones, either one FIXED. Where e is below 0.5 (little
%   dependence: the binned power's affine stage may have lost a pair of
%   two contrasts, or a large warp remains), the share is taken instead at
%   the match of an affine stage under mutual information on the same
%   level, which aligns either kind. Below 0.5 the contrasts are taken to
%   differ:
%     measure 'auto'   (the default) registers the pair again from the
%                      start under mutual information, with a warning
%                      (register_volumes:contrast) that says so;
%     measure 'power'  stops with the error register_volumes:contrast,
%                      which names measure 'mi' (MEASURE=mi from make
%                      register).
%   RESULT.measure_used says which measure gave the result. The check
%   needs the affine stage: with OPTS.affine false or OPTS.initial given
%   it is not made.
%
%   Coarse to fine: OPTS.levels pyramid levels. A level halves FIXED along
%   the axes whose voxels are fine, those within 1.5 times its smallest
%   voxel and of 16 voxels or more ([1 4 6 4 1]/16 along the axis, then
%   every second voxel: 1 x 1 x 3 mm voxels give 2 x 2 x 3, then 4 x 4 x 6),
%   and MOVING along each axis as long as its voxels stay within 1.5 times
%   the level's smallest. The control grid is halved from level to level in
%   millimetres; a level's deformation is carried onto the next, finer grid
%   exactly (cubic B-spline subdivision). Where the volumes' centres of
%   intensity mass lie far apart (more than a tenth of FIXED's smallest
%   extent, as when one header holds scanner coordinates and the other a
%   template's), the start is the shift that aligns them. Before the first
%   level an affine stage (12 parameters, the same cost) finds the gross
%   misalignment, unless OPTS.affine is false.
%
%   OPTS fields (defaults):
%     fixed_affine, moving_affine
%                  4 x 4 maps from 0-based voxel indices (i, j, k, 1) to
%                  world coordinates, as NIfTI's sform; default
%                  diag([voxel_size 1]) for both: one grid
%     voxel_size   the lengths of fixed_affine's columns, else [1 1 1]:
%                  spacing and the displacement are in these units
%     spacing      5 of FIXED's smallest voxel, and at least 8 (10 for
%                  measure 'mi'), in voxel_size units (mm from files): the
%                  control points' spacing at the finest level: 8 mm at
%                  1 mm voxels and at 1 x 1 x 3, 10 at 2 mm, 15 at 3 mm.
%                  Over a family of T1 brains under warps with knots every
%                  8 to 40 mm (bench/FAMILY.md) these did best: at 2 mm,
%                  16 mm smooths away half of a fine warp's detail, 8 mm
%                  fits the images' interpolation error on smooth ones.
%                  Along each axis at least 2.5 of its own voxels (2 x 2 x 6
%                  mm: 10, 10 and 15); where the two grids' voxels differ
%                  along an axis of FIXED by 1.5 times or more (thick slices
%                  against thin ones, or across them), at least 2.5 of the
%                  coarser voxel there along every axis (2 mm against
%                  2 x 2 x 6: 15). One value, or one per axis of FIXED.
%     levels       3 (fewer when the image is small)
%     iterations   40 per level (one value, or one per level, coarse first)
%     tolerance    5e-4: a level (and the affine stage) stops earlier once
%                  five iterations lower the cost by less than this part of
%                  it; 0 runs every iteration
%     affine       true; affine_iterations 30
%     centres      'auto' (align the centres of mass when far apart), true
%                  (always), false (never)
%     percentiles  [0.5 99.5], the robust range of each volume's intensities
%     mask         [] (every voxel); a logical array of FIXED's size: the
%                  points are FIXED's voxels where it is true. After the
%                  start (the affine stage, or the centres' shift), only
%                  those whose match lies inside MOVING's grid stay: where
%                  the field of view cuts the head, a point with nothing to
%                  compare with would pull the deformation
%     step         [] : at each level, steps of 1 or 2 voxels along the
%                  axes, x first, the fewest 2s (up to [2 2 2]) that leave
%                  at most 2^21 points, the mask's voxels where there is
%                  one (a 1 mm brain, 181 x 217 x 181: [2 2 1], a quarter
%                  of its voxels); a level's points are every STEP(a)
%                  voxels along axis a. One number or three: that step at
%                  the finest level, 1 at the others
%     initial      [] ; a RESULT of an earlier registration of the same
%                  pair (its coefficients and grid): the start, instead of
%                  the affine stage
%     inverse      false; true adds RESULT.inverse (inverse_displacement)
%     bending      0.2: with 32 bins and power 2 the measure is of the
%                  order of 1, and a deformation that bends by a voxel
%                  between neighbouring control points costs 0.2; 1 gives
%                  a stiffer result, 0.05 a looser one. Over the family
%                  of T1 brains, 0.2 did best (0.3 and more gain on
%                  smooth warps what they lose, and more, on fine ones)
%     lambda       0: sum(coefficients.^2) pulls the whole displacement,
%                  shifts included, back towards zero; leave it at 0
%                  unless that is wanted
%     measure      'auto': the binned power, mutual information where the
%                  contrasts differ (above); 'power' (the binned power: one
%                  contrast; an error where they differ) or 'mi' (mutual
%                  information: two contrasts)
%     bins         32 for the binned power, 96 for mutual information
%                  (with 32 its errors on the family's two-contrast pairs
%                  were a tenth larger)
%     power 2, verbose true, slab 2^25, threads nproc()
%
%   The modules run on OPTS.threads threads: CUBETOOLS_THREADS is set for
%   the registration and given back its value afterwards. The result has
%   the same bits with any number of threads and on every machine: every
%   sum and every product of affines runs in a fixed order.
%
%   RESULT fields: coefficients (the finest level's, [ncp 3], in FIXED's
%   voxels), grid (their offset and scale, in voxels: node (i, j, k) lies
%   at voxel offset + [i j k] .* scale, as CubeSample takes them), affine
%   (4 x 4, FIXED's 1-based voxel coordinates: the affine stage's x + u(x)),
%   world_affine (4 x 4, the same map between world points), displacement
%   (X x Y x Z x 3, along FIXED's voxel axes in voxel_size units: voxel x of
%   FIXED matches the world point of x + displacement(x) ./ voxel_size;
%   world_displacement turns it into world axes), jacobian (X x Y x Z, the
%   determinant of the deformation's Jacobian; <= 0 where it folds),
%   registered (MOVING interpolated there, on FIXED's grid; where MOVING's
%   voxels are finer than FIXED's, from MOVING brought to FIXED's finest
%   voxel by the pyramid's filter), voxel_size,
%   fixed_affine, moving_affine, moving_size, measure_used ('power' or
%   'mi'), measure, step and seconds
%   (per iteration, every level in turn), level (the level of each
%   iteration), inverse (when asked for). warp_labels carries a label
%   image of MOVING onto FIXED with it.
%
%   Example:
%     [f, fi] = nifti_read('fixed.nii.gz');  [m, mi] = nifti_read('moving.nii.gz');
%     r = register_volumes(f, m, struct('fixed_affine', fi.affine, 'moving_affine', mi.affine));
%
%   See also register_files, warp_labels, world_displacement,
%   inverse_displacement, spline_coefficients.
  if nargin < 3
    opts = struct();
  end
  fixed = realVolume(fixed, 'FIXED');
  moving = realVolume(moving, 'MOVING');
  if ~isstruct(opts)
    error('register_volumes:badInput', 'register_volumes: OPTS must be a struct');
  end
  given = opts;
  opts = withDefaults(opts, defaultsFor(opts));
  if ~ischar(opts.measure) || ~any(strcmp(opts.measure, {'auto', 'power', 'mi'}))
    error('register_volumes:badInput', 'register_volumes: OPTS.measure must be ''auto'', ''power'' or ''mi''');
  end
  [Af, Am] = gridAffines(opts);
  opts.voxel_size = opts.voxel_size(:)' .* [1 1 1];
  opts.t0 = tic;
  n = shape3(fixed);
  mask = checkedMask(opts.mask, n);
  % NaN voxels are outside the image: FIXED's are no points, neither
  % volume's count in its range, and both read as the low end of their
  % range (bin 0, no intensity mass).
  outside_f = isnan(fixed);
  outside_m = isnan(moving);
  if any(outside_f(:))
    if isempty(mask)
      mask = ~outside_f;
    else
      mask = mask & ~outside_f;
    end
    if ~any(mask(:))
      error('register_volumes:badInput', 'register_volumes: OPTS.mask selects no voxel of FIXED that is not NaN');
    end
    say(opts, 'fixed: %d NaN voxels, left out as outside the image\n', nnz(outside_f));
  else
    outside_f = [];
  end
  if any(outside_m(:))
    say(opts, 'moving: %d NaN voxels, read as outside the image (the low end of its range)\n', nnz(outside_m));
  else
    outside_m = [];
  end

  threads_before = getenv('CUBETOOLS_THREADS');
  setenv('CUBETOOLS_THREADS', sprintf('%d', opts.threads));
  restore = onCleanup(@() setenv('CUBETOOLS_THREADS', threads_before));

  [lo, hi] = intensityRanges(finiteVoxels(fixed, outside_f), finiteVoxels(moving, outside_m), opts);
  F = intensity_bins(fixed, opts.bins, lo(1), hi(1));
  F(outside_f) = 0;
  moving_size = shape3(moving);
  M = intensity_bins(moving, opts.bins, lo(2), hi(2));
  M(outside_m) = 0;
  clear outside_f outside_m;
  lo = lo(2);
  hi = hi(2);
  levels = registration_pyramid(F, Af, M, Am, mask, max(1, opts.levels));
  clear F M;
  count = numel(levels);
  iterations = opts.iterations(:)' .* ones(1, count);
  say(opts, 'threads: %d (CUBETOOLS_THREADS, set for this registration); %d level(s)\n', opts.threads, count);
  if ~isempty(levels(1).T)
    say(opts, 'moving: %d x %d x %d voxels of %.3g x %.3g x %.3g, on its own grid\n', ...
        moving_size, voxel_sizes(Am));
  end
  shift = startingShift(levels, opts);

  % The control spacing in each level's voxels: halved in mm from level to
  % level, so the same number of voxels along every axis that halves.
  spacing = opts.spacing ./ opts.voxel_size;
  result.measure = [];
  result.step = [];
  result.seconds = [];
  result.level = [];
  result.affine = eye(4);
  c = [];
  for l = count:-1:1
    % The coarser level's points go before this level's are formed.
    clear model;
    level = levels(l);
    level_opts = opts;
    level_opts.spacing = spacing .* 2 ^ (l - 1) ./ level.h;
    level_opts.mask = level.mask;
    if ~isempty(c) && isempty(opts.initial)
      level_opts.mask = overlapMask(level, result.affine, level.mask);
    end
    level_opts.transform = level.T;
    level_opts.voxel = voxel_sizes(level.Af);
    if isempty(opts.step)
      level_opts.step = latticeStep(size(level.F), level.mask, 2^21);
    elseif l == 1
      level_opts.step = opts.step;
    else
      level_opts.step = 1;
    end
    model = registration_model(level.F, spline_coefficients(level.M), level_opts);
    if isempty(c)
      if ~isempty(opts.initial)
        c = startingCoefficients(opts.initial, model, level.h);
      elseif opts.affine
        [c, A] = affine_stage(model, opts, shift ./ level.h);
        % In full-resolution voxels: x = h (x_l - 1) + 1 along each axis.
        S = [diag(level.h), (1 - level.h)'; 0 0 0 1];
        result.affine = affine_product(affine_product(S, A), affine_inverse(S));
        if ~strcmp(opts.measure, 'mi')
          agreement = contrastCheck(levels, level, level_opts, model, result.affine, shift ./ level.h, opts);
          if agreement.linear < 0.5
            result = otherContrast(fixed, moving, given, opts, agreement);
            return;
          end
        end
      else
        c = repmat(reshape(shift ./ level.h, 1, 1, 1, 3), model.ncp);
        result.affine = [eye(3), shift'; 0 0 0 1];
      end
      clear moving fixed;
      if isempty(opts.initial)
        inside = overlapMask(level, result.affine, level.mask);
        if ~isequal(inside, level.mask)
          level_opts.mask = inside;
          model = registration_model(level.F, model.image, level_opts);
        end
      end
    else
      % Components along the axes that halved double in the finer voxels.
      ratio = levels(l + 1).h ./ level.h;
      c = refine_grid(c, model.ncp) .* reshape(ratio, 1, 1, 1, 3);
    end
    say(opts, 'level %d: %d x %d x %d voxels, %d points, control grid %d x %d x %d\n', ...
        l, shape3(level.F), model.npoints, model.ncp);
    % The model holds what the level's volumes gave: the points' values and
    % the image's coefficients.
    [levels(l).F, levels(l).M, level] = deal([]);
    [c, history] = lbfgs_minimise(@(c) registration_gradient(model, c), @(c) registration_gradient(model, c), ...
                                  c, iterations(count - l + 1), opts);
    result.measure = [result.measure, history.measure];
    result.step = [result.step, history.step];
    result.seconds = [result.seconds, history.seconds];
    result.level = [result.level, l * ones(size(history.step))];
  end

  result.measure_used = 'power';
  if strcmp(opts.measure, 'mi')
    result.measure_used = 'mi';
  end
  result.coefficients = c;
  result.grid = struct('offset', model.doff, 'scale', model.dsc);
  T = levels(1).T;
  % The finest level's image coefficients are the moving volume's own; the
  % levels' other images and the points are done with: the result's arrays
  % take their place.
  M = model.image;
  clear model levels level_opts inside;
  % Back from the bins to MOVING's intensities (the bins are linear in them).
  if hi > lo
    k = (hi - lo) / opts.bins;
    intensity = @(r) r * k + lo;
  else
    intensity = @(r) repmat(lo, size(r));
  end
  [result.jacobian, result.registered] = warped_at_voxels(n, c, result.grid, M, T, intensity);
  clear M;
  result.moving_size = moving_size;
  result.displacement = reshape(deformation_at_voxels(n, c, result.grid, opts.voxel_size), [n 3]);
  result.voxel_size = opts.voxel_size;
  result.fixed_affine = opts.fixed_affine;
  result.moving_affine = opts.moving_affine;
  Af1 = one_based(opts.fixed_affine);
  result.world_affine = affine_product(affine_product(Af1, result.affine), affine_inverse(Af1));
  if opts.inverse
    result.inverse = inverse_displacement(result);
  end
  result.seconds_total = toc(opts.t0);
end

% Whether FIXED and MOVING show one contrast: contrast_agreement after the
% binned power's affine stage (A, in FIXED's full-resolution voxels), and
% where it finds little dependence (a correlation ratio below 0.5: that
% stage may have lost a pair of two contrasts, or a large warp remains),
% again after an affine stage under mutual information on the same level
% (MODEL's, from the start SHIFT in its voxels), which aligns either kind.
% Its linear share decides: 0.5 or more is one contrast.
function agreement = contrastCheck(levels, level, level_opts, model, A, shift, opts)
  [agreement, L] = contrastAgreement(levels, A, opts.bins);
  say(opts, ['contrasts: correlation %.3f, correlation ratio %.3f, linear share %.3f inside FIXED after the ' ...
             'affine stage (at level %d)\n'], agreement.correlation, agreement.ratio, agreement.linear, L);
  if agreement.ratio >= 0.5
    return;
  end
  level_opts.measure = 'mi';
  [~, B] = affine_stage(registration_model(level.F, model.image, level_opts), opts, shift);
  S = [diag(level.h), (1 - level.h)'; 0 0 0 1];
  agreement = contrastAgreement(levels, affine_product(affine_product(S, B), affine_inverse(S)), opts.bins);
  say(opts, ['contrasts: correlation %.3f, correlation ratio %.3f, linear share %.3f after an affine stage ' ...
             'under mutual information\n'], agreement.correlation, agreement.ratio, agreement.linear);
end

% contrast_agreement at the level whose smallest voxel is nearest 4 (mm
% for files): one scale for every input, fine enough to resolve tissues,
% coarse enough that a warp the affine stage leaves does not hide them.
% A: the affine stage's map in FIXED's full-resolution voxels.
function [s, L] = contrastAgreement(levels, A, bins)
  size_of = arrayfun(@(v) min(voxel_sizes(v.Af)), levels);
  [~, L] = min(abs(log(size_of / 4)));
  B = levelMatch(levels(L), A);
  s = contrast_agreement(levels(L).F, levels(L).M, @(P) affine_points(B, P), bins);
end

% A (FIXED's full-resolution 1-based voxels to their matches) as the map
% from a level's voxels of FIXED to its voxels of MOVING.
function B = levelMatch(level, A)
  % Level voxels to full-resolution ones and back: x = h (x_l - 1) + 1.
  S = [diag(level.h), (1 - level.h)'; 0 0 0 1];
  B = affine_product(affine_inverse(S), affine_product(A, S));
  if ~isempty(level.T)
    B = affine_product(level.T, B);
  end
end

% The points of a level that the start (the affine stage's map, A: FIXED's
% full-resolution 1-based voxels to the matching ones) takes inside
% MOVING's grid, within MASK when it is given: a point whose match lies
% outside has nothing to be compared with (a field of view that cuts the
% head), and left in it pulls the deformation. MASK itself where every
% point is inside, or none would be.
function inside = overlapMask(level, A, mask)
  n = shape3(level.F);
  B = levelMatch(level, A);
  m = shape3(level.M);
  inside = true(n);
  slabs = voxel_slabs(n);
  for a = 1:3
    % Row a of B at every voxel, its terms in a fixed order; a slab of
    % z-planes at a time, not a volume of doubles.
    xy = reshape((1:n(1)) * B(a, 1), [], 1) + reshape((1:n(2)) * B(a, 2), 1, []);
    zs = reshape((1:n(3)) * B(a, 3), 1, 1, []);
    for s = 1:rows(slabs)
      z = slabs(s, 1):slabs(s, 2);
      q = (xy + zs(z)) + B(a, 4);
      inside(:, :, z) = inside(:, :, z) & q >= 1 & q <= m(a);
    end
  end
  if all(inside(:))
    inside = mask;
    return;
  end
  if ~isempty(mask)
    inside = inside & mask;
  end
  if ~any(inside(:))
    inside = mask;
  end
end

% A pair whose contrasts differ (AGREEMENT, contrastCheck's, a linear share
% below 0.5): registered again under mutual information (GIVEN: the
% caller's options, before the defaults) when the measure was left to
% 'auto', with a warning that says so; an error that names the measure to
% use when the binned power was asked for.
function result = otherContrast(fixed, moving, given, opts, agreement)
  text = sprintf(['FIXED and MOVING show different contrasts: inside FIXED a rising straight line explains %.2f ' ...
                  'of how one''s intensities predict the other''s after the affine stage (one contrast gives ' ...
                  '0.5 or more), and the binned power, which compares values, cannot register them'], agreement.linear);
  if strcmp(opts.measure, 'power')
    error('register_volumes:contrast', ['register_volumes: %s. Use measure ''mi'' (mutual information): ' ...
          'OPTS.measure = ''mi'', or MEASURE=mi with make register'], text);
  end
  warning('register_volumes:contrast', 'register_volumes: %s; registering with measure ''mi'' (mutual information) instead', ...
          text);
  % The caller's own options with measure 'mi': the bits of that call.
  given.measure = 'mi';
  result = register_volumes(fixed, moving, given);
  result.seconds_total = toc(opts.t0);
end

% Each volume's robust range; where the two agree within a tenth of the
% fixed one's width, the two are taken to share a scale and both take
% FIXED's, so that a pair on one scale meets the bins exactly alike (two
% ranges of their own would differ by the warp's change of the histogram,
% and that difference would bias the measure).
function [lo, hi] = intensityRanges(fixed, moving, opts)
  [lo(1), hi(1)] = intensity_range(fixed, opts.percentiles);
  [lo(2), hi(2)] = intensity_range(moving, opts.percentiles);
  % Mutual information compares contrasts, not values: each keeps its own.
  if strcmp(opts.measure, 'mi')
    return;
  end
  width = hi(1) - lo(1);
  if abs(lo(2) - lo(1)) <= width / 10 && abs(hi(2) - hi(1)) <= width / 10
    lo(2) = lo(1);
    hi(2) = hi(1);
  end
end

function defaults = defaultsFor(opts)
  voxel = [1 1 1];
  if isfield(opts, 'fixed_affine') && isnumeric(opts.fixed_affine) && isequal(size(opts.fixed_affine), [4 4])
    voxel = voxel_sizes(opts.fixed_affine);
  elseif isfield(opts, 'voxel_size')
    voxel = opts.voxel_size(:)' .* [1 1 1];
  end
  % Mutual information's gradient is the noisier: a finer histogram, and
  % control points no closer than 10.
  bins = 32;
  least = 8;
  if isfield(opts, 'measure') && isequal(opts.measure, 'mi')
    bins = 96;
    least = 10;
  end
  % Along each axis at least 2.5 of its own voxels: thick slices hold no
  % detail finer than that along them.
  spacing = max(max(5 * min(voxel), 2.5 * voxel), least);
  coarse = coarserAcross(opts, voxel);
  if ~isempty(coarse)
    spacing = max(spacing, 2.5 * coarse);
  end
  defaults = struct('voxel_size', voxel, 'spacing', spacing, 'levels', 3, 'iterations', 40, ...
                    'affine', true, 'affine_iterations', 30, 'mask', [], 'step', [], 'initial', [], ...
                    'bins', bins, 'power', 2, 'lambda', 0, 'bending', 0.2, 'tolerance', 5e-4, 'verbose', true, ...
                    'slab', 2^25, 'threads', nproc(), 'measure', 'auto', 'percentiles', [0.5 99.5], 'centres', 'auto', ...
                    'inverse', false, 'fixed_affine', diag([voxel 1]), 'moving_affine', diag([voxel 1]));
end

% Where the two grids' voxels differ along an axis of FIXED (one 1.5 times
% the other or more: thick slices against thin ones, or across them), the
% coarser voxel there, the largest over such axes; [] where they agree, or
% without both affines. MOVING's voxel along an axis of FIXED is that of
% its axis nearest in direction.
function coarse = coarserAcross(opts, voxel)
  coarse = [];
  if ~(isfield(opts, 'fixed_affine') && isfield(opts, 'moving_affine') && isValidAffine(opts.fixed_affine) && ...
       isValidAffine(opts.moving_affine))
    return;
  end
  F = double(opts.fixed_affine);
  M = double(opts.moving_affine);
  vm = voxel_sizes(M);
  if ~all(vm > 0 & voxel > 0)
    return;
  end
  for a = 1:3
    best = -1;
    for b = 1:3
      % |cos| between the axes, each product and sum in a fixed order.
      c = abs((F(1, a) * M(1, b) + F(2, a) * M(2, b)) + F(3, a) * M(3, b)) / (voxel(a) * vm(b));
      if c > best
        best = c;
        along = vm(b);
      end
    end
    if max(voxel(a), along) >= 1.5 * min(voxel(a), along)
      coarse = max([coarse, voxel(a), along]);
    end
  end
end

function ok = isValidAffine(A)
  ok = isnumeric(A) && isreal(A) && isequal(size(A), [4 4]) && all(isfinite(A(:)));
end

% Both grids' affines of 1-based voxels, checked.
function [Af, Am] = gridAffines(opts)
  names = {'fixed_affine', 'moving_affine'};
  for k = 1:2
    A = opts.(names{k});
    if ~isnumeric(A) || ~isreal(A) || ~isequal(size(A), [4 4]) || any(~isfinite(A(:))) || ...
       ~isequal(A(4, :), [0 0 0 1])
      error('register_volumes:badInput', 'register_volumes: OPTS.%s must be a finite 4 x 4 affine with last row [0 0 0 1]', ...
            names{k});
    end
    v = voxel_sizes(A);
    L = A(1:3, 1:3);
    d = L(1, 1) * (L(2, 2) * L(3, 3) - L(2, 3) * L(3, 2)) - L(1, 2) * (L(2, 1) * L(3, 3) - L(2, 3) * L(3, 1)) + ...
        L(1, 3) * (L(2, 1) * L(3, 2) - L(2, 2) * L(3, 1));
    if ~(abs(d) > 1e-6 * prod(v))
      error('register_volumes:badInput', 'register_volumes: OPTS.%s is singular: its columns do not span 3-D', names{k});
    end
  end
  Af = one_based(double(opts.fixed_affine));
  Am = one_based(double(opts.moving_affine));
end

function mask = checkedMask(mask, n)
  if ~isempty(mask) && ~(isequal(shape3(mask), n) && ndims(mask) <= 3 && (islogical(mask) || isnumeric(mask)))
    error('register_volumes:badInput', 'register_volumes: OPTS.mask must be a logical array of FIXED''s size');
  end
  mask = logical(mask);
  if ~isempty(mask) && ~any(mask(:))
    error('register_volumes:badInput', 'register_volumes: OPTS.mask selects no voxel');
  end
end

% The start's constant displacement in full-resolution voxels of FIXED:
% the shift between the centres of mass when they lie far apart.
function shift = startingShift(levels, opts)
  shift = [0 0 0];
  if isequal(opts.centres, false) || ~isempty(opts.initial)
    return;
  end
  top = levels(end);
  cf = centre_of_mass(top.F, top.Af);
  cm = centre_of_mass(top.M, top.Am);
  extent = min(shape3(levels(1).F) .* voxel_sizes(levels(1).Af));
  apart = sqrt(sum((cm - cf) .^ 2));
  if isequal(opts.centres, true) || apart > extent / 10
    toVoxels = affine_inverse(levels(1).Af);
    shift = affine_points([toVoxels(1:3, 1:3), zeros(3, 1)], cm - cf);
    say(opts, 'start: the centres of mass aligned, %.1f apart in the world\n', apart);
  end
end

% An earlier result's deformation on this level's grid: the displacement
% (in voxels) sampled at the grid's nodes, then interpolated by the grid.
% H: full-resolution voxels per voxel of this level, along each axis.
function c = startingCoefficients(initial, model, h)
  if ~isstruct(initial) || ~isfield(initial, 'coefficients') || ~isfield(initial, 'grid')
    error('register_volumes:badInput', 'register_volumes: OPTS.initial must be a result of register_volumes');
  end
  [i, j, k] = ndgrid(0:model.ncp(1) - 1, 0:model.ncp(2) - 1, 0:model.ncp(3) - 1);
  nodes = [model.doff(1) + (i(:) + 1) * model.dsc(1), model.doff(2) + (j(:) + 1) * model.dsc(2), ...
           model.doff(3) + (k(:) + 1) * model.dsc(3)];
  full = h .* (nodes - 1) + 1;
  u = CubeSample(full, initial.coefficients, initial.grid.offset, initial.grid.scale) ./ h;
  c = zeros([model.ncp 3]);
  for a = 1:3
    c(:, :, :, a) = spline_coefficients(reshape(u(:, a), model.ncp));
  end
end

% Steps of 1 or 2 along the axes, x first, the fewest 2s that leave at most
% BUDGET points of a volume of size N (of MASK's voxels, when it is given).
function step = latticeStep(n, mask, budget)
  n(end + 1:3) = 1;
  step = [1 1 1];
  for a = 1:3
    if isempty(mask)
      points = prod(ceil(n ./ step));
    else
      points = nnz(mask(1:step(1):end, 1:step(2):end, 1:step(3):end));
    end
    if points <= budget
      return;
    end
    step(a) = 2;
  end
end

% Any real numeric or logical array, as double (exact for every class);
% the error names the caller's argument.
function v = realVolume(v, name)
  if ~(isnumeric(v) || islogical(v)) || ~isreal(v) || issparse(v)
    error('register_volumes:badInput', 'register_volumes: %s must be a real, full numeric array (it is %s)', ...
          name, class(v));
  end
  if ndims(v) > 3
    error('register_volumes:badInput', 'register_volumes: %s must be a 3-D volume (it has %d dimensions)', ...
          name, ndims(v));
  end
  v = double(v);
  infinite = nnz(isinf(v));
  if infinite > 0
    error('register_volumes:badInput', ['register_volumes: %s holds %d voxels of Inf or -Inf (NaN voxels are ' ...
                                        'read as outside the image; an infinite one is no intensity)'], name, infinite);
  end
  if ~isempty(v) && all(isnan(v(:)))
    error('register_volumes:badInput', 'register_volumes: %s has no finite voxel (all are NaN)', name);
  end
end

% The volume's voxels outside the NaN ones (all of it when none is NaN).
function v = finiteVoxels(v, outside)
  if ~isempty(outside)
    v = v(~outside);
  end
end

function n = shape3(v)
  n = size(v);
  n(end + 1:3) = 1;
end

function opts = withDefaults(opts, defaults)
  for name = fieldnames(defaults)'
    if ~isfield(opts, name{1})
      opts.(name{1}) = defaults.(name{1});
    end
  end
end
