function v = image_voxels(path, file, who, layout)
% image_voxels  The voxels of an image file's data, as its header
% describes them (for metaimage_read and nrrd_read).
%
%   V = image_voxels(PATH, FILE, WHO, LAYOUT)
%
%   PATH: the data file as fopen takes it; FILE: its name in messages;
%   WHO: the reader, which starts the error's identifier (WHO:badFile).
%   LAYOUT fields:
%     offset   bytes before the data in the file; -1: the data are the
%              file's last bytes (raw data only)
%     count    voxels (elements) to read
%     type     their class ('uint8', ..., 'double')
%     order    'ieee-le' or 'ieee-be'
%     packed   '' (raw), or 'zlib' (a zlib or gzip stream from OFFSET,
%              unpacked in memory by nifti_gz, the toolbox's zlib helper)
%     skip     bytes of the unpacked stream before the data (packed only)
%     header   the header's file name, for messages
%     what     the header's field that places the data, for messages
%     claim    the header's fields that size the data, for messages
%
%   V: COUNT x 1 of class TYPE, in this machine's byte order. Nothing is
%   allocated before the file is known to hold what the header claims:
%   raw data must fit in the file, and packed data in what deflate can give
%   for the file's compressed bytes (at most about 1032 bytes a byte), so a
%   header that claims gigabytes of a small file is refused at once and a
%   zlib bomb unpacks no more than the header's claim.
%
%   See also metaimage_read, nrrd_read.
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    refuse(who, layout.header, 'names the data file %s (%s), which cannot be opened: %s', file, layout.what, msg);
  end
  closer = onCleanup(@() fclose(fid));
  fseek(fid, 0, 'eof');
  fileSize = ftell(fid);
  width = numel(typecast(zeros(1, 1, layout.type), 'uint8'));
  bytes = layout.count * width;
  offset = layout.offset;
  if isempty(layout.packed)
    if offset < 0
      offset = fileSize - bytes;
    end
    if offset < 0 || fileSize - offset < bytes
      refuse(who, file, 'is cut short: %s claim %.0f values, %.0f bytes, and %.0f bytes follow byte %.0f', ...
             layout.claim, layout.count, bytes, max(0, fileSize - max(offset, 0)), max(offset, 0));
    end
    fseek(fid, offset, 'bof');
    [v, n] = fread(fid, layout.count, [layout.type '=>' layout.type], 0, layout.order);
    if n < layout.count
      refuse(who, file, 'is cut short: %s claim %.0f bytes, %.0f were read', layout.claim, bytes, n * width);
    end
    return
  end
  clear closer
  want = bytes + layout.skip;
  if offset > fileSize
    refuse(who, file, 'is cut short (%.0f bytes; its compressed data would start at byte %.0f)', fileSize, offset);
  end
  if want > (fileSize - offset) * 1032 + 65536
    refuse(who, file, ['claims %.0f bytes unpacked (%s: %.0f values of %s), more than its %.0f compressed bytes ' ...
                       'can hold (deflate gives at most about 1032 bytes a byte)'], want, layout.claim, layout.count, ...
           layout.type, fileSize - offset);
  end
  if exist('nifti_gz') ~= 3 %#ok<EXIST>
    refuse(who, file, ['is compressed, and reading it needs nifti_gz, the toolbox''s zlib helper: build it ' ...
                       '(make, or build_mex) and add its folder to the path']);
  end
  try
    b = nifti_gz('inflate', path, offset, want);
  catch err
    msg = err.message;
    prefix = 'nifti_gz: ';
    if strncmp(msg, prefix, numel(prefix))
      msg = msg(numel(prefix) + 1:end);
    end
    if strncmp(msg, path, numel(path))
      msg = msg(numel(path) + 2:end);
    end
    refuse(who, file, '%s', msg);
  end
  if numel(b) < want
    refuse(who, file, 'is cut short: its compressed data unpack to %.0f bytes, %s claim %.0f', numel(b), layout.claim, want);
  end
  v = typecast(b(layout.skip + 1:want), layout.type)';
  clear b
  if ~strcmp(layout.order, nativeOrder())
    v = swapbytes(v);
  end
end

function o = nativeOrder()
  [~, ~, e] = computer();
  if e == 'L'
    o = 'ieee-le';
  else
    o = 'ieee-be';
  end
end

function refuse(who, file, format, varargin)
  error([who ':badFile'], [who ': %s ' format], file, varargin{:});
end
