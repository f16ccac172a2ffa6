function [vol, info] = image_read(file)
% image_read  Read a volume of any format the toolbox reads, told by the file.
%
%   [VOL, INFO] = image_read(FILE)
%
%   FILE is read by the reader of its format, chosen by its first bytes
%   and then its name (any case):
%     NIfTI-1      .nii, .nii.gz, or a file whose bytes say so (sizeof_hdr
%                  348, or gzip)                       nifti_read
%     MetaImage    .mha, .mhd                          metaimage_read
%     NRRD         .nrrd, .nhdr, or a file starting NRRD000   nrrd_read
%     DICOM        a folder (a series), .dcm, .ima, or a file with DICM
%                  at byte 128                         dicom_read
%   VOL and INFO are that reader's: the volume in its stored class, and
%   INFO with nifti_read's fields (voxel_size, affine from 0-based voxels
%   to the RAS world, units, ...), whatever the format.
%
%   Errors: image_read:badFile when FILE cannot be opened or its format is
%   not known; the reader's own errors (nifti_read:badFile, ...) name the
%   file and what is wrong.
%
%   Example:
%     [vol, info] = image_read('t1.mha');
%
%   See also nifti_read, metaimage_read, nrrd_read, image_write.
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    error('image_read:badFile', 'image_read: FILE must be a file name');
  end
  reader = readerOf(file);
  if strcmp(reader, 'dicom_read') && exist('dicom_read') == 0 %#ok<EXIST>
    error('image_read:badFile', 'image_read: %s is DICOM, and dicom_read, which reads it, is not on the path', file);
  end
  [vol, info] = feval(reader, file);
end

function reader = readerOf(file)
  path = local_path(file);
  if is_folder(path)
    reader = 'dicom_read';
    return
  end
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    error('image_read:badFile', 'image_read: cannot open %s: %s', file, msg);
  end
  b = fread(fid, 132, 'uint8=>uint8')';
  fclose(fid);
  name = lower(file);
  ends = @(tail) numel(name) >= numel(tail) && strcmp(name(end - numel(tail) + 1:end), tail);
  if numel(b) >= 132 && isequal(char(b(129:132)), 'DICM')
    reader = 'dicom_read';
  elseif numel(b) >= 7 && isequal(char(b(1:7)), 'NRRD000')
    reader = 'nrrd_read';
  elseif numel(b) >= 4 && (isequal(b(1:4), uint8([92 1 0 0])) || isequal(b(1:4), uint8([0 0 1 92])))
    reader = 'nifti_read';
  elseif ends('.mha') || ends('.mhd')
    reader = 'metaimage_read';
  elseif ends('.nrrd') || ends('.nhdr')
    reader = 'nrrd_read';
  elseif ends('.dcm') || ends('.ima')
    reader = 'dicom_read';
  elseif ends('.nii') || ends('.nii.gz') || (numel(b) >= 2 && b(1) == 31 && b(2) == 139)
    reader = 'nifti_read';
  elseif metaImageText(b)
    reader = 'metaimage_read';
  else
    error('image_read:badFile', ['image_read: %s is of a format that is not read: not NIfTI-1 (.nii, .nii.gz), ' ...
                                 'MetaImage (.mha, .mhd), NRRD (.nrrd, .nhdr) or DICOM'], file);
  end
end

% A MetaImage header starts with one of its keys (ObjectType, NDims, ...).
function tf = metaImageText(b)
  stop = find(b >= 128 | b == 0, 1);
  if ~isempty(stop)
    b = b(1:stop - 1);
  end
  t = char(b);
  tf = ~isempty(regexp(t, '^\s*(ObjectType|NDims|ObjectSubType|Comment)\s*=', 'once', 'ignorecase'));
end
