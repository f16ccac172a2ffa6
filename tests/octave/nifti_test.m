function status = nifti_test()
% nifti_read and nifti_write: round trips of every stored class, plain and
% compressed, voxel size and orientation kept, scaled and big-endian files
% read, bad files refused naming the file, and no half-written output.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  rand('seed', 5);
  classes = {'uint8', 'int8', 'int16', 'uint16', 'int32', 'uint32', 'int64', 'uint64', 'single', 'double'};
  for k = 1:numel(classes)
    for ext = {'.nii', '.nii.gz'}
      v = cast(100 * rand(5, 4, 3) - 20 * ~strncmp(classes{k}, 'u', 1), classes{k});
      f = fullfile(dir, ['v' ext{1}]);
      nifti_write(f, v, [0.5 2 3]);
      [w, info] = nifti_read(f);
      check(sprintf('%s%s round trip', classes{k}, ext{1}), isequal(w, v) && strcmp(class(w), classes{k}) && ...
            isequal(info.voxel_size, [0.5 2 3]));
    end
  end
  for shape = {[7 1], [3 4], [2 3 4 5]}
    v = rand(shape{1});
    f = fullfile(dir, 'shape.nii');
    nifti_write(f, v);
    check(sprintf('%s round trip', mat2str(shape{1})), isequal(nifti_read(f), v));
  end
  nifti_write(fullfile(dir, 'l.nii'), rand(3, 3, 3) > 0.5);
  check('logical stored as uint8', strcmp(class(nifti_read(fullfile(dir, 'l.nii'))), 'uint8'));

  % A header with an orientation (sform) is kept by a write with its info.
  f = fullfile(dir, 'oriented.nii');
  nifti_write(f, rand(4, 4, 4));
  h = readBytes(f);
  h(255:256) = typecast(int16(2), 'uint8');                       % sform_code
  h(281:328) = typecast(single([0 -2 0 10; 3 0 0 -20; 0 0 1.5 7]'), 'uint8')(:)';
  writeBytes(f, h);
  [v, info] = nifti_read(f);
  check('sform read', isequal(info.affine, [0 -2 0 10; 3 0 0 -20; 0 0 1.5 7; 0 0 0 1]));
  nifti_write(fullfile(dir, 'kept.nii.gz'), 2 * v, info);
  [~, kept] = nifti_read(fullfile(dir, 'kept.nii.gz'));
  check('orientation kept by a write', isequal(kept.affine, info.affine));

  % Scaled values come as double; a big-endian file reads the same.
  h = readBytes(f);
  h(113:120) = typecast(single([2 -1]), 'uint8');
  writeBytes(f, h);
  check('scl_slope and scl_inter applied', max(abs(nifti_read(f)(:) - (2 * v(:) - 1))) < 1e-6);
  v = int16(reshape(1:24, 2, 3, 4));
  nifti_write(f, v);
  writeBytes(f, bigEndian(readBytes(f), numel(v)));
  check('big-endian file read', isequal(nifti_read(f), v));

  % Bad files: each refused with the file named.
  text = fullfile(dir, 'text.nii');
  writeBytes(text, uint8(repmat('not an image ', 1, 40)));
  short = fullfile(dir, 'short.nii');
  nifti_write(short, rand(8, 8, 8));
  b = readBytes(short);
  writeBytes(short, b(1:1000));
  badgz = fullfile(dir, 'short.nii.gz');
  nifti_write(badgz, rand(30, 30, 30));
  b = readBytes(badgz);
  writeBytes(badgz, b(1:round(end / 2)));
  rgb = fullfile(dir, 'rgb.nii');
  nifti_write(rgb, rand(2, 2, 2));
  b = readBytes(rgb);
  b(71:72) = typecast(int16(128), 'uint8');
  writeBytes(rgb, b);
  cases = {text, 'not a NIfTI-1 file'; short, 'cut short'; badgz, 'cannot be unpacked'; ...
           rgb, 'datatype 128'; fullfile(dir, 'none.nii'), 'cannot open'};
  for k = 1:rows(cases)
    try
      nifti_read(cases{k, 1});
      check(['refused: ' cases{k, 2}], false);
    catch err
      check(['refused: ' cases{k, 2}], strcmp(err.identifier, 'nifti_read:badFile') && ...
            ~isempty(strfind(err.message, cases{k, 1})) && ~isempty(strfind(err.message, cases{k, 2})));
    end
  end

  % A write that fails leaves neither the target nor a temporary behind.
  target = fullfile(dir, 'missing', 'out.nii');
  try
    nifti_write(target, rand(3, 3, 3));
    check('write into a missing folder refused', false);
  catch err
    check('write into a missing folder refused', strcmp(err.identifier, 'nifti_write:cannotWrite'));
  end
  check('nothing half written', ~exist(target, 'file'));
  before = sort(readdir(dir));
  nifti_write(fullfile(dir, 'v.nii.gz'), rand(3, 3, 3));
  nifti_write(fullfile(dir, 'v.nii'), rand(3, 3, 3));
  check('no temporary left', isequal(sort(readdir(dir)), before));
  status = check_summary();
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

% The header's fields and the int16 data in the other byte order.
function b = bigEndian(b, count)
  swap = @(b, offset, type, n) [b(1:offset), typecast(swapbytes(typecast(b(offset + 1:offset + n * numel( ...
         typecast(zeros(1, 1, type), 'uint8'))), type)), 'uint8'), b(offset + n * numel(typecast(zeros(1, 1, type), 'uint8')) + 1:end)];
  b = swap(b, 0, 'int32', 1);
  b = swap(b, 40, 'int16', 8);
  b = swap(b, 70, 'int16', 2);
  b = swap(b, 76, 'single', 8);
  b = swap(b, 108, 'single', 3);
  b = swap(b, 252, 'int16', 2);
  b = swap(b, 352, 'int16', count);
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
