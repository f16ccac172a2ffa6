function [inverse, residual] = inverse_displacement(result, tolerance, iterations)
% inverse_displacement  The inverse of a registration's deformation, on
% MOVING's grid.
%
%   INVERSE = inverse_displacement(RESULT)
%   [INVERSE, RESIDUAL] = inverse_displacement(RESULT, TOLERANCE, ITERATIONS)
%
%   RESULT comes from register_volumes. INVERSE (size of MOVING x 3) holds,
%   at every voxel of MOVING, the displacement along the world axes (as
%   world_displacement's) that carries its world point Y onto the world
%   point of FIXED that the deformation maps to Y: Y + INVERSE(Y) = X where
%   X + world_displacement(X) = Y.
%
%   Found by fixed-point iteration on the deformation, in FIXED's voxels:
%   x <- x - inv(A) (x + u(x) - z), where z is Y in FIXED's voxels and A the
%   linear part of the affine stage, from x = A \ z; until every voxel's
%   |x + u(x) - z| is below TOLERANCE voxels (default 1e-4; each voxel
%   stops once its own is) or after ITERATIONS (default 30). RESIDUAL is
%   the largest left above TOLERANCE (0 when every voxel settled). Where the
%   deformation folds or runs beyond FIXED's grid the iteration need not
%   settle there; elsewhere it converges when the deformation's non-affine
%   part moves less than a voxel per voxel.
%
%   See also register_volumes, world_displacement.
  if nargin < 2
    tolerance = 1e-4;
  end
  if nargin < 3
    iterations = 30;
  end
  Af = one_based(result.fixed_affine);
  Am = one_based(result.moving_affine);
  m = result.moving_size;
  toFixed = affine_product(affine_inverse(Af), Am);
  Ainv = affine_inverse(result.affine);
  Linv = [Ainv(1:3, 1:3), zeros(3, 1)];
  c = result.coefficients;
  g = result.grid;
  inverse = zeros(prod(m), 3);
  residual = 0;
  planes = max(1, floor(2^18 / (m(1) * m(2))));
  for z0 = 1:planes:m(3)
    zs = z0:min(m(3), z0 + planes - 1);
    rows = (z0 - 1) * m(1) * m(2) + (1:numel(zs) * m(1) * m(2));
    [i, j, k] = ndgrid(1:m(1), 1:m(2), zs);
    y = [i(:), j(:), k(:)];
    clear i j k;
    z = affine_points(toFixed, y);
    x = affine_points(Ainv, z);
    % Only the points not yet settled go round again: each point's steps
    % are its own, so the result does not depend on the others.
    active = (1:size(x, 1))';
    for it = 1:iterations
      r = (x(active, :) + CubeSample(x(active, :), c, g.offset, g.scale)) - z(active, :);
      far = max(abs(r), [], 2) >= tolerance;
      if ~any(far)
        active = [];
        break;
      end
      active = active(far);
      x(active, :) = x(active, :) - affine_points(Linv, r(far, :));
    end
    if ~isempty(active)
      r = (x(active, :) + CubeSample(x(active, :), c, g.offset, g.scale)) - z(active, :);
      residual = max(residual, max(abs(r(:))));
    end
    inverse(rows, :) = affine_points(Af, x) - affine_points(Am, y);
  end
  inverse = reshape(inverse, [m 3]);
end
