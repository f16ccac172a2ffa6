function A = one_based(A)
% one_based  A voxel-to-world affine of 0-based voxel indices (as NIfTI
% stores it) for the 1-based voxel coordinates of Octave and the modules:
% voxel x (from 1) is index x - 1.
  A(1:3, 4) = A(1:3, 4) - (A(1:3, 1) + A(1:3, 2)) - A(1:3, 3);
end
