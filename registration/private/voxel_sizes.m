function v = voxel_sizes(A)
% voxel_sizes  The lengths of an affine's first three columns: the voxel's
% size along each of its axes, in world units.
  v = zeros(1, 3);
  for a = 1:3
    v(a) = sqrt((A(1, a) * A(1, a) + A(2, a) * A(2, a)) + A(3, a) * A(3, a));
  end
end
