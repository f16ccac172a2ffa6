function d = world_axes(u, L, v)
% world_axes  Displacements U (one row a voxel, along the voxel axes in
% the units of the voxel size V) along the world axes of the affine whose
% 3 x 3 part is L: back to voxels along each axis, then through L's
% columns, the terms in a fixed order.
  d = zeros(size(u));
  for a = 1:3
    d(:, a) = ((u(:, 1) * (L(a, 1) / v(1)) + u(:, 2) * (L(a, 2) / v(2))) + u(:, 3) * (L(a, 3) / v(3)));
  end
end
