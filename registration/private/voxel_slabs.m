function slabs = voxel_slabs(n)
% voxel_slabs  The slabs of whole z-planes, [first last] a row, in which
% the result's fields are formed over a volume of size N: about 2^18
% voxels each, so that a slab's outputs of a module, which the host copies
% on return, are the only arrays held twice.
  planes = max(1, floor(2^18 / (n(1) * n(2))));
  first = (1:planes:n(3))';
  slabs = [first, min(n(3), first + planes - 1)];
end
