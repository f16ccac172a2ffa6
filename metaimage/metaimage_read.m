function [vol, info] = metaimage_read(file)
% metaimage_read  Read a MetaImage volume (.mha, or .mhd with its data file).
%
%   [VOL, INFO] = metaimage_read(FILE)
%
%   FILE: a MetaImage header: .mha, the header and its data in one file
%   (ElementDataFile = LOCAL), or .mhd, whose ElementDataFile names the
%   data file, taken from the header's folder unless absolute (any folder:
%   it is the user's own file; the name never passes through a shell). A
%   leading ~ is the home folder, as in fopen.
%
%   The header's fields (KEY = VALUE, one a line, ending with
%   ElementDataFile; keys in any case):
%     NDims, DimSize        1 to 4 dimensions, their extents
%     ElementType           MET_UCHAR, MET_CHAR, MET_USHORT, MET_SHORT,
%                           MET_UINT, MET_INT, MET_ULONG, MET_LONG (4
%                           bytes), MET_ULONG_LONG, MET_LONG_LONG,
%                           MET_FLOAT, MET_DOUBLE
%     ElementNumberOfChannels  C > 1 values a voxel: VOL's last dimension
%     ElementSpacing        the voxel size in mm (ElementSize when absent,
%                           else 1)
%     Offset (Position, Origin)   the world point of the first voxel
%     TransformMatrix (Rotation, Orientation)   the axes' directions, one
%                           axis after another (identity when absent)
%     BinaryDataByteOrderMSB (ElementByteOrderMSB)   True: big-endian
%     CompressedData        True: a zlib stream (CompressedDataSize bytes
%                           when given), unpacked in memory by nifti_gz,
%                           the toolbox's zlib helper, never more than the
%                           header's extents claim
%     HeaderSize            bytes before the data in a separate data file;
%                           -1: the data are the data file's last bytes
%     AnatomicalOrientation kept as INFO.orientation (not used: the
%                           directions say it)
%   Other fields are not used.
%
%   VOL: DimSize(1) x ... x DimSize(NDims) (x C), in the stored class.
%
%   INFO: nifti_read's fields (voxel_size, affine, qform_code and
%   sform_code 1, datatype, header (the header's text), byte_order, dim,
%   pixdim, units 'mm', time_units, intent_code, intent_name,
%   description) and format ('metaimage'), orientation, data_file. The
%   affine is NIfTI's: 0-based voxels to the RAS world. MetaImage's
%   world, as ITK's, is LPS (x toward the left, y toward the back), so the
%   affine is diag([-1 -1 1 1]) times the header's: the same brain read
%   from a .mha and from a .nii has the same INFO.affine.
%
%   Errors, all metaimage_read:badFile, name FILE and the field: a field
%   missing, not a number, negative or absurd; a type that is not read;
%   data cut short; a header that claims more than the file holds (refused
%   before anything is allocated).
%
%   Example:
%     [vol, info] = metaimage_read('t1.mha');
%
%   See also image_read, metaimage_write, nrrd_read, nifti_read.
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    error('metaimage_read:badFile', 'metaimage_read: FILE must be a file name');
  end
  path = local_path(file);
  if is_folder(path)
    refuse(file, 'is a directory, not a MetaImage file');
  end
  [text, headerEnd] = headerText(path, file);
  f = fields(text, file);

  ndims = whole(f, 'NDims', 1, file, true);
  if ndims < 1 || ndims > 4
    refuse(file, 'has NDims = %d: 1 to 4 dimensions are read', ndims);
  end
  dims = whole(f, 'DimSize', ndims, file, true);
  if any(dims < 1)
    refuse(file, 'has DimSize %s: every extent must be at least 1', num2str(dims));
  end
  channels = 1;
  if isKey(f, 'ElementNumberOfChannels')
    channels = whole(f, 'ElementNumberOfChannels', 1, file, true);
    if channels < 1
      refuse(file, 'has ElementNumberOfChannels = %d: at least 1', channels);
    end
  end
  count = prod(dims) * channels;
  if count > 2 ^ 53
    refuse(file, 'has DimSize %s: more voxels than can be counted', num2str(dims));
  end
  [type, typeName] = elementType(f, file);

  spacing = ones(1, ndims);
  if isKey(f, 'ElementSpacing')
    spacing = numbers(f, 'ElementSpacing', ndims, file);
  elseif isKey(f, 'ElementSize')
    spacing = numbers(f, 'ElementSize', ndims, file);
  end
  if any(~(spacing > 0))
    refuse(file, 'has ElementSpacing %s: a voxel size must be positive and finite', num2str(spacing));
  end
  origin = zeros(1, ndims);
  for key = {'Offset', 'Position', 'Origin'}
    if isKey(f, key{1})
      origin = numbers(f, key{1}, ndims, file);
      break;
    end
  end
  D = eye(ndims);
  for key = {'TransformMatrix', 'Rotation', 'Orientation'}
    if isKey(f, key{1})
      D = reshape(numbers(f, key{1}, ndims * ndims, file), ndims, ndims);
      if any(sqrt(sum(D .^ 2, 1)) == 0) || det(D) == 0
        refuse(file, 'has %s %s: its axes'' directions must be independent', key{1}, num2str(D(:)'));
      end
      break;
    end
  end

  order = 'ieee-le';
  for key = {'BinaryDataByteOrderMSB', 'ElementByteOrderMSB'}
    if isKey(f, key{1}) && truth(f, key{1}, file)
      order = 'ieee-be';
    end
  end
  if isKey(f, 'BinaryData') && ~truth(f, 'BinaryData', file)
    refuse(file, 'has BinaryData = False: text data are not read');
  end
  packed = isKey(f, 'CompressedData') && truth(f, 'CompressedData', file);
  skip = [];
  if isKey(f, 'HeaderSize')
    skip = whole(f, 'HeaderSize', 1, file, false);
    if skip < -1
      refuse(file, 'has HeaderSize = %d: a byte count, or -1 for data at the end of the file', skip);
    end
  end

  where = value(f, 'ElementDataFile', file);
  if strcmpi(where, 'LOCAL')
    dataPath = path;
    dataName = file;
    offset = headerEnd;
    if ~isempty(skip) && skip ~= 0
      offset = skip;   % MetaIO counts it from the file's start, or -1
    end
  else
    if strcmpi(where, 'LIST') || any(where == '%')
      refuse(file, 'has ElementDataFile = %s: a list of data files is not read; one file is', where);
    end
    [dataPath, dataName] = data_file_path(path, file, where);
    if is_folder(dataPath)
      refuse(file, 'has ElementDataFile = %s, which is a directory', where);
    end
    offset = 0;
    if ~isempty(skip)
      offset = skip;
    end
  end
  if packed
    if offset < 0
      if ~isKey(f, 'CompressedDataSize')
        refuse(file, 'has HeaderSize = -1 with CompressedData = True but no CompressedDataSize: the data cannot be found');
      end
      s = whole(f, 'CompressedDataSize', 1, file, true);
      offset = fileBytes(dataPath) - s;
      if offset < 0
        refuse(dataName, 'is cut short (CompressedDataSize = %d)', s);
      end
    end
    packed = 'zlib';
  else
    packed = '';
  end
  layout = struct('offset', offset, 'count', count, 'type', type, 'order', order, 'packed', packed, 'skip', 0, ...
                'header', file, 'what', 'ElementDataFile', 'claim', 'DimSize and ElementType');
  vol = image_voxels(dataPath, dataName, 'metaimage_read', layout);

  % Channels vary fastest in the file: they become the last dimension.
  if channels > 1
    vol = permute(reshape(vol, [channels dims]), [2:ndims + 1, 1]);
  elseif ndims > 1
    vol = reshape(vol, dims);
  end

  L = eye(4);
  n = min(ndims, 3);
  L(1:n, 1:n) = D(1:n, 1:n) * diag(spacing(1:n));
  L(1:n, 4) = origin(1:n)';
  steps = ones(1, 4);
  if ndims == 4
    steps(1) = spacing(4);
  end
  g.affine = diag([-1 -1 1 1]) * L;
  g.oriented = true;
  g.dim = [dims, channels(channels > 1)];
  g.class = type;
  g.byte_order = order;
  g.header = text;
  g.units = 'mm';
  g.steps = steps;
  g.format = 'metaimage';
  g.orientation = '';
  if isKey(f, 'AnatomicalOrientation')
    g.orientation = value(f, 'AnatomicalOrientation', file);
  end
  g.data_file = dataPath;
  info = image_info(g);
  info.element_type = typeName;
end

% The header: lines up to and including ElementDataFile's, in the first
% MiB of the file.
function [text, stop] = headerText(path, file)
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    error('metaimage_read:badFile', 'metaimage_read: cannot open %s: %s', file, msg);
  end
  b = fread(fid, 2 ^ 20, 'uint8=>char')';
  fclose(fid);
  stop = 0;
  at = 1;
  while at <= numel(b)
    nl = find(b(at:end) == sprintf('\n'), 1);
    if isempty(nl)
      last = numel(b);
    else
      last = at + nl - 1;
    end
    line = strtrim(b(at:last));
    eq = find(line == '=', 1);
    if ~isempty(eq) && strcmpi(strtrim(line(1:eq - 1)), 'ElementDataFile')
      stop = last;
      break;
    end
    at = last + 1;
  end
  if stop == 0
    refuse(file, 'is not a MetaImage file: no ElementDataFile field in its first MiB');
  end
  text = b(1:stop);
  if any(text == 0)
    refuse(file, 'is not a MetaImage file: its header holds NUL bytes');
  end
end

% KEY = VALUE lines as a map of lower-case keys.
function f = fields(text, file)
  f = struct('keys', {{}}, 'values', {{}});
  lines = strsplit(text, sprintf('\n'));
  for k = 1:numel(lines)
    line = strtrim(lines{k});
    if isempty(line)
      continue;
    end
    eq = find(line == '=', 1);
    if isempty(eq)
      refuse(file, 'has a header line that is not KEY = VALUE: line %d, "%s"', k, clip(line));
    end
    f.keys{end + 1} = lower(strtrim(line(1:eq - 1)));
    f.values{end + 1} = strtrim(line(eq + 1:end));
  end
  if isKey(f, 'ObjectType') && ~strcmpi(value(f, 'ObjectType', file), 'Image')
    refuse(file, 'has ObjectType = %s: only images are read', clip(value(f, 'ObjectType', file)));
  end
end

function tf = isKey(f, key)
  tf = any(strcmp(f.keys, lower(key)));
end

function v = value(f, key, file)
  k = find(strcmp(f.keys, lower(key)), 1, 'last');
  if isempty(k)
    refuse(file, 'has no %s field', key);
  end
  v = f.values{k};
end

function v = numbers(f, key, n, file)
  text = value(f, key, file);
  v = str2double(regexp(text, '[^\s,]+', 'match'));
  if numel(v) ~= n || any(~isfinite(v))
    refuse(file, 'has %s = "%s": %d finite numbers wanted', key, clip(text), n);
  end
end

function v = whole(f, key, n, file, required)
  if ~required && ~isKey(f, key)
    v = [];
    return
  end
  v = numbers(f, key, n, file);
  if any(v ~= round(v)) || any(abs(v) > 2 ^ 53)
    refuse(file, 'has %s = "%s": whole numbers wanted', key, clip(value(f, key, file)));
  end
end

function tf = truth(f, key, file)
  v = value(f, key, file);
  if any(strcmpi(v, {'True', '1'}))
    tf = true;
  elseif any(strcmpi(v, {'False', '0'}))
    tf = false;
  else
    refuse(file, 'has %s = "%s": True or False wanted', key, clip(v));
  end
end

function [type, name] = elementType(f, file)
  name = upper(value(f, 'ElementType', file));
  table = {'MET_UCHAR', 'uint8'; 'MET_CHAR', 'int8'; 'MET_USHORT', 'uint16'; 'MET_SHORT', 'int16'; ...
           'MET_UINT', 'uint32'; 'MET_INT', 'int32'; 'MET_ULONG', 'uint32'; 'MET_LONG', 'int32'; ...
           'MET_ULONG_LONG', 'uint64'; 'MET_LONG_LONG', 'int64'; 'MET_FLOAT', 'single'; 'MET_DOUBLE', 'double'};
  k = find(strcmp(table(:, 1), name), 1);
  if isempty(k)
    refuse(file, 'has ElementType = %s, which is not read; read are %s', clip(name), strjoin(table(:, 1)', ', '));
  end
  type = table{k, 2};
end

function n = fileBytes(p)
  n = 0;
  [fid, ~] = fopen(p, 'r');
  if fid >= 0
    fseek(fid, 0, 'eof');
    n = ftell(fid);
    fclose(fid);
  end
end

function s = clip(s)
  if numel(s) > 60
    s = [s(1:57) '...'];
  end
end

function refuse(file, format, varargin)
  error('metaimage_read:badFile', ['metaimage_read: %s ' format], file, varargin{:});
end
