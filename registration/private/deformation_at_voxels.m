function [u, j, registered] = deformation_at_voxels(n, c, grid, coefficients, T)
% deformation_at_voxels  At every voxel of a volume of size N, in slabs of
% whole z-planes: the displacement u (N x 3, in voxels), the determinant
% of I + du/dx (the gradients per grid step divided by its scale) and the
% moving image's COEFFICIENTS sampled at T(x + u(x)) (T empty: x + u(x)).
% One WarpField call a slab of about 2^20 voxels: the host copies each
% output as it is returned, so a slab's outputs, not the volume's, are
% what is held twice.
  n(end + 1:3) = 1;
  tail = {};
  if ~isempty(T)
    tail = {T(1:3, :)};
  end
  u = zeros(prod(n(1:3)), 3);
  j = zeros(n(1:3));
  registered = zeros(n(1:3));
  planes = max(1, floor(2^20 / (n(1) * n(2))));
  for z0 = 1:planes:n(3)
    z1 = min(n(3), z0 + planes - 1);
    rows = (z0 - 1) * n(1) * n(2) + (1:(z1 - z0 + 1) * n(1) * n(2));
    [us, js, rs] = WarpField([1 1 z0; n(1) n(2) z1], c, grid.offset, grid.scale, coefficients, [0 0 0], [1 1 1], ...
                             tail{:});
    u(rows, :) = us;
    j(:, :, z0:z1) = js;
    registered(:, :, z0:z1) = rs;
  end
end
