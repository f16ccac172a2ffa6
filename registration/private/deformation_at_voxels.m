function [u, j, registered] = deformation_at_voxels(n, c, grid, coefficients, T)
% deformation_at_voxels  At every voxel of a volume of size N, in slabs of
% whole z-planes: the displacement u (N x 3, in voxels), the determinant of
% I + du/dx (the gradients are per grid step: divided by its scale) and the
% moving image's COEFFICIENTS sampled at T(x + u(x)) (T empty: x + u(x)).
% Slabs of about 2^18 points keep their temporaries near 0.15 GB, beside
% the result's own 56 bytes a voxel.
  u = zeros(prod(n), 3);
  j = zeros(n);
  registered = zeros(n);
  s = grid.scale;
  planes = max(1, floor(2^18 / (n(1) * n(2))));
  for z0 = 1:planes:n(3)
    z = z0:min(n(3), z0 + planes - 1);
    rows = (z0 - 1) * n(1) * n(2) + (1:numel(z) * n(1) * n(2));
    [i, jj, k] = ndgrid(1:n(1), 1:n(2), z);
    P = [i(:), jj(:), k(:)];
    clear i jj k;
    [v, ~, ~, gx, gy, gz] = CubeSample(P, c, grid.offset, grid.scale, 'stencils');
    u(rows, :) = v;
    q = P + v;
    if ~isempty(T)
      q = affine_points(T, q);
    end
    registered(rows) = CubeSample(q, coefficients, [0 0 0]);
    clear P v q;
    % Row r of the Jacobian is the gradient of component r.
    a11 = 1 + gx(:, 1) / s(1); a12 = gy(:, 1) / s(2); a13 = gz(:, 1) / s(3);
    a21 = gx(:, 2) / s(1); a22 = 1 + gy(:, 2) / s(2); a23 = gz(:, 2) / s(3);
    a31 = gx(:, 3) / s(1); a32 = gy(:, 3) / s(2); a33 = 1 + gz(:, 3) / s(3);
    j(rows) = a11 .* (a22 .* a33 - a23 .* a32) - a12 .* (a21 .* a33 - a23 .* a31) + ...
              a13 .* (a21 .* a32 - a22 .* a31);
  end
end
