function q = moving_voxels(result, A, rows)
% moving_voxels  For the voxels ROWS (linear indices) of FIXED, the points
% x + u(x) in the 1-based voxels of a grid whose 0-based voxel-to-world
% affine is A (MOVING's, or another image's in MOVING's world).
  n = size(result.jacobian);
  n(end + 1:3) = 1;
  [i, j, k] = ind2sub(n, rows(:));
  u = reshape(result.displacement, [], 3);
  v = result.voxel_size;
  q = [i + u(rows, 1) / v(1), j + u(rows, 2) / v(2), k + u(rows, 3) / v(3)];
  if ~isempty(A) && isfield(result, 'fixed_affine') && ~isequal(A, result.fixed_affine)
    T = affine_product(affine_inverse(one_based(A)), one_based(result.fixed_affine));
    q = affine_points(T, q);
  end
end
