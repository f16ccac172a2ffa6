function status = metaimage_write_test()
% metaimage_write's channel images, written a piece of voxels at a time:
% the file's data are the bytes of the whole volume with each voxel's
% values side by side, over several pieces (the last one short), for each
% class; and the image reads back.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  f = fullfile(dir, 'v.mha');
  rand('seed', 3);
  % name, volume (its last dimension the channels)
  cases = {
    'single, 3 channels, 2 pieces',  single(randn(70, 60, 64, 3))
    'uint8, 2 channels, 3 pieces',   uint8(255 * rand(90, 70, 90, 2))
    'double, 4 channels, one piece', randn(5, 4, 3, 4)
    'int16, 2-D, 2 channels',        int16(1000 * randn(600, 500, 2))
  };
  for k = 1:rows(cases)
    [name, vol] = cases{k, :};
    metaimage_write(f, vol, [1 1 1], struct('channels', true));
    n = size(vol);
    whole = permute(reshape(vol, [prod(n(1:end - 1)) n(end)]), [2 1]);
    check([name ': the bytes'], isequal(dataBytes(f), typecast(whole(:), 'uint8')'));
    back = metaimage_read(f);
    check([name ': reads back'], numel(back) == numel(vol) && isequal(reshape(back, size(vol)), vol));
  end
  status = check_summary();
end

% The bytes after the header's last line.
function b = dataBytes(f)
  fid = fopen(f, 'r');
  all = fread(fid, inf, 'uint8=>uint8')';
  fclose(fid);
  tail = uint8(sprintf('ElementDataFile = LOCAL\n'));
  at = strfind(char(all(1:min(end, 2000))), char(tail));
  b = all(at + numel(tail):end);
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
