function status = image_bad_files_test(python)
% Bad MetaImage and NRRD files, one table: every header field missing,
% negative or absurd, data cut short, a header that claims gigabytes of a
% small file (refused before anything is allocated), a zlib bomb (its
% memory bounded by the header's claim). Each is refused with the file
% and the field named, and nothing is left behind. A data file in the
% folder above (../), under a name a shell would read, is the user's own
% file and is read.
  if nargin < 1
    python = 'python3';
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  data = typecast(int16(1:24), 'uint8');
  mha = {'ObjectType', 'Image'; 'NDims', '3'; 'DimSize', '4 3 2'; 'ElementSpacing', '1 2 3'; 'Offset', '0 0 0'; ...
         'TransformMatrix', '1 0 0 0 1 0 0 0 1'; 'BinaryDataByteOrderMSB', 'False'; 'CompressedData', 'False'; ...
         'ElementType', 'MET_SHORT'; 'ElementDataFile', 'LOCAL'};
  nrrd = {'type', 'short'; 'dimension', '3'; 'sizes', '4 3 2'; 'space', 'left-posterior-superior'; ...
          'space directions', '(1,0,0) (0,2,0) (0,0,3)'; 'space origin', '(0,0,0)'; 'kinds', 'domain domain domain'; ...
          'endian', 'little'; 'encoding', 'raw'};
  packed = nifti_gz_bytes(dir, data);
  mkdir(fullfile(dir, 'a folder'));
  % {name, format, fields changed ({} removes), data (or a function of the
  % header), the words the error must hold}
  cases = {
    'NDims missing',              'mha', {'NDims', {}}, data, 'NDims'
    'NDims 0',                    'mha', {'NDims', '0'}, data, 'NDims'
    'NDims negative',             'mha', {'NDims', '-3'}, data, 'NDims'
    'NDims absurd',               'mha', {'NDims', '99'}, data, 'NDims'
    'NDims not whole',            'mha', {'NDims', '2.5'}, data, 'NDims'
    'NDims not a number',         'mha', {'NDims', 'three'}, data, 'NDims'
    'DimSize missing',            'mha', {'DimSize', {}}, data, 'DimSize'
    'DimSize negative',           'mha', {'DimSize', '4 -3 2'}, data, 'DimSize'
    'DimSize zero',               'mha', {'DimSize', '4 3 0'}, data, 'DimSize'
    'DimSize too few',            'mha', {'DimSize', '4 3'}, data, 'DimSize'
    'DimSize absurd',             'mha', {'DimSize', '1e12 1e12 1e12'}, data, 'DimSize'
    'DimSize claims 2 TB',        'mha', {'DimSize', '100000 100000 100'}, data, 'DimSize and ElementType claim'
    'ElementType missing',        'mha', {'ElementType', {}}, data, 'ElementType'
    'ElementType unknown',        'mha', {'ElementType', 'MET_COMPLEX'}, data, 'ElementType'
    'ElementSpacing zero',        'mha', {'ElementSpacing', '1 0 1'}, data, 'ElementSpacing'
    'ElementSpacing negative',    'mha', {'ElementSpacing', '1 -2 1'}, data, 'ElementSpacing'
    'ElementSpacing NaN',         'mha', {'ElementSpacing', '1 nan 1'}, data, 'ElementSpacing'
    'ElementSpacing Inf',         'mha', {'ElementSpacing', '1 1 inf'}, data, 'ElementSpacing'
    'ElementSpacing too few',     'mha', {'ElementSpacing', '1 1'}, data, 'ElementSpacing'
    'Offset too few',             'mha', {'Offset', '1 2'}, data, 'Offset'
    'Offset Inf',                 'mha', {'Offset', '1 2 -inf'}, data, 'Offset'
    'TransformMatrix singular',   'mha', {'TransformMatrix', '1 0 0 1 0 0 0 0 1'}, data, 'TransformMatrix'
    'TransformMatrix too few',    'mha', {'TransformMatrix', '1 0 0 0 1 0 0 0'}, data, 'TransformMatrix'
    'byte order not a truth',     'mha', {'BinaryDataByteOrderMSB', 'Maybe'}, data, 'BinaryDataByteOrderMSB'
    'CompressedData not a truth', 'mha', {'CompressedData', 'perhaps'}, data, 'CompressedData'
    'BinaryData False',           'mha', {'BinaryData', 'False'}, data, 'BinaryData'
    'HeaderSize negative',        'mha', {'HeaderSize', '-7'}, data, 'HeaderSize'
    'HeaderSize beyond the file', 'mha', {'HeaderSize', '1000000000'}, data, 'cut short'
    'channels 0',                 'mha', {'ElementNumberOfChannels', '0'}, data, 'ElementNumberOfChannels'
    'channels negative',          'mha', {'ElementNumberOfChannels', '-1'}, data, 'ElementNumberOfChannels'
    'ElementDataFile missing',    'mha', {'ElementDataFile', {}}, data, 'ElementDataFile'
    'ElementDataFile LIST',       'mha', {'ElementDataFile', 'LIST'}, data, 'ElementDataFile'
    'ElementDataFile pattern',    'mha', {'ElementDataFile', 'slice%03d.raw 1 2 1'}, data, 'ElementDataFile'
    'ElementDataFile absent',     'mha', {'ElementDataFile', 'absent.raw'}, data, 'absent.raw'
    'ElementDataFile a folder',   'mha', {'ElementDataFile', 'a folder'}, data, 'directory'
    'ObjectType not an image',    'mha', {'ObjectType', 'Mesh'}, data, 'ObjectType'
    'a line without =',           'mha', {'Comment here', ''}, data, 'KEY = VALUE'
    'data cut short',             'mha', {}, data(1:30), 'cut short'
    'no data',                    'mha', {}, uint8([]), 'cut short'
    'compressed, not zlib',       'mha', {'CompressedData', 'True'}, data, 'cannot be unpacked'
    'compressed, cut short',      'mha', {'CompressedData', 'True'}, packed(1:end - 6), 'cannot be unpacked'
    'compressed, HeaderSize -1',  'mha', {'CompressedData', 'True'; 'HeaderSize', '-1'}, packed, 'CompressedDataSize'
    'compressed, claims 4 GB',    'mha', {'CompressedData', 'True'; 'DimSize', '2048 2048 512'}, packed, 'DimSize and ElementType'
    'no header',                  'mha', {}, @(h) uint8('just some bytes'), 'ElementDataFile'
    'empty file',                 'mha', {}, @(h) uint8([]), 'ElementDataFile'
    'magic wrong',                'nrrd', {}, @(h) [uint8(strrep(char(h), 'NRRD0004', 'NRRD9'))], 'NRRD0001'
    'type missing',               'nrrd', {'type', {}}, data, 'type'
    'type unknown',               'nrrd', {'type', 'block'}, data, 'type'
    'dimension missing',          'nrrd', {'dimension', {}}, data, 'dimension'
    'dimension 0',                'nrrd', {'dimension', '0'}, data, 'dimension'
    'dimension absurd',           'nrrd', {'dimension', '8'}, data, 'dimension'
    'dimension not a number',     'nrrd', {'dimension', 'x'}, data, 'dimension'
    'sizes missing',              'nrrd', {'sizes', {}}, data, 'sizes'
    'sizes negative',             'nrrd', {'sizes', '4 -3 2'}, data, 'sizes'
    'sizes zero',                 'nrrd', {'sizes', '4 0 2'}, data, 'sizes'
    'sizes too few',              'nrrd', {'sizes', '4 3'}, data, 'sizes'
    'sizes claim 2 TB',           'nrrd', {'sizes', '100000 100000 100'}, data, 'sizes and type claim'
    'encoding missing',           'nrrd', {'encoding', {}}, data, 'encoding'
    'encoding unknown',           'nrrd', {'encoding', 'bzip2'}, data, 'encoding'
    'endian missing',             'nrrd', {'endian', {}}, data, 'endian'
    'endian unknown',             'nrrd', {'endian', 'middle'}, data, 'endian'
    'space unknown',              'nrrd', {'space', 'up-down-left'}, data, 'space'
    'space and space dimension',  'nrrd', {'space dimension', '3'}, data, 'space dimension'
    'space dimension 2',          'nrrd', {'space', {}; 'space dimension', '2'}, data, 'space dimension'
    'space directions missing',   'nrrd', {'space directions', {}}, data, 'space directions'
    'space directions too few',   'nrrd', {'space directions', '(1,0,0) (0,1,0)'}, data, 'space directions'
    'space directions short',     'nrrd', {'space directions', '(1,0) (0,1,0) (0,0,1)'}, data, 'space directions'
    'space directions NaN',       'nrrd', {'space directions', '(1,0,0) (0,1,0) (0,0,nan)'}, data, 'space directions'
    'space directions dependent', 'nrrd', {'space directions', '(1,0,0) (2,0,0) (0,0,1)'}, data, 'space directions'
    'space directions all none',  'nrrd', {'space directions', 'none none none'}, data, 'space directions'
    'space origin too few',       'nrrd', {'space origin', '(0,0)'}, data, 'space origin'
    'space origin none',          'nrrd', {'space origin', 'none'}, data, 'space origin'
    'kinds too few',              'nrrd', {'kinds', 'domain domain'}, data, 'kinds'
    'spacings zero',              'nrrd', {'space', {}; 'space directions', {}; 'space origin', {}; 'spacings', '1 0 1'}, data, 'spacings'
    'spacings not numbers',       'nrrd', {'space', {}; 'space directions', {}; 'space origin', {}; 'spacings', '1 a 1'}, data, 'spacings'
    'byte skip negative',         'nrrd', {'byte skip', '-2'}, data, 'byte skip'
    'byte skip -1 with gzip',     'nrrd', {'byte skip', '-1'; 'encoding', 'gzip'}, packed, 'byte skip'
    'byte skip beyond the data',  'nrrd', {'byte skip', '40'}, data, 'cut short'
    'line skip negative',         'nrrd', {'line skip', '-1'}, data, 'line skip'
    'line skip beyond the file',  'nrrd', {'line skip', '1000'}, data, 'line skip'
    'data file absent',           'nrrd', {'data file', 'absent.raw'}, data, 'absent.raw'
    'data file LIST',             'nrrd', {'data file', 'LIST'}, data, 'data file'
    'data file pattern',          'nrrd', {'data file', 'slice%03d.raw 1 2 1'}, data, 'data file'
    'data file a folder',         'nrrd', {'data file', 'a folder'}, data, 'directory'
    'a line without ": "',        'nrrd', {'no separator here', ''}, data, 'field: value'
    'data cut short',             'nrrd', {}, data(1:30), 'cut short'
    'gzip, not gzip',             'nrrd', {'encoding', 'gzip'}, data, 'cannot be unpacked'
    'gzip, claims 4 GB',          'nrrd', {'encoding', 'gzip'; 'sizes', '2048 2048 512'}, packed, 'sizes and type'
    'ascii cut short',            'nrrd', {'encoding', 'ascii'}, uint8(sprintf('%d\n', 1:10)), 'cut short'
    'ascii not numbers',          'nrrd', {'encoding', 'ascii'}, uint8([sprintf('%d\n', 1:10) 'x' sprintf('%d\n', 1:20)]), 'not a number'
    'no blank line, no data file', 'nrrd', {}, @(h) h(1:end - 1), 'data file'
  };
  bad = fullfile(dir, 'bad');
  mkdir(bad);
  mkdir(fullfile(bad, 'a folder'));
  made = {'a folder'};
  for k = 1:rows(cases)
    [name, format, change, body, words] = cases{k, :};
    if strcmp(format, 'mha')
      fields = edit(mha, change);
      head = uint8(sprintf('%s = %s\n', fields'{:}));
      file = fullfile(bad, sprintf('case %02d.mha', k));
      if ~isempty(change) && any(strcmp(change(:, 1), 'Comment here'))
        head = uint8(strrep(char(head), 'Comment here = ', 'Comment here'));
      end
    else
      fields = edit(nrrd, change);
      head = uint8(['NRRD0004' sprintf('\n') sprintf('%s: %s\n', fields'{:}) sprintf('\n')]);
      file = fullfile(bad, sprintf('case %02d.nrrd', k));
      if ~isempty(change) && any(strcmp(change(:, 1), 'no separator here'))
        head = uint8(strrep(char(head), 'no separator here: ', 'no separator here'));
      end
      if ~isempty(change) && any(strcmp(change(:, 1), 'data file'))
        body = uint8([]);   % a detached header: the data are elsewhere
      end
    end
    if is_function_handle(body)
      bytes = body(head);
    else
      bytes = [head, body(:)'];
    end
    writeBytes(file, bytes);
    made{end + 1} = sprintf('case %02d.%s', k, format); %#ok<AGROW>
    try
      image_read(file);
      check(['refused: ' name], false);
    catch err
      ok = ~isempty(strfind(err.message, file)) && ~isempty(strfind(err.message, words)) && ...
           any(strcmp(err.identifier, {'metaimage_read:badFile', 'nrrd_read:badFile', 'image_read:badFile'}));
      if ~ok
        printf('  %s: [%s] %s\n', name, err.identifier, err.message);
      end
      check(['refused: ' name], ok);
    end
  end
  check('nothing left behind', isequal(sort(entries(bad)), sort(made)));

  % Files of no format read, and DICOM (a folder, .dcm, DICM at byte 128),
  % which goes to dicom_read: while it is not on the path, a clear error.
  other = fullfile(dir, 'other.img');
  writeBytes(other, uint8('not any image format at all'));
  dicm = fullfile(dir, 'scan');
  writeBytes(dicm, [zeros(1, 128, 'uint8'), uint8('DICM'), zeros(1, 16, 'uint8')]);
  routes = {other, 'format that is not read'};
  if exist('dicom_read') == 0 %#ok<EXIST>
    routes = [routes; {dicm, 'dicom_read'; fullfile(dir, 'a folder'), 'dicom_read'}];
  end
  for k = 1:rows(routes)
    try
      image_read(routes{k, 1});
      check(['refused: ' routes{k, 2}], false);
    catch err
      check(['image_read refuses: ' routes{k, 1} ': ' routes{k, 2}], strcmp(err.identifier, 'image_read:badFile') && ...
            ~isempty(strfind(err.message, routes{k, 1})) && ~isempty(strfind(err.message, routes{k, 2})));
    end
  end

  % A zlib bomb: 1 GiB of zeros in a MiB, its header claiming 1000 bytes,
  % is read to its claim without unpacking the rest; the same stream
  % claiming 4 GiB is refused before anything is allocated.
  [st, out] = nifti_run(python, {fullfile(fileparts(mfilename('fullpath')), '..', 'python', 'format_fixtures.py'), ...
                                 '--bombs', dir});
  check('the bombs are made', st == 0);
  if st == 0
    peak = peakBytes();
    v = image_read(fullfile(dir, 'bomb.mha'));
    grown = peakBytes() - peak;
    check(sprintf('bomb: its claim read (the peak grew %.1f MB)', grown / 1e6), isequal(v, zeros(10, 10, 10, 'uint8')) && ...
          (grown < 0 || grown < 64e6));
    try
      image_read(fullfile(dir, 'claims.mha'));
      check('bomb claiming 4 GiB refused', false);
    catch err
      check('bomb claiming 4 GiB refused', ~isempty(strfind(err.message, 'claims')) && ...
            ~isempty(strfind(err.message, 'DimSize')) && peakBytes() - peak < 64e6);
    end
  else
    disp(out);
  end

  % The data file in the folder above, under a name a shell would read.
  odd = 'd `touch INJECTED` $(touch X) ''q''.raw';
  writeBytes(fullfile(dir, odd), data);
  mkdir(fullfile(dir, 'headers'));
  writeBytes(fullfile(dir, 'headers', 'up.mhd'), uint8(sprintf('%s = %s\n', edit(mha, {'ElementDataFile', ['../' odd]})'{:})));
  fields = edit(nrrd, {'data file', ['../' odd]});
  writeBytes(fullfile(dir, 'headers', 'up.nhdr'), uint8(['NRRD0004' sprintf('\n') sprintf('%s: %s\n', fields'{:})]));
  want = reshape(int16(1:24), 4, 3, 2);
  here = pwd();
  cd(dir);
  back = onCleanup(@() cd(here));
  for f = {'up.mhd', 'up.nhdr'}
    [v, info] = image_read(fullfile('headers', f{1}));
    check(['../ data file read: ' f{1}], isequal(v, want) && isequal(info.voxel_size, [1 2 3]) && ...
          isequal(info.affine, diag([-1 -2 3 1])));
  end
  check('no shell read the name', ~exist(fullfile(dir, 'INJECTED'), 'file') && ~exist(fullfile(dir, 'X'), 'file') && ...
        ~exist(fullfile(dir, 'headers', 'INJECTED'), 'file'));
  status = check_summary();
end

% The header's fields with CHANGE applied: a value replaced or added
% (before the data file's field, which ends a MetaImage header), {} removed.
function fields = edit(fields, change)
  for k = 1:rows(change)
    at = find(strcmp(fields(:, 1), change{k, 1}));
    if iscell(change{k, 2})
      fields(at, :) = [];
    elseif ~isempty(at)
      fields{at, 2} = change{k, 2};
    elseif strcmp(fields{end, 1}, 'ElementDataFile')
      fields = [fields(1:end - 1, :); change(k, :); fields(end, :)];
    else
      fields(end + 1, :) = change(k, :);
    end
  end
end

function b = nifti_gz_bytes(dir, data)
  f = fullfile(dir, 'packed.gz');
  nifti_gz('write', f, uint8([]), data);
  fid = fopen(f, 'r');
  b = fread(fid, inf, 'uint8=>uint8')';
  fclose(fid);
  unlink(f);
end

% This process's peak resident memory (VmHWM), where /proc tells it.
function n = peakBytes()
  n = 0;
  t = fileread('/proc/self/status');
  m = regexp(t, 'VmHWM:\s*(\d+)\s*kB', 'tokens', 'once');
  if ~isempty(m)
    n = 1024 * str2double(m{1});
  end
end

function names = entries(d)
  names = readdir(d);
  names = names(~strcmp(names, '.') & ~strcmp(names, '..'))';
end

function writeBytes(f, b)
  fid = fopen(f, 'w');
  fwrite(fid, b, 'uint8');
  fclose(fid);
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
