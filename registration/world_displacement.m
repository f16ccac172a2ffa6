function d = world_displacement(result)
% world_displacement  A registration's displacement in world coordinates.
%
%   D = world_displacement(RESULT)
%
%   RESULT comes from register_volumes. D (X x Y x Z x 3, of FIXED's size)
%   is the displacement at every voxel of FIXED along the world axes of
%   RESULT.fixed_affine (NIfTI's RAS millimetres for files): the world
%   point X of a voxel of FIXED matches the world point X + D of MOVING.
%
%   See also register_volumes, inverse_displacement, register_files.
  n = size(result.jacobian);
  n(end + 1:3) = 1;
  d = reshape(world_axes(reshape(result.displacement, [], 3), result.fixed_affine(1:3, 1:3), result.voxel_size), [n 3]);
end
