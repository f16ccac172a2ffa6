function [F, M] = synthetic_pair(n)
% synthetic_pair  The benchmarks' n^3 pair: soft blobs on 32 bins (F), and
% the same seen through a smooth B-spline deformation with control points
% every 16 voxels (M). Needs CubeSample on the path.
  [x, y, z] = ndgrid(single(1:n));
  r2 = @(c) (x - c(1) * n).^2 + (y - c(2) * n).^2 + (z - c(3) * n).^2;
  F = double(24 * exp(-r2([0.5 0.45 0.5]) / (0.09 * n^2)) + 6 * exp(-r2([0.3 0.6 0.4]) / (0.01 * n^2)));
  clear x y z;
  rand('seed', 2);
  sp = 16;
  ncp = ceil((n - 1) / sp) + 4;
  d = 3 * (rand([ncp ncp ncp 3]) - 0.5);
  M = zeros(size(F));
  plane = n * n;
  for z0 = 1:8:n
    zs = z0:min(n, z0 + 7);
    [i, j, k] = ndgrid(1:n, 1:n, zs);
    P = [i(:), j(:), k(:)];
    u = CubeSample(P, d, 1 - 2 * sp * [1 1 1], sp * [1 1 1]);
    M((z0 - 1) * plane + (1:numel(i))) = CubeSample(P + u, F, [0 0 0]);
  end
end
