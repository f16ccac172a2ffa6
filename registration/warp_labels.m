function warped = warp_labels(labels, result, labels_affine)
% warp_labels  Carry a label image of MOVING's world onto FIXED through a registration.
%
%   WARPED = warp_labels(LABELS, RESULT)
%   WARPED = warp_labels(LABELS, RESULT, LABELS_AFFINE)
%
%   LABELS is a 3-D array (any numeric or logical class: label numbers, a
%   mask) on MOVING's grid, or, with LABELS_AFFINE (4 x 4, 0-based voxels
%   to world, as NIfTI's sform), on any grid of MOVING's world (an atlas
%   at another resolution). RESULT comes from register_volumes. WARPED, of
%   FIXED's size and LABELS' class, holds at each voxel x of FIXED the
%   label of the voxel of LABELS nearest to the world point that x maps to
%   (the border voxel for points beyond it): labels are never blended, so
%   every value of WARPED is one of LABELS.
%
%   See also register_volumes, warp_file.
  n = size(labels);
  n(end + 1:3) = 1;
  if nargin < 3
    labels_affine = [];
    if isfield(result, 'moving_affine')
      labels_affine = result.moving_affine;
    end
    expected = size(result.jacobian);
    if isfield(result, 'moving_size')
      expected = result.moving_size;
    end
    if ~isequal(n(1:3), expected(:)')
      error('warp_labels:badInput', 'warp_labels: LABELS must be of MOVING''s size (%s), or come with LABELS_AFFINE', ...
            mat2str(expected(:)'));
    end
  elseif ~isnumeric(labels_affine) || ~isequal(size(labels_affine), [4 4])
    error('warp_labels:badInput', 'warp_labels: LABELS_AFFINE must be a 4 x 4 affine');
  end
  if ~(isnumeric(labels) || islogical(labels)) || numel(n) > 3
    error('warp_labels:badInput', 'warp_labels: LABELS must be a 3-D numeric or logical array');
  end
  m = size(result.jacobian);
  m(end + 1:3) = 1;
  warped = zeros(m, class(labels));
  count = prod(m);
  slab = 2^20;
  for first = 1:slab:count
    rows = first:min(count, first + slab - 1);
    q = moving_voxels(result, labels_affine, rows);
    q = min(max(round(q), 1), n(1:3));
    warped(rows) = labels(sub2ind(n(1:3), q(:, 1), q(:, 2), q(:, 3)));
  end
end
