function v = light_blur(v, weight)
% light_blur  V filtered along each axis in turn (x, y, z) by the kernel
% [WEIGHT, 1 - 2 WEIGHT, WEIGHT]: each voxel becomes
% (left + right) * WEIGHT + itself * (1 - 2 WEIGHT), in that order, the
% voxel beyond an end read as the end voxel (a constant volume stays
% constant). With a small WEIGHT it damps the highest frequencies a grid
% holds, which its cubic interpolation renders worst between voxels, and
% leaves the rest: registering both volumes so filtered keeps their
% sampling from pulling the match.
  n = size(v);
  n(end + 1:3) = 1;
  centre = 1 - 2 * weight;
  for a = 1:3
    if n(a) < 2
      continue;
    end
    order = [a, setdiff(1:3, a)];
    u = permute(v, order);
    u = reshape(u, n(a), []);
    left = [u(1, :); u(1:end - 1, :)];
    right = [u(2:end, :); u(end, :)];
    u = (left + right) * weight + u * centre;
    clear left right;
    v = ipermute(reshape(u, n(order)), order);
  end
end
