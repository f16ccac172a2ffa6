function [j, registered] = warped_at_voxels(n, c, grid, coefficients, T, intensity)
% warped_at_voxels  At every voxel x of a volume of size N: the determinant
% of I + du/dx of the deformation C on GRID (the gradients per grid step
% divided by its scale) and INTENSITY (a map applied to each slab's
% values) of the moving image's COEFFICIENTS sampled at T(x + u(x)) (T
% empty: x + u(x)). The displacement itself is deformation_at_voxels':
% the caller lets go of COEFFICIENTS before it is formed.
  n(end + 1:3) = 1;
  tail = {};
  if ~isempty(T)
    tail = {T(1:3, :)};
  end
  j = zeros(n(1:3));
  registered = zeros(n(1:3));
  slabs = voxel_slabs(n);
  for s = 1:rows(slabs)
    z = slabs(s, :);
    [~, js, rs] = WarpField([1 1 z(1); n(1) n(2) z(2)], c, grid.offset, grid.scale, coefficients, [0 0 0], [1 1 1], ...
                            tail{:});
    j(:, :, z(1):z(2)) = js;
    registered(:, :, z(1):z(2)) = intensity(rs);
  end
end
