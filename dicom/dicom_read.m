function [vol, info] = dicom_read(name, opts)
% dicom_read  Read a DICOM series of single-frame images as one volume.
%
%   [VOL, INFO] = dicom_read(NAME)
%   [VOL, INFO] = dicom_read(NAME, OPTS)
%
%   NAME: a folder, one file of a series (its folder is searched for the
%   rest of the series), or a cell array of file names (those files only).
%   In a folder, the files with "DICM" at byte 128 are the candidates
%   (others, and sub-folders, are passed over); the images among them
%   (those with Rows and Columns) are grouped by SeriesInstanceUID. The
%   series read is NAME's own when NAME is a file, OPTS.series (a
%   SeriesInstanceUID) when given, else the first found, in file-name
%   order; INFO.series_found lists every series seen. A leading ~ is the
%   home folder; nothing else in a name is special.
%
%   The files are read by the DICOM library of the host (dicominfo,
%   dicomread: Octave's dicom package, Debian's octave-dicom, loaded here
%   when it is not yet; MATLAB's Image Processing Toolbox); no DICOM parser
%   of ours.
%
%   Geometry: every slice has the series' Rows, Columns, PixelSpacing and
%   ImageOrientationPatient. Slices are put in order along the normal of
%   ImageOrientationPatient (row direction x column direction) by their
%   ImagePositionPatient, whatever the files' order or InstanceNumber; the
%   spacing comes from the positions, which must lie evenly on one line: a
%   missing slice, uneven spacing, two slices at one position or a slice
%   off the line is refused, naming the files. The third axis is the step
%   between the first and last positions over the slices between them, so
%   a tilted gantry's shear is kept. One slice takes SpacingBetweenSlices,
%   else SliceThickness, else 1 mm.
%
%   VOL: Columns x Rows x slices: VOL(i, j, k) is the pixel of column i and
%   row j of the k-th slice along the normal, as NIfTI lays out a volume.
%   With RescaleSlope 1 and RescaleIntercept 0 (or neither given) in every
%   file, VOL is in the stored pixel class: uint8/uint16/uint32 or, with
%   PixelRepresentation 1, int8/int16/int32. Otherwise VOL is double,
%   slope * stored + intercept slice by slice (each file's own), as
%   nifti_read gives a header's scl_slope and scl_inter: the scaled values
%   are rarely whole numbers of the stored class, and one class for every
%   slice keeps each its own scaling. Photometric MONOCHROME1 is read as
%   stored (not inverted).
%
%   INFO: the fields of nifti_read's INFO, so that nifti_write and the
%   registration take it as they take a NIfTI file's:
%     affine       4 x 4, voxel (i, j, k), counted from 0, to world in
%                  NIfTI's RAS convention (DICOM's patient coordinates, LPS,
%                  with the first two axes negated): columns along the row
%                  direction times the column spacing, the column direction
%                  times the row spacing, the slice step; the first slice's
%                  ImagePositionPatient as the origin
%     voxel_size   1 x 3, the affine's column lengths, in mm
%     qform_code, sform_code   1 (scanner)
%     datatype     NIfTI's code of VOL's class (4 int16, 512 uint16, 64
%                  double, ...)
%     header       [] (no NIfTI header)
%     byte_order   'ieee-le' or 'ieee-be' (the transfer syntax's)
%     dim, pixdim  the extents; [qfac voxel_size 1 1 1 1], qfac the sign
%                  of the affine's determinant
%     units 'mm', time_units '', intent_code 0, intent_name ''
%     description  SeriesDescription, or ''
%   and DICOM's own: files (the slices' files, in VOL's order), series (the
%   SeriesInstanceUID read), series_found (every one seen), transfer_syntax,
%   slope and intercept (1 x slices, per file), dicom (dicominfo of the
%   first slice).
%
%   Transfer syntaxes read: implicit and explicit VR little endian,
%   explicit big endian, deflated, RLE, JPEG lossless (processes 14 and
%   14 SV1) and JPEG-LS lossless; any other (lossy JPEG, JPEG 2000, MPEG,
%   HEVC, JPEG XL, ...) is refused by name, since the library is not
%   trusted to decode it (it may give zeros for a stream it cannot
%   decode): convert the series first (gdcmconv --raw IN OUT).
%
%   Errors: dicom_read:badInput (NAME or OPTS), dicom_read:badSeries (the
%   file and the field: a missing or differing field, a refused transfer
%   syntax, a multi-frame or colour image, the slices' spacing),
%   dicom_read:noLibrary (no dicominfo/dicomread).
%
%   Example:
%     [vol, info] = dicom_read('study/series3');
%     nifti_write('series3.nii.gz', vol, info);
%
%   See also nifti_read, nifti_write, register_files.
  if nargin < 2
    opts = struct();
  end
  if ~isstruct(opts)
    error('dicom_read:badInput', 'dicom_read: OPTS must be a struct');
  end
  wanted = '';
  if isfield(opts, 'series')
    wanted = opts.series;
    if ~ischar(wanted) || isempty(wanted) || size(wanted, 1) ~= 1
      error('dicom_read:badInput', 'dicom_read: OPTS.series must be a SeriesInstanceUID (text)');
    end
  end
  ensureLibrary();
  [candidates, own] = candidateFiles(name);
  [headers, found] = seriesHeaders(candidates, own, wanted, name);
  [headers, geometry] = orderedSlices(headers);
  [vol, slope, intercept] = pixelVolume(headers);

  info.voxel_size = sqrt(sum(geometry.affine(1:3, 1:3) .^ 2, 1));
  info.affine = geometry.affine;
  info.qform_code = 1;
  info.sform_code = 1;
  info.datatype = niftiCode(class(vol));
  info.header = [];
  info.byte_order = geometry.byte_order;
  info.dim = size(vol);
  info.dim(end + 1:3) = 1;
  info.dim = info.dim(1:3);
  info.pixdim = [qfac(geometry.affine), info.voxel_size, 1, 1, 1, 1];
  info.units = 'mm';
  info.time_units = '';
  info.intent_code = 0;
  info.intent_name = '';
  info.description = textField(headers{1}, 'SeriesDescription');
  info.files = cellfun(@(h) h.file, headers, 'UniformOutput', false);
  info.series = headers{1}.SeriesInstanceUID;
  info.series_found = found;
  info.transfer_syntax = geometry.transfer_syntax;
  info.slope = slope;
  info.intercept = intercept;
  info.dicom = rmfield(headers{1}, 'file');
end

% dicominfo and dicomread from Octave's dicom package, loaded when needed.
function ensureLibrary()
  if exist('dicominfo') == 0 && exist('OCTAVE_VERSION', 'builtin') ~= 0 %#ok<EXIST>
    try
      pkg('load', 'dicom');
    catch
    end
  end
  if exist('dicominfo') == 0 || exist('dicomread') == 0 %#ok<EXIST>
    error('dicom_read:noLibrary', ['dicom_read: dicominfo and dicomread are missing: install Octave''s dicom ' ...
                                   'package (Debian: octave-dicom)']);
  end
end

% The files to look at, and the one whose series is wanted (empty when
% NAME is a folder or a list).
function [files, own] = candidateFiles(name)
  own = '';
  if isa(name, 'string')
    name = cellstr(name);
    if numel(name) == 1
      name = name{1};
    end
  end
  if iscell(name)
    if isempty(name) || ~all(cellfun(@(f) ischar(f) && ~isempty(f) && size(f, 1) == 1, name(:)))
      error('dicom_read:badInput', 'dicom_read: NAME must be a folder, a file or a cell array of file names');
    end
    files = name(:)';
    for k = 1:numel(files)
      if ~isFile(files{k})
        error('dicom_read:badInput', 'dicom_read: %s is not a file', files{k});
      end
    end
    return;
  end
  if ~ischar(name) || isempty(name) || size(name, 1) ~= 1
    error('dicom_read:badInput', 'dicom_read: NAME must be a folder, a file or a cell array of file names');
  end
  if isFolder(name)
    folder = name;
  elseif isFile(name)
    own = name;
    folder = fileparts(name);
    if isempty(folder)
      folder = '.';
    end
  else
    error('dicom_read:badInput', 'dicom_read: %s is neither a folder nor a file', name);
  end
  files = folderFiles(folder);
  if ~isempty(own)
    % NAME itself, under the name given, whether or not it has the marker.
    same = cellfun(@(f) sameFile(f, own), files);
    files = [{own}, files(~same)];
  elseif isempty(files)
    error('dicom_read:badSeries', 'dicom_read: %s holds no DICOM file (none with "DICM" at byte 128)', name);
  end
end

% The DICOM files of a folder, by name (no pattern: readdir and stat).
function files = folderFiles(folder)
  listing = sort(readdir_(folder));
  files = {};
  for k = 1:numel(listing)
    f = listing{k};
    if strcmp(f, '.') || strcmp(f, '..')
      continue;
    end
    path = fullfile(folder, f);
    if isFile(path) && hasMarker(path)
      files{end + 1} = path; %#ok<AGROW>
    end
  end
end

function names = readdir_(folder)
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [names, err, msg] = readdir(localPath(folder));
    if err ~= 0
      error('dicom_read:badInput', 'dicom_read: cannot list %s: %s', folder, msg);
    end
  else
    d = dir(folder);
    names = {d.name}';
  end
end

function yes = hasMarker(path)
  yes = false;
  fid = fopen(localPath(path), 'r');
  if fid < 0
    return;
  end
  fseek(fid, 128, 'bof');
  marker = fread(fid, 4, 'uint8=>char')';
  fclose(fid);
  yes = strcmp(marker, 'DICM');
end

% The headers of the series' images (each with its file), and every
% series seen.
function [headers, found] = seriesHeaders(files, own, wanted, name)
  headers = {};
  found = {};
  uids = {};
  for k = 1:numel(files)
    try
      h = dicominfo(localPath(files{k}));
    catch err
      if ~isempty(own) && k > 1
        continue;   % a stranger in NAME's folder
      end
      error('dicom_read:badSeries', 'dicom_read: %s cannot be read as DICOM: %s', files{k}, err.message);
    end
    if ~(isfield(h, 'Rows') && isfield(h, 'Columns'))
      if ~isempty(own) && k == 1
        error('dicom_read:badSeries', 'dicom_read: %s holds no image (no Rows and Columns)', files{k});
      end
      continue;
    end
    uid = textField(h, 'SeriesInstanceUID');
    if isempty(uid)
      badField(files{k}, 'SeriesInstanceUID', 'is missing');
    end
    h.SeriesInstanceUID = uid;
    h.file = files{k};
    if ~any(strcmp(found, uid))
      found{end + 1} = uid; %#ok<AGROW>
    end
    headers{end + 1} = h; %#ok<AGROW>
    uids{end + 1} = uid; %#ok<AGROW>
  end
  if isempty(headers)
    error('dicom_read:badSeries', 'dicom_read: %s holds no DICOM image', describe(name));
  end
  if ~isempty(own)
    series = uids{1};
    if ~isempty(wanted) && ~strcmp(wanted, series)
      error('dicom_read:badSeries', 'dicom_read: %s is of series %s, not of OPTS.series %s', own, series, wanted);
    end
  elseif ~isempty(wanted)
    series = wanted;
    if ~any(strcmp(uids, series))
      error('dicom_read:badSeries', 'dicom_read: %s holds no image of series %s (found: %s)', describe(name), ...
            series, strjoin(found, ', '));
    end
  else
    series = uids{1};
  end
  headers = headers(strcmp(uids, series));
end

% The slices in order along the normal, and the affine they give.
function [headers, g] = orderedSlices(headers)
  first = headers{1};
  for field = {'Rows', 'Columns', 'PixelSpacing', 'ImageOrientationPatient', 'ImagePositionPatient'}
    for k = 1:numel(headers)
      if ~isfield(headers{k}, field{1}) || isempty(headers{k}.(field{1}))
        badField(headers{k}.file, field{1}, 'is missing');
      end
    end
  end
  g.transfer_syntax = textField(first, 'TransferSyntaxUID');
  g.byte_order = 'ieee-le';
  if strcmp(g.transfer_syntax, '1.2.840.10008.1.2.2')
    g.byte_order = 'ieee-be';
  end
  for k = 1:numel(headers)
    h = headers{k};
    checkTransferSyntax(h);
    frames = 1;
    if isfield(h, 'NumberOfFrames') && ~isempty(h.NumberOfFrames)
      frames = str2double_(h.NumberOfFrames);
    end
    if frames ~= 1
      badField(h.file, 'NumberOfFrames', sprintf('is %g: single-frame images are read', frames));
    end
    if isfield(h, 'SamplesPerPixel') && double(h.SamplesPerPixel) ~= 1
      badField(h.file, 'SamplesPerPixel', sprintf('is %d: one sample a pixel (greyscale) is read', ...
                                                  double(h.SamplesPerPixel)));
    end
    for field = {'Rows', 'Columns'}
      if double(h.(field{1})) ~= double(first.(field{1}))
        differs(h, first, field{1}, sprintf('%d', double(h.(field{1}))), sprintf('%d', double(first.(field{1}))));
      end
    end
    if numel(h.PixelSpacing) ~= 2 || ~all(isfinite(h.PixelSpacing)) || any(h.PixelSpacing <= 0)
      badField(h.file, 'PixelSpacing', sprintf('is %s: two positive spacings are needed', ...
                                               mat2str(h.PixelSpacing(:)')));
    end
    if any(abs(h.PixelSpacing(:) - first.PixelSpacing(:)) > 1e-6 * first.PixelSpacing(:))
      differs(h, first, 'PixelSpacing', mat2str(h.PixelSpacing(:)'), mat2str(first.PixelSpacing(:)'));
    end
    if numel(h.ImageOrientationPatient) ~= 6 || ~all(isfinite(h.ImageOrientationPatient))
      badField(h.file, 'ImageOrientationPatient', 'must hold 6 finite numbers');
    end
    if max(abs(h.ImageOrientationPatient(:) - first.ImageOrientationPatient(:))) > 1e-4
      differs(h, first, 'ImageOrientationPatient', mat2str(h.ImageOrientationPatient(:)', 6), ...
              mat2str(first.ImageOrientationPatient(:)', 6));
    end
    if numel(h.ImagePositionPatient) ~= 3 || ~all(isfinite(h.ImagePositionPatient))
      badField(h.file, 'ImagePositionPatient', 'must hold 3 finite numbers');
    end
  end
  o = double(first.ImageOrientationPatient(:));
  x = o(1:3);
  y = o(4:6);
  if abs(norm(x) - 1) > 1e-3 || abs(norm(y) - 1) > 1e-3 || abs(x' * y) > 1e-3
    badField(first.file, 'ImageOrientationPatient', ...
             sprintf('is %s: two orthogonal unit vectors are needed', mat2str(o', 6)));
  end
  normal = [x(2) * y(3) - x(3) * y(2); x(3) * y(1) - x(1) * y(3); x(1) * y(2) - x(2) * y(1)];
  P = cell2mat(cellfun(@(h) double(h.ImagePositionPatient(:)), headers, 'UniformOutput', false));
  [d, order] = sort(P' * normal);
  headers = headers(order);
  P = P(:, order);
  n = numel(headers);
  spacing = double(first.PixelSpacing(:));
  if n == 1
    step = normal * sliceThickness(first);
  else
    step = checkedStep(headers, P, d);
  end
  % DICOM's patient axes are LPS; NIfTI's world is RAS.
  lps = [x * spacing(2), y * spacing(1), step, P(:, 1); 0 0 0 1];
  g.affine = diag([-1 -1 1 1]) * lps;
end

% The step between slices: even along the normal, every slice on the line
% through the first and the last.
function step = checkedStep(headers, P, d)
  n = numel(d);
  gaps = diff(d(:))';
  file = @(k) headers{k}.file;
  [least, at] = min(gaps);
  if least <= 1e-4
    error('dicom_read:badSeries', ['dicom_read: %s and %s lie at one position along the slices'' normal ' ...
                                   '(ImagePositionPatient %s): one image a position is read (several echoes, ' ...
                                   'phases or acquisitions in one series?)'], file(at), file(at + 1), ...
          mat2str(P(:, at)', 8));
  end
  tol = max(1e-3 * least, 1e-4);
  for k = 1:n - 1
    missing = round(gaps(k) / least) - 1;
    if missing >= 1 && abs(gaps(k) - (missing + 1) * least) <= (missing + 1) * tol
      error('dicom_read:badSeries', ['dicom_read: %d slice(s) missing between %s and %s (ImagePositionPatient ' ...
                                     '%.6g mm apart along the normal; the spacing elsewhere is %.6g mm)'], ...
            missing, file(k), file(k + 1), gaps(k), least);
    end
  end
  [most, far] = max(gaps);
  if most - least > tol
    error('dicom_read:badSeries', ['dicom_read: uneven slice spacing (ImagePositionPatient): %.6g mm between ' ...
                                   '%s and %s, %.6g mm between %s and %s; evenly spaced slices are read'], ...
          least, file(at), file(at + 1), most, file(far), file(far + 1));
  end
  step = (P(:, n) - P(:, 1)) / (n - 1);
  for k = 2:n - 1
    off = norm(P(:, k) - (P(:, 1) + (k - 1) * step));
    if off > tol
      error('dicom_read:badSeries', ['dicom_read: %s''s ImagePositionPatient %s is %.3g mm off the line ' ...
                                     'through the first and last slices'' positions'], file(k), ...
            mat2str(P(:, k)', 8), off);
    end
  end
end

function t = sliceThickness(h)
  t = 1;
  for field = {'SpacingBetweenSlices', 'SliceThickness'}
    if isfield(h, field{1}) && ~isempty(h.(field{1}))
      v = str2double_(h.(field{1}));
      if isfinite(v) && v > 0
        t = v;
        return;
      end
    end
  end
end

% Syntaxes whose pixels the library is known to decode; the others are
% refused by name before any decoding.
function checkTransferSyntax(h)
  uid = textField(h, 'TransferSyntaxUID');
  read = {'1.2.840.10008.1.2', '1.2.840.10008.1.2.1', '1.2.840.10008.1.2.1.99', '1.2.840.10008.1.2.2', ...
          '1.2.840.10008.1.2.5', '1.2.840.10008.1.2.4.57', '1.2.840.10008.1.2.4.70', '1.2.840.10008.1.2.4.80'};
  if isempty(uid) || any(strcmp(uid, read))
    return;
  end
  names = {'1.2.840.10008.1.2.4.50', 'JPEG Baseline (Process 1), lossy';
           '1.2.840.10008.1.2.4.51', 'JPEG Extended (Process 2 & 4), lossy';
           '1.2.840.10008.1.2.4.81', 'JPEG-LS Lossy (Near-Lossless)';
           '1.2.840.10008.1.2.4.90', 'JPEG 2000 Image Compression (Lossless Only)';
           '1.2.840.10008.1.2.4.91', 'JPEG 2000 Image Compression';
           '1.2.840.10008.1.2.4.92', 'JPEG 2000 Part 2 Multi-component (Lossless Only)';
           '1.2.840.10008.1.2.4.93', 'JPEG 2000 Part 2 Multi-component';
           '1.2.840.10008.1.2.4.94', 'JPIP Referenced';
           '1.2.840.10008.1.2.4.95', 'JPIP Referenced Deflate';
           '1.2.840.10008.1.2.4.100', 'MPEG2 Main Profile / Main Level';
           '1.2.840.10008.1.2.4.101', 'MPEG2 Main Profile / High Level';
           '1.2.840.10008.1.2.4.102', 'MPEG-4 AVC/H.264 High Profile';
           '1.2.840.10008.1.2.4.103', 'MPEG-4 AVC/H.264 BD-compatible High Profile';
           '1.2.840.10008.1.2.4.107', 'HEVC/H.265 Main Profile';
           '1.2.840.10008.1.2.4.108', 'HEVC/H.265 Main 10 Profile';
           '1.2.840.10008.1.2.4.110', 'JPEG XL Lossless';
           '1.2.840.10008.1.2.4.111', 'JPEG XL JPEG Recompression';
           '1.2.840.10008.1.2.4.112', 'JPEG XL';
           '1.2.840.10008.1.2.4.201', 'High-Throughput JPEG 2000 (Lossless Only)';
           '1.2.840.10008.1.2.4.202', 'High-Throughput JPEG 2000 with RPCL Options (Lossless Only)';
           '1.2.840.10008.1.2.4.203', 'High-Throughput JPEG 2000'};
  k = find(strcmp(uid, names(:, 1)), 1);
  if isempty(k)
    what = sprintf('transfer syntax %s', uid);
  else
    what = sprintf('%s (%s)', names{k, 2}, uid);
  end
  badField(h.file, 'TransferSyntaxUID', sprintf(['is %s, which is not read: convert the series to an ' ...
                                                 'uncompressed syntax first (e.g. gdcmconv --raw IN OUT)'], what));
end

% The slices' pixels, Columns x Rows x slices, in the stored class or, when
% any file rescales, as double.
function [vol, slope, intercept] = pixelVolume(headers)
  n = numel(headers);
  slope = ones(1, n);
  intercept = zeros(1, n);
  for k = 1:n
    slope(k) = numberField(headers{k}, 'RescaleSlope', 1);
    intercept(k) = numberField(headers{k}, 'RescaleIntercept', 0);
  end
  scaled = any(slope ~= 1) || any(intercept ~= 0);
  for k = 1:n
    h = headers{k};
    try
      pixels = dicomread(localPath(h.file));
    catch err
      error('dicom_read:badSeries', 'dicom_read: the pixels of %s cannot be read: %s', h.file, err.message);
    end
    if ~isequal(size(pixels), double([h.Rows, h.Columns]))
      badField(h.file, 'PixelData', sprintf('decodes to %s pixels, not Rows x Columns %d x %d', ...
                                            mat2str(size(pixels)), double(h.Rows), double(h.Columns)));
    end
    pixels = storedClass(pixels, h);
    if k == 1
      if scaled
        vol = zeros(double(h.Columns), double(h.Rows), n);
      else
        vol = zeros(double(h.Columns), double(h.Rows), n, class(pixels));
      end
    elseif ~scaled && ~strcmp(class(pixels), class(vol))
      differs(h, headers{1}, 'BitsAllocated / PixelRepresentation', class(pixels), class(vol));
    end
    if scaled
      vol(:, :, k) = slope(k) * double(pixels') + intercept(k);
    else
      vol(:, :, k) = pixels';
    end
  end
end

% The pixels in the class that BitsAllocated and PixelRepresentation name
% (the library gives it; a same-width class of the other sign is taken
% bit for bit).
function p = storedClass(p, h)
  bits = numberField(h, 'BitsAllocated', 8 * numel(typecast(p(1), 'uint8')));
  signed = numberField(h, 'PixelRepresentation', 0) == 1;
  if ~any(bits == [8 16 32]) || ~isinteger(p)
    badField(h.file, 'BitsAllocated', sprintf('is %d (%s pixels): 8, 16 or 32-bit integers are read', bits, class(p)));
  end
  prefix = 'uint';
  if signed
    prefix = 'int';
  end
  want = sprintf('%s%d', prefix, bits);
  if ~strcmp(class(p), want)
    if 8 * numel(typecast(p(1), 'uint8')) ~= bits
      badField(h.file, 'BitsAllocated', sprintf('is %d but the pixels decode as %s', bits, class(p)));
    end
    p = reshape(typecast(p(:), want), size(p));
  end
end

function v = numberField(h, field, default)
  v = default;
  if isfield(h, field) && ~isempty(h.(field))
    v = str2double_(h.(field));
    if ~isfinite(v)
      badField(h.file, field, 'is not a finite number');
    end
  end
end

function v = str2double_(x)
  if ischar(x)
    v = str2double(x);
  else
    v = double(x(1));
  end
end

function s = textField(h, field)
  s = '';
  if isfield(h, field) && ischar(h.(field))
    s = strtrim(h.(field));
    s(s == char(0)) = [];
  end
end

function c = niftiCode(type)
  codes = {'uint8', 2; 'int16', 4; 'int32', 8; 'single', 16; 'double', 64; 'int8', 256; 'uint16', 512; ...
           'uint32', 768; 'int64', 1024; 'uint64', 1280};
  c = codes{strcmp(codes(:, 1), type), 2};
end

function q = qfac(A)
  L = A(1:3, 1:3);
  q = sign(L(1, 1) * (L(2, 2) * L(3, 3) - L(2, 3) * L(3, 2)) - L(1, 2) * (L(2, 1) * L(3, 3) - L(2, 3) * L(3, 1)) + ...
           L(1, 3) * (L(2, 1) * L(3, 2) - L(2, 2) * L(3, 1)));
end

function differs(h, first, field, value, expected)
  error('dicom_read:badSeries', 'dicom_read: %s''s %s %s differs from %s''s %s: one series, one grid', ...
        h.file, field, value, first.file, expected);
end

function badField(file, field, what)
  error('dicom_read:badSeries', 'dicom_read: %s: %s %s', file, field, what);
end

function s = describe(name)
  if iscell(name)
    s = sprintf('the %d files given', numel(name));
  else
    s = name;
  end
end

% One file under two names (./a and a): the same inode (in MATLAB, the
% same name).
function yes = sameFile(a, b)
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [sa, ea] = stat(localPath(a));
    [sb, eb] = stat(localPath(b));
    yes = ea == 0 && eb == 0 && sa.ino == sb.ino && sa.dev == sb.dev;
  else
    yes = strcmp(a, b);
  end
end

function yes = isFolder(p)
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [st, err] = stat(localPath(p));
    yes = err == 0 && S_ISDIR(st.mode);
  else
    yes = isfolder(p);
  end
end

function yes = isFile(p)
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    [st, err] = stat(localPath(p));
    yes = err == 0 && S_ISREG(st.mode);
  else
    yes = isfile(p);
  end
end

% A leading ~ is the home folder, expanded once here (Octave's file
% functions expand it in some calls and not in others).
function p = localPath(file)
  p = file;
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    p = tilde_expand(file);
    if p(1) == '~'
      p = ['./' p];
    end
  end
end
