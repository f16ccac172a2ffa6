function status = nifti_header_test(python, nifti_tool)
% The headers that nifti_write makes, as nibabel and nifti_tool read them:
% a big-endian source's orientation carried and none of its intent,
% description, display range, scaling or aux_file; edits of the affine and
% the voxel size; every call form and OPTS; the 5-D displacement field
% that the registration writes; and bad arguments refused, leaving no file.
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() removeAll(dir));
  here = fileparts(mfilename('fullpath'));
  script = fullfile(here, '..', 'python', 'nifti_fixtures.py');
  check('nibabel writes the sources', nifti_run(python, {script, dir}) == 0);
  seen = @(f) nibabelView(python, script, f, dir);

  [v, info] = nifti_read(fullfile(dir, 'good', 'rich_source_be.nii.gz'));
  A = info.affine;
  out = fullfile(dir, 'from_be.nii');
  nifti_write(out, single(v), info);
  h = seen(out);
  check('big-endian source: orientation carried', max(abs(h.affine - A(:)')) < 1e-5 && ...
        max(abs(h.qform - A(:)')) < 1e-5 && isequal(h.codes, [1 2]));
  check('big-endian source: voxel size carried', max(abs(h.pixdim(2:4) - info.voxel_size)) < 1e-6);
  check('nothing else inherited', strcmp(h.intent, '0 none') && strcmp(h.descrip, '-') && ...
        strcmp(h.aux_file, '-') && strcmp(h.cal, '0 0') && strcmp(h.dtype, 'float32'));
  check('values written unscaled', abs(h.sum - sum(double(single(v(:))))) < 1e-6 * sum(abs(v(:))));

  % Edits of INFO reach the file; an edit that leaves the two disagreeing
  % is refused.
  edits = {'moved', @(i) setfield(i, 'affine', i.affine + [zeros(4, 3), [5; 6; 7; 0]]); ...
           'rescaled', @(i) setfield(setfield(i, 'affine', i.affine * diag([2 2 2 1])), 'voxel_size', 2 * i.voxel_size); ...
           'flipped (qfac -1)', @(i) setfield(i, 'affine', i.affine * diag([1 1 -1 1])); ...
           'turned', @(i) setfield(setfield(i, 'affine', [0 1 0 0; -1 0 0 0; 0 0 1 0; 0 0 0 1] * i.affine), ...
                                   'qform_code', 2)};
  for k = 1:rows(edits)
    e = edits{k, 2}(info);
    nifti_write(out, single(v), e);
    h = seen(out);
    check(['edit carried: ' edits{k, 1}], max(abs(h.affine - e.affine(:)')) < 1e-5 && ...
          max(abs(h.qform - e.affine(:)')) < 1e-5 && max(abs(h.pixdim(2:4) - e.voxel_size)) < 1e-5);
  end
  refused('voxel size edited alone', 'nifti_write:badInput', 'INFO.voxel_size', ...
          @() nifti_write(out, v, setfield(info, 'voxel_size', [1 1 1])));

  % Every call form, and OPTS.
  [~, plain] = nifti_read(fullfile(dir, 'good', 'neither.nii'));
  sheared = struct('affine', [2 0.5 0 4; 0 2 0 5; 0.25 0 3 6; 0 0 0 1], 'qform_code', 1, 'sform_code', 0);
  cases = {
    'no INFO',          {},                                                            [1 1 1],   [0 0], '0 none', '-', 'mm'
    'VOXEL_SIZE',       {[0.5 2 3]},                                                   [0.5 2 3], [0 0], '0 none', '-', 'mm'
    'INFO []',          {[], struct('description', 'made here')},                      [1 1 1],   [0 0], '0 none', 'made here', 'mm'
    'OPTS',             {[2 2 2], struct('intent_code', 1007, 'intent_name', 'disp', 'units', 'um')}, ...
                                                                                       [2 2 2],   [0 0], '1007 vector', '-', 'micron'
    'affine, no codes', {struct('affine', diag([2 3 4 1]) + [zeros(4, 3) [1; 2; 3; 0]])}, [2 3 4], [0 2], '0 none', '-', 'mm'
    'sheared qform',    {sheared},                                                     sqrt(sum(sheared.affine(1:3, 1:3) .^ 2)), ...
                                                                                                  [0 1], '0 none', '-', 'mm'
    'no orientation, voxel size edited', {setfield(plain, 'voxel_size', [3 3 3])}, [3 3 3], [0 0], '0 none', '-', 'unknown'
    'units unknown',    {struct('voxel_size', [1 2 3], 'units', '')},                  [1 2 3],   [0 0], '0 none', '-', 'unknown'
  };
  for k = 1:rows(cases)
    f = fullfile(dir, 'form.nii.gz');
    w = rand(4, 3, 2);
    args = cases{k, 2};
    nifti_write(f, w, args{:});
    h = seen(f);
    [r, ri] = nifti_read(f);
    check(['call form: ' cases{k, 1}], isequal(r, w) && max(abs(h.pixdim(2:4) - cases{k, 3})) < 1e-6 && ...
          isequal(h.codes, cases{k, 4}) && strcmp(h.intent, cases{k, 5}) && strcmp(h.descrip, cases{k, 6}) && ...
          strcmp(h.units, cases{k, 7}));
    if any(cases{k, 4} > 0) && isstruct(args{1}) && isfield(args{1}, 'affine')
      check(['call form: ' cases{k, 1} ', affine'], max(abs(ri.affine(:) - args{1}.affine(:))) < 1e-5);
    end
  end

  % The displacement field of a registration: X x Y x Z x 1 x 3, mm, on
  % the fixed image's grid.
  [fixed, finfo] = nifti_read(fullfile(dir, 'good', 'both.nii'));
  u = single(reshape(1:numel(fixed) * 3, [size(fixed) 1 3]) / 7);
  f = fullfile(dir, 'displacement.nii.gz');
  nifti_write(f, u, finfo, struct('intent_code', 1007, 'units', 'mm'));
  [r, ri] = nifti_read(f);
  check('displacement: read back', isequal(r, u) && isequal(ri.dim, [size(fixed) 1 3]) && ...
        max(abs(ri.affine(:) - finfo.affine(:))) < 1e-6 && ri.intent_code == 1007 && strcmp(ri.units, 'mm'));
  h = seen(f);
  check('displacement: nibabel', strcmp(h.shape, sprintf('%d %d %d 1 3', size(fixed))) && ...
        isequal(h.dim(1:6), [5 size(fixed) 1 3]) && isequal(h.pixdim(5:8), [1 1 1 1]) && ...
        strcmp(h.intent, '1007 vector') && strcmp(h.units, 'mm') && max(abs(h.affine - finfo.affine(:)')) < 1e-5);
  [st, text] = nifti_run(nifti_tool, {'-disp_hdr', '-field', 'dim', '-field', 'pixdim', '-field', 'intent_code', ...
                                      '-field', 'xyzt_units', '-infiles', f});
  check('displacement: nifti_tool', st == 0 && ...
        ~isempty(regexp(text, sprintf('dim\\s+40\\s+8\\s+5 %d %d %d 1 3 1 1', size(fixed)), 'once')) && ...
        ~isempty(regexp(text, 'pixdim\s+76\s+8\s+\S+ \S+ \S+ \S+ 1.0 1.0 1.0 1.0', 'once')) && ...
        ~isempty(regexp(text, 'intent_code\s+68\s+1\s+1007', 'once')) && ...
        ~isempty(regexp(text, 'xyzt_units\s+123\s+1\s+2\s', 'once')));
  [st, text] = nifti_run(nifti_tool, {'-check_hdr', '-check_nim', '-infiles', f});
  check('displacement: nifti_tool finds it good', st == 0 && numel(strfind(text, 'IS GOOD')) == 2);

  % Bad arguments: refused by name before anything is written.
  t = fullfile(dir, 'refused.nii');
  bad = {
    {1, 1},                                        'badInput', 'FILE must be a file name'
    {fullfile(dir, 'noext'), 1},                   'badInput', 'noext does not end in .nii or .nii.gz'
    {fullfile(dir, 'x.gz'), 1},                    'badInput', 'does not end in .nii or .nii.gz'
    {t, zeros(0, 3)},                              'badInput', 'VOL is empty (0x3)'
    {t, zeros(2, 40000, 'uint8')},                 'badInput', 'extent 2 is 40000'
    {t, 1 + 2i},                                   'badInput', 'VOL must be a real'
    {t, {1}},                                      'badInput', 'VOL must be a real'
    {t, zeros(1, 1, 1, 1, 1, 1, 1, 2)},            'badInput', 'up to 7 dimensions'
    {t, 1, [0 1 1]},                               'badInput', 'VOXEL_SIZE'
    {t, 1, [NaN 1 1]},                             'badInput', 'VOXEL_SIZE'
    {t, 1, struct('affine', eye(3))},              'badInput', 'INFO.affine'
    {t, 1, struct('affine', [eye(3) [0;0;0]; 0 0 1 1])}, 'badInput', 'INFO.affine'
    {t, 1, struct('qform_code', -1)},              'badInput', 'INFO.qform_code'
    {t, 1, struct('units', 'furlong')},            'badInput', 'INFO.units'
    {t, 1, 'text'},                                'badInput', 'INFO must be'
    {t, 1, [], struct('intent', 1007)},            'badInput', 'OPTS.intent is not an option'
    {t, 1, [], struct('intent_code', 1e6)},        'badInput', 'OPTS.intent_code'
    {t, 1, [], struct('description', repmat('a', 1, 80))}, 'badInput', 'OPTS.description'
    {t, 1, [], struct('intent_name', repmat('a', 1, 16))}, 'badInput', 'OPTS.intent_name'
    {t, 1, [], struct('units', 'inch')},           'badInput', 'OPTS.units'
    {t, 1, [], 5},                                 'badInput', 'OPTS must be a struct'
    {fullfile(dir, 'missing', 'x.nii'), 1},        'cannotWrite', 'its folder does not exist'
    {fullfile(dir, 'good'), 1},                    'badInput', 'does not end in .nii'
  };
  mkdir(fullfile(dir, 'folder.nii'));
  bad(end + 1, :) = {{fullfile(dir, 'folder.nii'), 1}, 'cannotWrite', 'folder.nii: it is a directory'};
  before = sort(readdir(dir));
  for k = 1:rows(bad)
    refused(sprintf('bad argument %d (%s)', k, bad{k, 3}), ['nifti_write:' bad{k, 2}], bad{k, 3}, ...
            @() nifti_write(bad{k, 1}{:}));
  end
  check('bad arguments leave no file', isequal(sort(readdir(dir)), before));
  status = check_summary();
end

function refused(name, id, words, call)
  try
    call();
    check(['refused: ' name], false);
  catch err
    ok = strcmp(err.identifier, id) && ~isempty(strfind(err.message, words));
    if ~ok
      printf('  %s: %s %s\n', name, err.identifier, err.message);
    end
    check(['refused: ' name], ok);
  end
end

% nibabel's view of a file, field by field.
function h = nibabelView(python, script, f, dir)
  view = fullfile(dir, 'view.txt');
  h = struct();
  if nifti_run(python, {script, f, view}) ~= 0
    return
  end
  for c = strsplit(strtrim(fileread(view)), "\n")
    kv = strsplit(c{1}, '|');
    h.(kv{1}) = kv{2};
  end
  for name = {'dim', 'pixdim', 'affine', 'qform', 'codes', 'sum'}
    h.(name{1}) = str2num(h.(name{1})); %#ok<ST2NM>
  end
  % nibabel gives the affine row by row; compared column by column here.
  h.affine = reshape(reshape(h.affine, 4, 4)', 1, 16);
  h.qform = reshape(reshape(h.qform, 4, 4)', 1, 16);
end

function removeAll(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end
