function levels = registration_pyramid(F, Af, M, Am, mask, count)
% registration_pyramid  The levels of a coarse-to-fine registration, finest
% first: each level's fixed volume, mask and voxel-to-world affine, the
% moving volume with its own, and the affine T from the level's fixed voxels
% to its moving voxels (empty where that is the identity). Affines are of
% 1-based voxel coordinates.
%
% A fixed level halves the axes whose voxels are fine, those within 1.5
% times the level's smallest voxel (1 x 1 x 3 mm gives 2 x 2 x 3 mm, then
% 4 x 4 x 6), and only axes of 16 voxels or more; the pyramid ends after
% COUNT levels or where no axis can be halved. The moving volume is halved
% along each axis as long as its voxel stays within 1.5 times the fixed
% level's smallest, so that a pair on one grid has one pyramid; at the
% finest level as long as it stays within FIXED's smallest voxel.
  slack = 1 + 1e-6;   % voxel sizes come from single-precision headers
  % A moving volume finer than FIXED is first brought to its finest voxel:
  % the points are no denser, and its interpolation's set-up shrinks.
  [M, Am] = halveMovingTo(M, Am, min(voxel_sizes(Af)) * slack);
  levels = struct('F', F, 'mask', mask, 'Af', Af, 'h', [1 1 1], 'M', M, 'Am', Am, 'T', []);
  levels(1).T = voxelTransform(Af, Am);
  for l = 2:count
    prev = levels(l - 1);
    vf = voxel_sizes(prev.Af);
    halve = vf <= 1.5 * min(vf) * slack & sizeOf(prev.F) >= 16;
    if ~any(halve)
      break;
    end
    next = prev;
    next.F = halve_volume(prev.F, halve);
    if ~isempty(prev.mask)
      next.mask = everySecond(prev.mask, halve);
      if ~any(next.mask(:))
        break;
      end
    end
    next.Af = affine_product(prev.Af, halvingAffine(halve));
    next.h = prev.h .* (1 + halve);
    [next.M, next.Am] = halveMovingTo(next.M, next.Am, 1.5 * min(voxel_sizes(next.Af)) * slack);
    next.T = voxelTransform(next.Af, next.Am);
    levels(l) = next;
  end
end

% The moving volume halved along each axis while its voxel, doubled, stays
% within LIMIT.
function [M, Am] = halveMovingTo(M, Am, limit)
  while true
    axes = 2 * voxel_sizes(Am) <= limit & sizeOf(M) >= 16;
    if ~any(axes)
      break;
    end
    M = halve_volume(M, axes);
    Am = affine_product(Am, halvingAffine(axes));
  end
end

% Voxel x of the halved volume is voxel 2 x - 1 along a halved axis.
function S = halvingAffine(axes)
  r = 1 + axes;
  S = [diag(r), (1 - r)'; 0 0 0 1];
end

function v = everySecond(v, axes)
  subs = {':', ':', ':'};
  for a = find(axes)
    subs{a} = 1:2:size(v, a);
  end
  v = v(subs{:});
end

function n = sizeOf(v)
  n = size(v);
  n(end + 1:3) = 1;
  n = n(1:3);
end

function T = voxelTransform(Af, Am)
  if isequal(Af, Am)
    T = [];
  else
    T = affine_product(affine_inverse(Am), Af);
  end
end
