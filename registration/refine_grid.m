function c = refine_grid(c, ncp)
% refine_grid  A cubic B-spline deformation on a grid of half the spacing.
%
%   F = refine_grid(C, NCP)
%
%   C (X x Y x Z x K) are the coefficients of a cubic B-spline on a grid of
%   spacing S whose node k (0-based) lies at 1 - S + k S along each axis, as
%   register_volumes' grids do in a level's voxels. With voxels of half the
%   size (x -> 2x - 1), the same spline has spacing S in the new voxels and
%   F (NCP(1) x NCP(2) x NCP(3) x K) are its coefficients there: exactly the
%   same function (cubic B-spline subdivision), up to rounding, wherever the
%   coarse spline uses no clamped node. Displacements in the new voxels are
%   2 F.
%
%   Fine node 2k - 1 is (C(k-1) + 6 C(k) + C(k+1)) / 8 and fine node 2k is
%   (C(k) + C(k+1)) / 2, along each axis in turn; coarse nodes beyond the
%   grid repeat its edge, as the modules do.
%
%   See also register_volumes.
  for a = 1:3
    c = refineAxis(c, a, ncp(a));
  end
end

function f = refineAxis(c, a, m)
  order = [a, setdiff(1:4, a)];
  c = permute(c, order);
  shape = size(c);
  shape(end + 1:4) = 1;
  c = reshape(c, shape(1), []);
  coarse = @(k) c(min(max(k, 0), shape(1) - 1) + 1, :);
  f = zeros(m, size(c, 2));
  for kf = 0:m - 1
    if mod(kf, 2) == 1
      k = (kf + 1) / 2;
      f(kf + 1, :) = (coarse(k - 1) + 6 * coarse(k) + coarse(k + 1)) / 8;
    else
      k = kf / 2;
      f(kf + 1, :) = (coarse(k) + coarse(k + 1)) / 2;
    end
  end
  shape(1) = m;
  f = ipermute(reshape(f, shape), order);
end

