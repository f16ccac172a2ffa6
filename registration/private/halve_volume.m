function v = halve_volume(v, axes)
% halve_volume  One level down a pyramid along the axes AXES (logical 1 x 3):
% [1 4 6 4 1] / 16 along each (the border repeated), then every second
% voxel from the first, so that voxel x of the result lies at 2 x - 1 of V.
% CubeHalve computes it, each operation rounded on its own in a fixed
% order: the same bits everywhere.
  v = CubeHalve(v, double(axes));
end
