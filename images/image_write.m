function image_write(file, vol, info)
% image_write  Write a volume in the format its name says: NIfTI-1 or MetaImage.
%
%   image_write(FILE, VOL)
%   image_write(FILE, VOL, INFO)
%
%   FILE ending in .nii or .nii.gz (any case) is written by nifti_write,
%   one ending in .mha by metaimage_write; another ending is refused.
%   INFO is as image_read gives (of any format: its affine, in NIfTI's RAS
%   world, places the image in every format alike), or a 1 x 3 voxel size,
%   or missing. Each writer writes whole or not at all (safe_write).
%
%   Errors: image_write:badInput for a name of no known format; the
%   writers' own errors otherwise.
%
%   Example:
%     [vol, info] = image_read('t1.nrrd');
%     image_write('t1.mha', vol, info);
%
%   See also image_read, nifti_write, metaimage_write.
  if nargin < 3
    info = [];
  end
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    error('image_write:badInput', 'image_write: FILE must be a file name');
  end
  name = lower(file);
  ends = @(tail) numel(name) >= numel(tail) && strcmp(name(end - numel(tail) + 1:end), tail);
  if ends('.nii') || ends('.nii.gz')
    nifti_write(file, vol, info);
  elseif ends('.mha')
    metaimage_write(file, vol, info);
  else
    error('image_write:badInput', 'image_write: %s does not end in .nii, .nii.gz or .mha: give the name with one of them', file);
  end
end
