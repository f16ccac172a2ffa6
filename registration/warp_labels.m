function warped = warp_labels(labels, result)
% warp_labels  Carry a label image of MOVING onto FIXED through a registration.
%
%   WARPED = warp_labels(LABELS, RESULT)
%
%   LABELS is an X x Y x Z array of MOVING's size (any numeric or logical
%   class: label numbers, a mask); RESULT comes from register_volumes.
%   WARPED(x), of LABELS' class, is the label of the voxel of MOVING
%   nearest to x + u(x) (the border voxel for points beyond it): labels are
%   never blended, so every value of WARPED is one of LABELS.
%
%   See also register_volumes.
  n = size(labels);
  n(end + 1:3) = 1;
  if ~(isnumeric(labels) || islogical(labels)) || ~isequal(n(1:3), size(result.jacobian))
    error('warp_labels:badInput', 'warp_labels: LABELS must be a numeric array of the registered volumes'' size');
  end
  [i, j, k] = ndgrid(1:n(1), 1:n(2), 1:n(3));
  u = reshape(result.displacement, [], 3);
  % The displacement is in voxel_size units; back to voxels.
  voxel = [1 1 1];
  if isfield(result, 'voxel_size')
    voxel = result.voxel_size;
  end
  q = round([i(:), j(:), k(:)] + u ./ voxel);
  q = min(max(q, 1), n(1:3));
  warped = reshape(labels(sub2ind(n(1:3), q(:, 1), q(:, 2), q(:, 3))), n(1:3));
end
