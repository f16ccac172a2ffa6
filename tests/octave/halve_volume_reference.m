function v = halve_volume_reference(v, axes)
% halve_volume_reference  halve_volume as it was in Octave code before
% CubeHalve: the bits that the module must give. One level down a pyramid
% along the axes AXES (logical 1 x 3): [1 4 6 4 1] / 16 along each (the border repeated), then every second
% voxel from the first, so that voxel x of the result lies at 2 x - 1 of V.
% Elementwise operations in a fixed order: the same bits everywhere.
  for a = find(axes)
    n = size(v, a);
    if n < 2
      continue;
    end
    % Only the kept voxels are filtered: the same sums, half the work.
    kept = 1:2:n;
    take = @(d) indexAlong(v, a, min(max(kept + d, 1), n));
    v = (((take(-2) + take(2)) + 4 * (take(-1) + take(1))) + 6 * take(0)) / 16;
  end
end

function v = indexAlong(v, a, k)
  subs = {':', ':', ':'};
  subs{a} = k;
  v = v(subs{:});
end
