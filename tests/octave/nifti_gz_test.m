function status = nifti_gz_test()
% nifti_gz, the zlib helper: streams written and read back whole or in
% part, gzip and zlib streams inflated from an offset, a damaged stream
% refused naming the file, a count far beyond what the file can hold taken
% as what it holds, and wrong calls refused, never a crash.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  f = fullfile(dir, 'a b.gz');
  head = uint8(0:255);
  data = int16(reshape(-300:299, 20, 30));
  nifti_gz('write', f, head, data);
  want = [head, typecast(data(:)', 'uint8')];
  check('whole stream', isequal(nifti_gz('read', f, numel(want)), want));
  check('count beyond the stream', isequal(nifti_gz('read', f, 1e12), want));
  check('its start', isequal(nifti_gz('read', f, 10), want(1:10)));
  check('nothing', isequal(size(nifti_gz('read', f, 0)), [1 0]));
  nifti_gz('write', f, uint8([]), true(3, 1));
  check('logical data', isequal(nifti_gz('read', f, 100), uint8([1 1 1])));

  % inflate: a gzip or a zlib stream after other bytes (a text header).
  junk = uint8('a header of 24 bytes....');
  writeBytes(fullfile(dir, 'after.gz'), [junk, readBytes(f)]);
  check('inflate: gzip after a header', isequal(nifti_gz('inflate', fullfile(dir, 'after.gz'), 24, 3), uint8([1 1 1])));
  body = uint8(0:199);
  z = zlibStored(body);
  writeBytes(fullfile(dir, 'after.z'), [junk, z]);
  check('inflate: zlib after a header', isequal(nifti_gz('inflate', fullfile(dir, 'after.z'), 24, 200), body));
  check('inflate: its start', isequal(nifti_gz('inflate', fullfile(dir, 'after.z'), 24, 7), body(1:7)));
  check('inflate: count beyond the stream', isequal(nifti_gz('inflate', fullfile(dir, 'after.z'), 24, 1e12), body));
  bad_adler = z;
  bad_adler(end) = bitxor(bad_adler(end), 1);
  writeBytes(fullfile(dir, 'adler.z'), bad_adler);
  writeBytes(fullfile(dir, 'cut.z'), z(1:end - 30));

  % Damaged streams: cut, checksum wrong, not gzip.
  big = fullfile(dir, 'big.gz');
  rand('seed', 3);
  nifti_gz('write', big, uint8([]), rand(1, 20000));
  b = readBytes(big);
  writeBytes(fullfile(dir, 'cut.gz'), b(1:round(end / 2)));
  writeBytes(fullfile(dir, 'tail.gz'), b(1:end - 4));
  c = b;
  c(end - 6) = bitxor(c(end - 6), 255);
  writeBytes(fullfile(dir, 'crc.gz'), c);
  writeBytes(fullfile(dir, 'plain.bin'), uint8('plain bytes, not gzip'));
  mkdir(fullfile(dir, 'folder.gz'));
  bad = {
    {'read', fullfile(dir, 'cut.gz'), 160000},   'cannotRead', 'cut.gz cannot be unpacked'
    {'read', fullfile(dir, 'tail.gz'), 160000},  'cannotRead', 'tail.gz cannot be unpacked'
    {'read', fullfile(dir, 'crc.gz'), 160000},   'cannotRead', 'crc.gz cannot be unpacked'
    {'read', fullfile(dir, 'crc.gz'), 1000},     'cannotRead', 'crc.gz cannot be unpacked'
    {'read', fullfile(dir, 'plain.bin'), 5},     'cannotRead', 'plain.bin is not gzip-compressed'
    {'read', fullfile(dir, 'folder.gz'), 5},     'cannotRead', 'folder.gz is a directory'
    {'read', fullfile(dir, 'none.gz'), 5},       'cannotRead', 'none.gz cannot be opened'
    {'write', fullfile(dir, 'folder.gz'), uint8(1), 1}, 'cannotWrite', 'folder.gz cannot be written'
    {'write', fullfile(dir, 'no', 'x.gz'), uint8(1), 1}, 'cannotWrite', 'x.gz cannot be written'
    {'inflate', fullfile(dir, 'after.z'), 0, 200},    'cannotRead', 'after.z cannot be unpacked'
    {'inflate', fullfile(dir, 'adler.z'), 0, 200},    'cannotRead', 'adler.z cannot be unpacked'
    {'inflate', fullfile(dir, 'cut.z'), 0, 200},      'cannotRead', 'cut.z cannot be unpacked'
    {'inflate', fullfile(dir, 'after.z'), 1e6, 5},    'cannotRead', 'after.z is cut short'
    {'inflate', fullfile(dir, 'folder.gz'), 0, 5},    'cannotRead', 'folder.gz is a directory'
    {'inflate', fullfile(dir, 'none.z'), 0, 5},       'cannotRead', 'none.z cannot be opened'
    {'inflate', f, 1},                           'badInput', 'inflate takes FILE, OFFSET and COUNT'
    {'inflate', f, -1, 1},                       'badInput', 'OFFSET'
    {'inflate', f, NaN, 1},                      'badInput', 'OFFSET'
    {'inflate', f, 0, 1.5},                      'badInput', 'COUNT'
    {'inflate', 7, 0, 1},                        'badInput', 'FILE must be a file name'
    {},                                          'badInput', 'the first input'
    {'open', f, 1},                              'badInput', 'the first input'
    {5, f, 1},                                   'badInput', 'the first input'
    {'read', f},                                 'badInput', 'read takes FILE and COUNT'
    {'read', 7, 1},                              'badInput', 'FILE must be a file name'
    {'read', '', 1},                             'badInput', 'FILE must be a file name'
    {'read', ['a' char(0) 'b'], 1},                   'badInput', 'without NUL'
    {'read', f, -1},                             'badInput', 'COUNT'
    {'read', f, NaN},                            'badInput', 'COUNT'
    {'read', f, 1.5},                            'badInput', 'COUNT'
    {'read', f, Inf},                            'badInput', 'COUNT'
    {'read', f, int32(4)},                       'badInput', 'COUNT'
    {'read', f, [1 2]},                          'badInput', 'COUNT'
    {'write', f, uint8(1)},                      'badInput', 'write takes FILE, HEAD and DATA'
    {'write', f, 1, 1},                          'badInput', 'HEAD must be a uint8 array'
    {'write', f, uint8(1), {1}},                 'badInput', 'DATA must be'
    {'write', f, uint8(1), 1i},                  'badInput', 'DATA must be'
    {'write', f, uint8(1), sparse(1)},           'badInput', 'DATA must be'
  };
  for k = 1:rows(bad)
    try
      nifti_gz(bad{k, 1}{:});
      check(sprintf('refused %d: %s', k, bad{k, 3}), false);
    catch err
      ok = strcmp(err.identifier, ['nifti_gz:' bad{k, 2}]) && ~isempty(strfind(err.message, bad{k, 3}));
      if ~ok
        printf('  %d: %s %s\n', k, err.identifier, err.message);
      end
      check(sprintf('refused %d: %s', k, bad{k, 3}), ok);
    end
  end
  try
    x = nifti_gz('write', f, uint8(1), 1); %#ok<NASGU>
    check('write gives no output', false);
  catch err
    check('write gives no output', strcmp(err.identifier, 'nifti_gz:badInput'));
  end
  status = check_summary();
end

% BODY as a zlib stream of one stored block (deflate without compression),
% its Adler-32 checksum after it.
function z = zlibStored(body)
  n = numel(body);
  a = 1;
  b = 0;
  for k = 1:n
    a = mod(a + double(body(k)), 65521);
    b = mod(b + a, 65521);
  end
  adler = b * 65536 + a;
  z = [uint8([120 1 1]), typecast(uint16(n), 'uint8'), typecast(uint16(65535 - n), 'uint8'), body, ...
       uint8(mod(floor(adler ./ 256 .^ [3 2 1 0]), 256))];
end

function b = readBytes(f)
  fid = fopen(f, 'r');
  b = fread(fid, inf, 'uint8=>uint8')';
  fclose(fid);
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
