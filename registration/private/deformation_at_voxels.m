function [u, j, registered] = deformation_at_voxels(n, c, grid, coefficients, T)
% deformation_at_voxels  At every voxel of a volume of size N: the
% displacement u (N x 3, in voxels), the determinant of I + du/dx (the
% gradients per grid step divided by its scale) and the moving image's
% COEFFICIENTS sampled at T(x + u(x)) (T empty: x + u(x)). One WarpField
% call: no table or gradient array of the voxels' size is made.
  n(end + 1:3) = 1;
  tail = {};
  if ~isempty(T)
    tail = {T(1:3, :)};
  end
  [u, j, registered] = WarpField(n(1:3), c, grid.offset, grid.scale, coefficients, [0 0 0], [1 1 1], tail{:});
end
