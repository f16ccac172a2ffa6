function row = family_register(member_dir, opts)
% family_register  Ours on one member of the validation family
% (tests/python/family.py): register_volumes on the member's files with
% OPTS (the defaults for the rest), its world displacement against the
% member's truth inside the mask (pair_errors).
%
%   ROW = family_register(MEMBER_DIR, OPTS)
%
%   OPTS.spacing_rule [K FLOOR] sets OPTS.spacing to K voxels of the first
%   axis and at least FLOOR mm, for sweeps across voxel sizes;
%   OPTS.spacing_axes [K J FLOOR] to K smallest voxels, J of each axis' own
%   and at least FLOOR mm along each axis (OPTS.isotropic: their largest
%   along all three).
%
%   ROW: mean_mm, p95_mm, folded (voxels where the map folds, from the
%   field by central differences as for elastix's), seconds (the
%   registration's, without reading the files), measure (the one used),
%   iterations (per level, coarse first; the affine stage's first).
  if nargin < 2
    opts = struct();
  end
  [fixed, fi] = nifti_read(fullfile(member_dir, 'fixed.nii.gz'));
  [moving, mi] = nifti_read(fullfile(member_dir, 'moving.nii.gz'));
  % A sweep's rule for the control spacing: [k floor], k voxels of the
  % first axis and at least floor mm.
  if isfield(opts, 'spacing_rule')
    opts.spacing = max(opts.spacing_rule(1) * fi.voxel_size(1), opts.spacing_rule(2));
    opts = rmfield(opts, 'spacing_rule');
  end
  % [k j floor]: along axis a, k of the smallest voxels, j of axis a's own,
  % at least floor mm; with ISOTROPIC the largest of the three axes' on all.
  if isfield(opts, 'spacing_axes')
    r = opts.spacing_axes;
    v = fi.voxel_size(:)';
    opts.spacing = max(max(r(1) * min(v), r(2) * v), r(3));
    if isfield(opts, 'isotropic') && opts.isotropic
      opts.spacing = max(opts.spacing) * [1 1 1];
    end
    opts = rmfield(opts, 'spacing_axes');
  end
  if isfield(opts, 'isotropic')
    opts = rmfield(opts, 'isotropic');
  end
  opts.fixed_affine = fi.affine;
  opts.moving_affine = mi.affine;
  if ~isfield(opts, 'verbose')
    opts.verbose = false;
  end
  r = register_volumes(fixed, moving, opts);
  [row.mean_mm, row.p95_mm, row.folded] = pair_errors(member_dir, world_displacement(r), '', 'ras');
  row.seconds = r.seconds_total;
  row.measure = r.measure_used;
  row.iterations = accumarray(r.level(:), 1)(end:-1:1)';
end
