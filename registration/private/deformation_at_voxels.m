function u = deformation_at_voxels(n, c, grid, units)
% deformation_at_voxels  The displacement of the deformation C on GRID at
% every voxel of a volume of size N, one row a voxel (x fastest), in
% voxels times UNITS (one factor a component: voxel_size gives mm).
  n(end + 1:3) = 1;
  u = zeros(prod(n(1:3)), 3);
  slabs = voxel_slabs(n);
  for s = 1:rows(slabs)
    z = slabs(s, :);
    us = WarpField([1 1 z(1); n(1) n(2) z(2)], c, grid.offset, grid.scale);
    at = (z(1) - 1) * n(1) * n(2) + (1:(z(2) - z(1) + 1) * n(1) * n(2));
    for a = 1:3
      u(at, a) = us(:, a) * units(a);
    end
  end
end
