function result = register_files(fixed_file, moving_file, out_prefix, opts)
% register_files  Register two NIfTI files and write the results as NIfTI.
%
%   RESULT = register_files(FIXED_FILE, MOVING_FILE, OUT_PREFIX)
%   RESULT = register_files(FIXED_FILE, MOVING_FILE, OUT_PREFIX, OPTS)
%
%   Reads both volumes (.nii or .nii.gz, nifti_read), registers MOVING onto
%   FIXED with register_volumes (OPTS as there; voxel_size, and so spacing
%   and the displacement, from FIXED's header) and writes, with FIXED's
%   voxel size and orientation:
%     OUT_PREFIX_registered.nii.gz    MOVING warped onto FIXED (single)
%     OUT_PREFIX_displacement.nii.gz  X x Y x Z x 3 (single), in the
%                                     files' units (mm): voxel x of FIXED
%                                     matches x + displacement of MOVING
%   From the shell: make register FIXED=a.nii.gz MOVING=b.nii.gz OUT=prefix
%
%   See also register_volumes, nifti_read, nifti_write.
  if nargin < 4
    opts = struct();
  end
  [fixed, info] = nifti_read(fixed_file);
  [moving, moving_info] = nifti_read(moving_file);
  if ~isequal(size(fixed), size(moving)) || ndims(fixed) ~= 3
    error('register_files:badInput', 'register_files: %s and %s must hold X x Y x Z volumes of one size', ...
          fixed_file, moving_file);
  end
  if max(abs(info.voxel_size - moving_info.voxel_size)) > 1e-6 * max(info.voxel_size)
    warning('register_files:voxelSize', 'register_files: %s and %s have different voxel sizes', ...
            fixed_file, moving_file);
  end
  if ~isfield(opts, 'voxel_size')
    opts.voxel_size = info.voxel_size;
  end
  result = register_volumes(fixed, moving, opts);
  nifti_write([out_prefix '_registered.nii.gz'], single(result.registered), info);
  nifti_write([out_prefix '_displacement.nii.gz'], single(result.displacement), info);
end
