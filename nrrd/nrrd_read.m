function [vol, info] = nrrd_read(file)
% nrrd_read  Read an NRRD volume (.nrrd, or .nhdr with its data file).
%
%   [VOL, INFO] = nrrd_read(FILE)
%
%   FILE: an NRRD header (first line NRRD0001 to NRRD0005): .nrrd, the
%   data attached after the header's blank line, or .nhdr, whose "data
%   file" field names the data file, taken from the header's folder
%   unless absolute (any folder: it is the user's own file; the name never
%   passes through a shell). A leading ~ is the home folder, as in fopen.
%
%   The fields read ("field: value", one a line; # starts a comment;
%   "key:=value" pairs are not used):
%     type        every scalar type, by any of its names: int8 (signed
%                 char), uint8 (uchar), int16 (short), uint16 (ushort),
%                 int32 (int), uint32 (uint), int64 (longlong), uint64
%                 (ulonglong), float, double
%     dimension, sizes    1 to 7 axes, their extents
%     encoding    raw, gzip (gz) or ascii (text, txt); gzip is unpacked in
%                 memory by nifti_gz, the toolbox's zlib helper, never more
%                 than the sizes claim
%     endian      little or big (needed for raw and gzip data of more than
%                 a byte a value)
%     space       the world: left-posterior-superior (LPS),
%                 right-anterior-superior (RAS), left-anterior-superior
%                 (LAS), their -time forms; scanner-xyz, 3D-right-handed
%                 and 3D-left-handed (and -time) are taken as LPS, as ITK
%                 takes them; or "space dimension" alone (taken as LPS)
%     space directions  one per axis: (x,y,z), or none for an axis that
%                 is not spatial; in a -time space, the time axis's step
%                 is INFO.pixdim(5)
%     space origin      the world point of the first voxel
%     space units the spatial units (INFO.units; 'mm' when a space is
%                 given without them)
%     spacings    the voxel size when no space is given (no orientation)
%     kinds       what each axis is; without space directions, an axis of
%                 a kind other than domain, space or time (vector,
%                 3-vector, list, RGB-color, ...) is not spatial
%     line skip, byte skip   lines, then bytes, before the data (byte skip
%                 -1: the data are the file's last bytes, raw only; with
%                 gzip the bytes are skipped in the unpacked stream)
%
%   VOL: the spatial axes first, in the file's order, then the others
%   (a vector axis first, as 3D Slicer writes displacement fields,
%   becomes the last), in the stored class.
%
%   INFO: nifti_read's fields (voxel_size, affine, qform_code and
%   sform_code: 1 when a space is given, else 0; datatype, header (the
%   header's text), byte_order, dim (VOL's extents), pixdim, units,
%   time_units, intent_code, intent_name, description) and format
%   ('nrrd'), orientation (the space's name), data_file, axes (the file's
%   axis of each of VOL's dimensions). The affine is NIfTI's: 0-based
%   voxels to the RAS world, the space's axes turned to RAS's, so that the
%   same brain read from .nrrd and .nii has the same INFO.affine.
%
%   Errors, all nrrd_read:badFile, name FILE and the field: a field
%   missing, not a number, negative or absurd; a type or an encoding that
%   is not read; data cut short; a header that claims more than the file
%   holds (refused before anything is allocated).
%
%   Example:
%     [vol, info] = nrrd_read('t1.nrrd');
%
%   See also image_read, metaimage_read, nifti_read.
  if isa(file, 'string') && numel(file) == 1
    file = char(file);
  end
  if ~ischar(file) || isempty(file) || size(file, 1) ~= 1
    error('nrrd_read:badFile', 'nrrd_read: FILE must be a file name');
  end
  path = local_path(file);
  if is_folder(path)
    refuse(file, 'is a directory, not an NRRD file');
  end
  [text, headerEnd] = headerText(path, file);
  f = fields(text, file);

  nd = whole(f, 'dimension', 1, file);
  if nd < 1 || nd > 7
    refuse(file, 'has dimension: %d: 1 to 7 axes are read', nd);
  end
  dims = whole(f, 'sizes', nd, file);
  if any(dims < 1)
    refuse(file, 'has sizes: %s: every extent must be at least 1', num2str(dims));
  end
  count = prod(dims);
  if count > 2 ^ 53
    refuse(file, 'has sizes: %s: more voxels than can be counted', num2str(dims));
  end
  type = scalarType(value(f, 'type', file), file);
  width = numel(typecast(zeros(1, 1, type), 'uint8'));
  encoding = lower(value(f, 'encoding', file));
  if any(strcmp(encoding, {'gz'}))
    encoding = 'gzip';
  elseif any(strcmp(encoding, {'text', 'txt'}))
    encoding = 'ascii';
  end
  if ~any(strcmp(encoding, {'raw', 'gzip', 'ascii'}))
    refuse(file, 'has encoding: %s, which is not read; read are raw, gzip and ascii', clip(encoding));
  end
  order = 'ieee-le';
  if isKey(f, 'endian')
    e = lower(value(f, 'endian', file));
    if strcmp(e, 'big')
      order = 'ieee-be';
    elseif ~strcmp(e, 'little')
      refuse(file, 'has endian: %s: little or big wanted', clip(e));
    end
  elseif width > 1 && ~strcmp(encoding, 'ascii')
    refuse(file, 'has no endian field, which %s data of %s need', encoding, type);
  end

  g = geometry(f, nd, file);
  lineSkip = 0;
  if isKey(f, 'line skip')
    lineSkip = whole(f, 'line skip', 1, file);
    if lineSkip < 0
      refuse(file, 'has line skip: %d: a count of lines, at least 0', lineSkip);
    end
  end
  byteSkip = 0;
  if isKey(f, 'byte skip')
    byteSkip = whole(f, 'byte skip', 1, file);
    if byteSkip < -1 || (byteSkip == -1 && ~strcmp(encoding, 'raw'))
      refuse(file, 'has byte skip: %d: a count of bytes, at least 0 (-1 for raw data at the end of the file)', byteSkip);
    end
  end

  if isKey(f, 'data file')
    where = value(f, 'data file', file);
    if strncmp(where, 'LIST', 4) || any(where == '%')
      refuse(file, 'has data file: %s: a list of data files is not read; one file is', clip(where));
    end
    [dataPath, dataName] = data_file_path(path, file, where);
    if is_folder(dataPath)
      refuse(file, 'has data file: %s, which is a directory', clip(where));
    end
    start = 0;
  else
    if headerEnd == 0
      refuse(file, 'has no data file field and no blank line ending the header: no data');
    end
    dataPath = path;
    dataName = file;
    start = headerEnd;
  end
  start = skipLines(dataPath, dataName, start, lineSkip);

  if strcmp(encoding, 'ascii')
    vol = asciiData(dataPath, dataName, start + max(byteSkip, 0), count, type);
  else
    layout = struct('offset', start + byteSkip, 'count', count, 'type', type, 'order', order, 'packed', '', ...
                  'skip', 0, 'header', file, 'what', 'data file', 'claim', 'sizes and type');
    if byteSkip == -1
      layout.offset = -1;
    end
    if strcmp(encoding, 'gzip')
      layout.offset = start;
      layout.packed = 'zlib';
      layout.skip = byteSkip;
    end
    vol = image_voxels(dataPath, dataName, 'nrrd_read', layout);
  end
  axes = [g.spatial, setdiff(1:nd, g.spatial)];
  if nd > 1
    vol = reshape(vol, dims);
  end
  if ~isequal(axes, 1:nd)
    vol = permute(vol, axes);
  end

  g.dim = dims(axes);
  g.class = type;
  g.byte_order = order;
  g.header = text;
  g.format = 'nrrd';
  g.data_file = dataPath;
  g.steps = [g.step 1 1 1];
  g = rmfield(g, 'step');
  g = rmfield(g, 'spatial');
  info = image_info(g);
  info.axes = axes;
end

% The voxel-to-RAS affine and the spatial axes.
function g = geometry(f, nd, file)
  space = '';
  sd = 0;
  if isKey(f, 'space')
    [space, sd, flip] = spaceOf(value(f, 'space', file), file);
  elseif isKey(f, 'space dimension')
    sd = whole(f, 'space dimension', 1, file);
    if sd ~= 3
      refuse(file, 'has space dimension: %d: a 3-D world space is read', sd);
    end
    flip = [-1 -1 1];
  end
  if isKey(f, 'space dimension') && isKey(f, 'space')
    refuse(file, 'has both space and space dimension fields: one is allowed');
  end
  kinds = {};
  if isKey(f, 'kinds')
    kinds = regexp(lower(value(f, 'kinds', file)), '\S+', 'match');
    if numel(kinds) ~= nd
      refuse(file, 'has kinds: %s: %d wanted, one per axis', clip(value(f, 'kinds', file)), nd);
    end
  end
  A = eye(4);
  if sd > 0
    if ~isKey(f, 'space directions')
      refuse(file, 'has a space (%s) but no space directions field', space);
    end
    dirs = vectors(value(f, 'space directions', file), nd, sd, 'space directions', file);
    spatial = find(cellfun(@(d) ~isempty(d) && any(d(1:3) ~= 0), dirs));
    if numel(spatial) > 3
      refuse(file, 'has space directions for %d axes: at most 3 are spatial', numel(spatial));
    end
    if isempty(spatial)
      refuse(file, 'has space directions that are all none or zero');
    end
    % A -time space's time axis: its step is the 4th dimension's.
    g.step = 1;
    for k = setdiff(1:nd, spatial)
      if ~isempty(dirs{k}) && sd == 4 && dirs{k}(4) ~= 0
        g.step = abs(dirs{k}(4));
        break;
      end
    end
    M = zeros(3, 3);
    for k = 1:numel(spatial)
      d = dirs{spatial(k)};
      M(:, k) = d(1:3)';
    end
    origin = zeros(3, 1);
    if isKey(f, 'space origin')
      o = vectors(value(f, 'space origin', file), 1, sd, 'space origin', file);
      if isempty(o{1})
        refuse(file, 'has space origin: none: a point wanted');
      end
      origin = o{1}(1:3)';
    end
    M = completed(M, numel(spatial));
    if rank(M) < 3
      refuse(file, 'has space directions whose spatial axes are not independent');
    end
    A = diag([flip 1]) * [M, origin; 0 0 0 1];
    units = 'mm';
    if isKey(f, 'space units')
      u = regexp(value(f, 'space units', file), '"([^"]*)"', 'tokens');
      if ~isempty(u)
        units = u{1}{1};
      end
    end
  else
    spacing = ones(1, nd);
    if isKey(f, 'spacings')
      t = regexp(lower(value(f, 'spacings', file)), '\S+', 'match');
      spacing = str2double(t);
      if numel(t) ~= nd || any(isnan(spacing) & ~strcmp(t, 'nan'))
        refuse(file, 'has spacings: %s: %d numbers (or nan) wanted, one per axis', clip(value(f, 'spacings', file)), nd);
      end
      if any(spacing <= 0 | isinf(spacing))
        refuse(file, 'has spacings: %s: a spacing must be positive and finite', clip(value(f, 'spacings', file)));
      end
    end
    spatial = find(~isnan(spacing));
    if ~isempty(kinds)
      spatial = intersect(spatial, find(ismember(kinds, {'domain', 'space', '???', 'none'})));
    end
    spatial = spatial(1:min(3, end));
    if isempty(spatial)
      refuse(file, 'has no spatial axis (kinds and spacings say none)');
    end
    A(1:numel(spatial), 1:numel(spatial)) = diag(spacing(spatial));
    space = '';
    units = '';
    g.step = 1;
  end
  g.spatial = spatial(:)';
  g.affine = A;
  g.oriented = sd > 0;
  g.units = units;
  g.orientation = space;
end

% The spatial matrix's missing columns: unit vectors at right angles.
function M = completed(M, n)
  if n == 1
    [~, ~, V] = svd(M(:, 1)');
    M(:, 2) = V(:, 2);
    M(:, 3) = V(:, 3);
  elseif n == 2
    c = cross(M(:, 1), M(:, 2));
    M(:, 3) = c / norm(c);
  end
end

function [name, sd, flip] = spaceOf(s, file)
  table = {'left-posterior-superior', 'lps', 3, [-1 -1 1]; 'right-anterior-superior', 'ras', 3, [1 1 1];
           'left-anterior-superior', 'las', 3, [-1 1 1]; 'left-posterior-superior-time', 'lpst', 4, [-1 -1 1];
           'right-anterior-superior-time', 'rast', 4, [1 1 1]; 'left-anterior-superior-time', 'last', 4, [-1 1 1];
           'scanner-xyz', '', 3, [-1 -1 1]; 'scanner-xyz-time', '', 4, [-1 -1 1];
           '3d-right-handed', '', 3, [-1 -1 1]; '3d-left-handed', '', 3, [-1 -1 1];
           '3d-right-handed-time', '', 4, [-1 -1 1]; '3d-left-handed-time', '', 4, [-1 -1 1]};
  key = lower(strtrim(s));
  k = find(strcmp(table(:, 1), key) | strcmp(table(:, 2), key), 1);
  if isempty(k)
    refuse(file, 'has space: %s, which is not known', clip(s));
  end
  name = table{k, 1};
  sd = table{k, 3};
  flip = table{k, 4};
end

% "(x,y,z) none (x,y,z)": N vectors of SD numbers, [] for none.
function v = vectors(text, n, sd, what, file)
  items = regexp(text, '\([^)]*\)|none', 'match');
  rest = regexprep(text, '\([^)]*\)|none', '');
  if numel(items) ~= n || ~isempty(strtrim(rest))
    refuse(file, 'has %s: %s: %d vectors (x,y,z) or none wanted', what, clip(text), n);
  end
  v = cell(1, n);
  for k = 1:n
    if strcmp(items{k}, 'none')
      continue;
    end
    x = str2double(strsplit(items{k}(2:end - 1), ','));
    if numel(x) ~= sd || any(~isfinite(x))
      refuse(file, 'has %s: %s: each vector needs %d finite numbers', what, clip(text), sd);
    end
    v{k} = x;
  end
end

% The header: its lines up to the blank line (attached data follow it), or
% the whole file when it has none (a detached header).
function [text, stop] = headerText(path, file)
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    error('nrrd_read:badFile', 'nrrd_read: cannot open %s: %s', file, msg);
  end
  b = fread(fid, 2 ^ 20, 'uint8=>char')';
  atEnd = numel(b) < 2 ^ 20 || isempty(fread(fid, 1, 'uint8'));
  fclose(fid);
  if numel(b) < 8 || ~strncmp(b, 'NRRD000', 7) || ~any(b(8) == '12345')
    refuse(file, 'is not an NRRD file (it does not start with NRRD0001 to NRRD0005)');
  end
  nl = sprintf('\n');
  plain = strfind(b, sprintf('\n\n'));
  dos = strfind(b, sprintf('\n\r\n'));
  ends = [plain, dos];
  if isempty(ends)
    if ~atEnd
      refuse(file, 'has no blank line ending its header in its first MiB');
    end
    text = b;
    stop = 0;
  else
    blank = min(ends);
    stop = blank + 1 + any(dos == blank);   % after the blank line's own end
    text = b(1:blank);
  end
  if any(text == 0)
    refuse(file, 'is not an NRRD file: its header holds NUL bytes');
  end
  text = strrep(text, sprintf('\r'), '');
  if text(end) ~= nl
    text(end + 1) = nl;
  end
end

% "field: value" lines as a map of lower-case names.
function f = fields(text, file)
  f = struct('keys', {{}}, 'values', {{}});
  lines = strsplit(text, sprintf('\n'));
  for k = 2:numel(lines)
    line = lines{k};
    if isempty(strtrim(line)) || line(1) == '#'
      continue;
    end
    at = strfind(line, ': ');
    pair = strfind(line, ':=');
    if ~isempty(pair) && (isempty(at) || pair(1) < at(1))
      continue;
    end
    if isempty(at)
      refuse(file, 'has a header line that is not "field: value": line %d, "%s"', k, clip(line));
    end
    name = lower(strtrim(line(1:at(1) - 1)));
    if strcmp(name, 'datafile')
      name = 'data file';
    elseif any(strcmp(name, {'lineskip', 'byteskip'}))
      name = [name(1:4) ' ' name(5:end)];
    end
    f.keys{end + 1} = name;
    f.values{end + 1} = strtrim(line(at(1) + 2:end));
  end
end

function tf = isKey(f, key)
  tf = any(strcmp(f.keys, key));
end

function v = value(f, key, file)
  k = find(strcmp(f.keys, key), 1, 'last');
  if isempty(k)
    refuse(file, 'has no %s field', key);
  end
  v = f.values{k};
end

function v = whole(f, key, n, file)
  text = value(f, key, file);
  v = str2double(regexp(text, '\S+', 'match'));
  if numel(v) ~= n || any(~isfinite(v)) || any(v ~= round(v)) || any(abs(v) > 2 ^ 53)
    refuse(file, 'has %s: %s: %d whole numbers wanted', key, clip(text), n);
  end
end

function type = scalarType(s, file)
  names = {'int8', {'signed char', 'int8', 'int8_t'}; 'uint8', {'uchar', 'unsigned char', 'uint8', 'uint8_t'};
           'int16', {'short', 'short int', 'signed short', 'signed short int', 'int16', 'int16_t'};
           'uint16', {'ushort', 'unsigned short', 'unsigned short int', 'uint16', 'uint16_t'};
           'int32', {'int', 'signed int', 'int32', 'int32_t'}; 'uint32', {'uint', 'unsigned int', 'uint32', 'uint32_t'};
           'int64', {'longlong', 'long long', 'long long int', 'signed long long', 'signed long long int', 'int64', 'int64_t'};
           'uint64', {'ulonglong', 'unsigned long long', 'unsigned long long int', 'uint64', 'uint64_t'};
           'single', {'float'}; 'double', {'double'}};
  key = lower(regexprep(strtrim(s), '\s+', ' '));
  for k = 1:size(names, 1)
    if any(strcmp(names{k, 2}, key))
      type = names{k, 1};
      return
    end
  end
  refuse(file, 'has type: %s, which is not read; read are the integers of 8 to 64 bits, float and double', clip(s));
end

% The data's offset after N lines of the data file from START.
function at = skipLines(path, file, at, n)
  if n == 0
    return
  end
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    refuse(file, 'cannot be opened (%s): it holds the data (data file)', msg);
  end
  closer = onCleanup(@() fclose(fid));
  fseek(fid, at, 'bof');
  while n > 0
    b = fread(fid, 65536, 'uint8=>uint8');
    if isempty(b)
      refuse(file, 'is cut short: fewer lines than line skip says');
    end
    ends = find(b == 10);
    if numel(ends) >= n
      at = at + ends(n);
      return
    end
    n = n - numel(ends);
    at = at + numel(b);
  end
end

function v = asciiData(path, file, at, count, type)
  [fid, msg] = fopen(path, 'r');
  if fid < 0
    refuse(file, 'cannot be opened (%s): it holds the data (data file)', msg);
  end
  fseek(fid, at, 'bof');
  % Text takes at least two bytes a value: refused before reading a file
  % too small for the sizes.
  fseek(fid, 0, 'eof');
  have = ftell(fid) - at;
  if have < 2 * count - 1
    fclose(fid);
    refuse(file, 'is cut short (%.0f bytes of text, %.0f values needed)', max(have, 0), count);
  end
  fseek(fid, at, 'bof');
  [x, n] = fscanf(fid, '%f', count);
  fclose(fid);
  if n < count
    refuse(file, 'is cut short or holds text that is not a number (%.0f of %.0f values read)', n, count);
  end
  v = cast(x, type);
end

function s = clip(s)
  if numel(s) > 60
    s = [s(1:57) '...'];
  end
end

function refuse(file, format, varargin)
  error('nrrd_read:badFile', ['nrrd_read: %s ' format], file, varargin{:});
end
