function nifti_write(file, vol, info)
% nifti_write  Write a volume as a NIfTI-1 file (.nii, or .nii.gz).
%
%   nifti_write(FILE, VOL)
%   nifti_write(FILE, VOL, INFO)
%   nifti_write(FILE, VOL, VOXEL_SIZE)
%
%   VOL: a real numeric or logical array of up to 7 dimensions; it is
%   stored in its own class (logical as uint8), unscaled. A name ending in
%   .gz is compressed. INFO (from nifti_read) keeps the voxel size and the
%   orientation (qform and sform) of the file it came from; VOXEL_SIZE
%   (1 x 3) gives the voxel size alone, with no orientation; without
%   either, voxels are 1 x 1 x 1.
%
%   The file is written under a temporary name beside FILE and renamed
%   once whole, so an error or an interruption never leaves FILE half
%   written. Errors (nifti_write:badInput, nifti_write:cannotWrite) name
%   the argument or the file.
%
%   See also nifti_read.
  if ~ischar(file) || isempty(file)
    error('nifti_write:badInput', 'nifti_write: FILE must be a file name');
  end
  if ~(isnumeric(vol) || islogical(vol)) || ~isreal(vol) || issparse(vol) || ndims(vol) > 7
    error('nifti_write:badInput', 'nifti_write: VOL must be a real, full numeric array of up to 7 dimensions');
  end
  if islogical(vol)
    vol = uint8(vol);
  end
  codes = struct('uint8', 2, 'int16', 4, 'int32', 8, 'single', 16, 'double', 64, 'int8', 256, ...
                 'uint16', 512, 'uint32', 768, 'int64', 1024, 'uint64', 1280);
  datatype = codes.(class(vol));
  bits = 8 * numel(typecast(zeros(1, 1, class(vol)), 'uint8'));

  h = zeros(1, 348, 'uint8');
  if nargin >= 3 && isstruct(info) && isfield(info, 'header') && numel(info.header) == 348 && ...
     isfield(info, 'byte_order') && strcmp(info.byte_order, 'ieee-le')
    h = uint8(info.header(:)');   % orientation, units and description kept
  end
  put = @(h, offset, v) [h(1:offset), typecast(v(:)', 'uint8'), h(offset + numel(typecast(v(:)', 'uint8')) + 1:end)];
  dims = size(vol);
  h = put(h, 0, int32(348));
  h = put(h, 40, int16([numel(dims), dims, ones(1, 7 - numel(dims))]));
  h = put(h, 70, int16(datatype));
  h = put(h, 72, int16(bits));
  pixdim = typecast(h(77:108), 'single');
  if all(pixdim == 0)
    pixdim = single([1 1 1 1 1 1 1 1]);
  end
  if nargin >= 3 && isnumeric(info)
    if numel(info) ~= 3 || any(~(info(:) > 0)) || any(~isfinite(info(:)))
      error('nifti_write:badInput', 'nifti_write: VOXEL_SIZE must be 3 positive values');
    end
    pixdim(2:4) = single(info(:)');
    h = put(h, 252, int16([0 0]));   % no orientation given
  end
  h = put(h, 76, single(pixdim));
  h = put(h, 108, single(352));      % data after the header and 4 bytes of extension flags
  h = put(h, 112, single([0 0]));    % unscaled
  h = put(h, 344, uint8([double('n+1') 0]));

  [folder, ~, ext] = fileparts(file);
  if ~isempty(folder) && ~exist(folder, 'dir')
    error('nifti_write:cannotWrite', 'nifti_write: cannot write %s: its folder does not exist', file);
  end
  packed = strcmpi(ext, '.gz');
  stage = [tempname(ifelse(isempty(folder), '.', folder)) '.nii'];
  cleanup = onCleanup(@() removeIfThere({stage, [stage '.gz']}));
  [fid, msg] = fopen(stage, 'w', 'ieee-le');
  if fid < 0
    error('nifti_write:cannotWrite', 'nifti_write: cannot write beside %s: %s', file, msg);
  end
  ok = fwrite(fid, h, 'uint8') == 348 && fwrite(fid, zeros(1, 4), 'uint8') == 4 && ...
       fwrite(fid, vol, class(vol)) == numel(vol);
  ok = fclose(fid) == 0 && ok;
  if ~ok
    error('nifti_write:cannotWrite', 'nifti_write: writing %s failed (is the disk full?)', file);
  end
  if packed
    gzip(stage);
    stage = [stage '.gz'];
  end
  [ok, msg] = movefile(stage, file, 'f');
  if ~ok
    error('nifti_write:cannotWrite', 'nifti_write: cannot rename the written file to %s: %s', file, msg);
  end
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end

function removeIfThere(files)
  for k = 1:numel(files)
    if exist(files{k}, 'file')
      delete(files{k});
    end
  end
end
