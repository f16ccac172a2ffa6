function status = nifti_nibabel_test(python)
% nifti_read on files that nibabel writes: every stored type in both byte
% orders, plain and compressed, scaled, qform only, sform only, both,
% neither, an extension, 4-D, 5-D and 2-D, each read as nibabel reads it;
% and damaged or unsupported files, each refused quickly with the file and
% the reason named.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  script = fullfile(here, '..', 'python', 'nifti_fixtures.py');
  check('nibabel writes the files', nifti_run(python, {script, dir}) == 0);

  for c = lines(fullfile(dir, 'good.txt'))
    f = strsplit(c{1}, '|');
    [name, file, kind] = deal(f{1:3});
    shape = str2num(f{4}); %#ok<ST2NM>
    try
      t = tic();
      [v, info] = nifti_read(fullfile(dir, file));
      check([name ' read quickly'], toc(t) < 1);
    catch err
      check([name ' read: ' err.message], false);
      continue
    end
    fid = fopen(fullfile(dir, 'good', [name '.expect']), 'r');
    want = fread(fid, inf, [kind '=>' kind]);
    fclose(fid);
    if numel(shape) == 1
      shape(2) = 1;
    end
    check([name ' class'], strcmp(class(v), kind));
    check([name ' shape'], isequal(size(v), shape));
    check([name ' values'], isequal(v(:), want));
    check([name ' voxel size'], max(abs(info.voxel_size - str2num(f{5}))) < 1e-6); %#ok<ST2NM>
    if ~strcmp(f{6}, '-')
      A = reshape(str2num(f{6}), 4, 4)'; %#ok<ST2NM>
      check([name ' affine'], max(abs(info.affine(:) - A(:))) < 1e-5);
    end
  end
  [~, info] = nifti_read(fullfile(dir, 'good', 'five_d_vector.nii.gz'));
  check('5-D vector: intent and dims', info.intent_code == 1007 && isequal(info.dim, [3 4 2 1 3]));
  [~, info] = nifti_read(fullfile(dir, 'good', 'rich_source_be.nii.gz'));
  check('big-endian source: its fields', strcmp(info.byte_order, 'ieee-be') && info.intent_code == 5 && ...
        strcmp(info.description, 'source description') && strcmp(info.units, 'mm') && strcmp(info.time_units, 's'));

  for c = lines(fullfile(dir, 'bad.txt'))
    f = strsplit(c{1}, '|');
    file = fullfile(dir, f{1});
    t = tic();
    try
      nifti_read(file);
      check(['refused: ' f{1}], false);
    catch err
      ok = strcmp(err.identifier, 'nifti_read:badFile') && ~isempty(strfind(err.message, file)) && ...
           ~isempty(strfind(err.message, f{2})) && all(err.message >= 32 | err.message == 10);
      if ~ok
        printf('  %s: %s\n', f{1}, err.message);
      end
      check(['refused by name: ' f{1}], ok);
      check(['refused quickly: ' f{1}], toc(t) < 2);
    end
  end
  status = check_summary();
end

function c = lines(file)
  c = strsplit(strtrim(fileread(file)), "\n");
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
